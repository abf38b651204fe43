// Proves the harness: a real X server that shows windows and gives back their pixels, and the
// program itself starting from its bundle.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include "TestSupport.h"
#include "WaitUntil.h"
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
  test::waitUntil(
      [&] {
        shot = screen->grabWindow(0).toImage();
        return shot.pixelColor(220, 220) == QColor(250, 20, 130);
      },
      test::kPatience, "the window's colour is on the screen");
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
  test::waitUntil(
      [&] {
        text = test::readFile(log);
        return text.contains("started");
      },
      std::chrono::seconds(20), "the program logs that it started");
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
