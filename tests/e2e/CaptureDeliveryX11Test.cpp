// Capture delivery as other programs see it: the clipboard read back by xclip, the notification on
// the session bus.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QUuid>

#include "NotifyMonitor.h"
#include "TestSupport.h"
#include "XClip.h"
#include "desktop/capture/CaptureDelivery.h"
#include "desktop/capture/ClipboardService.h"
#include "platform/Pasteboard.h"
#include "platform/Paths.h"

namespace glimmora {
namespace {

// Owns the CLIPBOARD selection of the harness's X server, so it runs alone (suite name "...Alone").
TEST(CaptureDeliveryClipboardAlone, AnotherProgramSeesTheFormatsAndReadsBackTheExactPixels) {
  QImage image(640, 400, QImage::Format_RGB32);
  // The channels follow different formulas, so swapped channels, flipped axes or shifted rows
  // change the result: pixel (300, 2) is red 44, green 2, blue 600 % 251 = 98.
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 251));
  // The space in the name makes the encoded URL differ from the plain path (%20), which the
  // comparisons with toEncoded() below rely on.
  const QString file = platform::paths::picturesFolder() + QStringLiteral("/Glimmora/Glimmora_x11 test.png");
  // The content is no picture, so the image formats read back below can only match if they come
  // from the QImage.
  ASSERT_TRUE(test::writeFile(file, "saved"));
  const QUrl url = QUrl::fromLocalFile(file);

  ClipboardService::copyScreenshot(image, url, platform::Pasteboard::general());

  const QStringList targets =
      QString::fromUtf8(test::xclip(QStringLiteral("TARGETS"))).split('\n', Qt::SkipEmptyParts);
  for (const char* type : {"text/uri-list", "x-special/gnome-copied-files", "image/png", "image/tiff"})
    EXPECT_TRUE(targets.contains(QLatin1String(type))) << type << " in " << targets.join(' ').toStdString();
  // Trimmed because a text/uri-list line ends in a line break; the GNOME format below is compared
  // untrimmed, so a trailing newline there would fail.
  EXPECT_EQ(test::xclip(QStringLiteral("text/uri-list")).trimmed(), url.toEncoded());
  EXPECT_EQ(test::xclip(QStringLiteral("x-special/gnome-copied-files")), "copy\n" + url.toEncoded());
  // PNG and TIFF both keep pixels losslessly here, so equality is exact, without a tolerance.
  EXPECT_EQ(test::decodeImage(test::xclip(QStringLiteral("image/png")), "png"), image);
  EXPECT_EQ(test::decodeImage(test::xclip(QStringLiteral("image/tiff")), "tiff"), image);

  // The history's copy: the image alone.
  const QImage other = image.mirrored(true, false);
  // The mirrored picture differs from the first one (its top-left red is 639 % 256 = 127, not 0),
  // so a clipboard still holding the earlier copy fails.
  ClipboardService::copyImage(other, platform::Pasteboard::general());
  const QStringList imageTargets =
      QString::fromUtf8(test::xclip(QStringLiteral("TARGETS"))).split('\n', Qt::SkipEmptyParts);
  EXPECT_TRUE(imageTargets.contains(QStringLiteral("image/png")));
  // The first copy offered both file formats, so this also shows that the second one replaced them
  // instead of adding to them.
  EXPECT_FALSE(imageTargets.contains(QStringLiteral("text/uri-list")));
  EXPECT_FALSE(imageTargets.contains(QStringLiteral("x-special/gnome-copied-files")));
  EXPECT_EQ(test::decodeImage(test::xclip(QStringLiteral("image/png")), "png"), other);
}

TEST(CaptureDeliveryNotification,
     TheNotificationReachesTheSessionBusAsGlimmoraWithItsBodyAsTheServerReadsIt) {
  test::NotifyMonitor monitor;
  // Listening starts before the notification is sent, as the monitor has to be on the bus when the
  // call passes.
  ASSERT_TRUE(monitor.start()) << monitor.seen().toStdString();

  // A fresh tag for each run keeps another notification on the same bus from matching.
  const QString tag = QUuid::createUuid().toString(QUuid::Id128);
  CaptureDelivery::notify(QStringLiteral("Saved & copied <") + tag + QStringLiteral(">"));
  // Escaped exactly when the harness's server (dunst) says it reads markup.
  const QDBusReply<QStringList> capabilities = QDBusConnection::sessionBus().call(
      QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                     "org.freedesktop.Notifications", "GetCapabilities"));
  ASSERT_TRUE(capabilities.isValid()) << capabilities.error().message().toStdString();
  const QByteArray expected = capabilities.value().contains(QStringLiteral("body-markup"))
                                  ? "string \"Saved &amp; copied &lt;" + tag.toUtf8() + "&gt;\""
                                  : "string \"Saved & copied <" + tag.toUtf8() + ">\"";
  // The result is kept rather than asserted at once, so the monitor is stopped on failure too and
  // its whole output can be printed.
  const bool found = monitor.waitFor([&](const QByteArray& seen) { return seen.contains(expected); },
                                     std::chrono::milliseconds(10000));
  monitor.stop();
  const QByteArray& seen = monitor.seen();
  ASSERT_TRUE(found) << seen.toStdString();
  // Cut at the last Notify call, so that strings of earlier bus traffic don't add to the count.
  const QByteArray call = seen.mid(seen.lastIndexOf("member=Notify"));
  EXPECT_EQ(call.count("string \"Glimmora\""), 2) << call.toStdString();  // app name and summary
  // A replaces_id of 0 asks the server for a new notification instead of updating an existing one.
  EXPECT_TRUE(call.contains("uint32 0")) << call.toStdString();
}

}  // namespace
}  // namespace glimmora
