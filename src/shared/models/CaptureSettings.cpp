/*
 * Holds the application's settings in memory and moves them to and from the user defaults, driven
 * by one static table of typed rows. The constructor walks that table to assign defaults, reads
 * the stored values over them, and then aligns the launch-at-login flag with the login item.
 * Setters announce and assign only; a change reaches the store when saveToDefaults() runs, apart
 * from the launch-at-login correction made at construction. Ranges are applied on reading, through
 * effective(), so the fields keep whatever was set or loaded. Two flags keep launch-at-login
 * writes from being sent to the login item while loading or while an earlier change is still being
 * applied.
 */
#include "shared/models/CaptureSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QVariantMap>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "shared/services/LoginItemManager.h"

namespace glimmora {

namespace {

// The range an effective reading keeps a number in; a real that is not a number reads as the top.
template <typename T>
struct Range {
  // Must not exceed max, since std::clamp is undefined for reversed bounds.
  T min;
  T max;

  // With the image quality range 0.01 to 1.0, a stored 0 gives 0.01, 0.85 stays as it is, and 7
  // gives 1.0.
  T clamp(T value) const {
    if constexpr (std::is_floating_point_v<T>) {
      // Comparisons with NaN are false, so std::clamp would hand it back unchanged; it has to be
      // caught first.
      if (std::isnan(value)) return max;
    }
    return std::clamp(value, min, max);
  }
};

// A row of the settings table.
template <typename T>
struct Setting {
  // A pointer to member names the field without an object, so one static table serves every
  // instance through this->*field.
  T CaptureSettings::*field;
  // The key is what ties a setting to its stored value: changing one leaves the old value unread.
  // It need not match the field's name, as with "showNotification" for
  // showNotificationAfterCapture_.
  const char16_t* key;  // null: kept in memory only
  // Assigned by the constructor. The visitors that save and load also take the row's value type
  // from this member.
  T defaultValue;
  // Consulted by effective() alone: setters, loading and saving pass values outside it through
  // unchanged.
  std::optional<Range<T>> range;
  // Stored as an absolute folder path; see readStored().
  bool isFolder = false;
};

// T is deduced from the field alone; std::type_identity_t keeps the other arguments out of
// deduction. That lets the int literal 30 initialise a qint64 setting, and a plain Range convert
// to the optional one.
template <typename T>
Setting<T> stored(const char16_t* key, T CaptureSettings::*field, std::type_identity_t<T> value,
                  std::optional<Range<std::type_identity_t<T>>> range = std::nullopt) {
  return {field, key, std::move(value), range};
}

template <typename T>
Setting<T> inMemory(T CaptureSettings::*field, std::type_identity_t<T> value) {
  return {field, nullptr, std::move(value), std::nullopt};
}

// The empty default is only a placeholder, which the constructor replaces with a folder under the
// user's pictures folder.
Setting<QString> storedFolder(const char16_t* key, QString CaptureSettings::*field) {
  return {field, key, QString(), std::nullopt, true};
}

// The types the user defaults keep a setting in.
template <typename T>
constexpr bool isStorable =
    RawValueEnum<T> || std::is_same_v<T, bool> || std::is_same_v<T, qint64> || std::is_same_v<T, double> ||
    std::is_same_v<T, float> || std::is_same_v<T, QString>;

// Must stay the counterpart of readStored(): an enumeration goes out as its raw value and is
// looked up again from a string.
template <typename T>
QVariant storedForm(const T& value) {
  if constexpr (RawValueEnum<T>) {
    return rawValue(value);
  } else if constexpr (std::is_same_v<T, qint64>) {
    return qlonglong(value);
  } else if constexpr (std::is_same_v<T, float>) {
    // Widening to double is exact, so narrowing it back to float restores the same value.
    return static_cast<double>(value);
  } else {
    return value;
  }
}

// The stored value when it is usable. An enumeration and a string need a string; a typed value is
// read, with the user defaults' conversions, whenever anything is stored under its key.
template <typename T>
std::optional<T> readStored(const platform::UserDefaults& defaults, const QString& key, bool isFolder) {
  if constexpr (RawValueEnum<T>) {
    const auto raw = defaults.stringValue(key);
    // A missing string, or one that converts to no enumeration value, gives an empty result, and
    // the caller keeps the default.
    return raw ? fromRawValue<T>(*raw) : std::nullopt;
  } else if constexpr (std::is_same_v<T, QString>) {
    // An accepted folder path is also normalised: "/data/shots/../out/" becomes "/data/out".
    auto value = defaults.stringValue(key);
    // Only an absolute path names a folder: a relative one ("42") would follow whatever the working
    // folder happens to be, so the default stays, as for an empty one.
    if (isFolder && value)
      return QDir::isAbsolutePath(*value) ? std::optional(QDir::cleanPath(*value)) : std::nullopt;
    return value;
  } else {
    // Presence is tested before the typed read, so a missing key leaves the default in place while
    // a stored false or 0 still counts as a value.
    if (!defaults.contains(key)) return std::nullopt;
    if constexpr (std::is_same_v<T, bool>) return defaults.boolValue(key);
    if constexpr (std::is_same_v<T, qint64>) return defaults.integerValue(key);
    if constexpr (std::is_same_v<T, double>) return defaults.doubleValue(key);
    if constexpr (std::is_same_v<T, float>) return defaults.floatValue(key);
  }
}

}  // namespace

// The return type is deduced from the tuple, so this definition has to come before the functions
// that use the table.
const auto& CaptureSettings::settingsTable() {
  using S = CaptureSettings;
  constexpr QColor systemYellow(255, 204, 0);
  // Only the lower bound matters here: 0 or -5 reads as 1, and larger numbers pass unchanged.
  constexpr Range<qint64> atLeastOne{1, std::numeric_limits<qint64>::max()};
  // A tuple, because rows of different value types are different types. A new setting needs a row
  // here: without one its field keeps its empty initial value and is neither saved nor loaded.
  static const std::tuple table{
      stored(u"imageFormat", &S::imageFormat_, ImageFormat::jpg),
      // The encoders' scale runs from 1 to 100; not a number means no choice was made: the best.
      stored(u"imageQuality", &S::imageQuality_, 0.85, Range<double>{0.01, 1.0}),
      stored(u"retinaResolution", &S::retinaResolution_, false),
      stored(u"videoFormat", &S::videoFormat_, VideoFormat::mp4),
      stored(u"videoCodec", &S::videoCodec_, VideoCodec::h264),
      stored(u"captureSystemAudio", &S::captureSystemAudio_, true),
      stored(u"captureMicrophone", &S::captureMicrophone_, false),
      stored(u"captureCamera", &S::captureCamera_, false),
      stored(u"videoFrameRate", &S::videoFrameRate_, 30),
      stored(u"videoQuality", &S::videoQuality_, VideoQuality::high),
      stored(u"cameraPosition", &S::cameraPosition_, CameraOverlayPosition::topRight),
      stored(u"cameraSize", &S::cameraSize_, CameraOverlaySize::medium),
      stored(u"cameraShape", &S::cameraShape_, CameraShape::circle),
      stored(u"cameraBackgroundMode", &S::cameraBackgroundMode_, CameraBackgroundMode::camera),
      stored(u"cameraBorderWidth", &S::cameraBorderWidth_, 3.0),
      stored(u"cameraOpacity", &S::cameraOpacity_, 1.0),
      stored(u"showMouseClicks", &S::showMouseClicks_, true),
      stored(u"mouseClickStyle", &S::mouseClickStyle_, MouseClickStyle::ripple),
      stored(u"highlightCursor", &S::highlightCursor_, false),
      stored(u"cursorHighlightRadius", &S::cursorHighlightRadius_, 30.0),
      // Its default depends on the user's pictures folder: set at construction.
      storedFolder(u"saveDirectory", &S::saveDirectory_),
      stored(u"showNotification", &S::showNotificationAfterCapture_, true),
      stored(u"copyToClipboard", &S::copyToClipboardAfterScreenshot_, true),
      stored(u"launchAtLogin", &S::launchAtLogin_, false),
      stored(u"playSound", &S::playSound_, true),
      stored(u"showThumbnailPreview", &S::showThumbnailPreview_, true),
      stored(u"thumbnailMaxStack", &S::thumbnailMaxStack_, 3, atLeastOne),
      stored(u"screenshotLimitEnabled", &S::screenshotLimitEnabled_, true),
      stored(u"screenshotLimit", &S::screenshotLimit_, 20, atLeastOne),
      stored(u"appLanguage", &S::appLanguage_, AppLanguage::system),
      stored(u"systemAudioVolume", &S::systemAudioVolume_, 1.0f),
      stored(u"microphoneVolume", &S::microphoneVolume_, 1.0f),
      stored(u"autoDuckSystemAudio", &S::autoDuckSystemAudio_, true),
      stored(u"duckingAmount", &S::duckingAmount_, 0.25f),
      stored(u"selectedMicID", &S::selectedMicID_, QString()),
      stored(u"selectedCameraID", &S::selectedCameraID_, QString()),
      inMemory(&S::cameraBorderColor_, QColor(255, 255, 255)),
      inMemory(&S::mouseClickColor_, systemYellow),
      inMemory(&S::cursorHighlightColor_, systemYellow),
      inMemory(&S::screenshotHotkey_, HotkeyCombo::defaultScreenshot),
      inMemory(&S::areaScreenshotHotkey_, HotkeyCombo::defaultAreaScreenshot),
      inMemory(&S::recordingHotkey_, HotkeyCombo::defaultRecording),
  };
  return table;
}

template <typename F>
void CaptureSettings::forEachSetting(F&& visit) {
  // The fold over the comma operator calls visit once per row, from first to last. The visitor is
  // instantiated for each row type, so it must be generic and use if constexpr for code that fits
  // only some types.
  std::apply([&](const auto&... setting) { (visit(setting), ...); }, settingsTable());
}

template <typename T>
T CaptureSettings::effective(T CaptureSettings::*field) const {
  // Starts from the raw field, so a setting without a range is returned unchanged. Member pointers
  // are compared only in rows of the same type, because pointers to members of different types
  // cannot be compared.
  T value = this->*field;
  forEachSetting([&](const auto& setting) {
    if constexpr (std::is_same_v<decltype(setting.field), T CaptureSettings::*>) {
      if (setting.field == field && setting.range) value = setting.range->clamp(value);
    }
  });
  return value;
}

CaptureSettings& CaptureSettings::shared() {
  // Allocated once and never deleted, so the reference stays valid even while static objects are
  // destroyed at exit.
  static CaptureSettings* settings =
      new CaptureSettings(platform::UserDefaults::standard(), LoginItemManager::shared());
  return *settings;
}

// Both services are kept by reference and must outlive this object.
CaptureSettings::CaptureSettings(platform::UserDefaults& defaults, LoginItemManager& loginItems,
                                 QObject* parent)
    : QObject(parent), defaults_(defaults), loginItems_(loginItems) {
  // Has to run first: it assigns every field in the table, saveDirectory_ included, and would
  // overwrite anything set earlier. These assignments announce nothing.
  forEachSetting([this](const auto& setting) { this->*setting.field = setting.defaultValue; });
  // The default folder is made even when a stored folder replaces it below; a failure (no
  // permission, a file in the way) is left to the first save into it.
  saveDirectory_ = QDir(platform::paths::picturesFolder()).filePath(QStringLiteral("Glimmora"));
  QDir().mkpath(saveDirectory_);
  loadFromDefaults();
  // Needs the loaded launch-at-login value to compare with, and must run before the flag below is
  // set, so that its correction is not sent back to the login item.
  reconcileLaunchAtLoginState();
  didFinishLoadingDefaults_ = true;
}

void CaptureSettings::setImageFormat(ImageFormat value) { write(imageFormat_, value); }

// The number is kept as given: after setting 0, imageQuality() returns 0 while
// effectiveImageQuality() returns 0.01.
void CaptureSettings::setImageQuality(double value) { write(imageQuality_, value); }
double CaptureSettings::effectiveImageQuality() const { return effective(&CaptureSettings::imageQuality_); }

void CaptureSettings::setRetinaResolution(bool value) { write(retinaResolution_, value); }

void CaptureSettings::setVideoFormat(VideoFormat value) { write(videoFormat_, value); }

void CaptureSettings::setVideoCodec(VideoCodec value) { write(videoCodec_, value); }

void CaptureSettings::setCaptureSystemAudio(bool value) { write(captureSystemAudio_, value); }

void CaptureSettings::setCaptureMicrophone(bool value) { write(captureMicrophone_, value); }

void CaptureSettings::setCaptureCamera(bool value) { write(captureCamera_, value); }

// The table gives this setting no range, so readers get any 64-bit value back as it was set.
void CaptureSettings::setVideoFrameRate(qint64 value) { write(videoFrameRate_, value); }

void CaptureSettings::setVideoQuality(VideoQuality value) { write(videoQuality_, value); }

void CaptureSettings::setCameraPosition(CameraOverlayPosition value) { write(cameraPosition_, value); }

void CaptureSettings::setCameraSize(CameraOverlaySize value) { write(cameraSize_, value); }

void CaptureSettings::setCameraShape(CameraShape value) { write(cameraShape_, value); }

// Kept in memory only: each new instance starts again from white.
void CaptureSettings::setCameraBorderColor(const QColor& value) { write(cameraBorderColor_, value); }

void CaptureSettings::setCameraBorderWidth(double value) { write(cameraBorderWidth_, value); }

void CaptureSettings::setCameraBackgroundMode(CameraBackgroundMode value) {
  write(cameraBackgroundMode_, value);
}

void CaptureSettings::setCameraOpacity(double value) { write(cameraOpacity_, value); }

void CaptureSettings::setSystemAudioVolume(float value) { write(systemAudioVolume_, value); }

void CaptureSettings::setMicrophoneVolume(float value) { write(microphoneVolume_, value); }

void CaptureSettings::setAutoDuckSystemAudio(bool value) { write(autoDuckSystemAudio_, value); }

void CaptureSettings::setDuckingAmount(float value) { write(duckingAmount_, value); }

void CaptureSettings::setSelectedMicID(const QString& value) { write(selectedMicID_, value); }

void CaptureSettings::setSelectedCameraID(const QString& value) { write(selectedCameraID_, value); }

void CaptureSettings::setShowMouseClicks(bool value) { write(showMouseClicks_, value); }

void CaptureSettings::setMouseClickStyle(MouseClickStyle value) { write(mouseClickStyle_, value); }

void CaptureSettings::setMouseClickColor(const QColor& value) { write(mouseClickColor_, value); }

void CaptureSettings::setHighlightCursor(bool value) { write(highlightCursor_, value); }

void CaptureSettings::setCursorHighlightColor(const QColor& value) { write(cursorHighlightColor_, value); }

void CaptureSettings::setCursorHighlightRadius(double value) { write(cursorHighlightRadius_, value); }

// Pass an absolute path: a relative one can be saved, but readStored() rejects it at the next load
// and the default folder returns. The folder is not created here.
void CaptureSettings::setSaveDirectory(const QString& value) { write(saveDirectory_, value); }

void CaptureSettings::setShowNotificationAfterCapture(bool value) {
  write(showNotificationAfterCapture_, value);
}

void CaptureSettings::setCopyToClipboardAfterScreenshot(bool value) {
  write(copyToClipboardAfterScreenshot_, value);
}

void CaptureSettings::setLaunchAtLogin(bool value) {
  // Taken before write() replaces the field, because the observer needs it to tell a real change
  // from a repeated value.
  const bool old = launchAtLogin_;
  write(launchAtLogin_, value);
  launchAtLoginDidChange(old);
}

void CaptureSettings::setPlaySound(bool value) { write(playSound_, value); }

void CaptureSettings::setShowThumbnailPreview(bool value) { write(showThumbnailPreview_, value); }

void CaptureSettings::setThumbnailMaxStack(qint64 value) { write(thumbnailMaxStack_, value); }
qint64 CaptureSettings::effectiveThumbnailMaxStack() const {
  return effective(&CaptureSettings::thumbnailMaxStack_);
}

void CaptureSettings::setScreenshotLimitEnabled(bool value) { write(screenshotLimitEnabled_, value); }

void CaptureSettings::setScreenshotLimit(qint64 value) { write(screenshotLimit_, value); }
qint64 CaptureSettings::effectiveScreenshotLimit() const {
  return effective(&CaptureSettings::screenshotLimit_);
}

void CaptureSettings::setAppLanguage(AppLanguage value) { write(appLanguage_, value); }

void CaptureSettings::setScreenshotHotkey(HotkeyCombo value) { write(screenshotHotkey_, value); }

void CaptureSettings::setAreaScreenshotHotkey(HotkeyCombo value) { write(areaScreenshotHotkey_, value); }

void CaptureSettings::setRecordingHotkey(HotkeyCombo value) { write(recordingHotkey_, value); }

// Saves the raw fields, not the effective readings: a screenshot limit of 0 is stored as 0 and
// still read as 1 after the next load.
void CaptureSettings::saveToDefaults() {
  QVariantMap values;
  forEachSetting([&](const auto& setting) {
    using T = std::remove_cvref_t<decltype(setting.defaultValue)>;
    // The compile-time test drops types the user defaults do not keep, such as QColor; the key
    // test then drops rows marked as memory only.
    if constexpr (isStorable<T>) {
      if (setting.key) values.insert(QString::fromUtf16(setting.key), storedForm(this->*setting.field));
    }
  });
  defaults_.setValues(values);
}

// Relies on the defaults being assigned already: a missing or unusable stored value is skipped,
// and the field keeps what it holds.
void CaptureSettings::loadFromDefaults() {
  // Each usable value goes through the ordinary, announced write; the launch-at-login observer has
  // nothing to do before loading has finished.
  forEachSetting([this](const auto& setting) {
    using T = std::remove_cvref_t<decltype(setting.defaultValue)>;
    if constexpr (isStorable<T>) {
      // Leaves the visitor for this row only; the walk goes on with the next one.
      if (!setting.key) return;
      if (auto value = readStored<T>(defaults_, QString::fromUtf16(setting.key), setting.isFolder))
        write(this->*setting.field, *value);
    }
  });
}

void CaptureSettings::reconcileLaunchAtLoginState() {
  // The system's state wins over the stored one; the login item itself is only repaired here.
  loginItems_.repairMissingProgram();
  // Read after the repair, so the comparison uses the state the repair leaves behind.
  const bool on = loginItems_.isEnabled();
  if (on == launchAtLogin_) return;
  // Suppose true is stored but the login item is off: the field becomes false here, and the
  // observer returns early because loading has not finished.
  setLaunchAtLogin(on);
  // Stores the corrected value at once, since the setter changes only the field and nothing here
  // calls saveToDefaults().
  defaults_.set(QStringLiteral("launchAtLogin"), on);
}

void CaptureSettings::launchAtLoginDidChange(bool old) {
  // Three cases need no action: loading is still under way, this call comes from the spring-back
  // below, or the value did not change.
  if (!didFinishLoadingDefaults_ || isApplyingLoginItem_ || launchAtLogin_ == old) return;
  // Stays set across the spring-back as well. If switching from false to true is refused,
  // setLaunchAtLogin(false) re-enters this method, and without the flag it would call setEnabled()
  // a second time.
  isApplyingLoginItem_ = true;
  // The returned state decides, not the requested one, so the field ends up matching what the
  // login item reports.
  const bool result = loginItems_.setEnabled(launchAtLogin_);
  // A refused change springs back, announced like any other write.
  if (result != launchAtLogin_) setLaunchAtLogin(result);
  isApplyingLoginItem_ = false;
}

}  // namespace glimmora
