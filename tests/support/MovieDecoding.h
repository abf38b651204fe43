#pragma once

// Reads a movie file back as a player would, with FFmpeg: its streams and each decoded video frame.
#include <QFile>
#include <QImage>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswscale/swscale.h>
}

namespace glimmora::test {

// What the file's streams say of it.
struct MovieStreams {
  bool opened = false;
  std::string videoCodec;  // the decoder's name, empty without a video stream
  uint32_t videoTag = 0;
  int width = 0, height = 0;
  int audioTracks = 0;
};

// The movie at a path, opened with its stream information read, and closed when this goes; false when
// it cannot be read.
class OpenedMovie {
 public:
  explicit OpenedMovie(const QString& path) {
    if (avformat_open_input(&format_, QFile::encodeName(path).constData(), nullptr, nullptr) < 0) return;
    if (avformat_find_stream_info(format_, nullptr) < 0) avformat_close_input(&format_);
  }
  ~OpenedMovie() {
    if (format_) avformat_close_input(&format_);
  }
  OpenedMovie(const OpenedMovie&) = delete;
  OpenedMovie& operator=(const OpenedMovie&) = delete;
  explicit operator bool() const { return format_ != nullptr; }
  AVFormatContext* get() const { return format_; }

 private:
  AVFormatContext* format_ = nullptr;
};

// Decodes the first video stream of the movie at `path`, handing each frame (its time in seconds and
// the picture) to `onFrame` in decoding order.
inline MovieStreams decodeMovie(const QString& path,
                                const std::function<void(double seconds, const QImage& frame)>& onFrame) {
  MovieStreams m;
  const OpenedMovie movie(path);
  if (!movie) return m;
  AVFormatContext* format = movie.get();
  m.opened = true;
  int videoIndex = -1;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVCodecParameters* p = format->streams[i]->codecpar;
    if (p->codec_type == AVMEDIA_TYPE_AUDIO) ++m.audioTracks;
    if (p->codec_type == AVMEDIA_TYPE_VIDEO && videoIndex < 0) videoIndex = static_cast<int>(i);
  }
  const AVStream* stream = videoIndex >= 0 ? format->streams[videoIndex] : nullptr;
  const AVCodec* codec = stream ? avcodec_find_decoder(stream->codecpar->codec_id) : nullptr;
  if (!codec) {
    return m;
  }
  m.videoCodec = codec->name;
  m.videoTag = stream->codecpar->codec_tag;
  m.width = stream->codecpar->width;
  m.height = stream->codecpar->height;
  AVCodecContext* context = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(context, stream->codecpar);
  avcodec_open2(context, codec, nullptr);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  SwsContext* scaler = nullptr;
  auto take = [&] {
    while (avcodec_receive_frame(context, frame) >= 0) {
      const double seconds = static_cast<double>(frame->best_effort_timestamp) * av_q2d(stream->time_base);
      scaler = sws_getCachedContext(scaler, frame->width, frame->height,
                                    static_cast<AVPixelFormat>(frame->format), frame->width, frame->height,
                                    AV_PIX_FMT_RGB32, SWS_POINT, nullptr, nullptr, nullptr);
      // As a player reads it: by the colour space and range the frame is labelled with.
      const int space = frame->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT;
      sws_setColorspaceDetails(scaler, sws_getCoefficients(space), frame->color_range == AVCOL_RANGE_JPEG,
                               sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
      QImage image(frame->width, frame->height, QImage::Format_RGB32);
      uint8_t* planes[1] = {image.bits()};
      const int strides[1] = {static_cast<int>(image.bytesPerLine())};
      sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
      onFrame(seconds, image);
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
  return m;
}

// What a probe of the file reads: the container's brand, the video stream, the settings its encoder
// wrote into it, the frame times, and the sound of each audio track.
struct MovieFacts {
  bool opened = false;
  std::string brand;  // the major brand: "qt  " for QuickTime, "iso..." for MP4
  std::string videoCodec;
  uint32_t videoTag = 0;
  std::vector<std::string> encoderOptions;  // the "options:" words that x264 and x265 write in the stream
  std::vector<double> frameTimes;           // seconds, sorted
  std::vector<std::vector<float>> audio;    // each audio track's first channel, from time 0
  std::vector<int> audioRates;

  // Frames a second over the span of the frames.
  double framesPerSecond() const {
    if (frameTimes.size() < 2 || frameTimes.back() <= frameTimes.front()) return 0;
    return static_cast<double>(frameTimes.size() - 1) / (frameTimes.back() - frameTimes.front());
  }
  bool hasEncoderOption(const std::string& word) const {
    return std::find(encoderOptions.begin(), encoderOptions.end(), word) != encoderOptions.end();
  }
  // RMS of audio track `track` between two times in seconds; -1 without such a track.
  float audioLevel(size_t track, double from, double to) const {
    if (track >= audio.size()) return -1;
    const auto& samples = audio[track];
    const size_t begin = std::min(samples.size(), static_cast<size_t>(from * audioRates[track]));
    const size_t end = std::min(samples.size(), static_cast<size_t>(to * audioRates[track]));
    if (end <= begin) return 0;
    double sum = 0;
    for (size_t i = begin; i < end; ++i) sum += double(samples[i]) * samples[i];
    return static_cast<float>(std::sqrt(sum / static_cast<double>(end - begin)));
  }
};

namespace detail {

// The words after "options: " in an encoder's user-data message, when `bytes` hold one.
inline std::vector<std::string> encoderOptionsIn(const uint8_t* bytes, size_t size) {
  const std::string text(reinterpret_cast<const char*>(bytes), size);
  const std::string marker = "options: ";
  const size_t at = text.find(marker);
  if (at == std::string::npos) return {};
  std::vector<std::string> words;
  std::string word;
  for (size_t i = at + marker.size(); i < text.size() && text[i] >= ' ' && text[i] < 127; ++i) {
    if (text[i] == ' ') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += text[i];
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

}  // namespace detail

inline MovieFacts readMovieFacts(const QString& path) {
  MovieFacts m;
  const OpenedMovie movie(path);
  if (!movie) return m;
  AVFormatContext* format = movie.get();
  m.opened = true;
  if (const AVDictionaryEntry* brand = av_dict_get(format->metadata, "major_brand", nullptr, 0)) {
    m.brand = brand->value;
  }
  int videoIndex = -1;
  std::vector<int> audioTrackOf(format->nb_streams, -1);
  std::vector<AVCodecContext*> decoders(format->nb_streams, nullptr);
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVCodecParameters* p = format->streams[i]->codecpar;
    if (p->codec_type == AVMEDIA_TYPE_VIDEO && videoIndex < 0) {
      videoIndex = static_cast<int>(i);
      m.videoCodec = avcodec_get_name(p->codec_id);
      m.videoTag = p->codec_tag;
      if (p->extradata) m.encoderOptions = detail::encoderOptionsIn(p->extradata, p->extradata_size);
    } else if (p->codec_type == AVMEDIA_TYPE_AUDIO) {
      const AVCodec* codec = avcodec_find_decoder(p->codec_id);
      if (!codec) continue;
      decoders[i] = avcodec_alloc_context3(codec);
      avcodec_parameters_to_context(decoders[i], p);
      avcodec_open2(decoders[i], codec, nullptr);
      audioTrackOf[i] = static_cast<int>(m.audio.size());
      m.audio.emplace_back();
      m.audioRates.push_back(p->sample_rate);
    }
  }
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto take = [&](unsigned index) {
    AVStream* stream = format->streams[index];
    auto& samples = m.audio[audioTrackOf[index]];
    while (avcodec_receive_frame(decoders[index], frame) >= 0) {
      if (frame->format != AV_SAMPLE_FMT_FLTP) continue;  // what the AAC decoder gives
      const double t = static_cast<double>(frame->best_effort_timestamp) * av_q2d(stream->time_base);
      const size_t at = static_cast<size_t>(std::max(0.0, t) * frame->sample_rate);
      if (samples.size() < at + frame->nb_samples) samples.resize(at + frame->nb_samples);
      const float* first = reinterpret_cast<const float*>(frame->data[0]);
      std::copy(first, first + frame->nb_samples, samples.begin() + static_cast<std::ptrdiff_t>(at));
    }
  };
  while (av_read_frame(format, packet) >= 0) {
    const auto index = static_cast<unsigned>(packet->stream_index);
    if (packet->stream_index == videoIndex) {
      if (m.encoderOptions.empty()) m.encoderOptions = detail::encoderOptionsIn(packet->data, packet->size);
      if (packet->pts != AV_NOPTS_VALUE) {
        m.frameTimes.push_back(static_cast<double>(packet->pts) * av_q2d(format->streams[index]->time_base));
      }
    } else if (decoders[index] && avcodec_send_packet(decoders[index], packet) >= 0) {
      take(index);
    }
    av_packet_unref(packet);
  }
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    if (!decoders[i]) continue;
    avcodec_send_packet(decoders[i], nullptr);
    take(i);
    avcodec_free_context(&decoders[i]);
  }
  std::sort(m.frameTimes.begin(), m.frameTimes.end());
  av_frame_free(&frame);
  av_packet_free(&packet);
  return m;
}

}  // namespace glimmora::test
