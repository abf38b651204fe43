// The area road as a user walks it, with the real program on an X server of the test's own: the area
// shortcut, a selection dragged with the mouse, Return; then the file, the clipboard and the thumbnail.
// And the global shortcuts pressed while the overlay holds the keyboard.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>
#include <cstdlib>

#include "PrivateHome.h"
#include "PrivateXServer.h"
#include "TestSupport.h"
#include "WaitUntil.h"
#include "platform/Bundle.h"
#include "platform/Paths.h"

namespace glimmora {
namespace {

// The output of a program run against the private server.
QString output(const test::PrivateXServer& x, const QString& program, const QStringList& arguments) {
  QProcess process;
  process.setProcessEnvironment(x.environment());
  process.start(program, arguments);
  if (!process.waitForFinished(10000)) return {};
  return QString::fromUtf8(process.readAllStandardOutput());
}

// The id and geometry ("WxH+X+Y") of each mapped top-level window whose line in xwininfo's tree holds
// `text`.
QList<QPair<QString, QString>> mappedWindowIds(const test::PrivateXServer& x, const QString& text) {
  QList<QPair<QString, QString>> found;
  static const QRegularExpression geometry(QStringLiteral(R"((\d+x\d+\+-?\d+\+-?\d+))"));
  const QStringList lines =
      output(x, QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-children")})
          .split(u'\n');
  for (const QString& line : lines) {
    if (!line.contains(text)) continue;
    const QString id = line.trimmed().section(u' ', 0, 0);
    const QString state = output(x, QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
    if (!state.contains(QStringLiteral("Map State: IsViewable"))) continue;
    const auto match = geometry.match(line);
    if (match.hasMatch()) found.append({id, match.captured(1)});
  }
  return found;
}

QStringList mappedWindows(const test::PrivateXServer& x, const QString& text) {
  QStringList geometries;
  for (const auto& [id, geometry] : mappedWindowIds(x, text)) geometries << geometry;
  return geometries;
}

TEST(AreaCaptureX11Test, DragAndReturnWriteTheFileFillTheClipboardAndShowAThumbnailBottomRight) {
  test::PrivateHome home;
  test::PrivateXServer x(QSize(1024, 768));
  ASSERT_TRUE(x.ok());
  const QString folder = QDir(platform::paths::picturesFolder()).filePath(QStringLiteral("Glimmora"));

  QProcess program;
  program.setProcessEnvironment(x.environment());
  program.setProcessChannelMode(QProcess::ForwardedChannels);
  program.start(QStringLiteral(GLIMMORA_BUNDLE_EXECUTABLE), {});
  ASSERT_TRUE(program.waitForStarted(10000));
  const QString logFile = platform::paths::logsFolder() + QStringLiteral("/glimmora.log");
  ASSERT_TRUE(test::waitUntil(
      [&] { return test::readFile(logFile).contains("applicationDidFinishLaunching complete"); },
      std::chrono::milliseconds(20000), "the launch"));

  // The area shortcut: the overlay covers the whole screen.
  ASSERT_EQ(x.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+shift+9")}), 0);
  ASSERT_TRUE(test::waitUntil([&] { return mappedWindows(x, QStringLiteral("1024x768+0+0")).size() == 1; },
                              std::chrono::milliseconds(10000), "the overlay"));

  // A 300 x 200 selection, then Return.
  ASSERT_EQ(x.run(QStringLiteral("xdotool"), {"mousemove", "100", "100", "mousedown", "1", "mousemove", "250",
                                              "200", "mousemove", "400", "300", "mouseup", "1"}),
            0);
  ASSERT_EQ(x.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")}), 0);

  // The file.
  QString file;
  ASSERT_TRUE(test::waitUntil(
      [&] {
        const QStringList files = QDir(folder).entryList({QStringLiteral("Glimmora_*.jpg")}, QDir::Files);
        if (files.size() == 1) file = QDir(folder).filePath(files.front());
        return !file.isEmpty();
      },
      std::chrono::milliseconds(10000), "the saved file"));
  EXPECT_EQ(QImageReader(file).size(), QSize(300, 200));

  // The clipboard, as another program on that screen reads it.
  QString uris;
  test::waitUntil(
      [&] {
        uris = output(x, QStringLiteral("xclip"),
                      {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                       QStringLiteral("text/uri-list"), QStringLiteral("-o")});
        return !uris.isEmpty();
      },
      std::chrono::milliseconds(5000), "the clipboard");
  EXPECT_EQ(uris.trimmed(), QUrl::fromLocalFile(file).toString());

  // The overlay is gone and the thumbnail sits 16 from the bottom-right corner: 300 x 200 gives 140 x 93.
  ASSERT_TRUE(test::waitUntil(
      [&] {
        return mappedWindows(x, QStringLiteral("1024x768+0+0")).isEmpty() &&
               mappedWindows(x, QStringLiteral("capture.thumbnail")) ==
                   QStringList{QStringLiteral("140x93+868+659")};
      },
      std::chrono::milliseconds(10000), "the thumbnail in place of the overlay"));

  program.terminate();
  EXPECT_TRUE(program.waitForFinished(10000));
}

// The program on a screen of the test's own with a tray (so that no guidance alert about a missing tray
// comes up halfway) and a flat root colour, its area overlay up and holding the keyboard. The global
// shortcuts typed now reach the overlay's window, not the program's grabs on the root window.
class OverlayShortcutsX11Test : public testing::Test {
 protected:
  static constexpr QRgb kRoot = qRgb(192, 128, 64);

  void SetUp() override {
    ASSERT_TRUE(x.ok());
    ASSERT_EQ(x.run(QStringLiteral("xsetroot"), {QStringLiteral("-solid"), QStringLiteral("#c08040")}), 0);
    tray.setProcessEnvironment(x.environment());
    tray.start(QStringLiteral("trayer"),
               {"--SetDockType", "true", "--expand", "false", "--widthtype", "request"});
    ASSERT_TRUE(tray.waitForStarted(5000));
    program.setProcessEnvironment(x.environment());
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(GLIMMORA_BUNDLE_EXECUTABLE), {});
    ASSERT_TRUE(program.waitForStarted(10000));
    const QString launchLog = platform::paths::logsFolder() + QStringLiteral("/launch.log");
    ASSERT_TRUE(
        test::waitUntil([&] { return test::readFile(launchLog).contains("status item placement OK"); },
                        std::chrono::milliseconds(20000), "the icon in the tray"));
    overlay = openOverlay();
    ASSERT_FALSE(overlay.isEmpty());
  }
  void TearDown() override {
    if (program.state() != QProcess::NotRunning) {
      program.terminate();
      EXPECT_TRUE(program.waitForFinished(10000));
    }
    tray.terminate();
    if (!tray.waitForFinished(3000)) tray.kill();
    tray.waitForFinished(3000);
  }

  void type(const QStringList& xdotoolArguments) {
    ASSERT_EQ(x.run(QStringLiteral("xdotool"), xdotoolArguments), 0);
  }
  // The ids of the mapped windows that cover the whole screen: the overlay (or the shutter flash).
  QStringList overlays() const {
    QStringList ids;
    for (const auto& [id, geometry] : mappedWindowIds(x, QStringLiteral("1024x768+0+0"))) ids << id;
    return ids;
  }
  // Whether a client holds the keyboard: another one's grab is then refused.
  bool keyboardHeld() const {
    xcb_connection_t* c = x.connect();
    if (!c) return false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_grab_keyboard_reply_t* reply = xcb_grab_keyboard_reply(
        c, xcb_grab_keyboard(c, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
        nullptr);
    const bool held = reply && reply->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
    std::free(reply);
    xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
    xcb_disconnect(c);
    return held;
  }
  // The area shortcut with no overlay up: the id of the overlay once it holds the keyboard.
  QString openOverlay() {
    type({QStringLiteral("key"), QStringLiteral("ctrl+shift+9")});
    QString id;
    test::waitUntil(
        [&] {
          const QStringList now = overlays();
          id = now.size() == 1 && keyboardHeld() ? now.front() : QString();
          return !id.isEmpty();
        },
        std::chrono::milliseconds(10000), "the overlay holding the keyboard");
    return id;
  }
  QStringList savedFiles() const {
    const QDir folder(QDir(platform::paths::picturesFolder()).filePath(QStringLiteral("Glimmora")));
    return folder.entryList({QStringLiteral("Glimmora_*")}, QDir::Files);
  }
  static bool near(QRgb actual, QRgb expected, int tolerance) {
    return std::abs(qRed(actual) - qRed(expected)) <= tolerance &&
           std::abs(qGreen(actual) - qGreen(expected)) <= tolerance &&
           std::abs(qBlue(actual) - qBlue(expected)) <= tolerance;
  }
  // The root colour under the overlay's dimming (black at 0.4).
  static QRgb dimmed(QRgb colour) {
    return qRgb(qRound(qRed(colour) * 0.6), qRound(qGreen(colour) * 0.6), qRound(qBlue(colour) * 0.6));
  }

  test::PrivateHome home;
  test::PrivateXServer x{QSize(1024, 768)};
  QProcess tray;
  QProcess program;
  QString overlay;
};

TEST_F(OverlayShortcutsX11Test, TheAreaShortcutReplacesTheOverlayWithOneOfTheRealScreen) {
  const auto centre = [&] { return x.grab(QRect(512, 384, 1, 1)).pixel(0, 0); };
  ASSERT_TRUE(test::waitUntil([&] { return near(centre(), dimmed(kRoot), 3); },
                              std::chrono::milliseconds(5000),
                              "the first overlay to show the screen dimmed"));
  type({QStringLiteral("key"), QStringLiteral("ctrl+shift+9")});
  ASSERT_TRUE(test::waitUntil(
      [&] {
        const QStringList now = overlays();
        return now.size() == 1 && now.front() != overlay && keyboardHeld();
      },
      std::chrono::milliseconds(10000), "a new overlay in place of the first"));
  // Frozen from the screen itself, not from the first overlay: dimmed once, not twice.
  EXPECT_TRUE(test::waitUntil([&] { return near(centre(), dimmed(kRoot), 3); },
                              std::chrono::milliseconds(5000),
                              "the new overlay to show the screen dimmed once"))
      << std::hex << centre();
}

TEST_F(OverlayShortcutsX11Test, TheFullScreenShortcutHeldDownPutsTheOverlayAwayAndTakesTheScreenOnce) {
  // Fast auto-repeat: held for a second, the key repeats many times while the overlay has it.
  ASSERT_EQ(x.run(QStringLiteral("xset"), {QStringLiteral("r"), QStringLiteral("on")}), 0);
  ASSERT_EQ(x.run(QStringLiteral("xset"),
                  {QStringLiteral("r"), QStringLiteral("rate"), QStringLiteral("100"), QStringLiteral("50")}),
            0);
  type({"keydown", "ctrl+shift+8", "sleep", "1", "keyup", "8", "keyup", "ctrl+shift"});
  ASSERT_TRUE(test::waitUntil([&] { return !overlays().contains(overlay) && !savedFiles().isEmpty(); },
                              std::chrono::milliseconds(10000), "the overlay gone and a full-screen file"));
  const QImage shot(QDir(QDir(platform::paths::picturesFolder()).filePath(QStringLiteral("Glimmora")))
                        .filePath(savedFiles().front()));
  ASSERT_EQ(shot.size(), QSize(1024, 768));
  EXPECT_TRUE(near(shot.pixel(512, 384), kRoot, 8))
      << "the screen itself, not the overlay: " << std::hex << shot.pixel(512, 384);

  // Once a later shortcut has been answered, so has every repeat of the held one.
  ASSERT_FALSE(openOverlay().isEmpty());
  EXPECT_EQ(savedFiles().size(), 1) << savedFiles().join(u' ').toStdString();
}

TEST_F(OverlayShortcutsX11Test, TheHistoryShortcutPutsTheOverlayAwayAndShowsTheHistoryEvenWhenOpenBelow) {
  const QString history = QStringLiteral("\"Glimmora History\"");
  type({QStringLiteral("key"), QStringLiteral("ctrl+shift+h")});
  ASSERT_TRUE(
      test::waitUntil([&] { return !overlays().contains(overlay) && mappedWindows(x, history).size() == 1; },
                      std::chrono::milliseconds(10000), "the history in place of the overlay"));

  // Over a history window already open, the shortcut still shows it rather than closing it unseen.
  overlay = openOverlay();
  ASSERT_FALSE(overlay.isEmpty());
  type({QStringLiteral("key"), QStringLiteral("ctrl+shift+h")});
  ASSERT_TRUE(test::waitUntil([&] { return !overlays().contains(overlay); }, std::chrono::milliseconds(10000),
                              "the overlay put away"));
  // Once a later shortcut has been answered, so has this one.
  ASSERT_FALSE(openOverlay().isEmpty());
  EXPECT_EQ(mappedWindows(x, history).size(), 1);
}

// A preferences store that stops answering (a hung network home; a FIFO nobody writes stands in for it)
// holds up the history of the capture saved on Return, but not the desktop: the overlay gives the
// keyboard back and the program still quits on SIGTERM.
TEST_F(OverlayShortcutsX11Test, ReturnOverAStalledPreferencesStoreGivesTheKeyboardBackAndQuitsOnSigterm) {
  type({"mousemove", "100", "100", "mousedown", "1", "mousemove", "250", "200", "mousemove", "400", "300",
        "mouseup", "1"});
  // The program's preferences file, written or not yet, becomes a FIFO: opening it waits for a writer.
  const auto bundle = platform::Bundle::forExecutable(QStringLiteral(GLIMMORA_BUNDLE_EXECUTABLE));
  const QString folder = platform::paths::configHome() + QStringLiteral("/glimmora");
  ASSERT_TRUE(QDir().mkpath(folder));
  const QByteArray store = QFile::encodeName(
      folder + u'/' + (bundle ? bundle->identifier : QStringLiteral("com.quendry.glimmora")) +
      QStringLiteral(".plist"));
  ::unlink(store.constData());
  ASSERT_EQ(::mkfifo(store.constData(), 0600), 0);

  type({QStringLiteral("key"), QStringLiteral("Return")});
  EXPECT_TRUE(test::waitUntil([&] { return !keyboardHeld(); }, test::kPatience,
                              "the keyboard free for other programs"));
  // The save really is held up at its record: the file is written under its hidden name and stays so.
  const QDir pictures(QDir(platform::paths::picturesFolder()).filePath(QStringLiteral("Glimmora")));
  EXPECT_TRUE(test::waitUntil(
      [&] {
        return !pictures.entryList({QStringLiteral(".Glimmora_*.part")}, QDir::Files | QDir::Hidden)
                    .isEmpty();
      },
      test::kPatience, "the file written, waiting for its record"));
  EXPECT_TRUE(savedFiles().isEmpty()) << savedFiles().join(u' ').toStdString();

  program.terminate();
  EXPECT_TRUE(program.waitForFinished(10000)) << "SIGTERM did not end the program";
  if (program.state() != QProcess::NotRunning) {
    program.kill();
    program.waitForFinished(5000);
  }
}

}  // namespace
}  // namespace glimmora
