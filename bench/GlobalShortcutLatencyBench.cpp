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

#include "platform/GlobalShortcuts.h"
#include "platform/UserDefaults.h"
#include "platform/X11KeyGrabber.h"

using namespace glimmora::platform;

namespace {

struct Keyboard {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection);
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;

  ~Keyboard() {
    xcb_key_symbols_free(symbols);
    xcb_disconnect(connection);
  }
  xcb_keycode_t code(xcb_keysym_t keysym) const {
    std::unique_ptr<xcb_keycode_t, decltype(&std::free)> codes(xcb_key_symbols_get_keycode(symbols, keysym),
                                                               &std::free);
    return codes ? codes.get()[0] : 0;
  }
  void send(uint8_t type, xcb_keycode_t code) const {
    xcb_test_fake_input(connection, type, code, XCB_CURRENT_TIME, root, 0, 0, 0);
  }
};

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

  Keyboard keyboard;
  const xcb_keycode_t ctrl = keyboard.code(XK_Control_L);
  const xcb_keycode_t shift = keyboard.code(XK_Shift_L);
  const xcb_keycode_t nine = keyboard.code(XK_9);
  for (auto _ : state) {
    keyboard.send(XCB_KEY_PRESS, ctrl);
    keyboard.send(XCB_KEY_PRESS, shift);
    keyboard.send(XCB_KEY_PRESS, nine);
    xcb_flush(keyboard.connection);
    const int before = handled;
    keyboard.send(XCB_KEY_RELEASE, nine);
    const auto released = std::chrono::steady_clock::now();
    xcb_flush(keyboard.connection);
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
    xcb_flush(keyboard.connection);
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
