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
  // Every setting once, in the order saveToDefaults() writes the stored ones: its field, its stored
  // key (none for the six kept in memory only), its default and the range its effective reading keeps
  // it in. The defaults, saving and loading all come from it.
  static const auto& settingsTable();
  template <typename F>
  static void forEachSetting(F&& visit);
  template <typename T>
  T effective(T CaptureSettings::*field) const;

  void loadFromDefaults();
  void reconcileLaunchAtLoginState();
  void launchAtLoginDidChange(bool old);

  platform::UserDefaults& defaults_;
  LoginItemManager& loginItems_;

  // Their defaults are in the settings table.
  ImageFormat imageFormat_{};
  double imageQuality_{};
  bool retinaResolution_{};
  VideoFormat videoFormat_{};
  VideoCodec videoCodec_{};
  bool captureSystemAudio_{};
  bool captureMicrophone_{};
  bool captureCamera_{};
  qint64 videoFrameRate_{};
  VideoQuality videoQuality_{};
  CameraOverlayPosition cameraPosition_{};
  CameraOverlaySize cameraSize_{};
  CameraShape cameraShape_{};
  QColor cameraBorderColor_;
  double cameraBorderWidth_{};
  CameraBackgroundMode cameraBackgroundMode_{};
  double cameraOpacity_{};
  float systemAudioVolume_{};
  float microphoneVolume_{};
  bool autoDuckSystemAudio_{};
  float duckingAmount_{};
  QString selectedMicID_;
  QString selectedCameraID_;
  bool showMouseClicks_{};
  MouseClickStyle mouseClickStyle_{};
  QColor mouseClickColor_;
  bool highlightCursor_{};
  QColor cursorHighlightColor_;
  double cursorHighlightRadius_{};
  QString saveDirectory_;
  bool showNotificationAfterCapture_{};
  bool copyToClipboardAfterScreenshot_{};
  bool launchAtLogin_{};
  bool playSound_{};
  bool showThumbnailPreview_{};
  qint64 thumbnailMaxStack_{};
  bool screenshotLimitEnabled_{};
  qint64 screenshotLimit_{};
  AppLanguage appLanguage_{};
  HotkeyCombo screenshotHotkey_;
  HotkeyCombo areaScreenshotHotkey_;
  HotkeyCombo recordingHotkey_;

  bool didFinishLoadingDefaults_ = false;
  bool isApplyingLoginItem_ = false;
};

}  // namespace glimmora
