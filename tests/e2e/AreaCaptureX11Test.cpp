// The area road as a user walks it, with the real program on an X server of the test's own: the area
// shortcut, a selection dragged with the mouse, Return; then the file, the clipboard and the thumbnail.
// And the global shortcuts pressed while the overlay holds the keyboard.
#include <gtest/gtest.h>

#include <sys/resource.h>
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
#include <algorithm>
#include <cstdlib>

#include "GrabProbe.h"
#include "HeldStoreLock.h"
#include "PrivateHome.h"
#include "PrivateXServer.h"
#include "TestSupport.h"
#include "WaitUntil.h"
#include "platform/Bundle.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "shared/models/CaptureItem.h"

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
  // The line tool in the toolbar under a selection from (100, 100) to (400, 300).
  static constexpr QPoint kLineTool{163, 324};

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
  // Whether a client holds the keyboard, or the pointer: another one's grab is then refused.
  bool keyboardHeld() const { return heldByAClient(true); }
  bool pointerHeld() const { return heldByAClient(false); }
  bool heldByAClient(bool keyboard) const {
    xcb_connection_t* c = x.connect();
    if (!c) return false;
    const bool held = test::tryGrab(c, keyboard) == test::GrabResult::alreadyGrabbed;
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
  static QString picturesFolder() {
    return QDir(platform::paths::picturesFolder()).filePath(QStringLiteral("Glimmora"));
  }
  QStringList savedFiles() const {
    return QDir(picturesFolder()).entryList({QStringLiteral("Glimmora_*")}, QDir::Files);
  }
  QStringList partFiles() const {
    return QDir(picturesFolder())
        .entryList({QStringLiteral(".Glimmora_*.part"), QStringLiteral(".Glimmora_*.complete")},
                   QDir::Files | QDir::Hidden);
  }
  // With the store held: Esc saves a selection, whose record then waits for the store, and the full-screen
  // shortcut comes right after.
  void saveASelectionThenTheFullScreen(test::HeldStoreLock& store) {
    type({"mousemove", "100", "100", "mousedown", "1", "mousemove", "250", "200", "mousemove", "400", "300",
          "mouseup", "1"});
    type({QStringLiteral("key"), QStringLiteral("Escape")});
    ASSERT_TRUE(store.waitForAWriter(test::kPatience)) << "the selection's save never came to the store";
    type({QStringLiteral("key"), QStringLiteral("ctrl+shift+8")});
  }
  // SIGTERM with the store still held: the program ends in order and every capture it accepted is a
  // visible file, kept without its record.
  void expectAnOrderlyEndKeepingEveryCapture(int captures) {
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(30000)) << "SIGTERM did not end the program";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_EQ(savedFiles().size(), captures) << savedFiles().join(u' ').toStdString();
    EXPECT_TRUE(partFiles().isEmpty()) << partFiles().join(u' ').toStdString();
    const QString log = programLog();
    EXPECT_EQ(log.count(QStringLiteral("kept without a history record")), captures) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Clean shutdown"))) << log.toStdString();
  }
  static QString programLog() {
    return QString::fromUtf8(test::readFile(platform::paths::logsFolder() + QStringLiteral("/glimmora.log")));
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

// The program's preferences file, where the test can hold its writer lock or read what was stored.
QString storePath() {
  const auto bundle = platform::Bundle::forExecutable(QStringLiteral(GLIMMORA_BUNDLE_EXECUTABLE));
  return platform::paths::configHome() + QStringLiteral("/glimmora/") +
         (bundle ? bundle->identifier : QStringLiteral("com.quendry.glimmora")) + QStringLiteral(".plist");
}

// A preferences store that stops answering (another program holds its writer lock, as a hung network home
// or a stuck instance would) holds up the history record of the capture saved on Return, but not the
// desktop nor the program: the keyboard is free, the shortcuts still answer, SIGTERM ends the program
// within its patience, and the capture is on disk under its name.
TEST_F(OverlayShortcutsX11Test, AStalledPreferencesStoreFreezesNothingAndLosesNoCapture) {
  type({"mousemove", "100", "100", "mousedown", "1", "mousemove", "250", "200", "mousemove", "400", "300",
        "mouseup", "1"});
  test::HeldStoreLock store(storePath());
  ASSERT_TRUE(store.held());

  type({QStringLiteral("key"), QStringLiteral("Return")});
  EXPECT_TRUE(test::waitUntil([&] { return !keyboardHeld(); }, test::kPatience,
                              "the keyboard free for other programs"));
  ASSERT_TRUE(store.waitForAWriter(test::kPatience)) << "the save never came to the store";
  // The shortcuts read the store too: they answer while the save waits.
  overlay = openOverlay();
  ASSERT_FALSE(overlay.isEmpty()) << "no overlay while the store is held";
  type({QStringLiteral("key"), QStringLiteral("Escape")});
  ASSERT_TRUE(test::waitUntil([&] { return overlays().isEmpty() && !keyboardHeld(); }, test::kPatience,
                              "the empty overlay closed"));

  program.terminate();
  ASSERT_TRUE(program.waitForFinished(30000)) << "SIGTERM did not end the program";
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);
  const QStringList saved = savedFiles();
  ASSERT_EQ(saved.size(), 1) << "the capture is lost";
  EXPECT_EQ(QImageReader(QDir(picturesFolder()).filePath(saved.front())).size(), QSize(300, 200));
  EXPECT_TRUE(partFiles().isEmpty()) << partFiles().join(u' ').toStdString();
  const QString log = programLog();
  EXPECT_TRUE(log.contains(QStringLiteral("kept without a history record"))) << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("Clean shutdown"))) << log.toStdString();
}

// A full-screen capture whose record waits for a store that does not answer: SIGTERM still ends the
// program, the capture kept without its record.
TEST_F(OverlayShortcutsX11Test, SigtermEndsAFullScreenSaveWaitingForAStalledStore) {
  test::HeldStoreLock store(storePath());
  ASSERT_TRUE(store.held());
  type({QStringLiteral("key"), QStringLiteral("ctrl+shift+8")});
  ASSERT_TRUE(store.waitForAWriter(test::kPatience)) << "the save never came to the store";
  program.terminate();
  ASSERT_TRUE(program.waitForFinished(30000)) << "SIGTERM did not end the program";
  EXPECT_EQ(program.exitCode(), 0);
  ASSERT_EQ(savedFiles().size(), 1) << "the capture is lost";
  EXPECT_EQ(QImageReader(QDir(picturesFolder()).filePath(savedFiles().front())).size(), QSize(1024, 768));
  EXPECT_TRUE(programLog().contains(QStringLiteral("kept without a history record")))
      << programLog().toStdString();
}

// With the store held, a full-screen capture leaves the program free: the area shortcut right after it
// brings up an overlay that holds the keyboard while the store is still held. Once the store answers,
// the full-screen capture is a visible file with its record.
TEST_F(OverlayShortcutsX11Test, AFullScreenCaptureWhileTheStoreIsHeldFreezesNothing) {
  test::HeldStoreLock store(storePath());
  ASSERT_TRUE(store.held());
  type({QStringLiteral("key"), QStringLiteral("ctrl+shift+8")});
  ASSERT_TRUE(store.waitForAWriter(test::kPatience)) << "the full-screen save never came to the store";
  overlay = openOverlay();
  ASSERT_FALSE(overlay.isEmpty()) << "no overlay while the store is held";
  EXPECT_TRUE(partFiles().size() == 1 && savedFiles().isEmpty())
      << "the full-screen capture did not wait for its record";
  type({QStringLiteral("key"), QStringLiteral("Escape")});
  ASSERT_TRUE(test::waitUntil([&] { return overlays().isEmpty() && !keyboardHeld(); }, test::kPatience,
                              "the empty overlay closed"));

  store.release();
  ASSERT_TRUE(test::waitUntil([&] { return savedFiles().size() == 1 && partFiles().isEmpty(); },
                              test::kPatience, "the full-screen capture in place"));
  const QString path = QDir(picturesFolder()).filePath(savedFiles().front());
  EXPECT_EQ(QImageReader(path).size(), QSize(1024, 768));
  const auto recorded = [&] {
    const auto stored = platform::UserDefaults(storePath()).dataValue(QStringLiteral("captureHistory"));
    const auto items = stored ? CaptureItem::decodeList(*stored) : std::nullopt;
    return items && items->size() == 1 && items->front().filePath() == path;
  };
  EXPECT_TRUE(test::waitUntil(recorded, test::kPatience, "its record"));
}

// With the store held, the toolbar's remembered tool waits for it off the main thread: Esc saves the
// selection, a second Esc closes the overlay and frees the keyboard and pointer, and SIGTERM ends the
// program with the capture on disk.
TEST_F(OverlayShortcutsX11Test, ChoosingAToolWhileTheStoreIsHeldFreezesNothing) {
  test::HeldStoreLock store(storePath());
  ASSERT_TRUE(store.held());
  type({"mousemove", "100", "100", "mousedown", "1", "mousemove", "250", "200", "mousemove", "400", "300",
        "mouseup", "1"});
  type({"mousemove", QString::number(kLineTool.x()), QString::number(kLineTool.y()), "click", "1"});
  ASSERT_TRUE(store.waitForAWriter(test::kPatience)) << "the tool was not stored";
  type({QStringLiteral("key"), QStringLiteral("Escape")});  // saves the selection, the overlay stays
  ASSERT_TRUE(test::waitUntil([&] { return !partFiles().isEmpty() || !savedFiles().isEmpty(); },
                              test::kPatience, "the selection's save"));
  type({QStringLiteral("key"), QStringLiteral("Escape")});
  EXPECT_TRUE(test::waitUntil([&] { return overlays().isEmpty() && !keyboardHeld() && !pointerHeld(); },
                              test::kPatience, "the overlay closed, the keyboard and the pointer free"));
  expectAnOrderlyEndKeepingEveryCapture(1);
}

// The full-screen shortcut right after Esc saved a selection: the full-screen save waits behind the
// selection's record, which waits for the held store, and SIGTERM still ends the program with both
// captures on disk.
TEST_F(OverlayShortcutsX11Test, AFullScreenSaveBehindAnAreaRecordStillEndsOnSigterm) {
  test::HeldStoreLock store(storePath());
  ASSERT_TRUE(store.held());
  saveASelectionThenTheFullScreen(store);
  ASSERT_TRUE(test::waitUntil([&] { return partFiles().size() + savedFiles().size() == 2; }, test::kPatience,
                              "the full-screen save"));
  expectAnOrderlyEndKeepingEveryCapture(2);
}

// A session's end sends SIGKILL while both saves wait for the held store: their files are complete, and the
// next launch puts them in place under their names rather than deleting them.
TEST_F(OverlayShortcutsX11Test, CapturesKilledWhileTheStoreIsHeldAreInPlaceAfterTheNextLaunch) {
  test::HeldStoreLock store(storePath());
  ASSERT_TRUE(store.held());
  saveASelectionThenTheFullScreen(store);
  // Both wait for their records as complete hidden files.
  ASSERT_TRUE(test::waitUntil(
      [&] {
        const QStringList hidden = partFiles();
        return hidden.size() == 2 && std::all_of(hidden.begin(), hidden.end(), [](const QString& name) {
                 return name.endsWith(QStringLiteral(".complete"));
               });
      },
      test::kPatience, "both captures written whole"));
  program.kill();
  ASSERT_TRUE(program.waitForFinished(10000));

  const auto launches = [] {
    return programLog().count(QStringLiteral("applicationDidFinishLaunching complete"));
  };
  const qsizetype before = launches();
  program.start(QStringLiteral(GLIMMORA_BUNDLE_EXECUTABLE), {});
  ASSERT_TRUE(program.waitForStarted(10000));
  ASSERT_TRUE(test::waitUntil([&] { return launches() > before; }, std::chrono::milliseconds(20000),
                              "the next launch"));
  EXPECT_TRUE(test::waitUntil([&] { return savedFiles().size() == 2 && partFiles().isEmpty(); },
                              test::kPatience, "both captures in place"))
      << savedFiles().join(u' ').toStdString() << " / " << partFiles().join(u' ').toStdString();
  EXPECT_EQ(programLog().count(QStringLiteral("was complete but not in place; put in place")), 2)
      << programLog().toStdString();
}

// The overlay up over a program that saves TIFF. Its end right after Return (SIGTERM at logout, or its X
// server going away) waits for the capture Return accepted: the file in place and its record stored, then
// the clean end; no crash.
class TiffOverlayX11Test : public OverlayShortcutsX11Test {
 protected:
  void SetUp() override {
    // TIFF of nearly the whole screen: the slowest save there is.
    platform::UserDefaults preferences(storePath());
    ASSERT_TRUE(preferences.set(QStringLiteral("imageFormat"), QStringLiteral("tiff")));
    ASSERT_TRUE(preferences.waitForPendingWrites(test::kPatience));
    OverlayShortcutsX11Test::SetUp();
  }
  void selectNearlyAllAndReturn() {
    type({"mousemove", "2", "2", "mousedown", "1", "mousemove", "500", "400", "mousemove", "1021", "765",
          "mouseup", "1"});
    type({QStringLiteral("key"), QStringLiteral("Return")});
    // The overlay lets go of the keyboard as the save starts.
    ASSERT_TRUE(test::waitUntil([&] { return !keyboardHeld(); }, test::kPatience, "the overlay gone"));
  }
  void expectTheCaptureSavedAndRecorded() {
    const QStringList saved = savedFiles();
    ASSERT_EQ(saved.size(), 1) << "the capture is lost";
    const QString file = QDir(picturesFolder()).filePath(saved.front());
    EXPECT_EQ(QImageReader(file).size(), QSize(1019, 763));
    EXPECT_TRUE(partFiles().isEmpty()) << partFiles().join(u' ').toStdString();
    const auto stored = platform::UserDefaults(storePath()).dataValue(QStringLiteral("captureHistory"));
    ASSERT_TRUE(stored) << "no history";
    const QList<CaptureItem> history = CaptureItem::decodeList(*stored).value_or(QList<CaptureItem>{});
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(history.front().filePath(), file);
    const QString log = programLog();
    const qsizetype savedAt = log.indexOf(QStringLiteral("Screenshot saved: ") + saved.front());
    EXPECT_GE(savedAt, 0) << log.toStdString();
    EXPECT_GT(log.indexOf(QStringLiteral("Clean shutdown"), savedAt), savedAt) << log.toStdString();
    EXPECT_TRUE(QDir(platform::paths::logsFolder() + QStringLiteral("/crashes"))
                    .entryList(QDir::Files | QDir::NoDotAndDotDot)
                    .isEmpty())
        << "a crash report";
  }
};

TEST_F(TiffOverlayX11Test, SigtermRightAfterReturnKeepsTheCapture) {
  selectNearlyAllAndReturn();
  program.terminate();
  ASSERT_TRUE(program.waitForFinished(30000));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);
  expectTheCaptureSavedAndRecorded();
}

TEST_F(TiffOverlayX11Test, TheXServerEndingRightAfterReturnKeepsTheCaptureAndIsNoCrash) {
  selectNearlyAllAndReturn();
  ASSERT_TRUE(x.end(true));
  ASSERT_TRUE(program.waitForFinished(30000));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << "the program died of a signal";
  expectTheCaptureSavedAndRecorded();
  EXPECT_TRUE(programLog().contains(QStringLiteral("Clean shutdown: display connection closed")));
}

// A file-size limit (a session's ulimit) smaller than the capture: the write fails with its error, which is
// logged, and leaves nothing behind; the program goes on rather than being killed by SIGXFSZ.
class TiffOverFileSizeLimitX11Test : public TiffOverlayX11Test {
 protected:
  void SetUp() override {
    program.setChildProcessModifier([] {
      const rlimit limit{1 << 20, 1 << 20};  // the log and the preferences stay far below
      ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    TiffOverlayX11Test::SetUp();
  }
};

TEST_F(TiffOverFileSizeLimitX11Test, ACaptureLargerThanTheLimitFailsWithoutEndingTheProgram) {
  selectNearlyAllAndReturn();
  ASSERT_TRUE(test::waitUntil(
      [&] { return programLog().contains("Could not write") || program.state() == QProcess::NotRunning; },
      test::kPatience, "the write to fail"));
  ASSERT_EQ(program.state(), QProcess::Running) << "ended by signal " << program.exitCode();
  EXPECT_TRUE(programLog().contains(QStringLiteral("File too large"))) << programLog().toStdString();
  // The failure is logged before the half-written file is removed.
  EXPECT_TRUE(
      test::waitUntil([&] { return partFiles().isEmpty(); }, test::kPatience, "the part file removed"))
      << partFiles().join(u' ').toStdString();
  EXPECT_TRUE(savedFiles().isEmpty()) << savedFiles().join(u' ').toStdString();
  // And it still answers its shortcuts.
  EXPECT_FALSE(openOverlay().isEmpty());
}

}  // namespace
}  // namespace glimmora
