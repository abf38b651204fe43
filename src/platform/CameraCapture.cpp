/*
 * Opens one camera and passes its frames to a handler. start() picks a device, wires a session,
 * camera and sink together and starts the camera; from then on frames go from the sink straight to
 * the handler. stop() takes the three apart, and both start() and the destructor go through it, so
 * an object holds at most one camera.
 */
#include "platform/CameraCapture.h"

#include <QCamera>
#include <QCameraDevice>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QVideoSink>

#include "platform/SystemLog.h"

namespace glimmora::platform {

namespace {

const SystemLog& cameraLog() {
  static const SystemLog log("com.glimmora", "Camera");
  return log;
}

}  // namespace

CameraCapture::CameraCapture() = default;

CameraCapture::~CameraCapture() { stop(); }

QList<QByteArray> CameraCapture::availableDeviceIds() {
  QList<QByteArray> ids;
  const QCameraDevice fallback = QMediaDevices::defaultVideoInput();
  if (!fallback.isNull()) ids.append(fallback.id());
  // The default camera is in this list too, so the check keeps it from appearing twice.
  for (const QCameraDevice& device : QMediaDevices::videoInputs())
    if (!ids.contains(device.id())) ids.append(device.id());
  return ids;
}

bool CameraCapture::start(const QString& deviceId, FrameHandler handler) {
  // The old camera is released before the new one is looked up, so a failed start leaves none
  // running.
  stop();
  QCameraDevice device;
  if (deviceId.isEmpty()) {
    device = QMediaDevices::defaultVideoInput();
  } else {
    for (const QCameraDevice& candidate : QMediaDevices::videoInputs())
      if (QString::fromUtf8(candidate.id()) == deviceId) device = candidate;
  }
  if (device.isNull()) return false;
  session_ = std::make_unique<QMediaCaptureSession>();
  camera_ = std::make_unique<QCamera>(device);
  sink_ = std::make_unique<QVideoSink>();
  QObject::connect(camera_.get(), &QCamera::errorOccurred, camera_.get(),
                   [](QCamera::Error error, const QString& text) {
                     if (error != QCamera::NoError) cameraLog().error("Camera error: " + text.toStdString());
                   });
  // Direct: the handler is told on the delivering thread and hands the frame on without waiting.
  QObject::connect(
      sink_.get(), &QVideoSink::videoFrameChanged, sink_.get(),
      [handler = std::move(handler)](const QVideoFrame& frame) { handler(frame); }, Qt::DirectConnection);
  session_->setCamera(camera_.get());
  session_->setVideoSink(sink_.get());
  // Started last, once the signals and the session are connected, so that early frames and errors
  // are not missed.
  camera_->start();
  // Taken from the device found, so an empty request is recorded as the default camera's real id.
  // stop() leaves it in place.
  deviceId_ = QString::fromUtf8(device.id());
  cameraLog().info("Camera started: " + device.description().toStdString());
  return true;
}

void CameraCapture::stop() {
  if (camera_) camera_->stop();
  if (session_) {
    // The session does not own the camera or the sink, so it lets go of both before they are
    // destroyed.
    session_->setVideoSink(nullptr);
    session_->setCamera(nullptr);
  }
  session_.reset();
  sink_.reset();
  camera_.reset();
}

bool CameraCapture::isActive() const { return camera_ && camera_->isActive(); }

}  // namespace glimmora::platform
