// Capture delivery as other programs see it: the clipboard read back by xclip, the notification on
// the session bus.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QImageReader>
#include <QProcess>
#include <QTest>
#include <QUuid>

#include "TestSupport.h"
#include "desktop/services/CaptureDelivery.h"
#include "desktop/services/ClipboardService.h"
#include "platform/Pasteboard.h"
#include "platform/Paths.h"

namespace glimmora {
namespace {

// Runs a program to its end while this process keeps answering X requests (it owns the clipboard, so
// blocking here would leave the program waiting for us).
QByteArray runToEnd(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForStarted(5000)) return {};
  QDeadlineTimer deadline(15000);
  while (process.state() != QProcess::NotRunning && !deadline.hasExpired()) QTest::qWait(10);
  return process.readAllStandardOutput();
}

QByteArray xclip(const QString& target) {
  return runToEnd(QStringLiteral("xclip"), {"-selection", "clipboard", "-t", target, "-o"});
}

QImage decode(const QByteArray& data, const char* format) {
  QBuffer buffer;
  buffer.setData(data);
  return QImageReader(&buffer, format).read().convertToFormat(QImage::Format_RGB32);
}

// Owns the CLIPBOARD selection of the harness's X server, so it runs alone (suite name "...Alone").
TEST(CaptureDeliveryClipboardAlone, AnotherProgramSeesTheFormatsAndReadsBackTheExactPixels) {
  QImage image(640, 400, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 251));
  const QString file = platform::paths::picturesFolder() + QStringLiteral("/Glimmora/Glimmora_x11 test.png");
  ASSERT_TRUE(test::writeFile(file, "saved"));
  const QUrl url = QUrl::fromLocalFile(file);

  ClipboardService::copyScreenshot(image, url, platform::Pasteboard::general());

  const QStringList targets =
      QString::fromUtf8(xclip(QStringLiteral("TARGETS"))).split('\n', Qt::SkipEmptyParts);
  for (const char* type : {"text/uri-list", "x-special/gnome-copied-files", "image/png", "image/tiff"})
    EXPECT_TRUE(targets.contains(QLatin1String(type))) << type << " in " << targets.join(' ').toStdString();
  EXPECT_EQ(xclip(QStringLiteral("text/uri-list")).trimmed(), url.toEncoded());
  EXPECT_EQ(xclip(QStringLiteral("x-special/gnome-copied-files")), "copy\n" + url.toEncoded());
  EXPECT_EQ(decode(xclip(QStringLiteral("image/png")), "png"), image);
  EXPECT_EQ(decode(xclip(QStringLiteral("image/tiff")), "tiff"), image);

  // The history's copy: the image alone.
  const QImage other = image.mirrored(true, false);
  ClipboardService::copyImage(other, platform::Pasteboard::general());
  const QStringList imageTargets =
      QString::fromUtf8(xclip(QStringLiteral("TARGETS"))).split('\n', Qt::SkipEmptyParts);
  EXPECT_TRUE(imageTargets.contains(QStringLiteral("image/png")));
  EXPECT_FALSE(imageTargets.contains(QStringLiteral("text/uri-list")));
  EXPECT_FALSE(imageTargets.contains(QStringLiteral("x-special/gnome-copied-files")));
  EXPECT_EQ(decode(xclip(QStringLiteral("image/png")), "png"), other);
}

TEST(CaptureDeliveryNotification,
     TheNotificationReachesTheSessionBusAsGlimmoraWithItsBodyAsTheServerReadsIt) {
  QProcess monitor;
  monitor.start(
      QStringLiteral("dbus-monitor"),
      {QStringLiteral("type='method_call',interface='org.freedesktop.Notifications',member='Notify'")});
  ASSERT_TRUE(monitor.waitForStarted(5000));
  QByteArray seen;
  QDeadlineTimer ready(5000);
  // dbus-monitor reports that it became a monitor before it shows anything else.
  while (!seen.contains("NameLost") && !ready.hasExpired()) {
    QTest::qWait(10);
    seen += monitor.readAllStandardOutput();
  }
  ASSERT_TRUE(seen.contains("NameLost")) << seen.toStdString();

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
  QDeadlineTimer deadline(10000);
  while (!seen.contains(expected) && !deadline.hasExpired()) {
    QTest::qWait(10);
    seen += monitor.readAllStandardOutput();
  }
  monitor.terminate();
  monitor.waitForFinished(5000);
  ASSERT_TRUE(seen.contains(expected)) << seen.toStdString();
  const QByteArray call = seen.mid(seen.lastIndexOf("member=Notify"));
  EXPECT_EQ(call.count("string \"Glimmora\""), 2) << call.toStdString();  // app name and summary
  EXPECT_TRUE(call.contains("uint32 0")) << call.toStdString();
}

}  // namespace
}  // namespace glimmora
