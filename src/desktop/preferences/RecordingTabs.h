#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;

namespace glimmora {

class CaptureSettings;

// The screen-recording page: container, quality, frame rate and audio. No tab of the bar offers it.
class RecordingTab : public QWidget {
  Q_OBJECT
 public:
  explicit RecordingTab(CaptureSettings& settings, QWidget* parent = nullptr);
  QComboBox* formatPicker() const { return format_; }
  QComboBox* qualityPicker() const { return quality_; }
  QComboBox* frameRatePicker() const { return frameRate_; }
  QCheckBox* systemAudioToggle() const { return systemAudio_; }
  QCheckBox* microphoneToggle() const { return microphone_; }

 private:
  void refresh();
  CaptureSettings& settings_;
  QComboBox* format_ = nullptr;
  QComboBox* quality_ = nullptr;
  QComboBox* frameRate_ = nullptr;
  QCheckBox* systemAudio_ = nullptr;
  QCheckBox* microphone_ = nullptr;
};

// The camera-overlay page: on or off, corner and size. No tab of the bar offers it.
class CameraTab : public QWidget {
  Q_OBJECT
 public:
  explicit CameraTab(CaptureSettings& settings, QWidget* parent = nullptr);
  QCheckBox* cameraToggle() const { return camera_; }
  QComboBox* positionPicker() const { return position_; }
  QComboBox* sizePicker() const { return size_; }

 private:
  void refresh();
  CaptureSettings& settings_;
  QCheckBox* camera_ = nullptr;
  QComboBox* position_ = nullptr;
  QComboBox* size_ = nullptr;
};

}  // namespace glimmora
