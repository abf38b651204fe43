// Real recordings of the harness's screen and sound server, decoded back: the picture and the sound
// in step, and the system audio ducked while the voice speaks. The suite owns the sound server.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pulse/simple.h>
#include <unistd.h>

#include <QFile>
#include <QPainter>
#include <QThread>
#include <QWidget>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>

#include "MovieDecoding.h"
#include "PrivateHome.h"
#include "TestSettings.h"
#include "WaitUntil.h"
#include "desktop/recording/ScreenRecordingService.h"
#include "platform/UserDefaults.h"
#include "shared/models/CaptureSettings.h"
#include "shared/services/LoginItemManager.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace glimmora {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A sine into the default output (the null sink) from `start` to `end` after the thread began, at
// real-time pace; silence around it.
class TonePlayer {
 public:
  // The lambda copies the parameters, since the constructor returns while the thread still needs
  // them. Start and end count from the moment the stream is open, not from the construction.
  TonePlayer(double hz, float amplitude, Clock::duration start, Clock::duration end) {
    thread_ = std::thread([=, this] {
      pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
      pa_simple* out = pa_simple_new(nullptr, "test", PA_STREAM_PLAYBACK, nullptr, "tone", &spec, nullptr,
                                     nullptr, nullptr);
      if (!out) return;
      const auto begin = Clock::now();
      std::vector<float> block(960 * 2);
      // Each block is 960 frames, 20 ms at 48 kHz. pa_simple_write blocks while the server's
      // buffer is full, and that alone keeps the loop at real-time pace.
      for (int64_t n = 0; running_.load(); ++n) {
        for (int i = 0; i < 960; ++i) {
          const double t = (n * 960 + i) / 48000.0;
          // The sample's own position decides whether it sounds, not the time at which it is
          // computed, so blocks written ahead still switch at the right sample. With n = 50 and i
          // = 0, t is 1.0 s, so a tone that ends at 1000 ms is silent from that sample on.
          const auto at =
              begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(t));
          const float v = at >= begin + start && at < begin + end
                              ? amplitude * static_cast<float>(std::sin(2 * M_PI * hz * t))
                              : 0.0f;
          block[i * 2] = block[i * 2 + 1] = v;
        }
        if (pa_simple_write(out, block.data(), block.size() * sizeof(float), nullptr) < 0) break;
      }
      pa_simple_free(out);
    });
  }
  ~TonePlayer() {
    // The flag has to fall before the join, or the loop would never end. The join is needed even
    // if the stream never opened, because destroying a joinable std::thread terminates the
    // program.
    running_ = false;
    thread_.join();
  }

 private:
  std::atomic<bool> running_{true};
  std::thread thread_;
};

// The harness's "voice": 300 Hz into the pipe source between `start` and `end`, silence otherwise.
class Voice {
 public:
  // Unlike TonePlayer, this thread keeps time by the clock, since a non-blocking pipe gives no
  // steady pace. Start and end count from the moment the pipe has been opened.
  Voice(Clock::duration start, Clock::duration end) {
    thread_ = std::thread([=, this] {
      // Never blocks: a sound server that stops reading the pipe must not hang the test at its end.
      int fd = -1;
      // A FIFO opened for writing without blocking fails with ENXIO until someone reads it, so the
      // open is tried again every 10 ms. The destructor's flag ends the wait if no reader ever
      // comes.
      while (fd < 0 && running_.load()) {
        fd = ::open(qgetenv("GLIMMORA_VOICE_PIPE").constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno != ENXIO) return;  // ENXIO: no reader yet
        if (fd < 0) std::this_thread::sleep_for(10ms);
      }
      if (fd < 0) return;
      const auto begin = Clock::now();
      std::vector<float> block(960 * 2);
      for (int64_t n = 0; running_.load(); ++n) {
        // Each block's time is worked out from begin rather than from the block before, so delays
        // do not add up: block 50 is due at 1 s however late block 49 was.
        const auto due = begin + n * 20ms;
        std::this_thread::sleep_until(due);
        // The choice is made for a whole block of 20 ms. A voice from 1000 ms to 2000 ms therefore
        // fills blocks 50 to 99.
        const bool speaking = due >= begin + start && due < begin + end;
        for (int i = 0; i < 960; ++i) {
          const float v =
              speaking ? 0.5f * static_cast<float>(std::sin(2 * M_PI * 300 * (n * 960 + i) / 48000.0)) : 0;
          block[i * 2] = block[i * 2 + 1] = v;
        }
        const char* data = reinterpret_cast<const char*>(block.data());
        size_t left = block.size() * sizeof(float);
        // A block is 960 * 2 * 4 = 7680 bytes, and a non-blocking write may take just part of it.
        // The rest is sent in later rounds, as a lost piece would shift the samples that follow.
        while (left > 0 && running_.load()) {
          pollfd ready{fd, POLLOUT, 0};
          // The 50 ms limit brings the loop back to running_, so a full pipe cannot hold up the
          // destructor's join.
          if (::poll(&ready, 1, 50) <= 0) continue;
          const ssize_t written = ::write(fd, data, left);
          if (written < 0 && errno != EAGAIN && errno != EINTR) break;
          if (written > 0) {
            data += written;
            left -= static_cast<size_t>(written);
          }
        }
      }
      ::close(fd);
    });
  }
  ~Voice() {
    running_ = false;
    thread_.join();
  }

 private:
  std::atomic<bool> running_{true};
  std::thread thread_;
};

// What decode() found in a movie. If the file cannot be opened, the lists stay empty and the size
// stays 0.
struct Track {
  std::vector<std::pair<double, QColor>> frames;  // time and centre colour
  std::vector<float> systemRms;                   // per 10 ms of the first audio track
  std::string codec;
  int width = 0, height = 0;
};

// Decodes the first video and the first audio stream to the end, then reduces the sound to RMS
// windows. The first audio stream is the system audio only if that source was recorded; with the
// microphone alone it would be the microphone's.
Track decode(const QString& path) {
  Track track;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) < 0) return track;
  avformat_find_stream_info(format, nullptr);
  int video = -1, audio = -1;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const auto type = format->streams[i]->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_VIDEO && video < 0) video = static_cast<int>(i);
    if (type == AVMEDIA_TYPE_AUDIO && audio < 0) audio = static_cast<int>(i);
  }
  AVCodecContext* contexts[2] = {};
  // Slot 0 is the picture and slot 1 the sound; a slot stays null when the movie lacks that
  // stream.
  for (int k = 0; k < 2; ++k) {
    const int index = k == 0 ? video : audio;
    if (index < 0) continue;  // a movie without sound has no audio track
    const AVCodec* codec = avcodec_find_decoder(format->streams[index]->codecpar->codec_id);
    contexts[k] = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(contexts[k], format->streams[index]->codecpar);
    avcodec_open2(contexts[k], codec, nullptr);
  }
  if (contexts[0]) {
    track.codec = contexts[0]->codec->name;
    track.width = contexts[0]->width;
    track.height = contexts[0]->height;
  }
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<float> samples;  // left channel, 48 kHz, from time 0
  // One packet may complete no frame or several, so the decoder is emptied after each packet until
  // it reports that it has no more. Both streams share the one frame object, which each receive
  // call overwrites.
  auto take = [&](int k) {
    while (avcodec_receive_frame(contexts[k], frame) >= 0) {
      AVStream* stream = format->streams[k == 0 ? video : audio];
      const double t = static_cast<double>(frame->best_effort_timestamp) * av_q2d(stream->time_base);
      if (k == 0) {
        // Luma of the centre: bright means the white flash.
        const int y = frame->data[0][(frame->height / 2) * frame->linesize[0] + frame->width / 2];
        track.frames.emplace_back(t, QColor(y, y, y));
      } else {
        // Samples are placed by their timestamp instead of being appended, so a gap stays as zeros
        // and later sound keeps its time: a frame at 0.5 s starts at index 24000. A negative time
        // is moved to 0.
        const size_t at = static_cast<size_t>(std::max(0.0, t) * 48000);
        if (samples.size() < at + frame->nb_samples) samples.resize(at + frame->nb_samples);
        // This relies on planar float samples, as FFmpeg's AAC decoder gives them, where the first
        // plane holds one channel alone.
        const float* left = reinterpret_cast<const float*>(frame->data[0]);
        for (int i = 0; i < frame->nb_samples; ++i) samples[at + i] = left[i];
      }
    }
  };
  while (av_read_frame(format, packet) >= 0) {
    // A missing stream has index -1, which no packet carries, so a null context is never used
    // here.
    if (packet->stream_index == video && avcodec_send_packet(contexts[0], packet) >= 0) take(0);
    if (packet->stream_index == audio && avcodec_send_packet(contexts[1], packet) >= 0) take(1);
    av_packet_unref(packet);
  }
  for (int k = 0; k < 2; ++k) {
    if (!contexts[k]) continue;
    // A null packet tells the decoder that the input has ended, and it then hands out the frames
    // it still held back. Without it the end of the movie would be missing.
    avcodec_send_packet(contexts[k], nullptr);
    take(k);
    avcodec_free_context(&contexts[k]);
  }
  // At 48 kHz, 480 samples are 10 ms, so entry i covers the time from i / 100 s. A remainder
  // shorter than a window is dropped.
  for (size_t i = 0; i + 480 <= samples.size(); i += 480) {
    double sum = 0;
    for (size_t j = i; j < i + 480; ++j) sum += double(samples[j]) * samples[j];
    track.systemRms.push_back(static_cast<float>(std::sqrt(sum / 480)));
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avformat_close_input(&format);
  return track;
}

// Mean RMS of the system audio between two times.
float level(const Track& t, double from, double to) {
  // Times become window indices: 0.3 to 0.9 averages entries 30 to 89. The range is cut at the end
  // of the track, and an empty one gives 0 rather than a division by zero.
  double sum = 0;
  int n = 0;
  for (size_t i = static_cast<size_t>(from * 100); i < std::min(t.systemRms.size(), size_t(to * 100));
       ++i, ++n)
    sum += t.systemRms[i];
  return n ? static_cast<float>(sum / n) : 0.0f;
}

class ScreenRecordingAlone : public testing::Test {
 protected:
  // The order of these members matters: testSettings takes its path from home, and the two
  // references point into testSettings, so each must be declared after what it uses.
  test::PrivateHome home;
  test::TestSettings testSettings{home.file(QStringLiteral("prefs.plist"))};
  platform::UserDefaults& defaults = testSettings.defaults;
  CaptureSettings& settings = testSettings.settings;
  ScreenRecordingService service;
  QString finished;
  std::vector<RecordingError> errors;
  QWidget canvas;

  void SetUp() override {
    settings.setSaveDirectory(home.file(QStringLiteral("Movies")));
    service.setOnRecordingComplete([this](const QString& path, double) { finished = path; });
    service.setOnError([this](const RecordingError& e) { errors.push_back(e); });
    // The frameless canvas covers exactly the rectangle that the tests record, so the centre pixel
    // read by decode() is the canvas's colour.
    canvas.setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    canvas.setGeometry(0, 0, 320, 240);
    canvas.setAutoFillBackground(true);
    paint(Qt::black);
    canvas.show();
    ASSERT_TRUE(test::waitUntil([&] { return canvas.isVisible(); }, test::kPatience, "the canvas is shown"));
    // Qt may call the widget visible before the server shows its first paint; the pause and the
    // event round give that paint time to arrive.
    QThread::msleep(200);
    QCoreApplication::processEvents();
  }

  void paint(const QColor& color) {
    QPalette p = canvas.palette();
    p.setColor(QPalette::Window, color);
    canvas.setPalette(p);
    // A repaint draws at once, while an update would wait for the event loop and delay the flash
    // against the tone.
    canvas.repaint();
  }

  // Runs the event loop for a while (the canvas must repaint).
  static void spin(std::chrono::milliseconds span) {
    const auto end = Clock::now() + span;
    while (Clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }

  // The service reports its end through one of the two callbacks; after an error the returned path
  // is empty. A test that records again must clear finished and errors first, or the wait would
  // end at once on the old result.
  QString stopAndWait() {
    service.stop();
    EXPECT_TRUE(test::waitUntil([&] { return !finished.isEmpty() || !errors.empty(); },
                                std::chrono::seconds(30), "the recording is finished"));
    return finished;
  }
};

TEST_F(ScreenRecordingAlone, PictureAndSoundStayInStep) {
  ASSERT_TRUE(service.startRecording(settings, QRect(0, 0, 320, 240)))
      << (errors.empty() ? "" : errors[0].description.toStdString());
  // The black, silent lead-in puts both events later than 1 s, which the assertions on flash and
  // sound rely on.
  spin(1500ms);
  // The flash and the click start together.
  auto tone = std::make_unique<TonePlayer>(440, 0.5f, 0ms, 1000ms);
  paint(Qt::white);
  spin(1500ms);
  const QString path = stopAndWait();
  tone.reset();
  ASSERT_FALSE(path.isEmpty());
  ASSERT_TRUE(errors.empty()) << errors[0].description.toStdString();

  const Track t = decode(path);
  EXPECT_EQ(t.codec, "h264");
  EXPECT_EQ(t.width, 320);
  EXPECT_EQ(t.height, 240);
  // How many frames a loaded machine manages is for the benchmark; on any machine the frames follow each
  // other in time, and never more than 30 a second.
  ASSERT_GE(t.frames.size(), 2u);
  for (size_t i = 1; i < t.frames.size(); ++i) ASSERT_GT(t.frames[i].first, t.frames[i - 1].first) << i;
  // Frames at an even pace span one interval fewer than their number: 3 s at 30 a second hold 91
  // frames, and the limit of 92 leaves one to spare.
  const double span = t.frames.back().first - t.frames.front().first;
  EXPECT_LE(double(t.frames.size()), span * 30 + 2) << t.frames.size() << " frames in " << span << " s";
  // The value -1 stands for never seen and fails the check against 1.0 below. Only the first
  // bright frame is kept.
  double flash = -1;
  for (const auto& [time, colour] : t.frames)
    if (flash < 0 && colour.red() > 200) flash = time;
  double sound = -1;
  // The tone's RMS is 0.5 / sqrt(2), about 0.35, well above the threshold. The windows fix its
  // start to within 10 ms.
  for (size_t i = 0; i < t.systemRms.size(); ++i)
    if (sound < 0 && t.systemRms[i] > 0.05f) sound = i / 100.0;
  ASSERT_GT(flash, 1.0);
  ASSERT_GT(sound, 1.0);
  EXPECT_NEAR(flash, sound, 0.1) << "the flash at " << flash << " s, the click at " << sound << " s";
}

TEST_F(ScreenRecordingAlone, TheVoiceDucksTheSystemAudioUntilTheHoldHasPassed) {
  settings.setCaptureMicrophone(true);
  // The voice counts its second from the opening of the pipe, while the levels below count from
  // the start of the recording. The measured windows therefore keep clear of the voice's edges at
  // 1 s and 2 s.
  auto voice = std::make_unique<Voice>(1000ms, 2000ms);
  auto tone = std::make_unique<TonePlayer>(440, 0.4f, 0ms, 10s);
  ASSERT_TRUE(service.startRecording(settings, QRect(0, 0, 320, 240)));
  spin(3500ms);
  const QString path = stopAndWait();
  tone.reset();
  voice.reset();
  ASSERT_FALSE(path.isEmpty());
  const Track t = decode(path);
  const float before = level(t, 0.3, 0.9);
  const float during = level(t, 1.4, 1.9);
  const float after = level(t, 2.8, 3.3);
  // Both ratios below divide by this level, so a silent recording has to stop the test here. The
  // tone should give about 0.4 / sqrt(2) = 0.28, and a quarter of that, 0.07, under the voice.
  ASSERT_GT(before, 0.1f);
  EXPECT_NEAR(during / before, 0.25f, 0.10f) << before << " " << during;
  EXPECT_NEAR(after / before, 1.0f, 0.15f) << "back after the hold";
}

TEST_F(ScreenRecordingAlone, WithSystemAudioOffNothingIsHeard) {
  settings.setCaptureSystemAudio(false);
  // The tone plays throughout, so there is something to hear if the setting is ignored. A movie
  // without an audio track passes too, since level() gives 0 for an empty list.
  auto tone = std::make_unique<TonePlayer>(440, 0.5f, 0ms, 10s);
  ASSERT_TRUE(service.startRecording(settings, QRect(0, 0, 320, 240)));
  spin(1500ms);
  const QString path = stopAndWait();
  tone.reset();
  ASSERT_FALSE(path.isEmpty());
  EXPECT_LT(level(decode(path), 0.0, 1.4), 0.01f);
}

// Each recording setting that is not the default shows in the file, read as a probe reads it; the first
// row shows what the defaults look like there.
TEST_F(ScreenRecordingAlone, EachNonDefaultSettingShowsInTheFile) {
  constexpr float kTone = 0.4f;   // the system audio's amplitude
  constexpr float kVoice = 0.5f;  // the microphone's
  // The RMS of a sine is its amplitude divided by the square root of 2: about 0.283 for the tone
  // and 0.354 for the voice.
  const float toneLevel = kTone / std::sqrt(2.0f);
  const float voiceLevel = kVoice / std::sqrt(2.0f);
  struct Settings {
    VideoFormat format = VideoFormat::mp4;
    VideoCodec codec = VideoCodec::h264;
    qint64 frameRate = 30;
    VideoQuality quality = VideoQuality::high;
    float systemVolume = 1;
    bool microphone = false;
    float microphoneVolume = 1;
  };
  struct Facts {
    const char* extension;
    const char* brand;  // its start
    const char* codec;
    uint32_t tag = 0;                  // 0: not looked at
    std::vector<std::string> options;  // words of the encoder's own settings
    int frameRate = 0;                 // 0: not looked at
    float systemLevel = -1;            // RMS of each track; negative: not looked at
    float microphoneLevel = -1;
  };
  struct Case {
    const char* name;
    Settings set;
    Facts file;
  };
  // A row names only the settings it changes. Facts left out at the end keep their values for not
  // looked at, so the ProRes row checks just the extension, the brand and the codec.
  const Case cases[] = {
      {"defaults", {}, {"mp4", "iso", "h264", 0, {"keyint=30", "bitrate=8000"}, 30, toneLevel}},
      {"MOV", {.format = VideoFormat::mov}, {"mov", "qt  ", "h264", 0, {"bitrate=8000"}}},
      {"HEVC",
       {.codec = VideoCodec::hevc},
       {"mp4", "iso", "hevc", MKTAG('h', 'v', 'c', '1'), {"bitrate=8000"}}},
      {"ProRes in MOV", {.format = VideoFormat::mov, .codec = VideoCodec::proRes}, {"mov", "qt  ", "prores"}},
      {"15 fps", {.frameRate = 15}, {"mp4", "iso", "h264", 0, {"keyint=15"}, 15}},
      {"low quality",
       {.quality = VideoQuality::low},
       {"mp4", "iso", "h264", 0, {"bitrate=2000", "vbv_maxrate=3000"}}},
      {"system audio at half", {.systemVolume = 0.5f}, {"mp4", "iso", "h264", 0, {}, 0, toneLevel / 2}},
      // The voice ducks the system audio here, so only the microphone's track is measured.
      {"microphone at half",
       {.microphone = true, .microphoneVolume = 0.5f},
       {"mp4", "iso", "h264", 0, {}, 0, -1, voiceLevel / 2}},
  };
  // Both sounds run through the whole table and are meant to outlast it, so each row finds them
  // already playing.
  auto tone = std::make_unique<TonePlayer>(440, kTone, 0ms, 10min);
  auto voice = std::make_unique<Voice>(0ms, 10min);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row has its own preferences file, row0.plist onwards, so a setting from one row cannot
    // leak into the next.
    test::TestSettings row(home.file(QStringLiteral("row%1.plist").arg(n++)));
    CaptureSettings& s = row.settings;
    s.setSaveDirectory(home.file(QStringLiteral("Movies")));
    s.setVideoFormat(c.set.format);
    s.setVideoCodec(c.set.codec);
    s.setVideoFrameRate(c.set.frameRate);
    s.setVideoQuality(c.set.quality);
    s.setSystemAudioVolume(c.set.systemVolume);
    s.setCaptureMicrophone(c.set.microphone);
    s.setMicrophoneVolume(c.set.microphoneVolume);
    finished.clear();
    errors.clear();
    ASSERT_TRUE(service.startRecording(s, QRect(0, 0, 320, 240)))
        << (errors.empty() ? "" : errors[0].description.toStdString());
    spin(1500ms);
    const QString path = stopAndWait();
    ASSERT_FALSE(path.isEmpty()) << (errors.empty() ? "" : errors[0].description.toStdString());
    EXPECT_TRUE(path.endsWith(QLatin1Char('.') + QLatin1String(c.file.extension))) << path.toStdString();

    const test::MovieFacts m = test::readMovieFacts(path);
    ASSERT_TRUE(m.opened);
    // Only the start is compared, so "iso" accepts any brand that begins with it, such as isom.
    EXPECT_EQ(m.brand.substr(0, std::strlen(c.file.brand)), c.file.brand) << "the brand";
    EXPECT_EQ(m.videoCodec, c.file.codec);
    if (c.file.tag) {
      EXPECT_EQ(m.videoTag, c.file.tag);
    }
    for (const std::string& word : c.file.options) EXPECT_TRUE(m.hasEncoderOption(word)) << word;
    if (c.file.frameRate) {
      // Frames are never taken faster than the rate; how many a busy machine manages is for the benchmark.
      EXPECT_LE(m.framesPerSecond(), c.file.frameRate * 1.1);
    }
    // System audio is on in every row: its track comes first, the microphone's after it when on.
    ASSERT_EQ(m.audio.size(), c.set.microphone ? 2u : 1u);
    if (c.file.systemLevel >= 0) {
      // The window from 0.4 to 1.2 s leaves out both ends of the recording. The tolerance grows
      // with the level: at half volume it is 0.141, give or take 0.021.
      EXPECT_NEAR(m.audioLevel(0, 0.4, 1.2), c.file.systemLevel, c.file.systemLevel * 0.15f);
    }
    if (c.file.microphoneLevel >= 0) {
      EXPECT_NEAR(m.audioLevel(1, 0.4, 1.2), c.file.microphoneLevel, c.file.microphoneLevel * 0.15f);
    }
  }
}

// The names of the movie's audio tracks, in order, as a player lists them.
std::vector<std::string> audioTrackNames(const QString& path) {
  // A track without a handler name adds an empty string, so the list keeps one entry for each
  // audio stream. A file that does not open gives an empty list, just like a movie without sound.
  std::vector<std::string> names;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) < 0) return names;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* stream = format->streams[i];
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    const AVDictionaryEntry* name = av_dict_get(stream->metadata, "handler_name", nullptr, 0);
    names.emplace_back(name ? name->value : "");
  }
  avformat_close_input(&format);
  return names;
}

TEST_F(ScreenRecordingAlone, EachAudioSourceThatIsOnGetsANamedTrackOfItsOwn) {
  struct Case {
    bool systemAudio, microphone;
    std::vector<std::string> tracks;
  };
  const Case cases[] = {
      {false, false, {}},
      {true, false, {"System audio"}},
      {false, true, {"Microphone"}},
      {true, true, {"System audio", "Microphone"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("system audio ") + (c.systemAudio ? "on" : "off") + ", microphone " +
                 (c.microphone ? "on" : "off"));
    // All rows share the fixture's settings, so both switches are set each time, including those
    // that are off.
    settings.setCaptureSystemAudio(c.systemAudio);
    settings.setCaptureMicrophone(c.microphone);
    finished.clear();
    errors.clear();
    ASSERT_TRUE(service.startRecording(settings, QRect(0, 0, 320, 240)))
        << (errors.empty() ? "" : errors[0].description.toStdString());
    // A short recording is enough, as only the list of tracks is read and no levels are measured.
    spin(500ms);
    const QString path = stopAndWait();
    ASSERT_FALSE(path.isEmpty()) << (errors.empty() ? "" : errors[0].description.toStdString());
    EXPECT_EQ(audioTrackNames(path), c.tracks);
  }
}

}  // namespace
}  // namespace glimmora
