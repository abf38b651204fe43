// The tray icon as a user meets it: the real program on an X server of its own with a tray (trayer),
// clicked with xdotool, its windows read back with xwininfo and the screen's pixels read over X.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <optional>

#include "PrivateXServer.h"
#include "TestSupport.h"
#include "WaitUntil.h"
#include "platform/Paths.h"

namespace glimmora {
namespace {

using std::chrono::milliseconds;

// An X server and a tray of this test's own, so that its clicks reach no other test.
class OwnDesktop {
 public:
  OwnDesktop() : server_(QSize(1280, 800)) {
    if (!server_.ok()) return;
    trayer_.setProcessEnvironment(environment());
    trayer_.start(QStringLiteral("trayer"),
                  {"--SetDockType", "true", "--expand", "false", "--widthtype", "request"});
    trayer_.waitForStarted(5000);
  }
  ~OwnDesktop() {
    trayer_.terminate();
    if (!trayer_.waitForFinished(3000)) trayer_.kill();
    trayer_.waitForFinished(3000);
  }

  bool ready() const { return server_.ok() && trayer_.state() == QProcess::Running; }
  QProcessEnvironment environment() const { return server_.environment(); }
  // Runs a client of this display to its end; its standard output.
  QByteArray run(const QString& program, const QStringList& arguments) const {
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(program, arguments);
    if (!process.waitForStarted(5000)) return {};
    process.waitForFinished(10000);
    return process.readAllStandardOutput();
  }
  void click(const QPoint& at) const {
    run(QStringLiteral("xdotool"),
        {"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
  }
  // The program's viewable windows named "Glimmora", in root coordinates.
  QList<QRect> glimmoraWindows() const {
    const QString tree = QString::fromUtf8(run(QStringLiteral("xwininfo"), {"-root", "-tree"}));
    static const QRegularExpression line(QStringLiteral(
        R"((0x[0-9a-f]+) "Glimmora": \("glimmora" "Glimmora"\)\s+(\d+)x(\d+)\S*\s+\+(-?\d+)\+(-?\d+))"));
    QList<QRect> result;
    for (auto it = line.globalMatch(tree); it.hasNext();) {
      const auto match = it.next();
      const QString info = QString::fromUtf8(run(QStringLiteral("xwininfo"), {"-id", match.captured(1)}));
      if (!info.contains(QLatin1String("IsViewable"))) continue;
      result.push_back(QRect(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(2).toInt(),
                             match.captured(3).toInt()));
    }
    return result;
  }
  std::optional<QRect> icon() const {
    for (const QRect& r : glimmoraWindows())
      if (r.width() <= 64 && r.height() <= 64) return r;
    return std::nullopt;
  }
  std::optional<QRect> popover() const {
    for (const QRect& r : glimmoraWindows())
      if (r.width() == 252) return r;
    return std::nullopt;
  }
  // The screen's pixels, read by a client of the test's own as another program would.
  QImage screen() { return server_.grab(); }

 private:
  test::PrivateXServer server_;
  QProcess trayer_;
};

TEST(StatusItemTray, TheIconEmbedsClicksOpenAndCloseThePopoverAndItsRowsWork) {
  OwnDesktop desktop;
  ASSERT_TRUE(desktop.ready());
  QProcess program;
  program.setProcessEnvironment(desktop.environment());
  program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  program.start(QStringLiteral(GLIMMORA_BUNDLE_EXECUTABLE), {});
  ASSERT_TRUE(program.waitForStarted(10000));
  const QString launchLog = platform::paths::logsFolder() + QStringLiteral("/launch.log");

  // Embedded in the tray, and the check 3 s after launch finds it there.
  ASSERT_TRUE(test::waitUntil([&] { return test::readFile(launchLog).contains("status item placement OK"); },
                              milliseconds(15000), "the placement check passed"));
  const std::optional<QRect> icon = desktop.icon();
  ASSERT_TRUE(icon.has_value());
  EXPECT_FALSE(test::readFile(launchLog).contains("blocked"));

  // A click opens the popover above the icon (trayer sits at the bottom), inside the screen.
  desktop.click(icon->center());
  std::optional<QRect> popover;
  ASSERT_TRUE(test::waitUntil([&] { return (popover = desktop.popover()).has_value(); }, milliseconds(10000),
                              "the popover is on screen"));
  EXPECT_LE(popover->bottom(), icon->top());
  EXPECT_NEAR(popover->center().x(), icon->center().x(), 2);
  EXPECT_TRUE(QRect(0, 0, 1280, 800).contains(*popover));
  // It is drawn: the menu's background, not the black root window.
  const QImage shot = desktop.screen();
  ASSERT_FALSE(shot.isNull());
  EXPECT_NE(shot.pixelColor(popover->left() + 6, popover->center().y()), QColor(Qt::black));

  // A click on the icon while it is open closes it and does not open it again.
  desktop.click(icon->center());
  ASSERT_TRUE(test::waitUntil([&] { return !desktop.popover(); }, milliseconds(10000), "the popover closed"));
  QTest::qWait(600);
  EXPECT_FALSE(desktop.popover().has_value());

  // "Area Screenshot", the first row below the header, closes the popover.
  desktop.click(icon->center());
  ASSERT_TRUE(test::waitUntil([&] { return (popover = desktop.popover()).has_value(); }, milliseconds(10000),
                              "the popover is on screen again"));
  desktop.click(popover->topLeft() + QPoint(60, 48));
  EXPECT_TRUE(
      test::waitUntil([&] { return !desktop.popover(); }, milliseconds(10000), "Area closed the popover"));
  // The area overlay follows and covers the screen; Esc puts it away before the next click on the icon.
  const auto overlayUp = [&] {
    for (const QRect& r : desktop.glimmoraWindows())
      if (r == QRect(0, 0, 1280, 800)) return true;
    return false;
  };
  ASSERT_TRUE(test::waitUntil(overlayUp, milliseconds(15000), "the area overlay is up"));
  desktop.run(QStringLiteral("xdotool"), {"key", "Escape"});
  ASSERT_TRUE(
      test::waitUntil([&] { return !overlayUp(); }, milliseconds(10000), "Esc closed the area overlay"));

  // A new monitor layout and a desktop switch only re-assert the icon.
  const QString eventLog = platform::paths::logsFolder() + QStringLiteral("/glimmora.log");
  desktop.run(QStringLiteral("xrandr"), {"--setmonitor", "left", "640/0x800/0+0+0", "none"});
  desktop.run(QStringLiteral("xprop"),
              {"-root", "-f", "_NET_CURRENT_DESKTOP", "32c", "-set", "_NET_CURRENT_DESKTOP", "1"});
  EXPECT_TRUE(test::waitUntil(
      [&] {
        const QByteArray text = test::readFile(eventLog);
        return text.contains("NSStatusItem visibility re-asserted (screen-parameters-changed)") &&
               text.contains("NSStatusItem visibility re-asserted (active-space-changed)");
      },
      milliseconds(10000), "both changes re-asserted the icon"));
  EXPECT_FALSE(test::readFile(eventLog).contains("NSStatusItem recreated"));

  // "Quit Glimmora", the last row, quits although the program refuses every other quit.
  desktop.click(icon->center());
  ASSERT_TRUE(test::waitUntil([&] { return (popover = desktop.popover()).has_value(); }, milliseconds(10000),
                              "the popover is on screen for Quit"));
  desktop.click(QPoint(popover->left() + 60, popover->bottom() - 16));
  ASSERT_TRUE(program.waitForFinished(15000));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);
  const QByteArray log = test::readFile(platform::paths::logsFolder() + QStringLiteral("/glimmora.log"));
  EXPECT_TRUE(log.contains("applicationShouldTerminate → terminateNow")) << log.toStdString();
  EXPECT_TRUE(log.contains("Clean shutdown: User-initiated quit"));
}

}  // namespace
}  // namespace glimmora
