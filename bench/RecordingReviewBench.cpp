// The review window of a finished 1080p recording: from the completion (the record registered and the
// window asked to show) to the movie loaded in it, from play to the first frame on screen, and the memory it
// takes while playing. Run under scripts/x11-harness in a Release build.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMediaPlayer>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>
#include <chrono>

#include "BenchSupport.h"
#include "desktop/recording/RecordingReviewView.h"
#include "desktop/recording/RecordingReviewWindowController.h"
#include "desktop/recording/ReviewFrameConversion.h"
#include "platform/MovieWriter.h"
#include "platform/UserDefaults.h"
#include "shared/models/CaptureItem.h"
#include "shared/services/StorageService.h"

namespace {

using Clock = std::chrono::steady_clock;

void pump(Clock::duration span) {
  const auto end = Clock::now() + span;
  while (Clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Three seconds of 1080p30 H.264 with changing colours.
QString makeRecording(const QString& folder) {
  glimmora::platform::MovieSettings settings;
  settings.path = folder + QStringLiteral("/Glimmora_review.mp4");
  glimmora::platform::MovieWriter writer(settings);
  writer.startWriting();
  for (int i = 0; i < 90; ++i) {
    QImage frame(1920, 1080, QImage::Format_RGB32);
    frame.fill(QColor::fromHsv((i * 4) % 360, 200, 220));
    glimmora::platform::MediaSample sample;
    sample.kind = glimmora::platform::MediaSample::Kind::screen;
    sample.presentationTimeNs = int64_t(i) * 1'000'000'000 / 30;
    sample.frame = frame;
    while (!writer.videoInput()->isReadyForMoreMediaData()) QThread::msleep(1);
    writer.videoInput()->append(sample);
  }
  bool done = false;
  writer.finishWriting([&] { done = true; });
  while (!done) QThread::msleep(5);
  return settings.path;
}

void BM_ReviewWindowFirstFrame(benchmark::State& state) {
  QTemporaryDir dir;
  const QString path = makeRecording(dir.path());
  glimmora::platform::UserDefaults defaults(dir.filePath(QStringLiteral("prefs.plist")));
  glimmora::StorageService storage(defaults, nullptr);
  double idle = 0, playing = 0, loadedMs = 0, playToFrameMs = 0;
  for (auto _ : state) {
    pump(std::chrono::milliseconds(300));
    idle = glimmora::bench::residentMiB();
    auto controller = std::make_unique<glimmora::RecordingReviewWindowController>();
    bool shown = false;
    const auto start = Clock::now();
    // What the view model does with a completion: the record, then the window.
    storage.registerVideoCapture(QUrl::fromLocalFile(path), glimmora::CaptureItemType::screenRecording, 1920,
                                 1080, 3);
    controller->show(path, 3, [] {});
    QMediaPlayer* player = controller->view()->player();
    QObject::connect(player->videoSink(), &QVideoSink::videoFrameChanged, [&](const QVideoFrame& frame) {
      if (frame.isValid() && !shown) {
        shown = true;
      }
    });
    // The player is not started on show: the window is ready once the movie is loaded, and the first
    // frame follows the user's play.
    while (player->mediaStatus() != QMediaPlayer::LoadedMedia &&
           player->mediaStatus() != QMediaPlayer::BufferedMedia &&
           Clock::now() - start < std::chrono::seconds(10))
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    loadedMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const auto playStart = Clock::now();
    player->play();
    while (!shown && Clock::now() - playStart < std::chrono::seconds(10))
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    playToFrameMs = std::chrono::duration<double, std::milli>(Clock::now() - playStart).count();
    while (Clock::now() - playStart < std::chrono::milliseconds(2500)) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      playing = std::max(playing, glimmora::bench::residentMiB());
    }
    controller->window()->close();
    controller.reset();
    storage.clearHistory();
  }
  state.counters["completion_to_loaded_ms"] = loadedMs;
  state.counters["play_to_first_frame_ms"] = playToFrameMs;
  state.counters["playing_above_idle_MiB"] = playing - idle;
  state.counters["idle_MiB"] = idle;
}
BENCHMARK(BM_ReviewWindowFirstFrame)->Iterations(1)->Unit(benchmark::kMillisecond);

// What the player pays per shown frame: one 1080p YUV 4:2:0 frame into the reused RGB image, at full size
// (argument 0) and at half size (1), as the preview in its usual window converts it.
void BM_ReviewFrameConversion1080p(benchmark::State& state) {
  QVideoFrameFormat format(QSize(1920, 1080), QVideoFrameFormat::Format_YUV420P);
  format.setColorSpace(QVideoFrameFormat::ColorSpace_BT709);
  format.setColorRange(QVideoFrameFormat::ColorRange_Video);
  QVideoFrame frame(format);
  frame.map(QVideoFrame::WriteOnly);
  for (int plane = 0; plane < frame.planeCount(); ++plane)
    for (int i = 0; i < frame.mappedBytes(plane); ++i) frame.bits(plane)[i] = uchar(i * (plane + 3));
  frame.unmap();
  QImage image;
  for (auto _ : state) {
    image = glimmora::reviewFrameImage(frame, std::move(image), state.range(0) != 0);
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_ReviewFrameConversion1080p)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
