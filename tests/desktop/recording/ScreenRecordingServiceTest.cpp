// The recording service's gates, timeline and failure reports, with a writer that keeps what it gets.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <clocale>
#include <cstdio>
#include <cstring>

#include "PrivateHome.h"
#include "TestLocales.h"
#include "TestSettings.h"
#include "desktop/recording/ScreenRecordingService.h"
#include "platform/UserDefaults.h"
#include "shared/models/CaptureSettings.h"
#include "shared/services/LoginItemManager.h"

namespace glimmora {
namespace {

using platform::MediaSample;
using platform::MediaWriter;
using Kind = MediaSample::Kind;

// Feeds samples with chosen timestamps to a ScreenRecordingService and checks what reaches the
// fake writer, its three inputs and the source. Stream samples enter through streamDidOutput and
// the microphone through captureOutputDidOutput. The service reads its time from nowNs, which
// moves only when a test sets it, so pauses have exact lengths. start() hands over whichever fakes
// the fixture holds at that moment, so a test that records again replaces them first. Errors,
// completions and log entries are collected for the checks.
struct FakeInput final : platform::MediaWriterInput {
  bool ready = true;
  std::vector<MediaSample> appended;
  bool isReadyForMoreMediaData() const override { return ready; }
  bool append(const MediaSample& sample) override {
    appended.push_back(sample);
    return true;
  }
  // The written timestamps in order, so one comparison covers both which samples passed and how
  // their times were shifted.
  std::vector<int64_t> times() const {
    std::vector<int64_t> out;
    for (const auto& s : appended) out.push_back(s.presentationTimeNs);
    return out;
  }
};

struct FakeWriter final : MediaWriter {
  Status state = Status::unknown;
  QString error;
  QString path;
  Status finishedAs = Status::completed;
  bool cancelled = false;
  Status status() const override { return state; }
  QString errorDescription() const override { return error; }
  QString outputPath() const override { return path; }
  bool startWriting() override {
    state = Status::writing;
    return true;
  }
  void startSession(int64_t) override {}
  void finishWriting(std::function<void()> completion) override {
    // Only a writer that is still writing changes state here. One that has failed stays failed, so
    // the completion can tell it from a finished file.
    if (state == Status::writing) state = finishedAs;
    completion();
  }
  void cancelWriting() override {
    cancelled = true;
    state = Status::cancelled;
  }
};

struct FakeSource final : RecordingSource {
  int stops = 0;
  void stop() override { ++stops; }
};

// Takes milliseconds and stores nanoseconds: 1020 becomes 1,020,000,000. A frame lasts 33,333,333
// ns, a thirtieth of a second, and a sound buffer 20 ms.
MediaSample sample(Kind kind, int64_t timeMs, float level = 0.5f) {
  MediaSample s;
  s.kind = kind;
  s.presentationTimeNs = timeMs * 1000000;
  s.durationNs = kind == Kind::screen ? 33333333 : 20000000;
  if (kind != Kind::screen) {
    s.hasFormatDescription = true;
    s.streamDescription = platform::AudioStreamDescription{};
    s.data = std::make_shared<std::vector<std::byte>>(8 * sizeof(float));
    // The buffer holds raw bytes, so each of the eight floats is copied in with memcpy. All have
    // the same value, which gives the sound a steady, non-zero level.
    for (int i = 0; i < 8; ++i) std::memcpy(s.data->data() + i * sizeof(float), &level, sizeof level);
  }
  return s;
}

class ScreenRecordingServiceTest : public testing::Test {
 public:
  test::PrivateHome home;
  test::TestSettings testSettings{home.file(QStringLiteral("prefs.plist"))};
  platform::UserDefaults& defaults = testSettings.defaults;
  CaptureSettings& settings = testSettings.settings;
  int64_t nowNs = 0;
  std::shared_ptr<platform::RecordingSink> log = std::make_shared<platform::RecordingSink>();
  // Declared after nowNs and log because it is built from both. The lambda reads nowNs at each
  // call, so a later change is seen at once.
  ScreenRecordingService service{[this] { return nowNs; }, log};

  std::shared_ptr<FakeWriter> writer = std::make_shared<FakeWriter>();
  std::shared_ptr<FakeInput> video = std::make_shared<FakeInput>();
  std::shared_ptr<FakeInput> system = std::make_shared<FakeInput>();
  std::shared_ptr<FakeInput> mic = std::make_shared<FakeInput>();
  std::shared_ptr<FakeSource> stream = std::make_shared<FakeSource>();
  std::vector<RecordingError> errors;
  std::vector<std::pair<QString, double>> completions;

  void SetUp() override {
    service.setOnError([this](const RecordingError& e) { errors.push_back(e); });
    service.setOnRecordingComplete([this](const QString& p, double d) { completions.emplace_back(p, d); });
  }

  void start(bool microphone = true) {
    settings.setCaptureMicrophone(microphone);
    // Set at each start, since tests swap in new writers that have no path yet.
    writer->path = home.file(QStringLiteral("Movies/rec.mp4"));
    service.start({writer, video, system, mic, stream, nullptr}, settings);
  }

  // rfind with position 0 can match only at the beginning, so this counts the messages that start
  // with the prefix. Each comparison adds 0 or 1.
  int logLines(const std::string& prefix) const {
    int n = 0;
    for (const auto& e : log->entries())
      n += e.category == "ScreenRecording" && e.message.rfind(prefix, 0) == 0;
    return n;
  }
};

TEST_F(ScreenRecordingServiceTest, BuffersPassOnlyWhileRecordingIntoAWritingWriter) {
  struct Case {
    const char* name;
    std::function<void(ScreenRecordingServiceTest&)> arrange;
    size_t written;
  };
  // Each case changes one thing after a normal start. The first changes nothing and writes one
  // frame, which shows that the zeros below come from the change alone.
  const Case cases[] = {
      {"recording", [](auto&) {}, 1},
      {"not recording", [](auto& t) { t.service.isRecording = false; }, 0},
      {"paused", [](auto& t) { t.service.pause(); }, 0},
      {"data not ready", [](auto&) {}, 0},
      {"writer not writing", [](auto& t) { t.writer->state = MediaWriter::Status::completed; }, 0},
      {"input full", [](auto& t) { t.video->ready = false; }, 0},
  };
  for (const Case& c : cases) {
    writer = std::make_shared<FakeWriter>();
    video = std::make_shared<FakeInput>();
    start();
    c.arrange(*this);
    MediaSample frame = sample(Kind::screen, 1000);
    // This condition belongs to the frame, which does not exist yet when arrange runs, so it is
    // chosen by the case's name.
    frame.dataReady = std::string(c.name) != "data not ready";
    service.streamDidOutput(frame);
    EXPECT_EQ(video->appended.size(), c.written) << c.name;
    // Ends the round by the flag alone, without stop(), so no finishing or completion is involved.
    service.isRecording = false;
  }
}

// The microphone reaches the engine and its track only while the writer writes; a full track still
// lets the engine hear it. A writer that stopped or failed takes it silently.
TEST_F(ScreenRecordingServiceTest, MicrophoneBuffersPassOnlyWhileTheWriterWrites) {
  // Two outcomes are kept apart: heard is a microphone level above zero in the engine, written is
  // the number of samples in the track. With a full track the first is true and the second is 0.
  struct Case {
    const char* name;
    MediaWriter::Status status;
    bool trackReady;
    bool heard;
    size_t written;
  };
  const Case cases[] = {
      {"writing", MediaWriter::Status::writing, true, true, 1},
      {"writing, track full", MediaWriter::Status::writing, false, true, 0},
      {"unknown", MediaWriter::Status::unknown, true, false, 0},
      {"completed", MediaWriter::Status::completed, true, false, 0},
      {"failed", MediaWriter::Status::failed, true, false, 0},
      {"cancelled", MediaWriter::Status::cancelled, true, false, 0},
  };
  settings.setCaptureMicrophone(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A service per case, so a level heard in one case cannot carry over into the next.
    ScreenRecordingService recording{[] { return int64_t{0}; }, log};
    recording.setOnError([this](const RecordingError& e) { errors.push_back(e); });
    writer = std::make_shared<FakeWriter>();
    mic = std::make_shared<FakeInput>();
    recording.start({writer, video, system, mic, stream, nullptr}, settings);
    recording.streamDidOutput(sample(Kind::screen, 1000));  // the timeline starts while writing
    ASSERT_TRUE(recording.firstVideoTime().has_value());
    // Changed only after the first frame has set time zero, so a dropped sample is due to the
    // status and not to a missing timeline.
    writer->state = c.status;
    writer->error = QStringLiteral("disk full");
    mic->ready = c.trackReady;
    recording.captureOutputDidOutput(sample(Kind::microphone, 1020));
    // Gives a level or an error that was posted to the event loop the chance to arrive before the
    // checks.
    QCoreApplication::processEvents();
    EXPECT_EQ(mic->appended.size(), c.written);
    EXPECT_EQ(recording.duckingEngine().currentMicLevel() > 0, c.heard) << "the engine's microphone level";
    recording.isRecording = false;
  }
  // The log is shared by the cases, so this one count covers them all.
  EXPECT_EQ(logLines("Writer failed"), 0) << "the microphone's path drops without a line";
  EXPECT_TRUE(errors.empty());
}

TEST_F(ScreenRecordingServiceTest, TheFirstFrameIsTimeZeroAndEarlierAudioIsNeverWritten) {
  start();
  service.streamDidOutput(sample(Kind::audio, 990));
  service.captureOutputDidOutput(sample(Kind::microphone, 995, 0.5f));
  QCoreApplication::processEvents();
  EXPECT_GT(service.duckingEngine().currentMicLevel(), 0.0f)
      << "the microphone reaches the engine before any frame";
  EXPECT_TRUE(system->appended.empty());
  EXPECT_TRUE(mic->appended.empty());

  // Sets zero at 1000 ms. The frame at 1033 is then written at 33 ms, the sound at 1020 at 20 ms
  // and the microphone at 1040 at 40 ms. The sound at 999 would land at -1 ms and is dropped.
  service.streamDidOutput(sample(Kind::screen, 1000));
  service.streamDidOutput(sample(Kind::audio, 999));  // stamped before the first frame
  service.streamDidOutput(sample(Kind::audio, 1020));
  service.streamDidOutput(sample(Kind::microphone, 1030));  // the stream's own microphone type
  service.captureOutputDidOutput(sample(Kind::microphone, 1040));
  service.streamDidOutput(sample(Kind::screen, 1033));

  EXPECT_EQ(video->times(), (std::vector<int64_t>{0, 33000000}));
  EXPECT_EQ(system->times(), std::vector<int64_t>{20000000});
  // A single entry: the 1030 sample that came through the stream would have shown up here as 30
  // ms.
  EXPECT_EQ(mic->times(), std::vector<int64_t>{40000000});
  // The line gives the sample's own clock time, not the shifted one, and the second frame adds no
  // further line.
  EXPECT_EQ(logLines("First video sample at 1.000000s"), 1);
}

// The application runs under the session's locale; the log must not change with it.
TEST_F(ScreenRecordingServiceTest, TheFirstFrameTimeIsLoggedWithAPointUnderADecimalComma) {
  test::TestLocales locales({QStringLiteral("de_DE.UTF-8")});
  ASSERT_TRUE(locales.ok());
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
  char commaCheck[16];
  // Proves that the comma is in force; otherwise the test would pass without checking anything.
  std::snprintf(commaCheck, sizeof commaCheck, "%f", 1.5);
  ASSERT_STREQ(commaCheck, "1,500000") << "the locale does not use a decimal comma";

  start();
  service.streamDidOutput(sample(Kind::screen, 1500));
  EXPECT_EQ(logLines("First video sample at 1.500000s"), 1);
  EXPECT_EQ(logLines("First video sample at 1,"), 0);
}

TEST_F(ScreenRecordingServiceTest, SystemAudioOffStillWritesFramesAndMicrophoneOffWritesNoVoice) {
  settings.setCaptureSystemAudio(false);
  start(/*microphone=*/false);
  service.streamDidOutput(sample(Kind::screen, 0));
  service.streamDidOutput(sample(Kind::audio, 10));
  service.captureOutputDidOutput(sample(Kind::microphone, 10));
  EXPECT_EQ(video->appended.size(), 1u);
  EXPECT_TRUE(system->appended.empty());
  EXPECT_TRUE(mic->appended.empty());
}

TEST_F(ScreenRecordingServiceTest, AFailedWriterIsReportedOnceAndNeverComplete) {
  start();
  service.streamDidOutput(sample(Kind::screen, 0));
  writer->state = MediaWriter::Status::failed;
  writer->error = QStringLiteral("No space left on device");
  // Odd steps send frames and even ones sound, so both paths meet the failed writer fifty times
  // and together may report it only once.
  for (int i = 1; i <= 100; ++i) service.streamDidOutput(sample(i % 2 ? Kind::screen : Kind::audio, i * 10));
  EXPECT_EQ(logLines("Writer failed: No space left on device"), 1);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].description, QStringLiteral("No space left on device"));

  // Stopping after the failure still stops the source, but adds neither a completion nor a second
  // error.
  service.stop();
  EXPECT_TRUE(completions.empty()) << "a failed file is never reported complete";
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_EQ(stream->stops, 1);
}

TEST_F(ScreenRecordingServiceTest, AStreamErrorIsReportedAndTheFlagsStay) {
  start();
  service.streamDidStopWithError({QStringLiteral("StreamError"), QStringLiteral("display went away")});
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].typeName, QStringLiteral("StreamError"));
  EXPECT_EQ(logLines("Screen stream stopped with error: display went away"), 1);
  // The error alone does not end the recording: the flag stays set and the next frame is still
  // written.
  EXPECT_TRUE(service.isRecording.load());
  service.streamDidOutput(sample(Kind::screen, 5));
  EXPECT_EQ(video->appended.size(), 1u);
}

TEST_F(ScreenRecordingServiceTest, PauseCutsTheSpanAndEachRecordingHasItsOwnZero) {
  start();
  service.streamDidOutput(sample(Kind::screen, 1000));
  nowNs = 1500 * 1000000LL;
  service.pause();
  service.streamDidOutput(sample(Kind::screen, 1600));  // dropped while paused
  nowNs = 3500 * 1000000LL;
  service.resume();
  service.streamDidOutput(sample(Kind::screen, 3600));
  // The pause runs from 1500 to 3500 ms on the service's clock. The frame at 3600 is 2600 ms after
  // the first, less 2000 ms of pause, which leaves 600 ms.
  EXPECT_EQ(video->times(), (std::vector<int64_t>{0, 600000000})) << "two seconds of pause leave no gap";

  service.stop();
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0].first, writer->path);
  // The last frame starts at 0.6 s and its own length of 0.033333 s counts too.
  EXPECT_NEAR(completions[0].second, 0.633333, 1e-5);

  // A second recording starts its own timeline, much later on the clock.
  writer = std::make_shared<FakeWriter>();
  video = std::make_shared<FakeInput>();
  start();
  service.streamDidOutput(sample(Kind::screen, 90000));
  EXPECT_EQ(video->times(), std::vector<int64_t>{0});
}

TEST_F(ScreenRecordingServiceTest, AStopBeforeAnyFrameDeletesTheFileAndReportsAnError) {
  start();
  // The fake writer never touches the disk, so the test creates the file itself; otherwise its
  // absence after the stop would prove nothing.
  ASSERT_TRUE(QDir().mkpath(QFileInfo(writer->path).absolutePath()));
  QFile file(writer->path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  // Sound alone does not start the timeline, so the recording still counts as having no frame.
  service.streamDidOutput(sample(Kind::audio, 10));
  service.stop();
  EXPECT_FALSE(QFile::exists(writer->path));
  EXPECT_TRUE(writer->cancelled);
  EXPECT_TRUE(completions.empty());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_FALSE(service.isRecording.load());
}

}  // namespace
}  // namespace glimmora
