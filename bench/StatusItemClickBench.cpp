// From a click on the tray icon to the popover mapped and exposed, on a real X server with a tray.
// Run under the harness: scripts/x11-harness build-rel/bench/StatusItemClickBench
#include <benchmark/benchmark.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QWindow>
#include <cstdio>

#include "desktop/tray/StatusBarController.h"
#include "desktop/tray/StatusPopover.h"
#include "platform/TrayIcon.h"

namespace {

glimmora::StatusBarController* g_controller = nullptr;

void process(int ms) {
  QDeadlineTimer deadline(ms);
  while (!deadline.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Presses the left button at a root position, through XTest on a connection of its own.
void press(xcb_connection_t* connection, xcb_window_t root, QPoint at) {
  xcb_test_fake_input(connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, static_cast<int16_t>(at.x()),
                      static_cast<int16_t>(at.y()), 0);
  xcb_test_fake_input(connection, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_flush(connection);
}

void release(xcb_connection_t* connection) {
  xcb_test_fake_input(connection, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_flush(connection);
}

void BM_TrayClickToPopoverMapped(benchmark::State& state) {
  int screen = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screen);
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  glimmora::StatusPopover* popover = g_controller->popover();
  const QPoint icon = g_controller->statusItem()->geometry().center();
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    press(connection, root, icon);
    QDeadlineTimer deadline(5000);
    while (!(popover->isVisible() && popover->windowHandle() && popover->windowHandle()->isExposed()) &&
           !deadline.hasExpired())
      QApplication::processEvents(QEventLoop::AllEvents, 1);
    state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
    release(connection);
    if (deadline.hasExpired()) {
      state.SkipWithError("the popover did not appear");
      break;
    }
    // Closed the way a user does, with a click elsewhere; then past the guard against reopening.
    press(connection, root, QPoint(10, 300));
    release(connection);
    QDeadlineTimer closing(5000);
    while (popover->isVisible() && !closing.hasExpired())
      QApplication::processEvents(QEventLoop::AllEvents, 1);
    process(300);
  }
  xcb_disconnect(connection);
}
BENCHMARK(BM_TrayClickToPopoverMapped)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariable("GLIMMORA_X11_HARNESS") != QLatin1String("1")) {
    std::fprintf(stderr, "run this under scripts/x11-harness: it clicks on the display\n");
    return 1;
  }
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  glimmora::StatusBarController controller({});
  controller.setupStatusItem();
  g_controller = &controller;
  // Wait for the tray to embed the icon.
  QDeadlineTimer deadline(10000);
  while (controller.statusItem()->geometry().isEmpty() && !deadline.hasExpired()) process(20);
  if (controller.statusItem()->geometry().isEmpty()) {
    std::fprintf(stderr, "no tray embedded the icon\n");
    return 1;
  }
  process(200);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
