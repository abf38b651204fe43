// The capture and the overlay on real X servers of the tests' own (a 2560x1440 screen, then split into
// two monitors with xrandr --setmonitor): pixel-exact images, the overlay over the right monitor holding
// keyboard and pointer (the preferences read from memory meanwhile), and nothing held once Esc closed it.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cstdlib>
#include <vector>

#include "GrabProbe.h"
#include "PrivateHome.h"
#include "PrivateXServer.h"
#include "TestSupport.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/X11DisplayCapture.h"

namespace glimmora {
namespace {

using test::GrabResult;
using test::tryGrab;

constexpr QSize kScreen(2560, 1440);

// A pattern in which every shift, flip or scaling shows: green and blue are the low bits of x and y,
// red mixes their high bits.
quint32 patternPixel(int x, int y) {
  const quint32 r = quint32(((x >> 8) * 16 + (y >> 8) * 3) & 0xff);
  return 0xff000000u | (r << 16) | (quint32(x & 0xff) << 8) | quint32(y & 0xff);
}

// Sets the root window's background to the pattern (or to one colour) and waits until the server did it.
bool paintRoot(xcb_connection_t* c, std::optional<quint32> solid = std::nullopt) {
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const int w = screen->width_in_pixels;
  const int h = screen->height_in_pixels;
  const xcb_pixmap_t pixmap = xcb_generate_id(c);
  xcb_create_pixmap(c, screen->root_depth, pixmap, screen->root, uint16_t(w), uint16_t(h));
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, pixmap, 0, nullptr);
  const int rows = 16;
  std::vector<quint32> strip(size_t(w) * rows);
  for (int top = 0; top < h; top += rows) {
    const int n = std::min(rows, h - top);
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < w; ++x) strip[size_t(y) * w + x] = solid ? *solid : patternPixel(x, top + y);
    }
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, uint16_t(w), uint16_t(n), 0, int16_t(top), 0,
                  screen->root_depth, uint32_t(size_t(w) * n * 4),
                  reinterpret_cast<const uint8_t*>(strip.data()));
  }
  xcb_change_window_attributes(c, screen->root, XCB_CW_BACK_PIXMAP, &pixmap);
  xcb_clear_area(c, 0, screen->root, 0, 0, 0, 0);
  xcb_free_gc(c, gc);
  xcb_free_pixmap(c, pixmap);
  auto* reply = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);  // a round trip: all done
  const bool ok = reply != nullptr;
  std::free(reply);
  return ok;
}

// The first pixel of `image` that differs from the pattern shifted by `offset`, as text; empty when all
// match.
std::string firstMismatch(const QImage& image, QPoint offset) {
  for (int y = 0; y < image.height(); ++y) {
    const auto* row = reinterpret_cast<const quint32*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const quint32 expected = patternPixel(x + offset.x(), y + offset.y());
      if ((row[x] | 0xff000000u) != expected) {
        return QStringLiteral("(%1,%2): %3, expected %4")
            .arg(x)
            .arg(y)
            .arg(row[x], 8, 16, QLatin1Char('0'))
            .arg(expected, 8, 16, QLatin1Char('0'))
            .toStdString();
      }
    }
  }
  return {};
}

// How many pixels of `image` differ from the shifted pattern as the overlay shows it before a selection:
// dimmed by black at 0.4 (to within rounding). The crosshair's two thin lines account for the rest.
qsizetype dimmedMismatches(const QImage& image, QPoint offset) {
  qsizetype count = 0;
  for (int y = 0; y < image.height(); ++y) {
    const auto* row = reinterpret_cast<const quint32*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const quint32 expected = patternPixel(x + offset.x(), y + offset.y());
      for (int shift : {0, 8, 16}) {
        const int want = int((expected >> shift) & 0xff) * 153 / 255;
        if (std::abs(int((row[x] >> shift) & 0xff) - want) > 2) {
          ++count;
          break;
        }
      }
    }
  }
  return count;
}

// The helper program on the test's server, read line by line.
class Child {
 public:
  Child(const test::PrivateXServer& server, const QStringList& arguments) {
    process_.setProcessEnvironment(server.environment());
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral(GLIMMORA_OVERLAY_CHILD), arguments);
  }
  ~Child() {
    if (process_.state() != QProcess::NotRunning) {
      process_.write("quit\n");
      if (!process_.waitForFinished(5000)) process_.kill();
    }
  }
  // The next line that starts with `prefix` (earlier lines are skipped); empty on time-out or exit.
  QString waitFor(const QString& prefix, int timeoutMs = 20000) {
    QDeadlineTimer deadline(timeoutMs);
    while (true) {
      while (process_.canReadLine()) {
        const QString line = QString::fromUtf8(process_.readLine()).trimmed();
        seen_ << line;
        if (line.startsWith(prefix)) return line;
      }
      if (deadline.hasExpired() || process_.state() == QProcess::NotRunning) return {};
      process_.waitForReadyRead(50);
    }
  }
  void send(const QByteArray& line) {
    process_.write(line);
    process_.waitForBytesWritten(1000);
  }
  bool finishedCleanly() {
    if (!process_.waitForFinished(10000)) return false;
    return process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
  }
  QString seen() const { return seen_.join(QStringLiteral(" | ")); }

 private:
  QProcess process_;
  QStringList seen_;
};

class CaptureX11Test : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.ok()) << "Xvfb did not start";
    client = server.connect();
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(paintRoot(client));
  }
  void TearDown() override {
    if (client) xcb_disconnect(client);
  }
  void splitIntoTwoMonitors() {
    ASSERT_EQ(server.run(QStringLiteral("xrandr"), {"--setmonitor", "left", "1280/338x1440/190+0+0", "none"}),
              0);
    ASSERT_EQ(
        server.run(QStringLiteral("xrandr"), {"--setmonitor", "right", "1280/338x1440/190+1280+0", "none"}),
        0);
  }

  test::PrivateXServer server{kScreen};
  xcb_connection_t* client = nullptr;
};

TEST_F(CaptureX11Test, TheWholeScreenIsCapturedPixelForPixelThroughSharedMemoryAndWithout) {
  ASSERT_EQ(server.run(QStringLiteral("xdotool"), {"mousemove", "1280", "720"}), 0);
  const QByteArray display = server.display().toLatin1();
  platform::X11DisplayCapture capture(display.constData());
  EXPECT_TRUE(capture.preflightScreenCaptureAccess());
  auto displays = capture.shareableDisplays();
  ASSERT_TRUE(std::holds_alternative<QList<platform::DisplayDescription>>(displays));
  const auto list = std::get<QList<platform::DisplayDescription>>(displays);
  ASSERT_EQ(list.size(), 1);
  EXPECT_EQ(list[0].pixelRect, QRect(QPoint(0, 0), kScreen));

  for (const bool shm : {true, false}) {
    capture.setSharedMemoryAllowed(shm);
    auto shot = capture.captureDisplay(list[0], kScreen);
    ASSERT_TRUE(std::holds_alternative<QImage>(shot))
        << std::get<platform::PlatformError>(shot).description.toStdString();
    const QImage image = std::get<QImage>(shot);
    EXPECT_EQ(capture.lastCaptureUsedSharedMemory(), shm);
    ASSERT_EQ(image.size(), kScreen);
    EXPECT_EQ(image.format(), QImage::Format_RGB32);
    EXPECT_EQ(qAlpha(image.pixel(100, 100)), 255) << "root images are opaque";
    // The pointer sits at the centre; an image with the cursor would differ there.
    EXPECT_EQ(firstMismatch(image, {0, 0}), "") << (shm ? "shared memory" : "GetImage");
  }
}

TEST_F(CaptureX11Test, ACaptureMadeReadyIsTakenIntoTheReadySegmentAndAnUnusedOneIsLetGo) {
  const QByteArray display = server.display().toLatin1();
  platform::X11DisplayCapture capture(display.constData());
  const platform::DisplayDescription whole{0, QRect(QPoint(0, 0), kScreen)};

  // Readied while the screen was one colour; by the capture it shows the pattern.
  ASSERT_TRUE(paintRoot(client, 0xff102030u));
  capture.prepareCapture(whole, kScreen);
  ASSERT_EQ(capture.pooledSegments(), 1);
  capture.prepareCapture(whole, kScreen);  // one ready is enough
  EXPECT_EQ(capture.pooledSegments(), 1);
  ASSERT_TRUE(paintRoot(client));

  // The capture takes the ready segment rather than making one, and the screen as it is now.
  auto shot = capture.captureDisplay(whole, kScreen);
  ASSERT_TRUE(std::holds_alternative<QImage>(shot));
  ASSERT_TRUE(capture.lastCaptureUsedSharedMemory());
  EXPECT_EQ(capture.pooledSegments(), 0);
  EXPECT_EQ(firstMismatch(std::get<QImage>(shot), {0, 0}), "");
  shot = QImage();

  // A segment made ready for a capture that never came goes like any unused one.
  capture.releaseIdleSegments(0);
  capture.prepareCapture(whole, kScreen);
  ASSERT_EQ(capture.pooledSegments(), 1);
  capture.releaseIdleSegments(0);
  EXPECT_EQ(capture.pooledSegments(), 0);

  // A display beyond the root window readies nothing, and the next capture still works.
  capture.prepareCapture({1, QRect(QPoint(kScreen.width(), 0), kScreen)}, kScreen);
  EXPECT_EQ(capture.pooledSegments(), 0);
  shot = capture.captureDisplay(whole, kScreen);
  ASSERT_TRUE(std::holds_alternative<QImage>(shot));
  EXPECT_EQ(firstMismatch(std::get<QImage>(shot), {0, 0}), "");
}

TEST_F(CaptureX11Test, ASegmentIsReusedOnlyOnceItsImageIsGoneAndLetGoWhenIdle) {
  const QByteArray display = server.display().toLatin1();
  platform::X11DisplayCapture capture(display.constData());
  const platform::DisplayDescription whole{0, QRect(QPoint(0, 0), kScreen)};
  auto first = capture.captureDisplay(whole, kScreen);
  ASSERT_TRUE(std::holds_alternative<QImage>(first));
  ASSERT_TRUE(capture.lastCaptureUsedSharedMemory());

  // While the first image lives, a second capture must not write into its pixels.
  ASSERT_TRUE(paintRoot(client, 0xff102030u));
  auto second = capture.captureDisplay(whole, kScreen);
  ASSERT_TRUE(std::holds_alternative<QImage>(second));
  EXPECT_EQ(firstMismatch(std::get<QImage>(first), {0, 0}), "");
  EXPECT_EQ(std::get<QImage>(second).pixel(2000, 1000), 0xff102030u);
  EXPECT_EQ(capture.pooledSegments(), 0);

  // Released images give their segments back: both are kept (the last picture is often still on the
  // clipboard when the next capture comes), and the next capture reuses one of them.
  const uchar* firstBits = std::get<QImage>(first).constBits();
  const uchar* secondBits = std::get<QImage>(second).constBits();
  first = QImage();
  second = QImage();
  EXPECT_EQ(capture.pooledSegments(), platform::X11DisplayCapture::kKeptSegments);
  ASSERT_TRUE(paintRoot(client));
  auto third = capture.captureDisplay(whole, kScreen);
  ASSERT_TRUE(std::holds_alternative<QImage>(third));
  EXPECT_EQ(capture.pooledSegments(), platform::X11DisplayCapture::kKeptSegments - 1);
  const uchar* thirdBits = std::get<QImage>(third).constBits();
  EXPECT_TRUE(thirdBits == firstBits || thirdBits == secondBits) << "a kept segment, not a new one";
  EXPECT_EQ(firstMismatch(std::get<QImage>(third), {0, 0}), "");
  third = QImage();

  // Unused for long enough, they are let go.
  capture.releaseIdleSegments(60000);
  EXPECT_EQ(capture.pooledSegments(), platform::X11DisplayCapture::kKeptSegments);
  capture.releaseIdleSegments(0);
  EXPECT_EQ(capture.pooledSegments(), 0);
  auto fourth = capture.captureDisplay(whole, kScreen);
  ASSERT_TRUE(std::holds_alternative<QImage>(fourth));
  EXPECT_EQ(firstMismatch(std::get<QImage>(fourth), {0, 0}), "");
}

TEST_F(CaptureX11Test, OnTwoMonitorsTheRightOneUnderThePointerIsCapturedPixelForPixel) {
  splitIntoTwoMonitors();
  ASSERT_EQ(server.run(QStringLiteral("xdotool"), {"mousemove", "2000", "700"}), 0);
  QTemporaryDir dir;
  const QString png = dir.filePath(QStringLiteral("right.png"));
  Child child(server, {QStringLiteral("capture"), png});
  const QString line = child.waitFor(QStringLiteral("captured"));
  ASSERT_EQ(line, QStringLiteral("captured 1280 1440")) << child.seen().toStdString();
  EXPECT_TRUE(child.finishedCleanly());
  QImage image(png);
  ASSERT_EQ(image.size(), QSize(1280, 1440));
  image = image.convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(firstMismatch(image, {1280, 0}), "");
}

TEST_F(CaptureX11Test, TheOverlayCoversThePointersMonitorHoldsInputAndReleasesItOnEsc) {
  splitIntoTwoMonitors();
  ASSERT_EQ(server.run(QStringLiteral("xdotool"), {"mousemove", "2000", "700"}), 0);
  EXPECT_EQ(tryGrab(client, true), GrabResult::success) << "nothing holds the keyboard before";

  Child child(server, {QStringLiteral("overlay")});
  const QString shown = child.waitFor(QStringLiteral("overlay"));
  ASSERT_EQ(shown, QStringLiteral("overlay 1280 0 1280 1440 grabbed")) << child.seen().toStdString();
  EXPECT_EQ(tryGrab(client, true), GrabResult::alreadyGrabbed);
  EXPECT_EQ(tryGrab(client, false), GrabResult::alreadyGrabbed);

  // The screen behind changes; the overlay keeps showing the frozen picture, dimmed, over the right
  // monitor only.
  ASSERT_TRUE(paintRoot(client, 0xff000000u));
  const QByteArray display = server.display().toLatin1();
  platform::X11DisplayCapture capture(display.constData());
  QImage screen;
  for (int attempt = 0; attempt < 100; ++attempt) {  // the overlay's first paint may still be on its way
    auto shot = capture.captureDisplay({0, QRect(QPoint(0, 0), kScreen)}, kScreen);
    ASSERT_TRUE(std::holds_alternative<QImage>(shot));
    screen = std::get<QImage>(shot);
    if (dimmedMismatches(screen.copy(1280, 0, 1280, 1440), {1280, 0}) < 3 * (1280 + 1440)) break;
    QThread::msleep(20);
  }
  EXPECT_LT(dimmedMismatches(screen.copy(1280, 0, 1280, 1440), {1280, 0}), 3 * (1280 + 1440));
  EXPECT_EQ(screen.pixel(640, 720), 0xff000000u) << "the left monitor is not covered";

  // Esc with no selection cancels; the overlay goes and takes its grabs with it, while the program runs on.
  ASSERT_EQ(server.run(QStringLiteral("xdotool"), {"key", "Escape"}), 0);
  EXPECT_EQ(child.waitFor(QStringLiteral("cancelled")), QStringLiteral("cancelled"))
      << child.seen().toStdString();
  EXPECT_EQ(child.waitFor(QStringLiteral("dismissed")), QStringLiteral("dismissed"));
  EXPECT_EQ(tryGrab(client, true), GrabResult::success);
  EXPECT_EQ(tryGrab(client, false), GrabResult::success);
  child.send("quit\n");
  EXPECT_TRUE(child.finishedCleanly());
}

// While the overlay holds the keyboard and pointer, the program reads its preferences from memory: a
// network home that stops answering must not freeze the desktop. Another program's change shows once the
// overlay has let go.
TEST_F(CaptureX11Test, WhileTheOverlayHoldsInputThePreferencesAreReadFromMemory) {
  test::PrivateHome home;
  const QString preferences =
      platform::paths::configHome() + QStringLiteral("/glimmora/com.quendry.glimmora.plist");
  ASSERT_TRUE(test::writeFile(preferences, platform::plist::toXml(QVariantMap{{"k", 1}})));
  Child child(server, {QStringLiteral("overlay")});
  ASSERT_TRUE(child.waitFor(QStringLiteral("overlay")).endsWith(QStringLiteral("grabbed")))
      << child.seen().toStdString();
  ASSERT_TRUE(test::writeFile(preferences, platform::plist::toXml(QVariantMap{{"k", 10}})));
  child.send("read k\n");
  EXPECT_EQ(child.waitFor(QStringLiteral("k ")), QStringLiteral("k 1")) << child.seen().toStdString();

  ASSERT_EQ(server.run(QStringLiteral("xdotool"), {"key", "Escape"}), 0);
  ASSERT_EQ(child.waitFor(QStringLiteral("dismissed")), QStringLiteral("dismissed"))
      << child.seen().toStdString();
  child.send("read k\n");
  EXPECT_EQ(child.waitFor(QStringLiteral("k ")), QStringLiteral("k 10")) << child.seen().toStdString();
  child.send("quit\n");
  EXPECT_TRUE(child.finishedCleanly());
}

}  // namespace
}  // namespace glimmora
