#pragma once

#include <QColor>
#include <QObject>
#include <QString>

#include "shared/models/AppLanguage.h"
#include "shared/models/CameraBackgroundMode.h"
#include "shared/models/CameraOverlayPosition.h"
#include "shared/models/CameraOverlaySize.h"
#include "shared/models/CameraShape.h"
#include "shared/models/HotkeyCombo.h"
#include "shared/models/ImageFormat.h"
#include "shared/models/MouseClickStyle.h"
#include "shared/models/VideoCodec.h"
#include "shared/models/VideoFormat.h"
#include "shared/models/VideoQuality.h"

namespace glimmora {

namespace platform {
class UserDefaults;
}
class LoginItemManager;

// The application's settings: one instance, used on the main thread. Every write announces
// objectWillChange() before the value is stored, with no equality test, so a listener that needs
// the new value reads it on a later turn of the event loop (a queued connection).
//
// Values loaded from the user defaults are taken as stored, without range checks. Where a stored
// number can lie outside what the program can use, the effective...() reading says what it uses, for
// every user and for the Preferences alike; reading it writes nothing.
class CaptureSettings : public QObject {
  Q_OBJECT

 public:
  // Created on first use: defaults, the default save folder, the stored values, then launch at login
  // aligned with the autostart entry.
  static CaptureSettings& shared();
  // The same construction over a given store and login item (tests).
  CaptureSettings(platform::UserDefaults& defaults, LoginItemManager& loginItems, QObject* parent = nullptr);

  ImageFormat imageFormat() const { return imageFormat_; }
  void setImageFormat(ImageFormat value);
  double imageQuality() const { return imageQuality_; }
  void setImageQuality(double value);
  // The lossy quality the encoders get: within 0.01 to 1.0, one that is not a number as 1.0.
  double effectiveImageQuality() const;
  bool retinaResolution() const { return retinaResolution_; }
  void setRetinaResolution(bool value);
  VideoFormat videoFormat() const { return videoFormat_; }
  void setVideoFormat(VideoFormat value);
  VideoCodec videoCodec() const { return videoCodec_; }
  void setVideoCodec(VideoCodec value);
  bool captureSystemAudio() const { return captureSystemAudio_; }
  void setCaptureSystemAudio(bool value);
  bool captureMicrophone() const { return captureMicrophone_; }
  void setCaptureMicrophone(bool value);
  bool captureCamera() const { return captureCamera_; }
  void setCaptureCamera(bool value);
  qint64 videoFrameRate() const { return videoFrameRate_; }
  void setVideoFrameRate(qint64 value);
  VideoQuality videoQuality() const { return videoQuality_; }
  void setVideoQuality(VideoQuality value);
  CameraOverlayPosition cameraPosition() const { return cameraPosition_; }
  void setCameraPosition(CameraOverlayPosition value);
  CameraOverlaySize cameraSize() const { return cameraSize_; }
  void setCameraSize(CameraOverlaySize value);
  CameraShape cameraShape() const { return cameraShape_; }
  void setCameraShape(CameraShape value);
  QColor cameraBorderColor() const { return cameraBorderColor_; }
  void setCameraBorderColor(const QColor& value);
  double cameraBorderWidth() const { return cameraBorderWidth_; }
  void setCameraBorderWidth(double value);
  CameraBackgroundMode cameraBackgroundMode() const { return cameraBackgroundMode_; }
  void setCameraBackgroundMode(CameraBackgroundMode value);
  double cameraOpacity() const { return cameraOpacity_; }
  void setCameraOpacity(double value);
  float systemAudioVolume() const { return systemAudioVolume_; }
  void setSystemAudioVolume(float value);
  float microphoneVolume() const { return microphoneVolume_; }
  void setMicrophoneVolume(float value);
  bool autoDuckSystemAudio() const { return autoDuckSystemAudio_; }
  void setAutoDuckSystemAudio(bool value);
  float duckingAmount() const { return duckingAmount_; }
  void setDuckingAmount(float value);
  QString selectedMicID() const { return selectedMicID_; }
  void setSelectedMicID(const QString& value);
  QString selectedCameraID() const { return selectedCameraID_; }
  void setSelectedCameraID(const QString& value);
  bool showMouseClicks() const { return showMouseClicks_; }
  void setShowMouseClicks(bool value);
  MouseClickStyle mouseClickStyle() const { return mouseClickStyle_; }
  void setMouseClickStyle(MouseClickStyle value);
  QColor mouseClickColor() const { return mouseClickColor_; }
  void setMouseClickColor(const QColor& value);
  bool highlightCursor() const { return highlightCursor_; }
  void setHighlightCursor(bool value);
  QColor cursorHighlightColor() const { return cursorHighlightColor_; }
  void setCursorHighlightColor(const QColor& value);
  double cursorHighlightRadius() const { return cursorHighlightRadius_; }
  void setCursorHighlightRadius(double value);
  QString saveDirectory() const { return saveDirectory_; }
  void setSaveDirectory(const QString& value);
  bool showNotificationAfterCapture() const { return showNotificationAfterCapture_; }
  void setShowNotificationAfterCapture(bool value);
  bool copyToClipboardAfterScreenshot() const { return copyToClipboardAfterScreenshot_; }
  void setCopyToClipboardAfterScreenshot(bool value);
  bool launchAtLogin() const { return launchAtLogin_; }
  void setLaunchAtLogin(bool value);
  bool playSound() const { return playSound_; }
  void setPlaySound(bool value);
  bool showThumbnailPreview() const { return showThumbnailPreview_; }
  void setShowThumbnailPreview(bool value);
  qint64 thumbnailMaxStack() const { return thumbnailMaxStack_; }
  void setThumbnailMaxStack(qint64 value);
  // The most thumbnails stacked at once: the stored number, at least 1.
  qint64 effectiveThumbnailMaxStack() const;
  bool screenshotLimitEnabled() const { return screenshotLimitEnabled_; }
  void setScreenshotLimitEnabled(bool value);
  // As stored, any 64-bit value.
  qint64 screenshotLimit() const { return screenshotLimit_; }
  void setScreenshotLimit(qint64 value);
  // The history length kept while limiting is on: the stored number, at least 1.
  qint64 effectiveScreenshotLimit() const;
  AppLanguage appLanguage() const { return appLanguage_; }
  void setAppLanguage(AppLanguage value);
  HotkeyCombo screenshotHotkey() const { return screenshotHotkey_; }
  void setScreenshotHotkey(HotkeyCombo value);
  HotkeyCombo areaScreenshotHotkey() const { return areaScreenshotHotkey_; }
  void setAreaScreenshotHotkey(HotkeyCombo value);
  HotkeyCombo recordingHotkey() const { return recordingHotkey_; }
  void setRecordingHotkey(HotkeyCombo value);

  // Writes the 36 stored settings to the user defaults, all at once.
  void saveToDefaults();

 signals:
  void objectWillChange();

 private:
  template <typename T>
  void write(T& field, const T& value) {
    emit objectWillChange();
    field = value;
  }
  void loadFromDefaults();
  void reconcileLaunchAtLoginState();
  void launchAtLoginDidChange(bool old);

  template <typename E>
  void loadRawValue(const QString& key, void (CaptureSettings::*set)(E));
  void loadBool(const QString& key, void (CaptureSettings::*set)(bool));
  void loadInteger(const QString& key, void (CaptureSettings::*set)(qint64));
  void loadDouble(const QString& key, void (CaptureSettings::*set)(double));
  void loadFloat(const QString& key, void (CaptureSettings::*set)(float));
  void loadString(const QString& key, void (CaptureSettings::*set)(const QString&));
  void loadPath(const QString& key, void (CaptureSettings::*set)(const QString&));

  platform::UserDefaults& defaults_;
  LoginItemManager& loginItems_;

  ImageFormat imageFormat_{ImageFormat::jpg};
  double imageQuality_{0.85};
  bool retinaResolution_{false};
  VideoFormat videoFormat_{VideoFormat::mp4};
  VideoCodec videoCodec_{VideoCodec::h264};
  bool captureSystemAudio_{true};
  bool captureMicrophone_{false};
  bool captureCamera_{false};
  qint64 videoFrameRate_{30};
  VideoQuality videoQuality_{VideoQuality::high};
  CameraOverlayPosition cameraPosition_{CameraOverlayPosition::topRight};
  CameraOverlaySize cameraSize_{CameraOverlaySize::medium};
  CameraShape cameraShape_{CameraShape::circle};
  QColor cameraBorderColor_{255, 255, 255};
  double cameraBorderWidth_{3.0};
  CameraBackgroundMode cameraBackgroundMode_{CameraBackgroundMode::camera};
  double cameraOpacity_{1.0};
  float systemAudioVolume_{1.0f};
  float microphoneVolume_{1.0f};
  bool autoDuckSystemAudio_{true};
  float duckingAmount_{0.25f};
  QString selectedMicID_;
  QString selectedCameraID_;
  bool showMouseClicks_{true};
  MouseClickStyle mouseClickStyle_{MouseClickStyle::ripple};
  QColor mouseClickColor_{255, 204, 0} /* system yellow */;
  bool highlightCursor_{false};
  QColor cursorHighlightColor_{255, 204, 0} /* system yellow */;
  double cursorHighlightRadius_{30.0};
  QString saveDirectory_;  // set during construction
  bool showNotificationAfterCapture_{true};
  bool copyToClipboardAfterScreenshot_{true};
  bool launchAtLogin_{false};
  bool playSound_{true};
  bool showThumbnailPreview_{true};
  qint64 thumbnailMaxStack_{3};
  bool screenshotLimitEnabled_{true};
  qint64 screenshotLimit_{20};
  AppLanguage appLanguage_{AppLanguage::system};
  HotkeyCombo screenshotHotkey_{HotkeyCombo::defaultScreenshot};
  HotkeyCombo areaScreenshotHotkey_{HotkeyCombo::defaultAreaScreenshot};
  HotkeyCombo recordingHotkey_{HotkeyCombo::defaultRecording};

  bool didFinishLoadingDefaults_ = false;
  bool isApplyingLoginItem_ = false;
};

}  // namespace glimmora
