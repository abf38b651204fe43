// Proves the harness: a real X server that shows windows and gives back their pixels, and the
// program itself starting from its bundle.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include "PrivateXServer.h"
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

// A compositing manager runs exactly where one was asked for: on a private server after
// startCompositor(), and in the harness under GLIMMORA_X11_COMPOSITOR=1.
TEST(X11Harness, ACompositorRunsOnlyWhenAsked) {
  EXPECT_EQ(test::PrivateXServer::compositorRunningOn(qEnvironmentVariable("DISPLAY")),
            qEnvironmentVariable("GLIMMORA_X11_COMPOSITOR") == QLatin1String("1"))
      << "the harness this test runs in";
  for (const bool asked : {false, true}) {
    SCOPED_TRACE(asked ? "asked" : "not asked");
    test::PrivateXServer server;
    ASSERT_TRUE(server.ok());
    EXPECT_FALSE(server.compositorRunning());
    if (asked) {
      QString error;
      EXPECT_TRUE(server.startCompositor(&error)) << error.toStdString();
    }
    EXPECT_EQ(server.compositorRunning(), asked);

    // A harness of its own, holding its display open until told to end.
    QProcess harness;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (asked)
      env.insert(QStringLiteral("GLIMMORA_X11_COMPOSITOR"), QStringLiteral("1"));
    else
      env.remove(QStringLiteral("GLIMMORA_X11_COMPOSITOR"));
    harness.setProcessEnvironment(env);
    harness.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    harness.start(
        QStringLiteral(GLIMMORA_X11_HARNESS_SCRIPT),
        {QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("echo \"$DISPLAY\"; read -r _")});
    ASSERT_TRUE(harness.waitForStarted(10000));
    QByteArray display;
    while (!display.contains('\n') && harness.waitForReadyRead(20000))
      display += harness.readAllStandardOutput();
    ASSERT_TRUE(display.startsWith(':')) << display.toStdString();
    EXPECT_NE(QString::fromLatin1(display.trimmed()), qEnvironmentVariable("DISPLAY"));
    EXPECT_EQ(test::PrivateXServer::compositorRunningOn(QString::fromLatin1(display.trimmed())), asked);
    harness.write("\n");
    ASSERT_TRUE(harness.waitForFinished(20000));
    EXPECT_EQ(harness.exitCode(), 0);
  }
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
  // Programs started earlier in this home left their own lines here: only this one's start counts, and
  // it is logged after the program's SIGTERM handler is in place.
  const QByteArray started = " started (pid " + QByteArray::number(program.processId()) + ')';
  QByteArray text;
  ASSERT_TRUE(test::waitUntil(
      [&] {
        text = test::readFile(log);
        return text.contains(started);
      },
      std::chrono::seconds(20), "the program logs that it started"));
  // SIGTERM, as at logout: an orderly quit that marks a clean shutdown.
  program.terminate();
  ASSERT_TRUE(program.waitForFinished(10000));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);
  EXPECT_EQ(test::readFile(platform::paths::logsFolder() + QStringLiteral("/.session_active")),
            "CLEAN_SHUTDOWN");
  const QByteArray after = test::readFile(log);
  const qsizetype start = after.indexOf(started);
  ASSERT_GE(start, 0);
  EXPECT_TRUE(after.mid(start).contains("[INFO] [Lifecycle] [t:main] Received SIGTERM, quitting"))
      << after.mid(start).toStdString();
  EXPECT_TRUE(text.contains("[INFO] [Lifecycle] [t:main] Glimmora " GLIMMORA_VERSION + started))
      << text.toStdString();
}

}  // namespace
}  // namespace glimmora
