// Clicks sent with xdotool on an X server of the test's own reach the pointer monitor at the screen's
// pixels and still reach the window below.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <QCoreApplication>

#include "PrivateXServer.h"
#include "WaitUntil.h"
#include "platform/PointerEventMonitor.h"

namespace glimmora {
namespace {

TEST(PointerEventMonitorX11, ClicksAndMovesAreSeenAndReachTheWindowBelow) {
  test::PrivateXServer server;
  ASSERT_TRUE(server.ok());
  xcb_connection_t* c = server.connect();
  ASSERT_NE(c, nullptr);
  // A window of another client under the pointer, listening for presses.
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t window = xcb_generate_id(c);
  const uint32_t values[] = {XCB_EVENT_MASK_BUTTON_PRESS};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1024, 768, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, values);
  xcb_map_window(c, window);
  xcb_flush(c);

  std::vector<std::pair<QPoint, bool>> clicks;
  std::optional<QPoint> moved;
  const QByteArray display = server.display().toLatin1();
  platform::PointerEventMonitor monitor(
      {[&](QPoint p, bool right) { clicks.emplace_back(p, right); }, [&](QPoint p) { moved = p; }},
      display.constData());
  ASSERT_TRUE(monitor.isActive());
  ASSERT_EQ(server.run("xdotool", {"mousemove", "200", "150", "click", "1"}), 0);
  ASSERT_TRUE(test::waitUntil([&] { return !clicks.empty(); }, test::kPatience, "left click"));
  EXPECT_EQ(clicks[0], std::make_pair(QPoint(200, 150), false));
  // A warp makes no raw motion; a relative move through XTest does.
  ASSERT_EQ(server.run("xdotool", {"mousemove_relative", "--", "10", "10"}), 0);
  EXPECT_TRUE(test::waitUntil([&] { return moved == QPoint(210, 160); }, test::kPatience, "move"));
  ASSERT_EQ(server.run("xdotool", {"mousemove", "640", "480", "click", "3", "click", "4"}), 0);
  ASSERT_TRUE(test::waitUntil([&] { return clicks.size() >= 2; }, test::kPatience, "right click"));
  QCoreApplication::processEvents();
  ASSERT_EQ(clicks.size(), 2u) << "the scroll button is no click";
  EXPECT_EQ(clicks[1], std::make_pair(QPoint(640, 480), true));

  // The window below got both presses (and the scroll).
  int presses = 0;
  EXPECT_TRUE(test::waitUntil(
      [&] {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
          if ((e->response_type & 0x7f) == XCB_BUTTON_PRESS) ++presses;
          free(e);
        }
        return presses >= 3;
      },
      test::kPatience, "presses below"));
  xcb_disconnect(c);
}

}  // namespace
}  // namespace glimmora
