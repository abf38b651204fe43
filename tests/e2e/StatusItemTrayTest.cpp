// The tray icon as a user meets it: the real program on an X server of its own with a tray (trayer),
// clicked with xdotool, its windows read back with xwininfo and the screen's pixels read over X.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <optional>

#include "PrivateHome.h"
#include "PrivateXServer.h"
#include "TestSupport.h"
#include "WaitUntil.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "platform/X11KeyGrabber.h"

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
  const QString& display() const { return server_.display(); }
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
  // The program's viewable windows titled `title`, with their ids, in root coordinates.
  QList<std::pair<QString, QRect>> windowsTitled(const QString& title = QStringLiteral("Glimmora")) const {
    const QString tree = QString::fromUtf8(run(QStringLiteral("xwininfo"), {"-root", "-tree"}));
    const QRegularExpression line(
        QStringLiteral(R"((0x[0-9a-f]+) ")") + QRegularExpression::escape(title) +
        QStringLiteral(R"(": \("glimmora" "Glimmora"\)\s+(\d+)x(\d+)\S*\s+\+(-?\d+)\+(-?\d+))"));
    QList<std::pair<QString, QRect>> result;
    for (auto it = line.globalMatch(tree); it.hasNext();) {
      const auto match = it.next();
      const QString info = QString::fromUtf8(run(QStringLiteral("xwininfo"), {"-id", match.captured(1)}));
      if (!info.contains(QLatin1String("IsViewable"))) continue;
      result.push_back({match.captured(1), QRect(match.captured(4).toInt(), match.captured(5).toInt(),
                                                 match.captured(2).toInt(), match.captured(3).toInt())});
    }
    return result;
  }
  QList<QRect> glimmoraWindows() const {
    QList<QRect> rects;
    for (const auto& [id, rect] : windowsTitled()) rects.push_back(rect);
    return rects;
  }
  QList<QRect> icons() const {
    QList<QRect> found;
    for (const QRect& r : glimmoraWindows())
      if (r.width() <= 64 && r.height() <= 64) found.push_back(r);
    return found;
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
  // The window that has the keyboard focus, as xwininfo writes ids.
  QString focusedWindow() const {
    const QByteArray id = run(QStringLiteral("xdotool"), {"getwindowfocus"}).trimmed();
    return id.isEmpty() ? QString() : QStringLiteral("0x%1").arg(id.toULongLong(), 0, 16);
  }
  // The screen's pixels, read by a client of the test's own as another program would.
  QImage screen() { return server_.grab(); }
  // Starts the program on this desktop.
  bool start(QProcess& program) const {
    program.setProcessEnvironment(environment());
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(GLIMMORA_BUNDLE_EXECUTABLE), {});
    return program.waitForStarted(10000);
  }

 private:
  test::PrivateXServer server_;
  QProcess trayer_;
};

// The launch log says the icon is in the tray: the check 3 s after launch found it there.
bool iconPlaced(const char* what) {
  const QString launchLog = platform::paths::logsFolder() + QStringLiteral("/launch.log");
  return test::waitUntil([&] { return test::readFile(launchLog).contains("status item placement OK"); },
                         milliseconds(15000), what);
}

TEST(StatusItemTray, TheIconEmbedsClicksOpenAndCloseThePopoverAndItsRowsWork) {
  test::PrivateHome home;  // a launch log of its own: an earlier run's lines would pass the waits at once
  OwnDesktop desktop;
  ASSERT_TRUE(desktop.ready());
  QProcess program;
  ASSERT_TRUE(desktop.start(program));
  const QString launchLog = platform::paths::logsFolder() + QStringLiteral("/launch.log");

  // Embedded in the tray, and the check 3 s after launch finds it there.
  ASSERT_TRUE(iconPlaced("the placement check passed"));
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
        return text.contains("Tray icon visibility re-asserted (screen-parameters-changed)") &&
               text.contains("Tray icon visibility re-asserted (active-space-changed)");
      },
      milliseconds(10000), "both changes re-asserted the icon"));
  EXPECT_FALSE(test::readFile(eventLog).contains("Tray icon recreated"));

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

// What the program has stored under `key`, read as a new run would (a private home holds one file).
std::optional<QVariant> storedPreference(const QString& key) {
  const QDir folder(platform::paths::configHome() + QStringLiteral("/glimmora"));
  const QStringList files = folder.entryList({QStringLiteral("*.plist")}, QDir::Files);
  if (files.size() != 1) return std::nullopt;
  return platform::UserDefaults(folder.filePath(files.front())).object(key);
}

// A second start of the program, from a launcher or a terminal, while it runs on the same display.
TEST(StatusItemTray, ASecondLaunchOpensTheFirstsPopoverAndEndsBeforeItGrabsAnything) {
  test::PrivateHome home;
  OwnDesktop desktop;
  ASSERT_TRUE(desktop.ready());
  QProcess first;
  ASSERT_TRUE(desktop.start(first));
  const QString launchLog = platform::paths::logsFolder() + QStringLiteral("/launch.log");
  const QString eventLog = platform::paths::logsFolder() + QStringLiteral("/glimmora.log");
  ASSERT_TRUE(iconPlaced("the first launch's icon in the tray"));
  ASSERT_EQ(desktop.icons().size(), 1);
  EXPECT_FALSE(desktop.popover().has_value());

  QProcess second;
  ASSERT_TRUE(desktop.start(second));
  ASSERT_TRUE(second.waitForFinished(20000)) << "the second launch keeps running";
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);

  // The first shows its popover, as a click on its icon would, and is still the only one.
  ASSERT_TRUE(test::waitUntil([&] { return desktop.popover().has_value(); }, milliseconds(10000),
                              "the first launch's popover"));
  EXPECT_EQ(desktop.icons().size(), 1);
  EXPECT_EQ(first.state(), QProcess::Running);
  const QByteArray log = test::readFile(eventLog);
  EXPECT_TRUE(log.contains("asked it to show itself")) << log.toStdString();
  EXPECT_FALSE(log.contains("taken by another application")) << log.toStdString();
  EXPECT_EQ(test::readFile(launchLog).count("applicationDidFinishLaunching pid="), 1)
      << "the second launch ran its launch sequence";
  // The shortcuts are still the first's.
  platform::X11KeyGrabber other(desktop.display());
  ASSERT_TRUE(other.available());
  EXPECT_EQ(other.grab(QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_9)),
            platform::KeyGrabber::Result::refused);

  first.terminate();
  ASSERT_TRUE(first.waitForFinished(15000));
  EXPECT_EQ(first.exitCode(), 0);
  EXPECT_EQ(test::readFile(platform::paths::logsFolder() + QStringLiteral("/.session_active")),
            "CLEAN_SHUTDOWN");
}

TEST(StatusItemTray, PreferencesFromThePopoverSetTheFormatAndFolderOfTheNextCapture) {
  test::PrivateHome home;
  const QString folder = home.file(QStringLiteral("Chosen Shots"));
  ASSERT_TRUE(QDir().mkpath(folder));
  OwnDesktop desktop;
  ASSERT_TRUE(desktop.ready());
  QProcess program;
  ASSERT_TRUE(desktop.start(program));
  ASSERT_TRUE(iconPlaced("the icon in the tray"));
  const std::optional<QRect> icon = desktop.icon();
  ASSERT_TRUE(icon.has_value());

  // "Preferences…", the row above the Quit row.
  desktop.click(icon->center());
  std::optional<QRect> popover;
  ASSERT_TRUE(test::waitUntil([&] { return (popover = desktop.popover()).has_value(); }, milliseconds(10000),
                              "the popover"));
  desktop.click(QPoint(popover->left() + 60, popover->bottom() - 56));
  std::optional<QRect> window;
  ASSERT_TRUE(test::waitUntil(
      [&] {
        const auto found = desktop.windowsTitled(QStringLiteral("Glimmora Preferences"));
        if (!found.isEmpty()) window = found.front().second;
        return window.has_value();
      },
      milliseconds(10000), "the preferences window"));
  // Positions in the window, with the fonts the harness installs and the capture permission granted
  // (System leads the General page); the four tabs share the bar.
  const auto at = [&](int x, int y) { return window->topLeft() + QPoint(x, y); };
  const int tabWidth = (window->width() - 16) / 4;
  const auto tabFill = [&](int index) {
    return desktop.screen().pixelColor(at(8 + index * tabWidth + 20, 14));
  };
  QColor selectedFill;
  ASSERT_TRUE(test::waitUntil([&] { return (selectedFill = tabFill(0)) != tabFill(1); }, milliseconds(10000),
                              "the window drawn, on General"));

  // General: "Change..." opens the folder dialog; the folder is typed into it and taken with Return.
  desktop.click(at(493, 260));
  QString dialog;
  ASSERT_TRUE(test::waitUntil(
      [&] {
        const auto found = desktop.windowsTitled(QStringLiteral("Find Directory"));
        if (!found.isEmpty()) dialog = found.front().first;
        return !dialog.isEmpty() && desktop.focusedWindow() == dialog;
      },
      milliseconds(10000), "the folder dialog, with the keyboard"));
  desktop.run(QStringLiteral("xdotool"), {"type", "--delay", "20", folder});
  desktop.run(QStringLiteral("xdotool"), {"key", "Return"});
  ASSERT_TRUE(test::waitUntil([&] { return storedPreference("saveDirectory") == QVariant(folder); },
                              milliseconds(10000), "the chosen folder stored"));
  EXPECT_TRUE(desktop.windowsTitled(QStringLiteral("Find Directory")).isEmpty());

  // Screenshot: the format picker, first row of the page; its list takes "p" for PNG and Return.
  desktop.click(at(8 + tabWidth + tabWidth / 2, 30));
  ASSERT_TRUE(test::waitUntil([&] { return tabFill(1) == selectedFill; }, milliseconds(10000),
                              "the Screenshot page"));
  const auto pickerList = [&]() -> std::optional<QRect> {
    for (const QRect& r : desktop.glimmoraWindows())
      if (window->contains(r.topLeft())) return r;
    return std::nullopt;
  };
  desktop.click(at(440, 110));
  ASSERT_TRUE(
      test::waitUntil([&] { return pickerList().has_value(); }, milliseconds(10000), "the format list"));
  desktop.run(QStringLiteral("xdotool"), {"key", "p", "Return"});
  ASSERT_TRUE(
      test::waitUntil([&] { return storedPreference("imageFormat") == QVariant(QStringLiteral("png")); },
                      milliseconds(10000), "PNG stored"));
  ASSERT_TRUE(test::waitUntil([&] { return !pickerList(); }, milliseconds(10000), "the format list closed"));

  // The full-screen shortcut: a PNG file, in the chosen folder.
  desktop.run(QStringLiteral("xdotool"), {"key", "ctrl+shift+8"});
  QString file;
  ASSERT_TRUE(test::waitUntil(
      [&] {
        const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files);
        if (files.size() == 1 && files.front().size() > 8) file = files.front().filePath();
        return !file.isEmpty();
      },
      milliseconds(15000), "the capture in the chosen folder"));
  EXPECT_TRUE(file.endsWith(QStringLiteral(".png"))) << file.toStdString();
  EXPECT_EQ(test::readFile(file).left(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
  EXPECT_TRUE(QDir(QDir(platform::paths::picturesFolder()).filePath(QStringLiteral("Glimmora")))
                  .isEmpty(QDir::Files));

  program.terminate();
  EXPECT_TRUE(program.waitForFinished(10000));
}

}  // namespace
}  // namespace glimmora
