#pragma once

#include <QList>
#include <QString>
#include <QVideoFrame>
#include <functional>
#include <memory>

class QCamera;
class QMediaCaptureSession;
class QVideoSink;

namespace glimmora::platform {

// A camera's picture through Qt Multimedia (QCamera into a QVideoSink). Made, started and stopped on
// the main thread.
class CameraCapture {
 public:
  // Gets every frame, on the thread that delivers it; it must return quickly.
  using FrameHandler = std::function<void(const QVideoFrame&)>;

  CameraCapture();
  ~CameraCapture();
  CameraCapture(const CameraCapture&) = delete;
  CameraCapture& operator=(const CameraCapture&) = delete;

  // Opens the camera whose QCameraDevice id is deviceId (empty: the system's default camera) and starts
  // it. False when there is no such camera (the caller says so); a camera that fails later is logged and
  // stops.
  bool start(const QString& deviceId, FrameHandler handler);
  void stop();
  bool isActive() const;
  // The id of the camera that start() opened; empty before.
  QString deviceId() const { return deviceId_; }

  // The ids of the cameras the system offers, the default first.
  static QList<QByteArray> availableDeviceIds();

 private:
  std::unique_ptr<QMediaCaptureSession> session_;
  std::unique_ptr<QCamera> camera_;
  std::unique_ptr<QVideoSink> sink_;
  QString deviceId_;
};

}  // namespace glimmora::platform
