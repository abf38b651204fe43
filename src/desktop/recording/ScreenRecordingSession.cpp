// Starting a real recording: the screen stream, the sound server's captures and the movie writer.
#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include "desktop/recording/ScreenRecordingService.h"
#include "platform/MovieWriter.h"
#include "platform/PulseAudioCapture.h"
#include "platform/X11ScreenStream.h"
#include "shared/models/CaptureSettings.h"
#include "shared/services/StorageService.h"

namespace glimmora {

namespace {

// Builds a live recording from the capture settings and a pixel rectangle, then hands it to the
// service's start(). The sources come up in a fixed order: screen stream, then optional system
// audio, then optional microphone, and last the movie writer. Each failing step stops the sources
// already running and reports through onError before false is returned. Samples come back through
// callbacks that hold the service's bare pointer, so the service must outlive its sources. Two
// small wrappers own the capture objects and let stop() end them through one interface.
class StreamSource final : public RecordingSource {
 public:
  explicit StreamSource(std::unique_ptr<platform::X11ScreenStream> screen) : screen_(std::move(screen)) {}
  void add(std::unique_ptr<platform::PulseAudioCapture> audio) { audio_ = std::move(audio); }
  // System audio is optional and is added after construction, so audio_ may still be null here,
  // for example when a failed audio start stops the stream.
  void stop() override {
    screen_->stop();
    if (audio_) audio_->stop();
  }

 private:
  std::unique_ptr<platform::X11ScreenStream> screen_;
  std::unique_ptr<platform::PulseAudioCapture> audio_;
};

class MicrophoneSource final : public RecordingSource {
 public:
  explicit MicrophoneSource(std::unique_ptr<platform::PulseAudioCapture> mic) : mic_(std::move(mic)) {}
  void stop() override { mic_->stop(); }

 private:
  std::unique_ptr<platform::PulseAudioCapture> mic_;
};

platform::MovieSettings movieSettings(const CaptureSettings& settings, const QRect& pixelRect) {
  platform::MovieSettings movie;
  movie.container = settings.videoFormat() == VideoFormat::mov ? platform::MovieSettings::Container::mov
                                                               : platform::MovieSettings::Container::mp4;
  switch (settings.videoCodec()) {
    case VideoCodec::h264: movie.codec = platform::MovieSettings::Codec::h264; break;
    case VideoCodec::hevc: movie.codec = platform::MovieSettings::Codec::hevc; break;
    case VideoCodec::proRes: movie.codec = platform::MovieSettings::Codec::prores; break;
  }
  const qint64 rate = settings.videoFrameRate();
  // Rates from 1 to 120 are kept; others, such as 0 or 240, become 30.
  movie.frameRate = rate >= 1 && rate <= 120 ? static_cast<int>(rate) : 30;
  movie.bitRate = bitrate(settings.videoQuality());
  movie.width = pixelRect.width();
  movie.height = pixelRect.height();
  movie.systemAudio = settings.captureSystemAudio();
  movie.microphone = settings.captureMicrophone();
  // Named as screenshots are, in the same folder.
  const QString name = QStringLiteral("Glimmora_") +
                       StorageService::fileTimestamp(QDateTime::currentDateTime()) + u'_' +
                       QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toUpper() + u'.' +
                       fileExtension(settings.videoFormat());
  // The eight hex digits from the UUID keep apart two recordings whose timestamps are equal.
  movie.path = QDir(settings.saveDirectory()).filePath(name);
  return movie;
}

}  // namespace

std::shared_ptr<platform::MediaWriter> ScreenRecordingService::currentWriter() const {
  std::lock_guard lock(mutex_);
  // The shared pointer is copied under the lock, so the caller's writer stays alive even if the
  // handles are replaced afterwards.
  return handles_.writer;
}

bool ScreenRecordingService::startRecording(const CaptureSettings& settings, const QRect& pixelRect) {
  // A second start is refused quietly: no log line and no onError report.
  if (isRecording.load()) return false;
  const platform::MovieSettings movie = movieSettings(settings, pixelRect);
  if (movie.codec == platform::MovieSettings::Codec::prores &&
      movie.container != platform::MovieSettings::Container::mov) {
    log_.info("ProRes is only written in MOV; recording H.264");
  }

  // Logs, reports and returns false, so each failing step can end with a single return.
  auto fail = [this](const QString& type, const QString& description) {
    log_.error(("Recording could not start: " + description).toStdString());
    reportError({type, description});
    return false;
  };

  auto screen = std::make_unique<platform::X11ScreenStream>(
      pixelRect, movie.frameRate, true, [this](const platform::MediaSample& s) { streamDidOutput(s); },
      [this](const QString& why) {
        streamDidStopWithError({QStringLiteral("StreamError"), why});
      });
  QString error;
  if (!screen->start(&error)) return fail(QStringLiteral("StreamError"), error);
  // The wrapper takes over the running screen stream. From here on every early exit has to call
  // stream->stop().
  auto stream = std::make_shared<StreamSource>(std::move(screen));

  if (settings.captureSystemAudio()) {
    auto audio = std::make_unique<platform::PulseAudioCapture>(
        platform::PulseAudioCapture::Source::systemAudio, QString(),
        [this](const platform::MediaSample& s) { streamDidOutput(s); });
    if (!audio->start(&error)) {
      // The failed audio capture has not been added yet, so this stops the screen alone.
      stream->stop();
      return fail(QStringLiteral("AudioError"), QStringLiteral("System audio: ") + error);
    }
    stream->add(std::move(audio));
  }
  std::shared_ptr<MicrophoneSource> microphone;
  if (settings.captureMicrophone()) {
    auto mic = std::make_unique<platform::PulseAudioCapture>(
        platform::PulseAudioCapture::Source::microphone, settings.selectedMicID(),
        [this](const platform::MediaSample& s) { captureOutputDidOutput(s); });
    if (!mic->start(&error)) {
      // By now the stream may hold system audio too, and one stop() ends both.
      stream->stop();
      return fail(QStringLiteral("AudioError"), QStringLiteral("Microphone: ") + error);
    }
    microphone = std::make_shared<MicrophoneSource>(std::move(mic));
  }

  // Created after the captures, so a source that cannot start leaves no writer behind.
  auto writer = std::make_shared<platform::MovieWriter>(movie);
  if (!writer->startWriting()) {
    stream->stop();
    if (microphone) microphone->stop();
    return fail(QStringLiteral("WriterError"), writer->errorDescription());
  }
  // The writer is already writing, as start() requires. The microphone handle is null when that
  // source is off.
  start(
      {writer, writer->videoInput(), writer->systemAudioInput(), writer->micAudioInput(), stream, microphone},
      settings);
  return true;
}

}  // namespace glimmora
