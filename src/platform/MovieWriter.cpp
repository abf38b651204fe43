#include "platform/MovieWriter.h"

#include <QDir>
#include <QFileInfo>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "platform/ThreadName.h"

namespace glimmora::platform {

namespace {

constexpr int kTracks = 3;
// Shown by players as the audio tracks' names.
const char* const kTrackNames[kTracks] = {nullptr, "System audio", "Microphone"};

QString averror(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return QString::fromUtf8(text);
}

int sanitizedFrameRate(int rate) { return rate >= 1 && rate <= 120 ? rate : 30; }

bool hasTrack(const MovieSettings& settings, int track) {
  return track == 0 || (track == 1 ? settings.systemAudio : settings.microphone);
}

// Where the body of the first box of `type` in [at, end) of the file starts, and where the box ends.
std::optional<std::pair<qint64, qint64>> findBox(QFile& file, qint64 at, qint64 end, const char* type) {
  while (at + 8 <= end) {
    if (!file.seek(at)) return std::nullopt;
    const QByteArray head = file.read(16);
    if (head.size() < 8) return std::nullopt;
    quint64 size = qFromBigEndian<quint32>(head.constData());
    qint64 header = 8;
    if (size == 1) {
      if (head.size() < 16) return std::nullopt;
      size = qFromBigEndian<quint64>(head.constData() + 8);
      header = 16;
    } else if (size == 0) {
      size = static_cast<quint64>(end - at);
    }
    if (size < static_cast<quint64>(header) || size > static_cast<quint64>(end - at)) return std::nullopt;
    if (std::memcmp(head.constData() + 4, type, 4) == 0) {
      return std::make_pair(at + header, at + static_cast<qint64>(size));
    }
    at += static_cast<qint64>(size);
  }
  return std::nullopt;
}

// A fragmented movie's header is written before its length is known and says 0; players that read only
// the header would show no length. Once the file is complete its length goes in.
bool writeMovieDuration(const QString& path, double seconds) {
  QFile file(path);
  if (!file.open(QIODevice::ReadWrite)) return false;
  const auto moov = findBox(file, 0, file.size(), "moov");
  if (!moov) return false;
  const auto mvhd = findBox(file, moov->first, moov->second, "mvhd");
  if (!mvhd || mvhd->second - mvhd->first < 32 || !file.seek(mvhd->first)) return false;
  const QByteArray body = file.read(32);
  if (body.size() < 32) return false;
  const bool wide = body[0] == 1;  // version 1: 64-bit times
  const quint32 timescale = qFromBigEndian<quint32>(body.constData() + (wide ? 20 : 12));
  if (timescale == 0) return false;
  const auto duration = static_cast<quint64>(std::llround(std::max(0.0, seconds) * timescale));
  char field[8];
  if (wide) {
    qToBigEndian<quint64>(duration, field);
  } else {
    qToBigEndian<quint32>(static_cast<quint32>(std::min<quint64>(duration, 0xFFFFFFFEu)), field);
  }
  const int width = wide ? 8 : 4;
  return file.seek(mvhd->first + (wide ? 24 : 16)) && file.write(field, width) == width;
}

}  // namespace

// One track's input: ready while its share of the queue has room.
class MovieWriter::Input final : public MediaWriterInput {
 public:
  Input(MovieWriter* writer, int track) : writer_(writer), track_(track) {}
  bool isReadyForMoreMediaData() const override { return writer_->ready(track_); }
  bool append(const MediaSample& sample) override { return writer_->enqueue(track_, sample); }

 private:
  MovieWriter* writer_;
  int track_;
};

struct MovieWriter::Encoder {
  AVFormatContext* format = nullptr;
  AVCodecContext* codecs[kTracks] = {};
  AVStream* streams[kTracks] = {};
  SwsContext* scaler = nullptr;
  SwrContext* resamplers[kTracks] = {};
  AVAudioFifo* fifos[kTracks] = {};
  int64_t audioCursor[kTracks] = {};  // pts of the next sample taken from the fifo
  bool audioStarted[kTracks] = {};
  int64_t lastVideoPts = -1;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  bool headerWritten = false;

  ~Encoder() {
    for (auto*& c : codecs) avcodec_free_context(&c);
    for (auto*& r : resamplers) swr_free(&r);
    for (auto* f : fifos)
      if (f) av_audio_fifo_free(f);
    sws_freeContext(scaler);
    av_frame_free(&frame);
    av_packet_free(&packet);
    if (format) {
      if (format->pb) avio_closep(&format->pb);
      avformat_free_context(format);
    }
  }
};

MovieWriter::MovieWriter(MovieSettings settings) : settings_(std::move(settings)) {
  static const bool quiet = [] {
    av_log_set_level(AV_LOG_ERROR);  // the encoders' statistics are not ours to print
    return true;
  }();
  (void)quiet;
  settings_.width = std::max(2, settings_.width & ~1);
  settings_.height = std::max(2, settings_.height & ~1);
  settings_.frameRate = sanitizedFrameRate(settings_.frameRate);
  for (int i = 0; i < kTracks; ++i) {
    if (hasTrack(settings_, i)) inputs_[i] = std::make_shared<Input>(this, i);
  }
}

MovieWriter::~MovieWriter() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  wake_.notify_all();
  if (!thread_.joinable()) return;
  // The completion handler may hold the last reference: then the writer ends on its own thread.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

MovieSettings::Codec MovieWriter::effectiveCodec(const MovieSettings& settings) {
  if (settings.codec == MovieSettings::Codec::prores && settings.container != MovieSettings::Container::mov) {
    return MovieSettings::Codec::h264;
  }
  return settings.codec;
}

QString MovieWriter::errorDescription() const {
  std::lock_guard lock(mutex_);
  return error_;
}

void MovieWriter::fail(const QString& message) {
  {
    std::lock_guard lock(mutex_);
    if (error_.isEmpty()) error_ = message;
  }
  status_ = Status::failed;
}

int MovieWriter::capacity(int track) const {
  return track == 0 ? settings_.videoQueueCapacity : settings_.audioQueueCapacity;
}

bool MovieWriter::ready(int track) const {
  if (status_.load() != Status::writing) return false;
  std::lock_guard lock(mutex_);
  return queued_[track] < capacity(track) && !finishing_;
}

bool MovieWriter::enqueue(int track, const MediaSample& sample) {
  {
    std::lock_guard lock(mutex_);
    if (status_.load() != Status::writing || finishing_ || queued_[track] >= capacity(track)) {
      ++dropped_;
      return false;
    }
    queue_.push_back({track, sample});
    ++queued_[track];
  }
  wake_.notify_one();
  return true;
}

bool MovieWriter::startWriting() {
  if (status_.load() != Status::unknown) return false;
  auto e = std::make_unique<Encoder>();
  const bool mov = settings_.container == MovieSettings::Container::mov;
  const MovieSettings::Codec codec = effectiveCodec(settings_);
  QDir().mkpath(QFileInfo(settings_.path).absolutePath());
  const QByteArray path = QFile::encodeName(settings_.path);

  int rc = avformat_alloc_output_context2(&e->format, nullptr, mov ? "mov" : "mp4", path.constData());
  if (rc < 0 || !e->format) {
    fail(QStringLiteral("Cannot create the movie: ") + averror(rc));
    return false;
  }

  // Video.
  const char* encoderName = codec == MovieSettings::Codec::hevc     ? "libx265"
                            : codec == MovieSettings::Codec::prores ? "prores_ks"
                                                                    : "libx264";
  const AVCodec* videoCodec = avcodec_find_encoder_by_name(encoderName);
  if (!videoCodec) {
    fail(QStringLiteral("No %1 encoder").arg(QLatin1String(encoderName)));
    return false;
  }
  AVCodecContext* video = e->codecs[0] = avcodec_alloc_context3(videoCodec);
  video->width = settings_.width;
  video->height = settings_.height;
  // Frames on the frame rate's grid: players read the rate from the spacing (H.264 also from the stream's
  // timing), which a finer clock with the capture's jitter would turn into a rate of 90000.
  video->time_base = {1, settings_.frameRate};
  video->framerate = {settings_.frameRate, 1};
  video->gop_size = settings_.frameRate;  // a key frame a second
  // Each encoder thread holds frames of its own: a few keep up with the screen at a fraction of the memory.
  video->thread_count = 3;
  video->pix_fmt = codec == MovieSettings::Codec::prores ? AV_PIX_FMT_YUV422P10LE : AV_PIX_FMT_YUV420P;
  video->color_range = AVCOL_RANGE_MPEG;
  video->colorspace = AVCOL_SPC_BT709;
  video->color_primaries = AVCOL_PRI_BT709;
  video->color_trc = AVCOL_TRC_BT709;
  if (codec != MovieSettings::Codec::prores) {
    video->bit_rate = settings_.bitRate;
    video->rc_max_rate = settings_.bitRate * 3 / 2;
    video->rc_buffer_size = static_cast<int>(std::min<int64_t>(settings_.bitRate * 2, INT32_MAX));
  }
  if (e->format->oformat->flags & AVFMT_GLOBALHEADER) video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* options = nullptr;
  if (codec == MovieSettings::Codec::h264) {
    av_dict_set(&options, "preset", "superfast", 0);
    av_dict_set(&options, "profile", "high", 0);
  } else if (codec == MovieSettings::Codec::hevc) {
    av_dict_set(&options, "preset", "ultrafast", 0);
    av_dict_set(&options, "x265-params", "log-level=error", 0);
  } else {
    av_dict_set(&options, "profile", "2", 0);
  }
  rc = avcodec_open2(video, videoCodec, &options);
  av_dict_free(&options);
  if (rc < 0) {
    fail(QStringLiteral("Cannot open the video encoder: ") + averror(rc));
    return false;
  }
  e->streams[0] = avformat_new_stream(e->format, nullptr);
  avcodec_parameters_from_context(e->streams[0]->codecpar, video);
  e->streams[0]->time_base = video->time_base;
  if (codec == MovieSettings::Codec::hevc) e->streams[0]->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');

  // An AAC track for each source that is on.
  const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
  for (int track = 1; track < kTracks; ++track) {
    if (!hasTrack(settings_, track)) continue;
    AVCodecContext* audio = e->codecs[track] = avcodec_alloc_context3(aac);
    audio->sample_rate = settings_.audioSampleRate;
    audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&audio->ch_layout, 2);
    audio->bit_rate = 160000;
    audio->time_base = {1, settings_.audioSampleRate};
    if (e->format->oformat->flags & AVFMT_GLOBALHEADER) audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    rc = avcodec_open2(audio, aac, nullptr);
    if (rc < 0) {
      fail(QStringLiteral("Cannot open the audio encoder: ") + averror(rc));
      return false;
    }
    e->streams[track] = avformat_new_stream(e->format, nullptr);
    avcodec_parameters_from_context(e->streams[track]->codecpar, audio);
    e->streams[track]->time_base = audio->time_base;
    av_dict_set(&e->streams[track]->metadata, "title", kTrackNames[track], 0);
    av_dict_set(&e->streams[track]->metadata, "handler_name", kTrackNames[track], 0);
    e->fifos[track] = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 2, audio->frame_size * 4);
  }

  rc = avio_open(&e->format->pb, path.constData(), AVIO_FLAG_WRITE);
  if (rc < 0) {
    fail(QStringLiteral("Cannot open %1: %2").arg(settings_.path, averror(rc)));
    return false;
  }
  // Fragments that are complete on disk: what was written survives a crash. The header waits for the
  // first fragment (delay_moov) so that it can say where each track starts: B-frames are decoded ahead
  // of the first frame shown, and AAC starts with its encoder delay. Without that the muxer shifts the
  // tracks instead, which starts the video late or, when audio reaches it first, puts frames before the
  // first key frame.
  AVDictionary* muxOptions = nullptr;
  if (codec == MovieSettings::Codec::prores) {
    av_dict_set(&muxOptions, "movflags", "empty_moov+delay_moov+default_base_moof", 0);
    av_dict_set(&muxOptions, "frag_duration", "1000000", 0);
  } else {
    av_dict_set(&muxOptions, "movflags", "frag_keyframe+empty_moov+delay_moov+default_base_moof", 0);
  }
  av_dict_set(&muxOptions, "flush_packets", "1", 0);
  // A source that stalls must not hold the other tracks back in the interleaver.
  e->format->max_interleave_delta = 500000;
  rc = avformat_write_header(e->format, &muxOptions);
  av_dict_free(&muxOptions);
  if (rc < 0) {
    fail(QStringLiteral("Cannot write the movie header: ") + averror(rc));
    return false;
  }
  e->headerWritten = true;
  e->frame = av_frame_alloc();
  e->packet = av_packet_alloc();
  encoder_ = std::move(e);
  status_ = Status::writing;
  thread_ = std::thread([this] { run(); });
  return true;
}

void MovieWriter::finishWriting(std::function<void()> completion) {
  {
    std::lock_guard lock(mutex_);
    completion_ = std::move(completion);
    finishing_ = true;
  }
  wake_.notify_all();
  if (!thread_.joinable()) {
    // Never started, or failed before its thread: report at once.
    std::function<void()> done;
    {
      std::lock_guard lock(mutex_);
      done = std::move(completion_);
    }
    if (done) done();
  }
}

void MovieWriter::cancelWriting() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  if (status_.load() == Status::writing || status_.load() == Status::unknown) status_ = Status::cancelled;
}

namespace {

// Sends one frame (or the end, with null) through the encoder and writes what comes out.
int drain(AVFormatContext* format, AVCodecContext* codec, AVStream* stream, AVFrame* frame,
          AVPacket* packet) {
  int rc = avcodec_send_frame(codec, frame);
  if (rc < 0 && rc != AVERROR_EOF) return rc;
  for (;;) {
    rc = avcodec_receive_packet(codec, packet);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return 0;
    if (rc < 0) return rc;
    // The muxer takes the length of each fragment's last frame from its packet (and players the average
    // rate from those lengths): a frame lasts one slot of the grid.
    if (codec->codec_type == AVMEDIA_TYPE_VIDEO && packet->duration <= 0) packet->duration = 1;
    av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
    packet->stream_index = stream->index;
    rc = av_interleaved_write_frame(format, packet);
    if (rc < 0) return rc;
  }
}

}  // namespace

void MovieWriter::run() {
  setCurrentThreadName("com.glimmora.moviewriter");
  Encoder& e = *encoder_;
  auto encodeVideo = [&](const MediaSample& sample) -> int {
    QImage image = sample.frame;
    if (image.isNull()) return 0;
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32) {
      image = image.convertToFormat(QImage::Format_RGB32);
    }
    AVCodecContext* codec = e.codecs[0];
    e.scaler = sws_getCachedContext(e.scaler, image.width(), image.height(), AV_PIX_FMT_BGRA, codec->width,
                                    codec->height, codec->pix_fmt, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!e.scaler) return AVERROR(EINVAL);
    // The stream is labelled BT.709 limited range; without this the converter would use BT.601 and every
    // player would show shifted colours.
    sws_setColorspaceDetails(e.scaler, sws_getCoefficients(SWS_CS_ITU709), 1,
                             sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
    AVFrame* frame = e.frame;
    av_frame_unref(frame);
    frame->format = codec->pix_fmt;
    frame->width = codec->width;
    frame->height = codec->height;
    // Some encoders (ProRes) write the frame's colour labels rather than the stream's.
    frame->color_range = codec->color_range;
    frame->colorspace = codec->colorspace;
    frame->color_primaries = codec->color_primaries;
    frame->color_trc = codec->color_trc;
    int rc = av_frame_get_buffer(frame, 0);
    if (rc < 0) return rc;
    const uint8_t* source[1] = {image.constBits()};
    const int stride[1] = {static_cast<int>(image.bytesPerLine())};
    sws_scale(e.scaler, source, stride, 0, image.height(), frame->data, frame->linesize);
    // The nearest slot of the grid; a frame whose slot is taken goes to the next one.
    int64_t pts = av_rescale_q(sample.presentationTimeNs, {1, 1000000000}, codec->time_base);
    if (pts <= e.lastVideoPts) pts = e.lastVideoPts + 1;
    e.lastVideoPts = pts;
    frame->pts = pts;
    rc = drain(e.format, codec, e.streams[0], frame, e.packet);
    ++encodedFrames_;
    return rc;
  };

  auto encodeAudioFrames = [&](int track, bool flush) -> int {
    AVCodecContext* codec = e.codecs[track];
    AVAudioFifo* fifo = e.fifos[track];
    while (av_audio_fifo_size(fifo) >= codec->frame_size || (flush && av_audio_fifo_size(fifo) > 0)) {
      const int count = std::min(av_audio_fifo_size(fifo), codec->frame_size);
      AVFrame* frame = e.frame;
      av_frame_unref(frame);
      frame->nb_samples = codec->frame_size;
      frame->format = codec->sample_fmt;
      frame->sample_rate = codec->sample_rate;
      av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout);
      int rc = av_frame_get_buffer(frame, 0);
      if (rc < 0) return rc;
      av_samples_set_silence(frame->data, 0, frame->nb_samples, 2, codec->sample_fmt);
      av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->data), count);
      frame->pts = e.audioCursor[track];
      e.audioCursor[track] += codec->frame_size;
      rc = drain(e.format, codec, e.streams[track], frame, e.packet);
      if (rc < 0) return rc;
    }
    return 0;
  };

  auto encodeAudio = [&](int track, const MediaSample& sample) -> int {
    if (!sample.bytes() || sample.byteCount() == 0) return 0;
    const AudioStreamDescription description =
        sample.streamDescription.value_or(AudioStreamDescription{false, 16, 2, 48000});
    AVSampleFormat format;
    if (description.isFloat && description.bitsPerChannel == 32) {
      format = AV_SAMPLE_FMT_FLT;
    } else if (!description.isFloat && description.bitsPerChannel == 16) {
      format = AV_SAMPLE_FMT_S16;
    } else {
      return 0;  // a layout we cannot read is left out
    }
    const int channels = std::clamp(description.channels, 1, 8);
    const int bytesPerFrame = channels * (description.bitsPerChannel / 8);
    const int count = static_cast<int>(sample.byteCount() / static_cast<size_t>(bytesPerFrame));
    if (count <= 0) return 0;
    AVCodecContext* codec = e.codecs[track];
    if (!e.resamplers[track]) {
      AVChannelLayout in;
      av_channel_layout_default(&in, channels);
      int rc =
          swr_alloc_set_opts2(&e.resamplers[track], &codec->ch_layout, codec->sample_fmt, codec->sample_rate,
                              &in, format, static_cast<int>(description.sampleRate), 0, nullptr);
      if (rc < 0 || (rc = swr_init(e.resamplers[track])) < 0) return rc;
    }
    // The track starts where its first block lies on the timeline; gaps from dropped blocks are silence.
    const int64_t at = av_rescale(sample.presentationTimeNs, codec->sample_rate, 1000000000);
    AVAudioFifo* fifo = e.fifos[track];
    if (!e.audioStarted[track]) {
      e.audioStarted[track] = true;
      e.audioCursor[track] = at;
    }
    const int64_t expected = e.audioCursor[track] + av_audio_fifo_size(fifo);
    if (at > expected + codec->sample_rate / 20) {
      const int gap = static_cast<int>(std::min<int64_t>(at - expected, codec->sample_rate * 10));
      std::vector<float> silence(static_cast<size_t>(gap) * 2, 0.0f);
      void* planes[2] = {silence.data(), silence.data() + gap};
      av_audio_fifo_write(fifo, planes, gap);
    } else if (at + av_rescale(count, codec->sample_rate, static_cast<int64_t>(description.sampleRate)) <
               expected) {
      return 0;  // entirely behind what was written already
    }
    const int capacity = swr_get_out_samples(e.resamplers[track], count);
    std::vector<float> left(static_cast<size_t>(capacity)), right(static_cast<size_t>(capacity));
    uint8_t* out[2] = {reinterpret_cast<uint8_t*>(left.data()), reinterpret_cast<uint8_t*>(right.data())};
    const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(sample.bytes())};
    const int converted = swr_convert(e.resamplers[track], out, capacity, in, count);
    if (converted < 0) return converted;
    void* planes[2] = {left.data(), right.data()};
    av_audio_fifo_write(fifo, planes, converted);
    return encodeAudioFrames(track, false);
  };

  for (;;) {
    Item item;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return cancelled_ || finishing_ || !queue_.empty(); });
      if (cancelled_) break;
      if (queue_.empty()) {
        if (finishing_) break;
        continue;
      }
      item = std::move(queue_.front());
      queue_.pop_front();
      --queued_[item.track];
    }
    if (status_.load() != Status::writing) continue;
    const int rc = item.track == 0 ? encodeVideo(item.sample) : encodeAudio(item.track, item.sample);
    if (rc < 0) fail(QStringLiteral("Encoding failed: ") + averror(rc));
  }

  bool cancelled;
  {
    std::lock_guard lock(mutex_);
    cancelled = cancelled_;
  }
  if (!cancelled && status_.load() == Status::writing) {
    // The movie lasts until the end of its last frame or of its last sound, whichever is later.
    double seconds = 0;
    if (e.lastVideoPts >= 0) {
      seconds = static_cast<double>(e.lastVideoPts + 1) * av_q2d(e.codecs[0]->time_base);
    }
    for (int track = 1; track < kTracks; ++track) {
      if (!e.audioStarted[track]) continue;
      const int64_t end = e.audioCursor[track] + av_audio_fifo_size(e.fifos[track]);
      seconds = std::max(seconds, static_cast<double>(end) / e.codecs[track]->sample_rate);
    }
    int rc = 0;
    for (int track = 1; track < kTracks && rc >= 0; ++track) {
      if (!e.codecs[track]) continue;
      if (e.audioStarted[track]) rc = encodeAudioFrames(track, true);
      if (rc >= 0) rc = drain(e.format, e.codecs[track], e.streams[track], nullptr, e.packet);
    }
    if (rc >= 0) rc = drain(e.format, e.codecs[0], e.streams[0], nullptr, e.packet);
    if (rc >= 0) rc = av_write_trailer(e.format);
    if (rc >= 0) rc = avio_closep(&e.format->pb);
    if (rc < 0) {
      fail(QStringLiteral("Finishing the movie failed: ") + averror(rc));
    } else {
      // A header without its length still plays: not worth failing the recording for.
      writeMovieDuration(settings_.path, seconds);
      status_ = Status::completed;
    }
  }
  encoder_.reset();

  std::function<void()> done;
  {
    std::lock_guard lock(mutex_);
    done = std::move(completion_);
  }
  if (done) done();
}

}  // namespace glimmora::platform
