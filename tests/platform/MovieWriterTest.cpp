// Movies written by the writer, decoded back with FFmpeg: codec, size, frames, colours and sound.
#include <gtest/gtest.h>

#include <QFile>
#include <QThread>
#include <cmath>
#include <cstring>

#include "PrivateHome.h"
#include "WaitUntil.h"
#include "platform/MovieWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace glimmora::platform {
namespace {

using Codec = MovieSettings::Codec;
using Container = MovieSettings::Container;

const QColor kSeconds[] = {Qt::red, Qt::green, Qt::blue};

QImage frameFor(int second, int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(kSeconds[second % 3]);
  return image;
}

MediaSample videoSample(int64_t ns, QImage image) {
  MediaSample s;
  s.kind = MediaSample::Kind::screen;
  s.presentationTimeNs = ns;
  s.durationNs = 33'333'333;
  s.frame = std::move(image);
  return s;
}

// 20 ms of a 440 Hz tone, float32 stereo at 48 kHz.
MediaSample toneSample(int64_t ns, float amplitude) {
  MediaSample s;
  s.kind = MediaSample::Kind::audio;
  s.presentationTimeNs = ns;
  s.durationNs = 20'000'000;
  s.hasFormatDescription = true;
  s.streamDescription = AudioStreamDescription{true, 32, 2, 48000};
  const int frames = 960;
  s.data = std::make_shared<std::vector<std::byte>>(frames * 2 * sizeof(float));
  for (int i = 0; i < frames; ++i) {
    const double t = static_cast<double>(ns) / 1e9 + i / 48000.0;
    const float v = amplitude * static_cast<float>(std::sin(2 * M_PI * 440 * t));
    std::memcpy(s.data->data() + (i * 2) * sizeof(float), &v, sizeof v);
    std::memcpy(s.data->data() + (i * 2 + 1) * sizeof(float), &v, sizeof v);
  }
  return s;
}

// What a movie file holds, as a player would read it.
struct Decoded {
  bool opened = false;
  std::string videoCodec;
  uint32_t videoTag = 0;
  int width = 0, height = 0;
  int audioTracks = 0;
  int frames = 0;
  double lastFrameSeconds = -1;
  std::vector<std::pair<double, QColor>> colours;  // centre pixel of each frame
};

Decoded decode(const QString& path) {
  Decoded d;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) < 0) return d;
  if (avformat_find_stream_info(format, nullptr) < 0) {
    avformat_close_input(&format);
    return d;
  }
  d.opened = true;
  int videoIndex = -1;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVCodecParameters* p = format->streams[i]->codecpar;
    if (p->codec_type == AVMEDIA_TYPE_AUDIO) ++d.audioTracks;
    if (p->codec_type == AVMEDIA_TYPE_VIDEO && videoIndex < 0) videoIndex = static_cast<int>(i);
  }
  if (videoIndex < 0) {
    avformat_close_input(&format);
    return d;
  }
  AVStream* stream = format->streams[videoIndex];
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  d.videoCodec = codec->name;
  d.videoTag = stream->codecpar->codec_tag;
  d.width = stream->codecpar->width;
  d.height = stream->codecpar->height;
  AVCodecContext* context = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(context, stream->codecpar);
  avcodec_open2(context, codec, nullptr);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  SwsContext* scaler = nullptr;
  auto take = [&] {
    while (avcodec_receive_frame(context, frame) >= 0) {
      ++d.frames;
      const double t = static_cast<double>(frame->best_effort_timestamp) * av_q2d(stream->time_base);
      d.lastFrameSeconds = std::max(d.lastFrameSeconds, t);
      scaler = sws_getCachedContext(scaler, frame->width, frame->height,
                                    static_cast<AVPixelFormat>(frame->format), frame->width, frame->height,
                                    AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
      QImage rgb(frame->width, frame->height, QImage::Format_RGB32);
      uint8_t* out[1] = {rgb.bits()};
      const int stride[1] = {static_cast<int>(rgb.bytesPerLine())};
      sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, out, stride);
      d.colours.emplace_back(t, rgb.pixelColor(rgb.width() / 2, rgb.height() / 2));
    }
  };
  while (av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == videoIndex && avcodec_send_packet(context, packet) >= 0) take();
    av_packet_unref(packet);
  }
  avcodec_send_packet(context, nullptr);
  take();
  sws_freeContext(scaler);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  avformat_close_input(&format);
  return d;
}

bool near(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
         std::abs(a.blue() - b.blue()) < 40;
}

// Feeds `seconds` of 30 fps frames and a tone into the writer, as the recording service would.
void feed(MovieWriter& writer, double seconds, int width, int height) {
  const int frames = static_cast<int>(seconds * 30);
  int64_t audioNs = 0;
  for (int i = 0; i < frames; ++i) {
    const int64_t ns = static_cast<int64_t>(i) * 1'000'000'000 / 30;
    while (!writer.videoInput()->isReadyForMoreMediaData()) QThread::msleep(1);
    writer.videoInput()->append(
        videoSample(ns, frameFor(static_cast<int>(ns / 1'000'000'000), width, height)));
    for (; audioNs <= ns; audioNs += 20'000'000) {
      while (!writer.systemAudioInput()->isReadyForMoreMediaData()) QThread::msleep(1);
      writer.systemAudioInput()->append(toneSample(audioNs, 0.5f));
    }
  }
}

TEST(MovieWriter, EachContainerAndCodecDecodesBackToItsFrames) {
  test::PrivateHome home;
  struct Case {
    Container container;
    Codec codec;
    const char* decoder;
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
    EXPECT_EQ(d.audioTracks, 2);
    EXPECT_NEAR(d.frames, 60, 1);
    for (const auto& [t, colour] : d.colours) {
      if (std::fabs(t - 0.5) < 0.02) {
        EXPECT_TRUE(near(colour, Qt::red)) << t;
      }
      if (std::fabs(t - 1.5) < 0.02) {
        EXPECT_TRUE(near(colour, Qt::green)) << t;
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
  feed(*writer, 3.0, 160, 120);
  // Everything up to the last complete fragment is on disk while the writer still runs, as after a kill.
  ASSERT_TRUE(test::waitUntil([&] { return decode(settings.path).lastFrameSeconds >= 1.9; },
                              std::chrono::seconds(30), "the fragments up to the last second are on disk"));
  writer->cancelWriting();
}

TEST(MovieWriter, AFullQueueRefusesAndCountsAndAFailedStartSaysWhy) {
  test::PrivateHome home;
  MovieSettings settings;
  settings.path = QStringLiteral("/proc/not/a/place/x.mp4");
  MovieWriter broken(settings);
  EXPECT_FALSE(broken.startWriting());
  EXPECT_EQ(broken.status(), MediaWriter::Status::failed);
  EXPECT_FALSE(broken.errorDescription().isEmpty());
  EXPECT_FALSE(broken.videoInput()->isReadyForMoreMediaData());

  settings.path = home.file(QStringLiteral("Movies/full.mp4"));
  settings.videoQueueCapacity = 2;
  settings.frameRate = 500;  // outside the range: 30
  MovieWriter writer(settings);
  EXPECT_EQ(writer.settings().frameRate, 30);
  ASSERT_TRUE(writer.startWriting());
  int refused = 0;
  for (int i = 0; i < 200; ++i)
    refused += !writer.videoInput()->append(videoSample(i * 33'333'333LL, frameFor(0, 1920, 1080)));
  EXPECT_GT(refused, 0);
  EXPECT_EQ(writer.droppedSamples(), refused);
  writer.cancelWriting();
}

}  // namespace
}  // namespace glimmora::platform
