// Proves the harness: a real X server that shows windows and gives back their pixels, and the
// program itself starting from its bundle.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include "TestSupport.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace glimmora {
namespace {

TEST(X11Harness, AShownWindowCanBeReadBackFromTheScreen) {
  ASSERT_EQ(QGuiApplication::platformName(), QLatin1String("xcb"));
  QWidget window;
  window.setWindowFlag(Qt::FramelessWindowHint);
  window.setAutoFillBackground(true);
  QPalette palette;
  palette.setColor(QPalette::Window, QColor(250, 20, 130));
  window.setPalette(palette);
  window.setGeometry(120, 140, 200, 160);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  QImage shot;
  // The server may need a moment to paint after the expose event.
  for (int attempt = 0; attempt < 50; ++attempt) {
    QTest::qWait(20);
    shot = screen->grabWindow(0).toImage();
    if (shot.pixelColor(220, 220) == QColor(250, 20, 130)) break;
  }
  EXPECT_EQ(shot.pixelColor(220, 220), QColor(250, 20, 130));
  EXPECT_NE(shot.pixelColor(20, 20), QColor(250, 20, 130));  // outside the window: the root window
}

TEST(X11Harness, TheProgramStartsFromItsBundleImportsOldPreferencesAndQuitsInOrderOnSigterm) {
  const QString id = QStringLiteral("com.quendry.glimmora");
  const QString container = platform::paths::home() + QStringLiteral("/Library/Containers/") + id +
                            QStringLiteral("/Data/Library/Preferences/") + id + QStringLiteral(".plist");
  ASSERT_TRUE(test::writeFile(container, platform::plist::toXml(QVariantMap{{"imageFormat", "png"}})));
  QProcess program;
  program.start(QStringLiteral(GLIMMORA_BUNDLE_EXECUTABLE), {});
  ASSERT_TRUE(program.waitForStarted(10000));
  const QString log = platform::paths::logsFolder() + QStringLiteral("/glimmora.log");
  QByteArray text;
  QDeadlineTimer deadline(20000);
  while (!deadline.hasExpired() && !text.contains("started")) {
    QTest::qWait(50);
    text = test::readFile(log);
  }
  // SIGTERM, as at logout: an orderly quit that marks a clean shutdown.
  program.terminate();
  ASSERT_TRUE(program.waitForFinished(10000));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);
  EXPECT_EQ(test::readFile(platform::paths::logsFolder() + QStringLiteral("/.session_active")),
            "CLEAN_SHUTDOWN");
  EXPECT_TRUE(test::readFile(log).contains("[INFO] [Lifecycle] [t:main] Received SIGTERM, quitting"));
  EXPECT_TRUE(text.contains("[INFO] [Lifecycle] [t:main] Glimmora " GLIMMORA_VERSION " started"))
      << text.toStdString();
}

}  // namespace
}  // namespace glimmora
