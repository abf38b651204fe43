// The camera overlay with the machine's real camera: only where a video device exists.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "WaitUntil.h"
#include "desktop/camera/CameraPreviewController.h"
#include "platform/CameraCapture.h"
#include "platform/UserDefaults.h"

namespace glimmora {
namespace {

TEST(CameraDevice, DefaultCameraFramesReachTheView) {
  const QStringList devices = QDir("/dev").entryList({"video*"}, QDir::System);
  if (devices.isEmpty()) GTEST_SKIP() << "no /dev/video* device on this machine";
  if (platform::CameraCapture::availableDeviceIds().isEmpty())
    GTEST_SKIP() << "/dev has " << devices.join(' ').toStdString() << " but Qt Multimedia offers no camera";

  QTemporaryDir dir;
  platform::UserDefaults defaults(dir.filePath("camera.plist"));
  CameraPreviewController::Options options;
  options.defaults = &defaults;
  CameraPreviewController controller(options);
  int shown = 0;
  QObject::connect(&controller, &CameraPreviewController::frameShown, [&] { ++shown; });
  controller.show();
  ASSERT_NE(controller.captureSession(), nullptr);
  EXPECT_FALSE(controller.captureSession()->deviceId().isEmpty());
  // A camera takes a moment to start; a few frames show it runs.
  ASSERT_TRUE(
      test::waitUntil([&] { return shown >= 3; }, std::chrono::seconds(20), "camera frames reach the view"));
  const QImage frame = controller.currentFrame();
  EXPECT_FALSE(frame.isNull());
  EXPECT_GT(frame.width(), 0);
  EXPECT_TRUE(controller.captureSession()->isActive());
  controller.close();
  EXPECT_EQ(controller.captureSession(), nullptr);
}

}  // namespace
}  // namespace glimmora
