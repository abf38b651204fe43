// What a player reads from the movie's boxes and packets: where each track starts, the order of the first
// frames, the audio tracks and their names, the movie's duration and the frame rate. The samples reach the
// writer with the audio ahead of the picture or behind it, stamped exactly or as late as the screen
// capture stamps its frames.
#include <gtest/gtest.h>

#include <QFile>
#include <QThread>
#include <QtEndian>
#include <cmath>
#include <cstring>
#include <optional>

#include "MediaSamples.h"
#include "MovieDecoding.h"
#include "PrivateHome.h"
#include "WaitUntil.h"
#include "platform/MovieWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace glimmora::platform {
namespace {

using Codec = MovieSettings::Codec;
using Container = MovieSettings::Container;

MediaSample frameSample(int64_t ns, int64_t durationNs, int width, int height, int index) {
  QImage frame(width, height, QImage::Format_RGB32);
  frame.fill(QColor::fromHsv((index * 12) % 360, 200, 200));  // every frame differs: B-frames are used
  return test::screenSample(ns, durationNs, std::move(frame));
}

void appendWhenReady(const std::shared_ptr<MediaWriterInput>& input, const MediaSample& sample) {
  while (!input->isReadyForMoreMediaData()) QThread::msleep(1);
  input->append(sample);
}

// The boxes of an MP4/MOV file, as a player that reads the header sees them.
class Boxes {
 public:
  explicit Boxes(const QString& path) {
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) bytes_ = file.readAll();
  }
  struct Range {
    qsizetype body = -1, end = -1;
    explicit operator bool() const { return body >= 0; }
  };
  Range whole() const { return {0, bytes_.size()}; }
  // The boxes of `type` directly inside `in`.
  std::vector<Range> all(Range in, const char* type) const {
    std::vector<Range> found;
    for (qsizetype at = in.body; at + 8 <= in.end;) {
      quint64 size = u32(at);
      qsizetype header = 8;
      if (size == 1 && at + 16 <= in.end) {
        size = u64(at + 8);
        header = 16;
      }
      if (size == 0) size = static_cast<quint64>(in.end - at);
      if (size < static_cast<quint64>(header) || size > static_cast<quint64>(in.end - at)) break;
      if (std::memcmp(bytes_.constData() + at + 4, type, 4) == 0)
        found.push_back({at + header, at + static_cast<qsizetype>(size)});
      at += static_cast<qsizetype>(size);
    }
    return found;
  }
  Range first(Range in, const char* type) const {
    const auto found = all(in, type);
    return found.empty() ? Range{} : found.front();
  }
  quint32 u32(qsizetype at) const { return qFromBigEndian<quint32>(bytes_.constData() + at); }
  quint64 u64(qsizetype at) const { return qFromBigEndian<quint64>(bytes_.constData() + at); }
  QByteArray text(Range r) const { return bytes_.mid(r.body, r.end - r.body); }

 private:
  QByteArray bytes_;
};

// The duration in the movie header (mvhd), in seconds; none without a header.
std::optional<double> movieHeaderSeconds(const Boxes& b) {
  const auto mvhd = b.first(b.first(b.whole(), "moov"), "mvhd");
  if (!mvhd || mvhd.end - mvhd.body < 32) return std::nullopt;
  const bool wide = b.text({mvhd.body, mvhd.body + 1})[0] == 1;
  const quint32 timescale = b.u32(mvhd.body + (wide ? 20 : 12));
  const quint64 duration = wide ? b.u64(mvhd.body + 24) : b.u32(mvhd.body + 16);
  if (timescale == 0) return std::nullopt;
  return static_cast<double>(duration) / timescale;
}

// The title (the track's udta "name") of each sound track, in order.
std::vector<std::string> soundTrackTitles(const Boxes& b) {
  std::vector<std::string> titles;
  for (const auto& trak : b.all(b.first(b.whole(), "moov"), "trak")) {
    const auto hdlr = b.first(b.first(trak, "mdia"), "hdlr");
    if (!hdlr || b.text(hdlr).mid(8, 4) != "soun") continue;
    const auto name = b.first(b.first(trak, "udta"), "name");
    titles.push_back(name ? b.text(name).toStdString() : std::string());
  }
  return titles;
}

struct Packet {
  int64_t pts, dts;
  bool key;
};

// What libavformat reads from the movie.
struct Probe {
  bool opened = false;
  double videoRate = 0;         // r_frame_rate
  double videoAverageRate = 0;  // avg_frame_rate
  std::vector<Packet> video;    // in file order
  double videoTimeBase = 0;
  std::vector<std::string> audioHandlers;
  std::vector<double> audioStarts;  // the earliest presentation time of each audio track, seconds
  std::vector<double> audioOnsets;  // when each audio track's tone is first heard, seconds
};

Probe probe(const QString& path) {
  Probe p;
  const test::OpenedMovie movie(path);
  if (!movie) return p;
  AVFormatContext* format = movie.get();
  p.opened = true;
  int video = -1;
  std::vector<int> audioSlot(format->nb_streams, -1);
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* stream = format->streams[i];
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && video < 0) {
      video = static_cast<int>(i);
      p.videoRate = av_q2d(stream->r_frame_rate);
      p.videoAverageRate = av_q2d(stream->avg_frame_rate);
      p.videoTimeBase = av_q2d(stream->time_base);
    } else if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      audioSlot[i] = static_cast<int>(p.audioHandlers.size());
      const AVDictionaryEntry* handler = av_dict_get(stream->metadata, "handler_name", nullptr, 0);
      p.audioHandlers.emplace_back(handler ? handler->value : "");
      p.audioStarts.push_back(INFINITY);
      p.audioOnsets.push_back(INFINITY);
    }
  }
  std::vector<AVCodecContext*> decoders(format->nb_streams, nullptr);
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    if (audioSlot[i] < 0) continue;
    const AVCodec* codec = avcodec_find_decoder(format->streams[i]->codecpar->codec_id);
    decoders[i] = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoders[i], format->streams[i]->codecpar);
    avcodec_open2(decoders[i], codec, nullptr);
  }
  AVPacket* packet = av_packet_alloc();
  AVFrame* decoded = av_frame_alloc();
  // The first sample louder than half the tone's amplitude: the encoder's ringing stays below it.
  auto listen = [&](unsigned index) {
    double& onset = p.audioOnsets[static_cast<size_t>(audioSlot[index])];
    while (avcodec_receive_frame(decoders[index], decoded) >= 0) {
      if (decoded->format != AV_SAMPLE_FMT_FLTP || !std::isinf(onset)) continue;
      const auto* left = reinterpret_cast<const float*>(decoded->data[0]);
      for (int i = 0; i < decoded->nb_samples && std::isinf(onset); ++i) {
        if (std::fabs(left[i]) > 0.15f) {
          onset = static_cast<double>(decoded->best_effort_timestamp) *
                      av_q2d(format->streams[index]->time_base) +
                  static_cast<double>(i) / decoded->sample_rate;
        }
      }
    }
  };
  while (av_read_frame(format, packet) >= 0) {
    const unsigned index = static_cast<unsigned>(packet->stream_index);
    const AVStream* stream = format->streams[index];
    if (packet->stream_index == video) {
      p.video.push_back({packet->pts, packet->dts, (packet->flags & AV_PKT_FLAG_KEY) != 0});
    } else if (audioSlot[index] >= 0) {
      if (packet->pts != AV_NOPTS_VALUE) {
        double& start = p.audioStarts[static_cast<size_t>(audioSlot[index])];
        start = std::min(start, static_cast<double>(packet->pts) * av_q2d(stream->time_base));
      }
      if (avcodec_send_packet(decoders[index], packet) >= 0) listen(index);
    }
    av_packet_unref(packet);
  }
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    if (!decoders[i]) continue;
    avcodec_send_packet(decoders[i], nullptr);
    listen(i);
    avcodec_free_context(&decoders[i]);
  }
  av_frame_free(&decoded);
  av_packet_free(&packet);
  return p;
}

enum class Order { audioFirst, videoFirst };

struct Case {
  Container container;
  Codec codec;
  bool systemAudio;
  bool microphone;
  Order order;
  int frameRate;
  bool jitter;  // frames stamped late by up to 40 % of a frame interval, as the screen capture stamps them
  double audioFrom;  // seconds: when the audio sources deliver their first block
};

std::string describe(const Case& c) {
  std::string s = c.container == Container::mov ? "mov " : "mp4 ";
  s += c.codec == Codec::h264 ? "h264" : c.codec == Codec::hevc ? "hevc" : "prores";
  s += c.systemAudio ? " +system" : "";
  s += c.microphone ? " +mic" : "";
  s += c.order == Order::audioFirst ? ", audio first" : ", video first";
  s += ", " + std::to_string(c.frameRate) + " fps" + (c.jitter ? ", jitter" : "");
  return c.audioFrom > 0 ? s + ", audio from " + std::to_string(c.audioFrom) + " s" : s;
}

// Two seconds of frames and 20 ms audio blocks, both from 0, fed a second at a time: in each second either
// the audio or the frames of that second reach the writer first. A second is more than the muxer waits for
// a track that has nothing yet, so the audio's packets are written before the first frame's.
void feed(MovieWriter& writer, const Case& c, int width, int height) {
  constexpr int64_t kSecond = 1'000'000'000;
  int frame = 0;
  int64_t audioNs = static_cast<int64_t>(c.audioFrom * kSecond);
  for (int64_t stepEnd = kSecond; stepEnd <= 2 * kSecond; stepEnd += kSecond) {
    auto frames = [&] {
      const int64_t interval = kSecond / c.frameRate;
      for (; frame * kSecond / c.frameRate < stepEnd; ++frame) {
        const int64_t late = c.jitter ? interval * 4 / 10 * (frame * 7 % 11) / 10 : 0;
        appendWhenReady(writer.videoInput(),
                        frameSample(frame * kSecond / c.frameRate + late, interval, width, height, frame));
      }
    };
    auto audio = [&] {
      for (; audioNs < stepEnd; audioNs += 20'000'000) {
        if (c.systemAudio) appendWhenReady(writer.systemAudioInput(), test::toneSample(audioNs, 440, 0.3f));
        if (c.microphone) appendWhenReady(writer.micAudioInput(), test::toneSample(audioNs, 300, 0.3f));
      }
    };
    if (c.order == Order::audioFirst) {
      audio();
      frames();
    } else {
      frames();
      audio();
    }
  }
}

TEST(MovieWriterTracks, TracksStartTogetherInOrderWithNamesDurationAndFrameRate) {
  test::PrivateHome home;
  const Case cases[] = {
      {Container::mp4, Codec::h264, true, false, Order::audioFirst, 30, false, 0},
      {Container::mp4, Codec::h264, true, false, Order::videoFirst, 30, false, 0},
      {Container::mp4, Codec::h264, true, false, Order::videoFirst, 30, true, 0},
      {Container::mov, Codec::h264, true, true, Order::audioFirst, 30, false, 0},
      {Container::mov, Codec::h264, true, true, Order::videoFirst, 30, false, 0},
      {Container::mp4, Codec::hevc, true, false, Order::audioFirst, 30, false, 0},
      {Container::mp4, Codec::hevc, false, true, Order::videoFirst, 30, false, 0},
      {Container::mov, Codec::hevc, true, true, Order::audioFirst, 30, false, 0},
      {Container::mov, Codec::hevc, true, false, Order::videoFirst, 30, false, 0},
      {Container::mp4, Codec::hevc, true, false, Order::audioFirst, 30, true, 0},
      {Container::mov, Codec::prores, true, false, Order::audioFirst, 30, false, 0},
      {Container::mov, Codec::prores, true, true, Order::audioFirst, 30, true, 0},
      {Container::mov, Codec::prores, false, true, Order::videoFirst, 30, false, 0},
      {Container::mp4, Codec::h264, false, false, Order::videoFirst, 30, false, 0},
      {Container::mp4, Codec::h264, false, true, Order::audioFirst, 24, true, 0},
      {Container::mov, Codec::prores, false, false, Order::videoFirst, 60, true, 0},
      // Sources whose first block comes after the first fragment is written.
      {Container::mp4, Codec::h264, true, true, Order::videoFirst, 30, false, 1.2},
      {Container::mov, Codec::prores, true, false, Order::audioFirst, 30, false, 1.2},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(describe(c));
    MovieSettings settings;
    settings.path = home.file(
        QStringLiteral("Movies/tracks%1.%2").arg(n++).arg(c.container == Container::mov ? "mov" : "mp4"));
    settings.container = c.container;
    settings.codec = c.codec;
    settings.width = 160;
    settings.height = 120;
    settings.frameRate = c.frameRate;
    settings.systemAudio = c.systemAudio;
    settings.microphone = c.microphone;
    MovieWriter writer(settings);
    ASSERT_TRUE(writer.startWriting()) << writer.errorDescription().toStdString();
    feed(writer, c, settings.width, settings.height);
    bool done = false;
    writer.finishWriting([&] { done = true; });
    ASSERT_TRUE(test::waitUntil([&] { return done; }, std::chrono::seconds(60), "the movie is finished"));
    ASSERT_EQ(writer.status(), MediaWriter::Status::completed) << writer.errorDescription().toStdString();

    const Probe p = probe(settings.path);
    ASSERT_TRUE(p.opened);
    const double frame = 1.0 / c.frameRate;

    // The first frames: the key frame comes first, nothing is shown before it, decoding times grow.
    ASSERT_GE(p.video.size(), 8u);
    EXPECT_TRUE(p.video[0].key);
    double videoStart = INFINITY;
    for (size_t i = 0; i < p.video.size(); ++i) {
      const Packet& k = p.video[i];
      videoStart = std::min(videoStart, static_cast<double>(k.pts) * p.videoTimeBase);
      if (i >= 8) continue;
      EXPECT_GE(k.pts, p.video[0].pts) << "frame " << i << " is shown before the first key frame";
      if (i > 0) {
        EXPECT_GT(k.dts, p.video[i - 1].dts) << "frame " << i;
      }
    }
    // The first frame was stamped 0; the audio tracks start with it and are heard when their blocks were
    // stamped.
    EXPECT_NEAR(videoStart, 0.0, frame) << "the video starts late";
    for (size_t i = 0; i < p.audioStarts.size(); ++i) {
      if (c.audioFrom == 0) {
        EXPECT_NEAR(p.audioStarts[i], videoStart, frame) << "audio track " << i << " against the video";
      }
      EXPECT_NEAR(p.audioOnsets[i], c.audioFrom, frame) << "audio track " << i << " is heard";
    }

    // Only the sources recorded, system audio first, each named.
    std::vector<std::string> expected;
    if (c.systemAudio) expected.emplace_back("System audio");
    if (c.microphone) expected.emplace_back("Microphone");
    const Boxes boxes(settings.path);
    EXPECT_EQ(soundTrackTitles(boxes), expected);
    EXPECT_EQ(p.audioHandlers, expected);

    // The finished header knows how long the movie is; the rate is the one recorded.
    const std::optional<double> duration = movieHeaderSeconds(boxes);
    ASSERT_TRUE(duration.has_value());
    EXPECT_NEAR(*duration, 2.0, 0.01);
    EXPECT_NEAR(p.videoRate, c.frameRate, 0.01);
    EXPECT_NEAR(p.videoAverageRate, c.frameRate, 0.01);
  }
}

}  // namespace
}  // namespace glimmora::platform
