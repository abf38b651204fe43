// The camera overlay in a window of its own on an X server of the test's own, driven with xdotool:
// a click selects it, a handle drag resizes the X window, and only the press that deselects it moves it.
// With and without a compositing manager; the desktop shows around the picture either way (without one the
// window is cut to what it paints).
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QRect>
#include <QThread>
#include <memory>
#include <string>

#include "PrivateXServer.h"
#include "WaitUntil.h"

namespace glimmora {
namespace {

// The overlay program and the lines it printed.
class CameraChild {
 public:
  CameraChild(const test::PrivateXServer& server, const QStringList& arguments) {
    process_.setProcessEnvironment(server.environment());
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral(GLIMMORA_CAMERA_OVERLAY_CHILD), arguments);
  }
  ~CameraChild() {
    process_.write("quit\n");
    if (!process_.waitForFinished(5000)) process_.kill();
    process_.waitForFinished(5000);
  }
  CameraChild(const CameraChild&) = delete;
  CameraChild& operator=(const CameraChild&) = delete;

  // The last line starting with `prefix` (without it), empty when none came yet.
  QString last(const QString& prefix) {
    while (process_.canReadLine()) lines_ << QString::fromUtf8(process_.readLine()).trimmed();
    for (auto it = lines_.crbegin(); it != lines_.crend(); ++it)
      if (it->startsWith(prefix)) return it->mid(prefix.size());
    return {};
  }

 private:
  QProcess process_;
  QStringList lines_;
};

// The window's place on the root window and its size, as the X server has them.
QRect serverGeometry(xcb_connection_t* c, xcb_window_t window) {
  std::unique_ptr<xcb_get_geometry_reply_t, decltype(&free)> geometry(
      xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr), &free);
  if (!geometry) return {};
  std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&free)> origin(
      xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, geometry->root, 0, 0), nullptr),
      &free);
  if (!origin) return {};
  return {origin->dst_x, origin->dst_y, geometry->width, geometry->height};
}

// A window of another client filling the screen in one colour, under the overlay.
void showDesktop(xcb_connection_t* c, uint32_t rgb) {
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t window = xcb_generate_id(c);
  const uint32_t values[] = {rgb};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, screen->width_in_pixels,
                    screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL, values);
  xcb_map_window(c, window);
  xcb_flush(c);
}

class CameraOverlayX11 : public testing::TestWithParam<bool> {};

TEST_P(CameraOverlayX11, ClickSelectsHandleDragResizesAndTheDeselectingPressMoves) {
  const bool composited = GetParam();
  test::PrivateXServer server;
  ASSERT_TRUE(server.ok());
  xcb_connection_t* c = server.connect();
  ASSERT_NE(c, nullptr);
  QString error;
  if (composited) {
    ASSERT_TRUE(server.startCompositor(&error)) << error.toStdString();
  }
  const QColor desktop(0x80, 0x60, 0x40);
  showDesktop(c, desktop.rgb() & 0xffffff);
  const auto xdotool = [&](const QStringList& arguments) {
    return server.run(QStringLiteral("xdotool"), arguments);
  };
  {
    CameraChild child(server, {"show", "300", "200", "200"});
    ASSERT_TRUE(
        test::waitUntil([&] { return !child.last("shown ").isEmpty(); }, test::kPatience, "the overlay"));
    const QStringList shown = child.last("shown ").split(u' ');
    ASSERT_EQ(shown.size(), 2);
    const auto window = xcb_window_t(shown[0].toULong());
    EXPECT_EQ(shown[1], composited ? "0" : "1") << "cut to its shape only without a compositor";
    EXPECT_EQ(serverGeometry(c, window), QRect(300, 200, 200, 200));

    // On screen: the desktop shows around the circle, inside the window's corners; the picture in it.
    const auto onScreen = [&](QPoint p) {
      return server.grab(QRect(p, QSize(1, 1))).pixelColor(0, 0).name().toStdString();
    };
    const std::string desktopColour = desktop.name().toStdString();
    EXPECT_TRUE(test::waitUntil(
        [&] {
          return onScreen({400, 300}) != desktopColour;
        },
        test::kPatience, "the picture"));
    for (const QPoint corner : {QPoint(305, 205), QPoint(494, 205), QPoint(305, 394), QPoint(494, 394)})
      EXPECT_EQ(onScreen(corner), desktopColour) << corner.x() << "," << corner.y();
    EXPECT_EQ(onScreen({400, 202}), "#ffffff") << "the border";

    // A click in the middle selects it and leaves it in place.
    ASSERT_EQ(xdotool({"mousemove", "400", "300", "click", "1"}), 0);
    ASSERT_TRUE(test::waitUntil([&] { return child.last("selected ") == "1"; }, test::kPatience, "selected"));
    EXPECT_EQ(serverGeometry(c, window), QRect(300, 200, 200, 200));
    // The handles and the frame show, outside the circle too.
    EXPECT_TRUE(test::waitUntil(
        [&] {
          return onScreen({302, 202}) == "#ffffff";
        },
        test::kPatience, "a handle"));
    EXPECT_EQ(onScreen({497, 397}), "#ffffff");
    const QColor frame = server.grab(QRect(301, 260, 1, 1)).pixelColor(0, 0);
    EXPECT_GT(frame.blue(), 200) << frame.name().toStdString();
    EXPECT_LT(frame.red(), 60) << frame.name().toStdString();

    // The bottom-right handle dragged right 50 and down 30: 250 square, the top-left corner kept.
    ASSERT_EQ(xdotool({"mousemove", "498", "398", "mousedown", "1", "mousemove", "520", "410", "mousemove",
                       "548", "428", "mouseup", "1"}),
              0);
    EXPECT_TRUE(test::waitUntil([&] { return serverGeometry(c, window) == QRect(300, 200, 250, 250); },
                                test::kPatience, "the resized window"));
    EXPECT_EQ(child.last("selected "), "1") << "a resize keeps the selection";

    // A press off the handles of the selected overlay deselects it and drags the window along.
    ASSERT_EQ(xdotool({"mousemove", "425", "325", "mousedown", "1", "mousemove", "450", "345", "mousemove",
                       "485", "365", "mouseup", "1"}),
              0);
    EXPECT_TRUE(test::waitUntil([&] { return serverGeometry(c, window) == QRect(360, 240, 250, 250); },
                                test::kPatience, "the moved window"));
    EXPECT_TRUE(
        test::waitUntil([&] { return child.last("selected ") == "0"; }, test::kPatience, "deselected"));

    // A press on the deselected overlay selects it again; its drag moves nothing.
    ASSERT_EQ(xdotool({"mousemove", "485", "365", "mousedown", "1", "mousemove", "520", "400", "mousemove",
                       "560", "420", "mouseup", "1"}),
              0);
    ASSERT_TRUE(
        test::waitUntil([&] { return child.last("selected ") == "1"; }, test::kPatience, "selected again"));
    // The geometry line the child prints would show any move; give a stray one time to arrive.
    for (QDeadlineTimer settle(300); !settle.hasExpired(); QThread::msleep(5))
      QCoreApplication::processEvents();
    EXPECT_EQ(child.last("geometry "), "360 240 250 250");
    EXPECT_EQ(serverGeometry(c, window), QRect(360, 240, 250, 250));
  }
  xcb_disconnect(c);
}

INSTANTIATE_TEST_SUITE_P(Compositing, CameraOverlayX11, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "WithCompositor" : "WithoutCompositor";
                         });

}  // namespace
}  // namespace glimmora
