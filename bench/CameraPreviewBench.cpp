// A 1280 x 720 camera frame through the overlay's pipeline (queue, mirror, background treatment, hop
// to the main thread) until the 200-point render view has painted it; and the blur on its own.
#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <memory>

#include "BenchSupport.h"
#include "desktop/camera/CameraImageEffects.h"
#include "desktop/camera/CameraOverlayViews.h"
#include "desktop/camera/CameraPreviewController.h"
#include "platform/PersonSegmenter.h"
#include "platform/UserDefaults.h"

namespace {

using glimmora::CameraBackgroundMode;
using glimmora::CameraPreviewController;

// A segmenter that answers at once with a fixed mask at a segmenter's usual reduced size.
class FixedMaskSegmenter final : public glimmora::platform::PersonSegmenter {
 public:
  FixedMaskSegmenter() : mask_(256, 144, QImage::Format_Grayscale8) {
    mask_.fill(0);
    QPainter p(&mask_);
    p.setBrush(Qt::white);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(78, 20, 100, 124));
  }
  bool isAvailable() const override { return true; }
  std::optional<QImage> personMask(const QImage&) override { return mask_; }

 private:
  QImage mask_;
};

QImage cameraFrame() {
  QImage frame(1280, 720, QImage::Format_RGB32);
  QPainter p(&frame);
  QLinearGradient gradient(0, 0, 1280, 720);
  gradient.setColorAt(0, QColor(30, 80, 160));
  gradient.setColorAt(1, QColor(220, 180, 90));
  p.fillRect(frame.rect(), gradient);
  p.fillRect(500, 150, 280, 570, QColor(200, 150, 120));
  return frame;
}

void runPipeline(benchmark::State& state, CameraBackgroundMode mode) {
  QTemporaryDir dir;
  glimmora::platform::UserDefaults defaults(dir.filePath("bench.plist"));
  CameraPreviewController::Options options;
  options.defaults = &defaults;
  options.useCamera = false;
  options.makeSegmenter = [] { return std::make_unique<FixedMaskSegmenter>(); };
  CameraPreviewController controller(options);
  controller.show();
  QRectF frame = controller.windowFrame();
  frame.setSize({200, 200});
  controller.setWindowFrame(frame);
  QCoreApplication::processEvents();
  controller.setBackgroundMode(mode);
  glimmora::CameraRenderView* view = controller.cameraView();
  const QImage input = cameraFrame();
  QImage surface(view->size(), QImage::Format_ARGB32_Premultiplied);
  QEventLoop loop;
  QObject::connect(&controller, &CameraPreviewController::frameShown, &loop, &QEventLoop::quit);
  for (auto _ : state) {
    // Waits without spinning: frameShown comes from inside the loop.
    controller.captureOutput(input);
    loop.exec();
    surface.fill(Qt::transparent);
    view->render(&surface);
    benchmark::DoNotOptimize(surface.constBits());
  }
  state.counters["viewWidth"] = view->width();
}

void BM_CameraFrameCameraMode(benchmark::State& state) { runPipeline(state, CameraBackgroundMode::camera); }
BENCHMARK(BM_CameraFrameCameraMode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CameraFrameMaskAndBlur(benchmark::State& state) { runPipeline(state, CameraBackgroundMode::blurred); }
BENCHMARK(BM_CameraFrameMaskAndBlur)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CameraFrameMaskTransparent(benchmark::State& state) {
  runPipeline(state, CameraBackgroundMode::transparent);
}
BENCHMARK(BM_CameraFrameMaskTransparent)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CameraBlurRadius20(benchmark::State& state) {
  const QImage input = cameraFrame().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    QImage blurred = glimmora::camera_frame::gaussianBlurred(input, glimmora::camera_frame::kBlurRadius);
    benchmark::DoNotOptimize(blurred.constBits());
  }
}
BENCHMARK(BM_CameraBlurRadius20)->Unit(benchmark::kMillisecond);

// The queue's share of a blurred frame on its own (mirror, mask, blur, blend), in CPU time: the figure
// that the pipeline benchmarks' wall time adds the main thread's paint to.
void BM_CameraWorkerStepsMaskAndBlur(benchmark::State& state) {
  const QImage input = cameraFrame();
  FixedMaskSegmenter segmenter;
  QImage mirrorBuffer, maskBuffer, blurBuffer, outBuffer;  // reused as the controller does
  for (auto _ : state) {
    const QImage mirrored = glimmora::camera_frame::mirrored(input, &mirrorBuffer);
    const QImage mask =
        glimmora::camera_frame::maskScaledTo(*segmenter.personMask(mirrored), mirrored.size(), &maskBuffer);
    const QImage blurred =
        glimmora::camera_frame::gaussianBlurred(mirrored, glimmora::camera_frame::kBlurRadius, &blurBuffer);
    const QImage out = glimmora::camera_frame::blendWithMask(mirrored, blurred, mask, &outBuffer);
    benchmark::DoNotOptimize(out.constBits());
  }
}
BENCHMARK(BM_CameraWorkerStepsMaskAndBlur)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir home;
  glimmora::bench::usePrivateHome(home);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  return glimmora::bench::runBenchmarks(argc, argv);
}
