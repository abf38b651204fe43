#pragma once

// Reads a movie file back as a player would, with FFmpeg: its streams and each decoded video frame.
#include <QFile>
#include <QImage>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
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

// Decodes the first video stream of the movie at `path`, handing each frame (its time in seconds and
// the picture) to `onFrame` in decoding order.
inline MovieStreams decodeMovie(const QString& path,
                                const std::function<void(double seconds, const QImage& frame)>& onFrame) {
  MovieStreams m;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) < 0) return m;
  if (avformat_find_stream_info(format, nullptr) < 0) {
    avformat_close_input(&format);
    return m;
  }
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
    avformat_close_input(&format);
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
  avformat_close_input(&format);
  return m;
}

}  // namespace glimmora::test
