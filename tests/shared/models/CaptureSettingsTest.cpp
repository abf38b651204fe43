/*
 * Checks how CaptureSettings loads, announces and stores the user's choices, and how its
 * launch-at-login switch stays in step with the system's login item. The fixture gives each test a
 * private home folder, a preferences file in it and a login item that the test can steer. make()
 * loads settings from the current store, while restart() opens the file anew to imitate another
 * run. Setters change the object in memory and saveToDefaults() writes the values out, so a test
 * that wants them back has to save first. Two tests swap the fake login item for a real autostart
 * file inside the private home.
 */
#include "shared/models/CaptureSettings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>

#include "PrivateHome.h"
#include "TestSupport.h"
#include "WaitUntil.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "shared/services/LoginItemManager.h"

namespace glimmora {
namespace {

// A login item whose answers the test decides.
struct FakeLoginItem final : platform::LoginItemService {
  // Changed by registering and unregistering, and also set directly by tests to imitate a change
  // made outside the program.
  bool enabled = false;
  bool refuse = false;  // registration and unregistration fail
  // Registration reports success but the item still reads as off, so a caller that trusts the
  // return value alone gets the wrong state.
  bool staysOffAfterRegister = false;
  std::optional<QString> missing;  // the item is on but its program is gone
  // Counts registrations and unregistrations together, refused ones included, because the count
  // goes up before the refusal is checked.
  int calls = 0;

  // An item whose program is gone reads as off even though it is still registered;
  // missingProgram() is what tells the two states apart.
  bool isEnabled() const override { return enabled && !missing; }
  std::optional<QString> missingProgram() const override { return enabled ? missing : std::nullopt; }
  bool registerItem(QString& error) override {
    ++calls;
    if (refuse) {
      error = QStringLiteral("Operation not permitted");
      return false;
    }
    enabled = !staysOffAfterRegister;
    // Registering again points the item at an existing program, which is how a repair shows up in
    // the fake.
    missing.reset();
    return true;
  }
  bool unregisterItem(QString& error) override {
    ++calls;
    if (refuse) {
      error = QStringLiteral("Operation not permitted");
      return false;
    }
    enabled = false;
    return true;
  }
};

class CaptureSettingsTest : public testing::Test {
 protected:
  // The order of these members matters, as they are initialised from top to bottom: prefsPath
  // needs home, defaults needs prefsPath, and loginItems takes over the pointer held in loginItem.
  test::PrivateHome home;
  QString prefsPath = home.file(QStringLiteral("prefs.plist"));
  std::unique_ptr<platform::UserDefaults> defaults = std::make_unique<platform::UserDefaults>(prefsPath);
  // Owned by loginItems from the next line on. This plain pointer is kept so that tests can steer
  // the fake and read its counter; it must not be deleted here.
  FakeLoginItem* loginItem = new FakeLoginItem;
  LoginItemManager loginItems{std::unique_ptr<platform::LoginItemService>(loginItem)};

  std::unique_ptr<CaptureSettings> make() { return std::make_unique<CaptureSettings>(*defaults, loginItems); }
  // A new run: the store read again from its file.
  std::unique_ptr<CaptureSettings> restart() {
    // Destroys the store that earlier settings objects were made with, so those must be gone, or
    // at least unused, by this point.
    defaults = std::make_unique<platform::UserDefaults>(prefsPath);
    return make();
  }
  QString defaultFolder() const { return QDir(platform::paths::picturesFolder()).filePath("Glimmora"); }
  // Counts whole, exact messages. Whatever the log already holds is included, so a message that
  // may have been logged before needs a clear() or an earlier count to compare with.
  static int countEntries(const char* message) {
    int n = 0;
    for (const auto& entry : test::systemLog()->entries())
      n += entry.category == "LoginItem" && entry.message == message;
    return n;
  }
};

TEST_F(CaptureSettingsTest, AFirstStartHasTheDefaultsAndStoresNothing) {
  const auto settings = make();
  EXPECT_EQ(settings->imageFormat(), ImageFormat::jpg);
  EXPECT_EQ(settings->imageQuality(), 0.85);
  EXPECT_FALSE(settings->retinaResolution());
  EXPECT_EQ(settings->videoFormat(), VideoFormat::mp4);
  EXPECT_EQ(settings->videoCodec(), VideoCodec::h264);
  EXPECT_TRUE(settings->captureSystemAudio());
  EXPECT_FALSE(settings->captureMicrophone());
  EXPECT_FALSE(settings->captureCamera());
  EXPECT_EQ(settings->videoFrameRate(), 30);
  EXPECT_EQ(settings->videoQuality(), VideoQuality::high);
  EXPECT_EQ(settings->cameraPosition(), CameraOverlayPosition::topRight);
  EXPECT_EQ(settings->cameraSize(), CameraOverlaySize::medium);
  EXPECT_EQ(settings->cameraShape(), CameraShape::circle);
  EXPECT_EQ(settings->cameraBorderColor(), QColor(Qt::white));
  EXPECT_EQ(settings->cameraBorderWidth(), 3.0);
  EXPECT_EQ(settings->cameraBackgroundMode(), CameraBackgroundMode::camera);
  EXPECT_EQ(settings->cameraOpacity(), 1.0);
  EXPECT_EQ(settings->systemAudioVolume(), 1.0f);
  EXPECT_EQ(settings->microphoneVolume(), 1.0f);
  EXPECT_TRUE(settings->autoDuckSystemAudio());
  EXPECT_EQ(settings->duckingAmount(), 0.25f);
  EXPECT_EQ(settings->selectedMicID(), "");
  EXPECT_EQ(settings->selectedCameraID(), "");
  EXPECT_TRUE(settings->showMouseClicks());
  EXPECT_EQ(settings->mouseClickStyle(), MouseClickStyle::ripple);
  EXPECT_EQ(settings->mouseClickColor(), QColor(255, 204, 0));
  EXPECT_FALSE(settings->highlightCursor());
  EXPECT_EQ(settings->cursorHighlightColor(), QColor(255, 204, 0));
  EXPECT_EQ(settings->cursorHighlightRadius(), 30.0);
  EXPECT_EQ(settings->saveDirectory(), defaultFolder());
  // Construction creates the default folder on disk even though it stores no setting.
  EXPECT_TRUE(QFileInfo(defaultFolder()).isDir());
  EXPECT_TRUE(settings->showNotificationAfterCapture());
  EXPECT_TRUE(settings->copyToClipboardAfterScreenshot());
  EXPECT_FALSE(settings->launchAtLogin());
  EXPECT_TRUE(settings->playSound());
  EXPECT_TRUE(settings->showThumbnailPreview());
  EXPECT_EQ(settings->thumbnailMaxStack(), 3);
  EXPECT_TRUE(settings->screenshotLimitEnabled());
  EXPECT_EQ(settings->screenshotLimit(), 20);
  EXPECT_EQ(settings->appLanguage(), AppLanguage::system);
  EXPECT_EQ(settings->screenshotHotkey(), HotkeyCombo::defaultScreenshot);
  EXPECT_EQ(settings->areaScreenshotHotkey(), HotkeyCombo::defaultAreaScreenshot);
  EXPECT_EQ(settings->recordingHotkey(), HotkeyCombo::defaultRecording);

  // Defaults live in the object and are not written back on load. A stored value therefore means
  // that something chose it, and the file itself does not exist yet.
  EXPECT_TRUE(defaults->dictionaryRepresentation().isEmpty());
  EXPECT_FALSE(QFile::exists(prefsPath));
  EXPECT_EQ(loginItem->calls, 0);
}

TEST_F(CaptureSettingsTest, SaveWritesExactlyTheStoredKeysInTheirForms) {
  // The temporary settings object is gone after this statement; what it saved stays in the store.
  make()->saveToDefaults();
  // The variant types are part of the expectation: whole numbers are stored as 64-bit integers,
  // while volumes and sizes are stored as doubles. A plain 30 here would be an int and fail the
  // type check below. Colours and hotkeys have no keys, since they are not saved.
  const QVariantMap expected{
      {"imageFormat", "jpg"},
      {"imageQuality", 0.85},
      {"retinaResolution", false},
      {"videoFormat", "mp4"},
      {"videoCodec", "h264"},
      {"captureSystemAudio", true},
      {"captureMicrophone", false},
      {"captureCamera", false},
      {"videoFrameRate", qlonglong(30)},
      {"videoQuality", "high"},
      {"cameraPosition", "topRight"},
      {"cameraSize", "medium"},
      {"cameraShape", "circle"},
      {"cameraBackgroundMode", "camera"},
      {"cameraBorderWidth", 3.0},
      {"cameraOpacity", 1.0},
      {"showMouseClicks", true},
      {"mouseClickStyle", "ripple"},
      {"highlightCursor", false},
      {"cursorHighlightRadius", 30.0},
      {"saveDirectory", defaultFolder()},
      {"showNotification", true},
      {"copyToClipboard", true},
      {"launchAtLogin", false},
      {"playSound", true},
      {"showThumbnailPreview", true},
      {"thumbnailMaxStack", qlonglong(3)},
      {"screenshotLimitEnabled", true},
      {"screenshotLimit", qlonglong(20)},
      {"appLanguage", "system"},
      {"systemAudioVolume", 1.0},
      {"microphoneVolume", 1.0},
      {"autoDuckSystemAudio", true},
      {"duckingAmount", 0.25},
      {"selectedMicID", ""},
      {"selectedCameraID", ""},
  };
  // Guards the table itself: a key typed twice would silently collapse into one map entry.
  ASSERT_EQ(expected.size(), 36);
  // Read from the file, with the types it holds.
  ASSERT_TRUE(defaults->waitForPendingWrites(test::kPatience));
  // Opens a second store on the same file instead of asking defaults, which could answer from
  // memory. The wait before it lets the write reach the disk.
  const QVariantMap stored = platform::UserDefaults(prefsPath).dictionaryRepresentation();
  // QVariantMap keeps its keys sorted, so the lists can be compared directly; a surplus key fails
  // as well as a missing one.
  EXPECT_EQ(stored.keys(), expected.keys());
  for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
    SCOPED_TRACE(it.key().toStdString());
    const QVariant value = stored.value(it.key());
    // Needed besides the value check, because QVariant compares numbers across types: an int 30
    // equals a 64-bit 30.
    EXPECT_EQ(value.typeId(), it.value().typeId());
    EXPECT_EQ(value, it.value());
  }
}

TEST_F(CaptureSettingsTest, ARoundTripKeepsEveryStoredValueAsIs) {
  // An absolute path that does not exist, to show that loading neither rejects nor creates it.
  const QString folder = home.file("elsewhere/not made");
  {
    // The block ends this object's life before restart() replaces the store it was made with. Each
    // value below differs from its default, so a setting that was not saved would be noticed.
    const auto settings = make();
    settings->setImageFormat(ImageFormat::tiff);
    settings->setImageQuality(5.0);  // out of range, kept as it is
    settings->setRetinaResolution(true);
    settings->setVideoFormat(VideoFormat::mov);
    settings->setVideoCodec(VideoCodec::proRes);
    settings->setCaptureSystemAudio(false);
    settings->setCaptureMicrophone(true);
    settings->setCaptureCamera(true);
    // Zero here, and the negative numbers further down, are as unusable as the quality of 5.0. The
    // setters and the store pass them through unchanged.
    settings->setVideoFrameRate(0);
    settings->setVideoQuality(VideoQuality::ultra);
    settings->setCameraPosition(CameraOverlayPosition::bottomLeft);
    settings->setCameraSize(CameraOverlaySize::large);
    settings->setCameraShape(CameraShape::roundedSquare);
    settings->setCameraBorderWidth(7.5);
    settings->setCameraBackgroundMode(CameraBackgroundMode::blurred);
    settings->setCameraOpacity(0.5);
    // A float widened to a double and narrowed again is unchanged, so the exact comparison with
    // 0.3f after the restart holds.
    settings->setSystemAudioVolume(0.3f);
    settings->setMicrophoneVolume(0.7f);
    settings->setAutoDuckSystemAudio(false);
    settings->setDuckingAmount(0.9f);
    settings->setSelectedMicID(QStringLiteral("mic:1"));
    settings->setSelectedCameraID(QStringLiteral("/dev/video0"));
    settings->setShowMouseClicks(false);
    settings->setMouseClickStyle(MouseClickStyle::ring);
    settings->setHighlightCursor(true);
    settings->setCursorHighlightRadius(12.25);
    settings->setSaveDirectory(folder);
    settings->setShowNotificationAfterCapture(false);
    settings->setCopyToClipboardAfterScreenshot(false);
    settings->setPlaySound(false);
    settings->setShowThumbnailPreview(false);
    settings->setThumbnailMaxStack(-1);
    settings->setScreenshotLimitEnabled(false);
    settings->setScreenshotLimit(-3);
    settings->setAppLanguage(AppLanguage::turkish);
    // Not stored: back to their defaults at the next start.
    settings->setCameraBorderColor(Qt::red);
    settings->setMouseClickColor(Qt::blue);
    settings->setCursorHighlightColor(Qt::green);
    settings->setScreenshotHotkey({1, 2});
    settings->setAreaScreenshotHotkey({3, 4});
    settings->setRecordingHotkey({5, 6});
    settings->saveToDefaults();
  }
  const auto settings = restart();
  EXPECT_EQ(settings->imageFormat(), ImageFormat::tiff);
  EXPECT_EQ(settings->imageQuality(), 5.0);
  EXPECT_TRUE(settings->retinaResolution());
  EXPECT_EQ(settings->videoFormat(), VideoFormat::mov);
  EXPECT_EQ(settings->videoCodec(), VideoCodec::proRes);
  EXPECT_FALSE(settings->captureSystemAudio());
  EXPECT_TRUE(settings->captureMicrophone());
  EXPECT_TRUE(settings->captureCamera());
  EXPECT_EQ(settings->videoFrameRate(), 0);
  EXPECT_EQ(settings->videoQuality(), VideoQuality::ultra);
  EXPECT_EQ(settings->cameraPosition(), CameraOverlayPosition::bottomLeft);
  EXPECT_EQ(settings->cameraSize(), CameraOverlaySize::large);
  EXPECT_EQ(settings->cameraShape(), CameraShape::roundedSquare);
  EXPECT_EQ(settings->cameraBorderWidth(), 7.5);
  EXPECT_EQ(settings->cameraBackgroundMode(), CameraBackgroundMode::blurred);
  EXPECT_EQ(settings->cameraOpacity(), 0.5);
  EXPECT_EQ(settings->systemAudioVolume(), 0.3f);
  EXPECT_EQ(settings->microphoneVolume(), 0.7f);
  EXPECT_FALSE(settings->autoDuckSystemAudio());
  EXPECT_EQ(settings->duckingAmount(), 0.9f);
  EXPECT_EQ(settings->selectedMicID(), "mic:1");
  EXPECT_EQ(settings->selectedCameraID(), "/dev/video0");
  EXPECT_FALSE(settings->showMouseClicks());
  EXPECT_EQ(settings->mouseClickStyle(), MouseClickStyle::ring);
  EXPECT_TRUE(settings->highlightCursor());
  EXPECT_EQ(settings->cursorHighlightRadius(), 12.25);
  EXPECT_EQ(settings->saveDirectory(), folder);
  EXPECT_FALSE(QFileInfo::exists(folder)) << "a stored folder is not created";
  // The default folder exists all the same, unlike the stored one.
  EXPECT_TRUE(QFileInfo(defaultFolder()).isDir());
  EXPECT_FALSE(settings->showNotificationAfterCapture());
  EXPECT_FALSE(settings->copyToClipboardAfterScreenshot());
  EXPECT_FALSE(settings->playSound());
  EXPECT_FALSE(settings->showThumbnailPreview());
  EXPECT_EQ(settings->thumbnailMaxStack(), -1);
  EXPECT_FALSE(settings->screenshotLimitEnabled());
  EXPECT_EQ(settings->screenshotLimit(), -3);
  EXPECT_EQ(settings->appLanguage(), AppLanguage::turkish);
  EXPECT_EQ(settings->cameraBorderColor(), QColor(Qt::white));
  EXPECT_EQ(settings->mouseClickColor(), QColor(255, 204, 0));
  EXPECT_EQ(settings->cursorHighlightColor(), QColor(255, 204, 0));
  EXPECT_EQ(settings->screenshotHotkey(), HotkeyCombo::defaultScreenshot);
  EXPECT_EQ(settings->areaScreenshotHotkey(), HotkeyCombo::defaultAreaScreenshot);
  EXPECT_EQ(settings->recordingHotkey(), HotkeyCombo::defaultRecording);
}

TEST_F(CaptureSettingsTest, StoredValuesAreTakenOnlyWhenUsable) {
  // Written in one go before any settings object exists, since loading happens at construction.
  // Enum settings read a string and then look it up: the number 1 reads as "1", which names no
  // language, so the default stays. A device id has no such lookup, so the number 5 is simply
  // taken as "5".
  defaults->setValues({
      {"imageFormat", "PNG"},         // not a raw value: default stays
      {"videoCodec", "prores"},       // wrong case
      {"appLanguage", qlonglong(1)},  // a number reads as "1"
      {"cameraShape", "square"},      // usable
      {"retinaResolution", "YES"},    // typed reads convert
      {"playSound", qlonglong(0)},
      {"screenshotLimit", 7.9},  // an integer read of a real truncates
      {"thumbnailMaxStack", "12 items"},
      {"imageQuality", "0.5"},
      {"selectedMicID", qlonglong(5)},
      {"selectedCameraID", QVariantList{}},         // not a string: default stays
      {"saveDirectory", ""},                        // names no folder: default stays
      {"screenshotLimitEnabled", QByteArray("1")},  // data reads as false
      {"videoFrameRate", 1e30},                     // saturates instead of overflowing
  });
  const auto settings = make();
  EXPECT_EQ(settings->imageFormat(), ImageFormat::jpg);
  EXPECT_EQ(settings->videoCodec(), VideoCodec::h264);
  EXPECT_EQ(settings->appLanguage(), AppLanguage::system);
  EXPECT_EQ(settings->cameraShape(), CameraShape::square);
  EXPECT_TRUE(settings->retinaResolution());
  EXPECT_FALSE(settings->playSound());
  EXPECT_EQ(settings->screenshotLimit(), 7);
  // A text is read up to the end of its leading digits, so "12 items" gives 12.
  EXPECT_EQ(settings->thumbnailMaxStack(), 12);
  EXPECT_EQ(settings->imageQuality(), 0.5);
  EXPECT_EQ(settings->selectedMicID(), "5");
  EXPECT_EQ(settings->selectedCameraID(), "");
  EXPECT_EQ(settings->saveDirectory(), defaultFolder());
  EXPECT_FALSE(settings->screenshotLimitEnabled());
  // 1e30 lies far above the largest 64-bit integer, about 9.22e18, and ends up at that limit.
  EXPECT_EQ(settings->videoFrameRate(), std::numeric_limits<qint64>::max());

  defaults->set("imageFormat", "png");
  // 2 to the power of 40 is 1099511627776. It would be lost in a 32-bit integer, so it shows that
  // no narrower type is used on the way.
  defaults->set("screenshotLimit", qlonglong(1) << 40);
  const auto reloaded = make();
  EXPECT_EQ(reloaded->imageFormat(), ImageFormat::png);
  EXPECT_EQ(reloaded->screenshotLimit(), qlonglong(1) << 40);  // kept whole: it is a 64-bit setting
}

// A stored number outside what the program can use loads as it is; only the effective reading keeps it
// within range, and reading it stores nothing.
TEST_F(CaptureSettingsTest, EffectiveReadingsKeepAStoredNumberWithinItsRange) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr qint64 most = std::numeric_limits<qint64>::max();
  constexpr qint64 least = std::numeric_limits<qint64>::min();
  // What lies in the store, what the plain getter must return and what the effective getter must
  // return.
  struct Case {
    const char* key;
    QVariant stored;
    QVariant loaded;
    QVariant effective;
  };
  // Quality is held between 0.01 and 1.0, infinities included. The two counts have a lower bound
  // of 1 and no upper one: the largest 64-bit number comes back as it is.
  const Case cases[] = {
      {"imageQuality", 5.0, 5.0, 1.0},
      {"imageQuality", 0.0, 0.0, 0.01},
      {"imageQuality", -2.0, -2.0, 0.01},
      {"imageQuality", 0.3, 0.3, 0.3},
      {"imageQuality", inf, inf, 1.0},
      {"imageQuality", -inf, -inf, 0.01},
      {"screenshotLimit", qlonglong(0), qlonglong(0), qlonglong(1)},
      {"screenshotLimit", qlonglong(-3), qlonglong(-3), qlonglong(1)},
      {"screenshotLimit", qlonglong(least), qlonglong(least), qlonglong(1)},
      {"screenshotLimit", qlonglong(most), qlonglong(most), qlonglong(most)},
      {"screenshotLimit", qlonglong(500), qlonglong(500), qlonglong(500)},
      {"thumbnailMaxStack", qlonglong(-1), qlonglong(-1), qlonglong(1)},
      {"thumbnailMaxStack", qlonglong(0), qlonglong(0), qlonglong(1)},
      {"thumbnailMaxStack", qlonglong(1), qlonglong(1), qlonglong(1)},
      {"thumbnailMaxStack", qlonglong(9), qlonglong(9), qlonglong(9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.stored.toString().toStdString());
    defaults->set(c.key, c.stored);
    // A new object for each case, as the stored number is read at construction.
    const auto settings = make();
    QVariant loaded, effective;
    // Picks the pair of getters for the key. The last branch takes whatever is left, so a case
    // with a new key needs a branch of its own.
    if (QLatin1String(c.key) == QLatin1String("imageQuality")) {
      loaded = settings->imageQuality();
      effective = settings->effectiveImageQuality();
    } else if (QLatin1String(c.key) == QLatin1String("screenshotLimit")) {
      // The casts give the variants the same type as the table's entries.
      loaded = qlonglong(settings->screenshotLimit());
      effective = qlonglong(settings->effectiveScreenshotLimit());
    } else {
      loaded = qlonglong(settings->thumbnailMaxStack());
      effective = qlonglong(settings->effectiveThumbnailMaxStack());
    }
    EXPECT_EQ(loaded, c.loaded);
    EXPECT_EQ(effective, c.effective);
    // Has to come after both getters have been called and before the key is removed.
    EXPECT_EQ(defaults->object(c.key), c.stored) << "reading stores nothing";
    defaults->remove(c.key);
  }
  // A quality that is not a number means no choice was made: the best is kept.
  const auto settings = make();
  // Set through the setter, without going through the store. NaN compares false with everything,
  // itself included, hence isnan() here and a result that does not follow from the two bounds.
  settings->setImageQuality(std::nan(""));
  EXPECT_TRUE(std::isnan(settings->imageQuality()));
  EXPECT_EQ(settings->effectiveImageQuality(), 1.0);
}

// Only an absolute path names a folder: a relative one would save wherever the program happened to be
// started, so the default folder stays, as for an empty one.
TEST_F(CaptureSettingsTest, AStoredRelativeFolderIsRefused) {
  const QString previous = QDir::currentPath();
  // Moves the working directory into the private home, so a relative path that was accepted by
  // mistake would resolve there and not in the directory the tests were started from.
  ASSERT_TRUE(QDir::setCurrent(home.path()));
  // The tilde is a shell shorthand; as a plain path "~/Pictures" is relative like the rest.
  for (const char* stored : {"42", "Shots/Mine", "./Shots", "../Shots", "~/Pictures"}) {
    SCOPED_TRACE(stored);
    defaults->set("saveDirectory", stored);
    EXPECT_EQ(make()->saveDirectory().toStdString(), defaultFolder().toStdString());
  }
  // Reached even when a case fails, because the loop uses EXPECT. The working directory belongs to
  // the whole process and would otherwise stay changed for later tests.
  QDir::setCurrent(previous);

  // An absolute path is accepted and tidied: "Shots/.." cancels out and the trailing slash goes,
  // leaving "Mine" in the home folder.
  defaults->set("saveDirectory", home.file(QStringLiteral("Shots/../Mine/")));
  EXPECT_EQ(make()->saveDirectory().toStdString(), home.file(QStringLiteral("Mine")).toStdString());
}

TEST_F(CaptureSettingsTest, AFileInTheWayOfTheSaveFolderIsNoError) {
  // Puts a plain file where construction would create the default folder. The setting keeps that
  // path regardless, and the file must still be there afterwards.
  ASSERT_TRUE(test::writeFile(defaultFolder(), "not a folder"));
  const auto settings = make();
  EXPECT_EQ(settings->saveDirectory(), defaultFolder());
  EXPECT_TRUE(QFileInfo(defaultFolder()).isFile());
}

TEST_F(CaptureSettingsTest, EveryWriteIsAnnouncedBeforeItIsStoredEvenWithTheSameValue) {
  const auto settings = make();
  // Pairs a write with a read of the same setting as text, so one loop can handle settings of
  // different types.
  struct Probe {
    const char* name;
    std::function<void()> write;
    std::function<QString()> read;
  };
  CaptureSettings& s = *settings;
  // The order counts: the second entry repeats a write of png and is a write of the same value
  // just because the first entry has already made it.
  const Probe probes[] = {
      {"imageFormat", [&] { s.setImageFormat(ImageFormat::png); }, [&] { return rawValue(s.imageFormat()); }},
      {"same imageFormat", [&] { s.setImageFormat(ImageFormat::png); },
       [&] { return rawValue(s.imageFormat()); }},
      {"screenshotLimit", [&] { s.setScreenshotLimit(5); },
       [&] { return QString::number(s.screenshotLimit()); }},
      {"saveDirectory", [&] { s.setSaveDirectory("/x"); }, [&] { return s.saveDirectory(); }},
      {"cameraBorderColor", [&] { s.setCameraBorderColor(Qt::red); },
       [&] { return s.cameraBorderColor().name(); }},
      {"duckingAmount", [&] { s.setDuckingAmount(0.5f); },
       [&] { return QString::number(s.duckingAmount()); }},
      {"recordingHotkey",
       [&] {
         s.setRecordingHotkey({1, 1});
       },
       [&] { return QString::number(s.recordingHotkey().keyCode); }},
  };
  for (const Probe& probe : probes) {
    SCOPED_TRACE(probe.name);
    QStringList seen;
    // The handler reads the setting while the signal is being sent. For screenshotLimit it must
    // see "20" although 5 is being written; a signal sent after the change would record "5", and a
    // second signal would add another entry.
    const auto connection =
        QObject::connect(&s, &CaptureSettings::objectWillChange, [&] { seen << probe.read(); });
    const QString before = probe.read();
    probe.write();
    // The handler refers to this pass's list and probe, so it must be gone before the next write
    // sends the signal again.
    QObject::disconnect(connection);
    EXPECT_EQ(seen, QStringList{before}) << "one announcement, made while the old value is still in place";
  }
}

TEST_F(CaptureSettingsTest, ConstructionTakesTheLoginItemStateOverTheStoredOne) {
  struct Case {
    const char* name;
    // Empty means that the key is absent, which is not the same as a stored false.
    std::optional<bool> stored;
    bool registered;
    bool expected;
    // Empty means that the key must still be absent afterwards: with no stored value and no login
    // item, construction writes nothing.
    std::optional<bool> storedAfter;
  };
  const Case cases[] = {
      {"removed in the system settings", true, false, false, false},
      {"registered with no stored key", std::nullopt, true, true, true},
      {"agreeing: nothing written", true, true, true, true},
      {"nothing anywhere", std::nullopt, false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left behind, since all cases share one store and one fake.
    defaults->remove("launchAtLogin");
    if (c.stored) defaults->set("launchAtLogin", *c.stored);
    loginItem->enabled = c.registered;
    loginItem->calls = 0;
    // The login item decides. In the first case a stored true meets an unregistered item, so the
    // setting loads as false and the key is corrected to false.
    const auto settings = make();
    EXPECT_EQ(settings->launchAtLogin(), c.expected);
    EXPECT_EQ(defaults->object("launchAtLogin"),
              c.storedAfter ? std::optional<QVariant>(*c.storedAfter) : std::nullopt);
    EXPECT_EQ(loginItem->calls, 0) << "construction never changes the login item";
  }
}

TEST_F(CaptureSettingsTest, ChangingLaunchAtLoginAppliesItAndSpringsBackWhenRefused) {
  const auto settings = make();
  int announcements = 0;
  QObject::connect(settings.get(), &CaptureSettings::objectWillChange, [&] { ++announcements; });

  settings->setLaunchAtLogin(true);
  EXPECT_TRUE(loginItem->enabled);
  EXPECT_EQ(loginItem->calls, 1);
  EXPECT_TRUE(settings->launchAtLogin());

  // The item already reads as on, so there is nothing to register.
  settings->setLaunchAtLogin(true);  // no change: no call
  EXPECT_EQ(loginItem->calls, 1);

  settings->setLaunchAtLogin(false);
  EXPECT_FALSE(loginItem->enabled);
  EXPECT_EQ(loginItem->calls, 2);

  // Drops the messages from the successful changes above, so the counts below start from zero.
  test::systemLog()->clear();
  loginItem->refuse = true;
  announcements = 0;
  settings->setLaunchAtLogin(true);
  EXPECT_FALSE(settings->launchAtLogin());
  // One announcement for going to true and one for going back to false.
  EXPECT_EQ(announcements, 2) << "the spring-back is announced too";
  EXPECT_EQ(countEntries("Login item update failed (enabled=true): Operation not permitted"), 1);

  loginItem->refuse = false;
  // Registration now succeeds, yet the item reads as off. The setting follows what the item
  // reports, so it goes back to off although the success was logged.
  loginItem->staysOffAfterRegister = true;
  settings->setLaunchAtLogin(true);
  EXPECT_FALSE(settings->launchAtLogin());
  EXPECT_EQ(countEntries("Login item registered"), 1);

  // Switched on in the system while running: no call, and the setting stays on.
  loginItem->staysOffAfterRegister = false;
  // Changed behind the setting's back: the setting is still false while the item is on. Turning
  // the setting on must accept that state and not register again.
  loginItem->enabled = true;
  const int calls = loginItem->calls;
  settings->setLaunchAtLogin(true);
  EXPECT_EQ(loginItem->calls, calls);
  EXPECT_TRUE(settings->launchAtLogin());
  // The message is logged for this step too, though registerItem() was not called, so the log does
  // not count actual registrations.
  EXPECT_EQ(countEntries("Login item registered"), 2);
  // The key was absent at the start and the setters leave it so; writing it is up to
  // saveToDefaults().
  EXPECT_FALSE(defaults->contains("launchAtLogin")) << "the observer stores nothing itself";
}

// A program for autostart entries to start: it must exist for an entry to count as on.
QString makeProgram(const QString& path) {
  // EXPECT again because the function returns a value; a failed write still marks the calling test
  // as failed.
  EXPECT_TRUE(test::writeFile(path, "#!/bin/sh\n"));
  // The owner's execute bit makes the script a program that can be started, beyond merely being a
  // file.
  EXPECT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  return path;
}

TEST_F(CaptureSettingsTest, LaunchAtLoginFollowsTheRealAutostartEntry) {
  const QString entryPath = home.file(".config/autostart/glimmora.desktop");
  // The space in the folder name means the path has to be quoted in the entry's Exec line, which
  // the end of the test checks.
  const QString program = makeProgram(home.file("My Apps/glimmora"));
  LoginItemManager autostart(std::make_unique<platform::AutostartEntry>(entryPath, program));
  // The entry starts sh and not this test's program, and still counts as on.
  ASSERT_TRUE(test::writeFile(entryPath, "[Desktop Entry]\nType=Application\nExec=sh\n"));
  {
    // The block ends this object before a second one is made on the same store and entry.
    CaptureSettings settings(*defaults, autostart);
    EXPECT_TRUE(settings.launchAtLogin());
    // Nothing was stored before, so construction wrote this value from the state of the entry.
    EXPECT_TRUE(defaults->boolValue("launchAtLogin"));
    settings.setLaunchAtLogin(false);
    // Switching off removes the entry file altogether.
    EXPECT_FALSE(QFile::exists(entryPath));
  }
  // Disabled in the desktop's settings while the program was not running.
  defaults->set("launchAtLogin", true);
  // Hidden=true is how a desktop entry is marked as deleted while its file stays. The item must
  // read as off although the file exists and names a program.
  ASSERT_TRUE(test::writeFile(entryPath, "[Desktop Entry]\nType=Application\nExec=sh\nHidden=true\n"));
  CaptureSettings settings(*defaults, autostart);
  EXPECT_FALSE(settings.launchAtLogin());
  EXPECT_FALSE(defaults->boolValue("launchAtLogin"));
  settings.setLaunchAtLogin(true);
  EXPECT_TRUE(settings.launchAtLogin());
  // Switching on again replaces the old command, sh, with this program's quoted path.
  EXPECT_TRUE(test::readFile(entryPath).contains("Exec=\"" + program.toUtf8() + "\"\n"));
}

TEST_F(CaptureSettingsTest, AnAutostartEntryForAMovedProgramStartsThisOneInstead) {
  // The application was moved after launch at login was turned on: its entry names the old place.
  const QString entryPath = home.file(".config/autostart/glimmora.desktop");
  const QString program = makeProgram(home.file("Applications/Glimmora.app/glimmora"));
  LoginItemManager autostart(std::make_unique<platform::AutostartEntry>(entryPath, program));
  // The old path does not exist and contains a space, so the program has to be taken out of its
  // quotes before it can be looked for.
  ASSERT_TRUE(test::writeFile(entryPath,
                              "[Desktop Entry]\nType=Application\n"
                              "Exec=\"/gone/Old Place/Glimmora.app/glimmora\"\n"));
  defaults->set("launchAtLogin", true);
  // Construction alone repairs the entry; no setter is called. With an item that is simply on or
  // off it leaves the item untouched, as the earlier table shows.
  CaptureSettings settings(*defaults, autostart);
  EXPECT_TRUE(settings.launchAtLogin());
  EXPECT_TRUE(defaults->boolValue("launchAtLogin"));
  const QStringList lines = QString::fromUtf8(test::readFile(entryPath)).split(u'\n');
  const QStringList exec = lines.filter(QRegularExpression(QStringLiteral("^Exec=")));
  // Exactly one Exec line: the old command must be replaced, not joined by a second one.
  ASSERT_EQ(exec.size(), 1);
  // mid(5) cuts off "Exec=", and execProgram() undoes the quoting, so the result can be compared
  // with the plain path.
  EXPECT_EQ(platform::AutostartEntry::execProgram(exec[0].mid(5)), program);
  EXPECT_EQ(countEntries("Login item started a missing program (/gone/Old Place/Glimmora.app/glimmora); it "
                         "now starts this one"),
            1);
}

TEST_F(CaptureSettingsTest, ALoginItemForAGoneProgramThatCannotBeRepairedShowsOff) {
  // Whether the repair is refused, whether the setting then shows as on, and the message expected
  // in the log.
  struct Case {
    bool refuse;
    bool shown;
    const char* logged;
  };
  const Case cases[] = {
      {false, true, "Login item started a missing program (/gone/glimmora); it now starts this one"},
      {true, false,
       "Login item starts a missing program (/gone/glimmora) and cannot be repaired: Operation not "
       "permitted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refuse);
    // All of this is set up again for each case, as a successful repair clears the missing program
    // in the fake.
    loginItem->enabled = true;
    loginItem->missing = QStringLiteral("/gone/glimmora");
    loginItem->refuse = c.refuse;
    defaults->set("launchAtLogin", true);
    // Taken before construction so that the check below counts the one message added by this case.
    const int logged = countEntries(c.logged);
    auto settings = make();
    EXPECT_EQ(settings->launchAtLogin(), c.shown);
    // The store follows the outcome: after a refused repair the stored true is overwritten with
    // false.
    EXPECT_EQ(defaults->boolValue("launchAtLogin"), c.shown);
    EXPECT_EQ(countEntries(c.logged), logged + 1);
  }
}

TEST(HotkeyComboTest, EqualityComparesTheWholeModifierWord) {
  // The outer parentheses keep the macro from splitting its argument at the comma inside the
  // braces. The second value, 0x100000, lacks the low bits 0x108, and that alone must make the
  // combination unequal, so no bits are masked off before comparing.
  EXPECT_EQ((HotkeyCombo{23, 0x100108}), HotkeyCombo::defaultScreenshot);
  EXPECT_NE((HotkeyCombo{23, 0x100000}), HotkeyCombo::defaultScreenshot);
  EXPECT_EQ(HotkeyCombo::defaultAreaScreenshot.keyCode, 21);
  EXPECT_EQ(HotkeyCombo::defaultRecording.keyCode, 22);
}

}  // namespace
}  // namespace glimmora
