#include "shared/models/CaptureSettings.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "shared/services/LoginItemManager.h"

namespace glimmora {

CaptureSettings& CaptureSettings::shared() {
  static CaptureSettings* settings =
      new CaptureSettings(platform::UserDefaults::standard(), LoginItemManager::shared());
  return *settings;
}

CaptureSettings::CaptureSettings(platform::UserDefaults& defaults, LoginItemManager& loginItems,
                                 QObject* parent)
    : QObject(parent), defaults_(defaults), loginItems_(loginItems) {
  // The default folder is made even when a stored folder replaces it below; a failure (no
  // permission, a file in the way) is left to the first save into it.
  saveDirectory_ = QDir(platform::paths::picturesFolder()).filePath(QStringLiteral("Glimmora"));
  QDir().mkpath(saveDirectory_);
  loadFromDefaults();
  reconcileLaunchAtLoginState();
  didFinishLoadingDefaults_ = true;
}

void CaptureSettings::setImageFormat(ImageFormat value) { write(imageFormat_, value); }

void CaptureSettings::setImageQuality(double value) { write(imageQuality_, value); }
double CaptureSettings::effectiveImageQuality() const {
  // The encoders' scale runs from 1 to 100; not a number means no choice was made, and the best is kept.
  if (std::isnan(imageQuality_)) return 1.0;
  return std::clamp(imageQuality_, 0.01, 1.0);
}

void CaptureSettings::setRetinaResolution(bool value) { write(retinaResolution_, value); }

void CaptureSettings::setVideoFormat(VideoFormat value) { write(videoFormat_, value); }

void CaptureSettings::setVideoCodec(VideoCodec value) { write(videoCodec_, value); }

void CaptureSettings::setCaptureSystemAudio(bool value) { write(captureSystemAudio_, value); }

void CaptureSettings::setCaptureMicrophone(bool value) { write(captureMicrophone_, value); }

void CaptureSettings::setCaptureCamera(bool value) { write(captureCamera_, value); }

void CaptureSettings::setVideoFrameRate(qint64 value) { write(videoFrameRate_, value); }

void CaptureSettings::setVideoQuality(VideoQuality value) { write(videoQuality_, value); }

void CaptureSettings::setCameraPosition(CameraOverlayPosition value) { write(cameraPosition_, value); }

void CaptureSettings::setCameraSize(CameraOverlaySize value) { write(cameraSize_, value); }

void CaptureSettings::setCameraShape(CameraShape value) { write(cameraShape_, value); }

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

void CaptureSettings::setSaveDirectory(const QString& value) { write(saveDirectory_, value); }

void CaptureSettings::setShowNotificationAfterCapture(bool value) {
  write(showNotificationAfterCapture_, value);
}

void CaptureSettings::setCopyToClipboardAfterScreenshot(bool value) {
  write(copyToClipboardAfterScreenshot_, value);
}

void CaptureSettings::setLaunchAtLogin(bool value) {
  const bool old = launchAtLogin_;
  write(launchAtLogin_, value);
  launchAtLoginDidChange(old);
}

void CaptureSettings::setPlaySound(bool value) { write(playSound_, value); }

void CaptureSettings::setShowThumbnailPreview(bool value) { write(showThumbnailPreview_, value); }

void CaptureSettings::setThumbnailMaxStack(qint64 value) { write(thumbnailMaxStack_, value); }
qint64 CaptureSettings::effectiveThumbnailMaxStack() const { return std::max<qint64>(1, thumbnailMaxStack_); }

void CaptureSettings::setScreenshotLimitEnabled(bool value) { write(screenshotLimitEnabled_, value); }

void CaptureSettings::setScreenshotLimit(qint64 value) { write(screenshotLimit_, value); }
qint64 CaptureSettings::effectiveScreenshotLimit() const { return std::max<qint64>(1, screenshotLimit_); }

void CaptureSettings::setAppLanguage(AppLanguage value) { write(appLanguage_, value); }

void CaptureSettings::setScreenshotHotkey(HotkeyCombo value) { write(screenshotHotkey_, value); }

void CaptureSettings::setAreaScreenshotHotkey(HotkeyCombo value) { write(areaScreenshotHotkey_, value); }

void CaptureSettings::setRecordingHotkey(HotkeyCombo value) { write(recordingHotkey_, value); }

void CaptureSettings::saveToDefaults() {
  defaults_.setValues({
      {QStringLiteral("imageFormat"), rawValue(imageFormat_)},
      {QStringLiteral("imageQuality"), imageQuality_},
      {QStringLiteral("retinaResolution"), retinaResolution_},
      {QStringLiteral("videoFormat"), rawValue(videoFormat_)},
      {QStringLiteral("videoCodec"), rawValue(videoCodec_)},
      {QStringLiteral("captureSystemAudio"), captureSystemAudio_},
      {QStringLiteral("captureMicrophone"), captureMicrophone_},
      {QStringLiteral("captureCamera"), captureCamera_},
      {QStringLiteral("videoFrameRate"), qlonglong(videoFrameRate_)},
      {QStringLiteral("videoQuality"), rawValue(videoQuality_)},
      {QStringLiteral("cameraPosition"), rawValue(cameraPosition_)},
      {QStringLiteral("cameraSize"), rawValue(cameraSize_)},
      {QStringLiteral("cameraShape"), rawValue(cameraShape_)},
      {QStringLiteral("cameraBackgroundMode"), rawValue(cameraBackgroundMode_)},
      {QStringLiteral("cameraBorderWidth"), cameraBorderWidth_},
      {QStringLiteral("cameraOpacity"), cameraOpacity_},
      {QStringLiteral("showMouseClicks"), showMouseClicks_},
      {QStringLiteral("mouseClickStyle"), rawValue(mouseClickStyle_)},
      {QStringLiteral("highlightCursor"), highlightCursor_},
      {QStringLiteral("cursorHighlightRadius"), cursorHighlightRadius_},
      {QStringLiteral("saveDirectory"), saveDirectory_},
      {QStringLiteral("showNotification"), showNotificationAfterCapture_},
      {QStringLiteral("copyToClipboard"), copyToClipboardAfterScreenshot_},
      {QStringLiteral("launchAtLogin"), launchAtLogin_},
      {QStringLiteral("playSound"), playSound_},
      {QStringLiteral("showThumbnailPreview"), showThumbnailPreview_},
      {QStringLiteral("thumbnailMaxStack"), qlonglong(thumbnailMaxStack_)},
      {QStringLiteral("screenshotLimitEnabled"), screenshotLimitEnabled_},
      {QStringLiteral("screenshotLimit"), qlonglong(screenshotLimit_)},
      {QStringLiteral("appLanguage"), rawValue(appLanguage_)},
      {QStringLiteral("systemAudioVolume"), static_cast<double>(systemAudioVolume_)},
      {QStringLiteral("microphoneVolume"), static_cast<double>(microphoneVolume_)},
      {QStringLiteral("autoDuckSystemAudio"), autoDuckSystemAudio_},
      {QStringLiteral("duckingAmount"), static_cast<double>(duckingAmount_)},
      {QStringLiteral("selectedMicID"), selectedMicID_},
      {QStringLiteral("selectedCameraID"), selectedCameraID_},
  });
}

void CaptureSettings::loadFromDefaults() {
  loadRawValue(QStringLiteral("imageFormat"), &CaptureSettings::setImageFormat);
  loadDouble(QStringLiteral("imageQuality"), &CaptureSettings::setImageQuality);
  loadBool(QStringLiteral("retinaResolution"), &CaptureSettings::setRetinaResolution);
  loadRawValue(QStringLiteral("videoFormat"), &CaptureSettings::setVideoFormat);
  loadRawValue(QStringLiteral("videoCodec"), &CaptureSettings::setVideoCodec);
  loadBool(QStringLiteral("captureSystemAudio"), &CaptureSettings::setCaptureSystemAudio);
  loadBool(QStringLiteral("captureMicrophone"), &CaptureSettings::setCaptureMicrophone);
  loadBool(QStringLiteral("captureCamera"), &CaptureSettings::setCaptureCamera);
  loadInteger(QStringLiteral("videoFrameRate"), &CaptureSettings::setVideoFrameRate);
  loadRawValue(QStringLiteral("videoQuality"), &CaptureSettings::setVideoQuality);
  loadRawValue(QStringLiteral("cameraPosition"), &CaptureSettings::setCameraPosition);
  loadRawValue(QStringLiteral("cameraSize"), &CaptureSettings::setCameraSize);
  loadRawValue(QStringLiteral("cameraShape"), &CaptureSettings::setCameraShape);
  loadRawValue(QStringLiteral("cameraBackgroundMode"), &CaptureSettings::setCameraBackgroundMode);
  loadDouble(QStringLiteral("cameraBorderWidth"), &CaptureSettings::setCameraBorderWidth);
  loadDouble(QStringLiteral("cameraOpacity"), &CaptureSettings::setCameraOpacity);
  loadBool(QStringLiteral("showMouseClicks"), &CaptureSettings::setShowMouseClicks);
  loadRawValue(QStringLiteral("mouseClickStyle"), &CaptureSettings::setMouseClickStyle);
  loadBool(QStringLiteral("highlightCursor"), &CaptureSettings::setHighlightCursor);
  loadDouble(QStringLiteral("cursorHighlightRadius"), &CaptureSettings::setCursorHighlightRadius);
  loadPath(QStringLiteral("saveDirectory"), &CaptureSettings::setSaveDirectory);
  loadBool(QStringLiteral("showNotification"), &CaptureSettings::setShowNotificationAfterCapture);
  loadBool(QStringLiteral("copyToClipboard"), &CaptureSettings::setCopyToClipboardAfterScreenshot);
  loadBool(QStringLiteral("launchAtLogin"), &CaptureSettings::setLaunchAtLogin);
  loadBool(QStringLiteral("playSound"), &CaptureSettings::setPlaySound);
  loadBool(QStringLiteral("showThumbnailPreview"), &CaptureSettings::setShowThumbnailPreview);
  loadInteger(QStringLiteral("thumbnailMaxStack"), &CaptureSettings::setThumbnailMaxStack);
  loadBool(QStringLiteral("screenshotLimitEnabled"), &CaptureSettings::setScreenshotLimitEnabled);
  loadInteger(QStringLiteral("screenshotLimit"), &CaptureSettings::setScreenshotLimit);
  loadRawValue(QStringLiteral("appLanguage"), &CaptureSettings::setAppLanguage);
  loadFloat(QStringLiteral("systemAudioVolume"), &CaptureSettings::setSystemAudioVolume);
  loadFloat(QStringLiteral("microphoneVolume"), &CaptureSettings::setMicrophoneVolume);
  loadBool(QStringLiteral("autoDuckSystemAudio"), &CaptureSettings::setAutoDuckSystemAudio);
  loadFloat(QStringLiteral("duckingAmount"), &CaptureSettings::setDuckingAmount);
  loadString(QStringLiteral("selectedMicID"), &CaptureSettings::setSelectedMicID);
  loadString(QStringLiteral("selectedCameraID"), &CaptureSettings::setSelectedCameraID);
}

template <typename E>
void CaptureSettings::loadRawValue(const QString& key, void (CaptureSettings::*set)(E)) {
  const auto raw = defaults_.stringValue(key);
  if (!raw) return;
  if (const auto value = fromRawValue<E>(*raw)) (this->*set)(*value);
}

void CaptureSettings::loadBool(const QString& key, void (CaptureSettings::*set)(bool)) {
  if (defaults_.contains(key)) (this->*set)(defaults_.boolValue(key));
}

void CaptureSettings::loadInteger(const QString& key, void (CaptureSettings::*set)(qint64)) {
  if (defaults_.contains(key)) (this->*set)(defaults_.integerValue(key));
}

void CaptureSettings::loadDouble(const QString& key, void (CaptureSettings::*set)(double)) {
  if (defaults_.contains(key)) (this->*set)(defaults_.doubleValue(key));
}

void CaptureSettings::loadFloat(const QString& key, void (CaptureSettings::*set)(float)) {
  if (defaults_.contains(key)) (this->*set)(defaults_.floatValue(key));
}

void CaptureSettings::loadString(const QString& key, void (CaptureSettings::*set)(const QString&)) {
  if (const auto value = defaults_.stringValue(key)) (this->*set)(*value);
}

void CaptureSettings::loadPath(const QString& key, void (CaptureSettings::*set)(const QString&)) {
  // Only an absolute path names a folder: a relative one ("42") would follow whatever the working folder
  // happens to be, so the default stays, as for an empty one.
  const auto path = defaults_.stringValue(key);
  if (path && QDir::isAbsolutePath(*path)) (this->*set)(QDir::cleanPath(*path));
}

void CaptureSettings::reconcileLaunchAtLoginState() {
  // The system's state wins over the stored one; the login item itself is only repaired here.
  loginItems_.repairMissingProgram();
  const bool on = loginItems_.isEnabled();
  if (on == launchAtLogin_) return;
  setLaunchAtLogin(on);
  defaults_.set(QStringLiteral("launchAtLogin"), on);
}

void CaptureSettings::launchAtLoginDidChange(bool old) {
  if (!didFinishLoadingDefaults_ || isApplyingLoginItem_ || launchAtLogin_ == old) return;
  isApplyingLoginItem_ = true;
  const bool result = loginItems_.setEnabled(launchAtLogin_);
  // A refused change springs back, announced like any other write.
  if (result != launchAtLogin_) setLaunchAtLogin(result);
  isApplyingLoginItem_ = false;
}

}  // namespace glimmora
