// From the release of a global shortcut's key to its handler running on the main thread. Needs an X
// display: run under scripts/x11-harness. The keys are sent through XTEST on a second connection; the
// time starts when the release request leaves this process, so it includes the X server's delivery.
#include <X11/keysym.h>
#include <benchmark/benchmark.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <QGuiApplication>
#include <QTemporaryDir>
#include <chrono>
#include <memory>

#include "BenchSupport.h"
#include "platform/GlobalShortcuts.h"
#include "platform/UserDefaults.h"
#include "platform/X11KeyGrabber.h"

using namespace glimmora::platform;

namespace {

void BM_KeyReleaseToHandler(benchmark::State& state) {
  QTemporaryDir dir;
  UserDefaults defaults(dir.filePath(QStringLiteral("d.plist")));
  GlobalShortcuts shortcuts(defaults, std::make_unique<X11KeyGrabber>());
  const QKeyCombination area(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_9);
  shortcuts.define(QStringLiteral("captureArea"), area);
  if (shortcuts.status(QStringLiteral("captureArea")) != GlobalShortcuts::Status::active) {
    state.SkipWithError("Ctrl+Shift+9 could not be grabbed (no X display?)");
    return;
  }
  std::chrono::steady_clock::time_point ran;
  int handled = 0;
  shortcuts.onKeyUp(QStringLiteral("captureArea"), [&] {
    ran = std::chrono::steady_clock::now();
    ++handled;
  });

  const glimmora::bench::XTestKeyboard keyboard;
  const xcb_keycode_t ctrl = keyboard.code(XK_Control_L);
  const xcb_keycode_t shift = keyboard.code(XK_Shift_L);
  const xcb_keycode_t nine = keyboard.code(XK_9);
  for (auto _ : state) {
    keyboard.send(XCB_KEY_PRESS, ctrl);
    keyboard.send(XCB_KEY_PRESS, shift);
    keyboard.send(XCB_KEY_PRESS, nine);
    keyboard.flush();
    const int before = handled;
    keyboard.send(XCB_KEY_RELEASE, nine);
    const auto released = std::chrono::steady_clock::now();
    keyboard.flush();
    const auto deadline = released + std::chrono::seconds(5);
    while (handled == before && std::chrono::steady_clock::now() < deadline)
      QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (handled == before) {
      state.SkipWithError("the handler did not run within 5 s");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(ran - released).count());
    keyboard.send(XCB_KEY_RELEASE, shift);
    keyboard.send(XCB_KEY_RELEASE, ctrl);
    keyboard.flush();
  }
}
BENCHMARK(BM_KeyReleaseToHandler)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(500)
    ->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "xcb");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
