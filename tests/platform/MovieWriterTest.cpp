// Movies written by the writer, decoded back with FFmpeg: codec, size, frames, colours and sound.
#include <gtest/gtest.h>

#include <QThread>
#include <cmath>
#include <cstring>

#include "MediaSamples.h"
#include "MovieDecoding.h"
#include "PrivateHome.h"
#include "WaitUntil.h"
#include "platform/MovieWriter.h"

namespace glimmora::platform {
namespace {

using Codec = MovieSettings::Codec;
using Container = MovieSettings::Container;

// A mid tone shows a wrong colour matrix, which saturated primaries can hide.
const QColor kMidTone(200, 120, 40);
// Indexed by the whole second of a frame's time, modulo 3, so a decoded colour tells which second
// the frame came from.
const QColor kSeconds[] = {Qt::red, kMidTone, Qt::blue};

QImage frameFor(int second, int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(kSeconds[second % 3]);
  return image;
}

// What a movie file holds, as a player would read it.
struct Decoded : test::MovieStreams {
  int frames = 0;
  // Stays negative when no frame decodes, so a wait for a minimum time keeps waiting on a file
  // that cannot be read yet.
  double lastFrameSeconds = -1;
  std::vector<std::pair<double, QColor>> colours;  // centre pixel of each frame
};

Decoded decode(const QString& path) {
  Decoded d;
  // The cast assigns only the stream part of the result. The frame fields were already filled by
  // the callback during the call and must not be overwritten.
  static_cast<test::MovieStreams&>(d) = test::decodeMovie(path, [&](double seconds, const QImage& frame) {
    ++d.frames;
    d.lastFrameSeconds = std::max(d.lastFrameSeconds, seconds);
    d.colours.emplace_back(seconds, frame.pixelColor(frame.width() / 2, frame.height() / 2));
  });
  return d;
}

// The tolerance is wide, under 40 per channel, because encoding shifts saturated colours; the mid
// tone is compared more tightly in the test itself.
bool near(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
         std::abs(a.blue() - b.blue()) < 40;
}

// Feeds `seconds` of 30 fps frames and a tone into the writer, as the recording service would.
void feed(MovieWriter& writer, double seconds, int width, int height) {
  const int frames = static_cast<int>(seconds * 30);
  int64_t audioNs = 0;
  for (int i = 0; i < frames; ++i) {
    // Multiplying before dividing keeps rounding from adding up: frame 1 is at 33,333,333 ns and
    // frame 30 at exactly one second, where the colour changes.
    const int64_t ns = static_cast<int64_t>(i) * 1'000'000'000 / 30;
    while (!writer.videoInput()->isReadyForMoreMediaData()) QThread::msleep(1);
    writer.videoInput()->append(
        test::screenSample(ns, 33'333'333, frameFor(static_cast<int>(ns / 1'000'000'000), width, height)));
    // Sound catches up with the picture in 20 ms blocks: frame 0 brings the block at 0, frame 1
    // the one at 20 ms, frame 2 those at 40 and 60 ms. Neither track runs far ahead of the other.
    for (; audioNs <= ns; audioNs += 20'000'000) {
      while (!writer.systemAudioInput()->isReadyForMoreMediaData()) QThread::msleep(1);
      writer.systemAudioInput()->append(test::toneSample(audioNs, 440, 0.5f));
    }
  }
}

TEST(MovieWriter, EachContainerAndCodecDecodesBackToItsFrames) {
  test::PrivateHome home;
  struct Case {
    Container container;
    Codec codec;
    const char* decoder;
    // Zero means the tag is not checked for this case.
    uint32_t tag;
  };
  const Case cases[] = {
      {Container::mp4, Codec::h264, "h264", 0},
      {Container::mov, Codec::h264, "h264", 0},
      {Container::mp4, Codec::hevc, "hevc", MKTAG('h', 'v', 'c', '1')},
      {Container::mov, Codec::hevc, "hevc", MKTAG('h', 'v', 'c', '1')},
      {Container::mov, Codec::prores, "prores", 0},
      {Container::mp4, Codec::prores, "h264", 0},  // ProRes only in MOV
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.decoder) + (c.container == Container::mov ? " in mov" : " in mp4"));
    MovieSettings settings;
    settings.path = home.file(
        QStringLiteral("Movies/case%1.%2").arg(n++).arg(c.container == Container::mov ? "mov" : "mp4"));
    settings.container = c.container;
    settings.codec = c.codec;
    settings.width = 321;  // made even
    settings.height = 240;
    settings.frameRate = 30;
    MovieWriter writer(settings);
    ASSERT_TRUE(writer.startWriting()) << writer.errorDescription().toStdString();
    feed(writer, 2.0, 321, 240);
    bool done = false;
    // The callback only sets a flag, and the file is not opened until it is set. Status is read
    // after that as well, since completion is reported through the callback.
    writer.finishWriting([&] { done = true; });
    ASSERT_TRUE(test::waitUntil([&] { return done; }, std::chrono::seconds(60), "the movie is finished"));
    ASSERT_EQ(writer.status(), MediaWriter::Status::completed) << writer.errorDescription().toStdString();

    const Decoded d = decode(settings.path);
    ASSERT_TRUE(d.opened);
    EXPECT_EQ(d.videoCodec, c.decoder);
    if (c.tag) {
      EXPECT_EQ(d.videoTag, c.tag);
    }
    EXPECT_EQ(d.width, 320);
    EXPECT_EQ(d.height, 240);
    EXPECT_EQ(d.audioTracks, 1);  // the system audio fed; the microphone is off
    // Two seconds at 30 fps are 60 frames; one more or less is accepted.
    EXPECT_NEAR(d.frames, 60, 1);
    for (const auto& [t, colour] : d.colours) {
      // Frames are about 0.033 s apart, so the window of 0.02 s either side picks frame 15 here
      // and frame 45 at 1.5 s. Both lie mid-second, away from the colour change.
      if (std::fabs(t - 0.5) < 0.02) {
        EXPECT_TRUE(near(colour, Qt::red)) << t;
      }
      if (std::fabs(t - 1.5) < 0.02) {
        EXPECT_LE(std::abs(colour.red() - kMidTone.red()), 4) << t << " " << colour.name().toStdString();
        EXPECT_LE(std::abs(colour.green() - kMidTone.green()), 4) << t << " " << colour.name().toStdString();
        EXPECT_LE(std::abs(colour.blue() - kMidTone.blue()), 4) << t << " " << colour.name().toStdString();
      }
    }
  }
}

TEST(MovieWriter, WhatWasWrittenSurvivesAWriterThatNeverFinishes) {
  test::PrivateHome home;
  MovieSettings settings;
  settings.path = home.file(QStringLiteral("Movies/crash.mp4"));
  settings.width = 160;
  settings.height = 120;
  auto writer = std::make_unique<MovieWriter>(settings);
  ASSERT_TRUE(writer->startWriting());
  // The last of these 90 frames is stamped about 2.97 s. Reaching 1.9 s below therefore allows
  // roughly the final second to be still unwritten.
  feed(*writer, 3.0, 160, 120);
  // Everything up to the last complete fragment is on disk while the writer still runs, as after a kill.
  ASSERT_TRUE(test::waitUntil([&] { return decode(settings.path).lastFrameSeconds >= 1.9; },
                              std::chrono::seconds(30), "the fragments up to the last second are on disk"));
  // Cancelled only after the check, so the file was decoded while the writer had neither finished
  // nor been cancelled.
  writer->cancelWriting();
}

TEST(MovieWriter, AFullQueueRefusesAndCountsAndAFailedStartSaysWhy) {
  test::PrivateHome home;
  MovieSettings settings;
  // No folder can be created below /proc, so the start fails whichever user runs the test.
  settings.path = QStringLiteral("/proc/not/a/place/x.mp4");
  MovieWriter broken(settings);
  EXPECT_FALSE(broken.startWriting());
  EXPECT_EQ(broken.status(), MediaWriter::Status::failed);
  EXPECT_FALSE(broken.errorDescription().isEmpty());
  // A loop that waits for readiness, as feed() does, would never end on a failed writer, so
  // callers must check the start first.
  EXPECT_FALSE(broken.videoInput()->isReadyForMoreMediaData());

  settings.path = home.file(QStringLiteral("Movies/full.mp4"));
  settings.videoQueueCapacity = 2;
  settings.frameRate = 500;  // outside the range: 30
  MovieWriter writer(settings);
  EXPECT_EQ(writer.settings().frameRate, 30);
  ASSERT_TRUE(writer.startWriting());
  // Appends without asking for readiness, unlike feed(), so full HD frames outrun a queue of two.
  // The LL suffix matters: from index 65 the time in nanoseconds no longer fits 32 bits.
  int refused = 0;
  for (int i = 0; i < 200; ++i)
    refused += !writer.videoInput()->append(
        test::screenSample(i * 33'333'333LL, 33'333'333, frameFor(0, 1920, 1080)));
  EXPECT_GT(refused, 0);
  // The writer's own count must agree with the refusals the caller saw, one for each append that
  // returned false.
  EXPECT_EQ(writer.droppedSamples(), refused);
  writer.cancelWriting();
}

}  // namespace
}  // namespace glimmora::platform
