#include "platform/ImageEncoder.h"

#include <libheif/heif.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <QThreadPool>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <tuple>
#include <vector>

#include "platform/ParallelFor.h"

namespace glimmora::platform {
namespace {

// The lossy quality from 0 to 1 on the encoders' scale of 1 to 100.
int percentQuality(double quality) {
  if (std::isnan(quality)) quality = 1.0;
  return static_cast<int>(std::lround(std::clamp(quality, 0.01, 1.0) * 100.0));
}

// The image as packed 8-bit RGB, or RGBA (not premultiplied) when it has an alpha channel.
QImage packedRgb(const QImage& image) {
  return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
}

bool usable(const QImage& image, QString* error) {
  if (!image.isNull() && image.width() > 0 && image.height() > 0) return true;
  if (error) *error = QStringLiteral("empty image");
  return false;
}

// ---- JPEG ----
// Bands of 128 rows (whole 4:2:0 MCU rows) are compressed in parallel with the same tables and joined
// into one baseline JPEG with a restart marker between bands: the decoder resets its DC predictors at
// each marker exactly as every band's encoder started from zero, so the pixels are those of one stream.

constexpr int kJpegBandRows = 128;

quint16 bigEndian16(const unsigned char* p) { return static_cast<quint16>(p[0] << 8 | p[1]); }

std::optional<QByteArray> compressJpeg(const uchar* rows, int width, int pitch, int height, int quality,
                                       QString* error) {
  tjhandle handle = tjInitCompress();
  if (!handle) {
    if (error) *error = QString::fromUtf8(tjGetErrorStr2(nullptr));
    return std::nullopt;
  }
  unsigned char* out = nullptr;
  unsigned long size = 0;
  std::optional<QByteArray> result;
  if (tjCompress2(handle, rows, width, pitch, height, TJPF_BGRX, &out, &size, TJSAMP_420, quality, 0) == 0)
    result = QByteArray(reinterpret_cast<const char*>(out), static_cast<qsizetype>(size));
  else if (error)
    *error = QString::fromUtf8(tjGetErrorStr2(handle));
  tjFree(out);
  tjDestroy(handle);
  return result;
}

// Where a band's headers end (after its start-of-scan segment) and where its frame header is.
struct JpegLayout {
  qsizetype frameHeader = 0;  // the SOF0 marker
  qsizetype scanHeader = 0;   // the SOS marker
  qsizetype scanStart = 0;    // the first byte of entropy-coded data
};

std::optional<JpegLayout> jpegLayout(const QByteArray& jpeg) {
  const auto* p = reinterpret_cast<const unsigned char*>(jpeg.constData());
  JpegLayout layout;
  for (qsizetype i = 2; i + 4 <= jpeg.size();) {
    if (p[i] != 0xFF) return std::nullopt;
    const unsigned char marker = p[i + 1];
    const qsizetype length = bigEndian16(p + i + 2);
    if (marker == 0xC0) layout.frameHeader = i;
    if (marker == 0xDA) {
      layout.scanHeader = i;
      layout.scanStart = i + 2 + length;
      const bool ends = jpeg.endsWith("\xFF\xD9");
      if (layout.frameHeader == 0 || !ends || layout.scanStart > jpeg.size() - 2) return std::nullopt;
      return layout;
    }
    i += 2 + length;
  }
  return std::nullopt;
}

constexpr int kJpegMaxDimension = 65500;

class JpegEncoder final : public ImageEncoder {
 public:
  std::optional<QByteArray> encode(const QImage& image, double quality, QString* error) const override {
    if (!usable(image, error)) return std::nullopt;
    // libjpeg's limit (the frame header itself holds 16 bits): a larger image would give a file that
    // decoders refuse or, past 16 bits, one whose size wraps around.
    if (image.width() > kJpegMaxDimension || image.height() > kJpegMaxDimension) {
      if (error) *error = QStringLiteral("image too large for JPEG");
      return std::nullopt;
    }
    // TurboJPEG reads Qt's 32-bit layouts as they are (B, G, R, X in memory); alpha is dropped, which
    // for premultiplied pixels is the image over black.
    QImage source = image;
    if (source.format() != QImage::Format_RGB32 && source.format() != QImage::Format_ARGB32_Premultiplied)
      source = source.convertToFormat(source.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                               : QImage::Format_RGB32);
    const int width = source.width(), height = source.height();
    const int pitch = static_cast<int>(source.bytesPerLine());
    const int q = percentQuality(quality);
    const int bands = (height + kJpegBandRows - 1) / kJpegBandRows;
    const long restartInterval = static_cast<long>((width + 15) / 16) * (kJpegBandRows / 16);
    if (bands == 1 || restartInterval > 0xFFFF)
      return compressJpeg(source.constBits(), width, pitch, height, q, error);

    std::vector<std::optional<QByteArray>> parts(static_cast<std::size_t>(bands));
    std::vector<QString> errors(static_cast<std::size_t>(bands));
    parallelFor(bands, [&](int b) {
      const int first = b * kJpegBandRows;
      parts[static_cast<std::size_t>(b)] =
          compressJpeg(source.constScanLine(first), width, pitch, std::min(kJpegBandRows, height - first), q,
                       &errors[static_cast<std::size_t>(b)]);
    });
    std::vector<JpegLayout> layouts;
    qsizetype total = 0;
    for (std::size_t b = 0; b < parts.size(); ++b) {
      if (!parts[b]) {
        if (error) *error = errors[b];
        return std::nullopt;
      }
      const auto layout = jpegLayout(*parts[b]);
      // Headers of another shape than a baseline frame and one scan: one stream then.
      if (!layout) return compressJpeg(source.constBits(), width, pitch, height, q, error);
      layouts.push_back(*layout);
      total += parts[b]->size();
    }

    // The first band's headers with the whole height and a restart interval, then every band's
    // entropy-coded data separated by RST0..RST7, then the end of image.
    const QByteArray& head = *parts[0];
    const JpegLayout& first = layouts[0];
    QByteArray jpeg;
    jpeg.reserve(total + 6 + 2 * bands);
    jpeg.append(head.constData(), first.scanHeader);
    jpeg[first.frameHeader + 5] = char(height >> 8);  // SOF0: marker, length, precision, then the height
    jpeg[first.frameHeader + 6] = char(height & 0xFF);
    const char restart[6] = {
        char(0xFF), char(0xDD), 0, 4, char(restartInterval >> 8), char(restartInterval & 0xFF)};
    jpeg.append(restart, 6);
    jpeg.append(head.constData() + first.scanHeader, first.scanStart - first.scanHeader);
    for (int b = 0; b < bands; ++b) {
      const QByteArray& part = *parts[static_cast<std::size_t>(b)];
      const qsizetype start = layouts[static_cast<std::size_t>(b)].scanStart;
      jpeg.append(part.constData() + start, part.size() - 2 - start);
      if (b + 1 < bands) {
        const char marker[2] = {char(0xFF), char(0xD0 + b % 8)};
        jpeg.append(marker, 2);
      }
    }
    jpeg.append("\xFF\xD9", 2);
    return jpeg;
  }
  QString typeIdentifier() const override { return QStringLiteral("public.jpeg"); }
};

// ---- PNG ----
// The image is cut into strips of rows that are converted, filtered (per row the filter with the
// smallest sum of absolute values, as libpng chooses) and deflated in parallel. Each strip's deflater is
// primed with the filtered 32 KiB that precede the strip, so little is lost against one stream; the
// strips end on a byte boundary (sync flush) and follow one another in one zlib stream whose Adler-32 is
// combined from the strips'. Level 3 (greedy matching) keeps screenshots within about one percent of
// libpng's default level 6 at a fraction of the time.

constexpr int kPngLevel = 3;
constexpr qsizetype kStripBytes = 256 * 1024;
constexpr qsizetype kWindow = 32768;

inline unsigned char paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return static_cast<unsigned char>((pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c));
}

inline unsigned weight(unsigned char v) { return v < 128 ? v : 256u - v; }

// Filters one row into out (filter type byte first); scratch holds 4 rows.
void filterRow(const unsigned char* cur, const unsigned char* prev, int rowBytes, int bpp, unsigned char* out,
               unsigned char* scratch) {
  unsigned char* cand[4] = {scratch, scratch + rowBytes, scratch + 2 * rowBytes, scratch + 3 * rowBytes};
  for (int i = 0; i < rowBytes; ++i) {
    const int left = i >= bpp ? cur[i - bpp] : 0;
    const int up = prev ? prev[i] : 0;
    const int upLeft = (prev && i >= bpp) ? prev[i - bpp] : 0;
    cand[0][i] = static_cast<unsigned char>(cur[i] - left);
    cand[1][i] = static_cast<unsigned char>(cur[i] - up);
    cand[2][i] = static_cast<unsigned char>(cur[i] - ((left + up) >> 1));
    cand[3][i] = static_cast<unsigned char>(cur[i] - paeth(left, up, upLeft));
  }
  unsigned sums[5] = {0, 0, 0, 0, 0};
  for (int i = 0; i < rowBytes; ++i) sums[0] += weight(cur[i]);
  for (int f = 0; f < 4; ++f)
    for (int i = 0; i < rowBytes; ++i) sums[f + 1] += weight(cand[f][i]);
  int best = 0;
  for (int f = 1; f < 5; ++f)
    if (sums[f] < sums[best]) best = f;
  out[0] = static_cast<unsigned char>(best);
  std::memcpy(out + 1, best == 0 ? cur : cand[best - 1], static_cast<std::size_t>(rowBytes));
}

void appendBigEndian(QByteArray& out, quint32 v) {
  const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  out.append(b, 4);
}

void appendChunk(QByteArray& out, const char type[4], const char* data, qsizetype size) {
  appendBigEndian(out, static_cast<quint32>(size));
  const qsizetype start = out.size();
  out.append(type, 4);
  if (size > 0) out.append(data, size);
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(out.constData() + start),
                          static_cast<uInt>(out.size() - start));
  appendBigEndian(out, static_cast<quint32>(crc));
}

// The image in one of the 32-bit layouts that strips convert from.
QImage stripSource(const QImage& image) {
  switch (image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBA8888_Premultiplied: return image;
    default:
      return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  }
}

struct PngStrip {
  std::unique_ptr<unsigned char[]> out;
  qsizetype outSize = 0;
  uLong adler = 1;
  qsizetype length = 0;
  bool ok = false;
};

class PngEncoder final : public ImageEncoder {
 public:
  std::optional<QByteArray> encode(const QImage& image, double, QString* error) const override {
    if (!usable(image, error)) return std::nullopt;
    const QImage source = stripSource(image);
    const bool alpha = source.hasAlphaChannel();
    const QImage::Format packed = alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888;
    const int width = source.width(), height = source.height();
    const int bpp = alpha ? 4 : 3;
    const int rowBytes = width * bpp;
    const qsizetype lineSize = rowBytes + 1;
    const int rowsPerStrip = static_cast<int>(std::max<qsizetype>(1, kStripBytes / lineSize));
    const int strips = (height + rowsPerStrip - 1) / rowsPerStrip;
    const int primeRows = static_cast<int>((kWindow + lineSize - 1) / lineSize);

    std::vector<PngStrip> parts(static_cast<std::size_t>(strips));
    parallelFor(strips, [&](int s) {
      PngStrip& part = parts[static_cast<std::size_t>(s)];
      const int first = s * rowsPerStrip;
      const int end = std::min(height, first + rowsPerStrip);
      const int from = std::max(0, first - primeRows);  // rows filtered only to prime the dictionary
      const int rawFrom = std::max(0, from - 1);        // and the row above them, for prediction
      // A view of the source rows, converted to packed bytes.
      const QImage raw =
          QImage(source.constScanLine(rawFrom), width, end - rawFrom, source.bytesPerLine(), source.format())
              .convertToFormat(packed);
      std::unique_ptr<unsigned char[]> filtered(
          new unsigned char[static_cast<std::size_t>((end - from) * lineSize)]);
      std::unique_ptr<unsigned char[]> scratch(new unsigned char[static_cast<std::size_t>(rowBytes) * 4]);
      for (int y = from; y < end; ++y)
        filterRow(raw.constScanLine(y - rawFrom), y > 0 ? raw.constScanLine(y - 1 - rawFrom) : nullptr,
                  rowBytes, bpp, filtered.get() + (y - from) * lineSize, scratch.get());

      const qsizetype prime = std::min(kWindow, (first - from) * lineSize);
      unsigned char* in = filtered.get() + (first - from) * lineSize;
      part.length = (end - first) * lineSize;
      part.adler = adler32(1, in, static_cast<uInt>(part.length));
      z_stream z{};
      if (deflateInit2(&z, kPngLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
      if (prime > 0) deflateSetDictionary(&z, in - prime, static_cast<uInt>(prime));
      part.outSize = static_cast<qsizetype>(deflateBound(&z, static_cast<uLong>(part.length))) + 64;
      part.out.reset(new unsigned char[static_cast<std::size_t>(part.outSize)]);
      z.next_in = in;
      z.avail_in = static_cast<uInt>(part.length);
      z.next_out = part.out.get();
      z.avail_out = static_cast<uInt>(part.outSize);
      const bool last = s == strips - 1;
      const int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
      part.ok = last ? rc == Z_STREAM_END : (rc == Z_OK && z.avail_in == 0 && z.avail_out > 0);
      part.outSize = static_cast<qsizetype>(z.total_out);
      deflateEnd(&z);
    });

    uLong adler = 1;
    qsizetype compressed = 0;
    for (const PngStrip& part : parts) {
      if (!part.ok) {
        if (error) *error = QStringLiteral("deflate failed");
        return std::nullopt;
      }
      adler = adler32_combine(adler, part.adler, static_cast<z_off_t>(part.length));
      compressed += part.outSize;
    }

    QByteArray png;
    png.reserve(compressed + 128 + 12 * strips);
    png.append("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    appendBigEndian(header, static_cast<quint32>(width));
    appendBigEndian(header, static_cast<quint32>(height));
    header.append(char(8));
    header.append(char(alpha ? 6 : 2));  // truecolour, with alpha or without
    header.append(3, char(0));           // deflate, adaptive filtering, no interlace
    appendChunk(png, "IHDR", header.constData(), header.size());
    // One zlib stream over several IDAT chunks: the header, the strips, the checksum.
    appendChunk(png, "IDAT", "\x78\x5e", 2);
    for (const PngStrip& part : parts)
      appendChunk(png, "IDAT", reinterpret_cast<const char*>(part.out.get()), part.outSize);
    QByteArray trailer;
    appendBigEndian(trailer, static_cast<quint32>(adler));
    appendChunk(png, "IDAT", trailer.constData(), trailer.size());
    appendChunk(png, "IEND", nullptr, 0);
    return png;
  }
  QString typeIdentifier() const override { return QStringLiteral("public.png"); }
};

// ---- TIFF ----

struct MemoryFile {
  QByteArray data;
  qint64 position = 0;
};

tmsize_t memRead(thandle_t, void*, tmsize_t) { return 0; }
tmsize_t memWrite(thandle_t h, void* buf, tmsize_t size) {
  auto* f = static_cast<MemoryFile*>(h);
  const qint64 end = f->position + size;
  if (end > f->data.size()) f->data.resize(end);
  std::memcpy(f->data.data() + f->position, buf, static_cast<std::size_t>(size));
  f->position = end;
  return size;
}
toff_t memSeek(thandle_t h, toff_t offset, int whence) {
  auto* f = static_cast<MemoryFile*>(h);
  qint64 base = 0;
  if (whence == SEEK_CUR) base = f->position;
  if (whence == SEEK_END) base = f->data.size();
  f->position = base + static_cast<qint64>(offset);
  return static_cast<toff_t>(f->position);
}
int memClose(thandle_t) { return 0; }
toff_t memSize(thandle_t h) { return static_cast<toff_t>(static_cast<MemoryFile*>(h)->data.size()); }
int memMap(thandle_t, void**, toff_t*) { return 0; }
void memUnmap(thandle_t, void*, toff_t) {}

class TiffEncoder final : public ImageEncoder {
 public:
  std::optional<QByteArray> encode(const QImage& image, double, QString* error) const override {
    if (!usable(image, error)) return std::nullopt;
    const QImage rgb = packedRgb(image);
    const int bpp = rgb.hasAlphaChannel() ? 4 : 3;
    MemoryFile file;
    file.data.reserve(static_cast<qsizetype>(rgb.width()) * rgb.height() * bpp + 4096);
    TIFF* tiff =
        TIFFClientOpen("memory", "w", &file, memRead, memWrite, memSeek, memClose, memSize, memMap, memUnmap);
    if (!tiff) {
      if (error) *error = QStringLiteral("TIFFClientOpen failed");
      return std::nullopt;
    }
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(rgb.width()));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(rgb.height()));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, bpp);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 72.0);
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 72.0);
    if (bpp == 4) {
      const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
      TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
    bool ok = true;
    for (int y = 0; ok && y < rgb.height(); ++y)
      ok =
          TIFFWriteScanline(tiff, const_cast<uchar*>(rgb.constScanLine(y)), static_cast<uint32_t>(y), 0) == 1;
    ok = TIFFWriteDirectory(tiff) == 1 && ok;
    TIFFClose(tiff);
    if (!ok) {
      if (error) *error = QStringLiteral("TIFF write failed");
      return std::nullopt;
    }
    return file.data;
  }
  QString typeIdentifier() const override { return QStringLiteral("public.tiff"); }
};

// ---- HEIC ----

struct HeifDeleter {
  void operator()(heif_context* p) const { heif_context_free(p); }
  void operator()(heif_encoder* p) const { heif_encoder_release(p); }
  void operator()(heif_image* p) const { heif_image_release(p); }
};
template <class T>
using HeifPtr = std::unique_ptr<T, HeifDeleter>;

heif_error heifOk() { return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"}; }

heif_error appendToArray(heif_context*, const void* data, size_t size, void* userdata) {
  static_cast<QByteArray*>(userdata)->append(static_cast<const char*>(data), static_cast<qsizetype>(size));
  return heifOk();
}

// Interleaved RGB or RGBA planes, converted by libheif.
heif_error fillRgb(const QImage& image, HeifPtr<heif_image>& out) {
  const QImage rgb = packedRgb(image);
  const bool alpha = rgb.hasAlphaChannel();
  heif_image* raw = nullptr;
  heif_error e = heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB,
                                   alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &raw);
  if (e.code != heif_error_Ok) return e;
  out.reset(raw);
  e = heif_image_add_plane(raw, heif_channel_interleaved, rgb.width(), rgb.height(), 8);
  if (e.code != heif_error_Ok) return e;
  int stride = 0;
  uint8_t* plane = heif_image_get_plane(raw, heif_channel_interleaved, &stride);
  const std::size_t rowBytes = static_cast<std::size_t>(rgb.width()) * (alpha ? 4 : 3);
  for (int y = 0; y < rgb.height(); ++y)
    std::memcpy(plane + static_cast<std::ptrdiff_t>(y) * stride, rgb.constScanLine(y), rowBytes);
  return heifOk();
}

// Full-range BT.601 Y'CbCr 4:2:0 (chroma averaged over each 2x2 block), converted in parallel: libheif's
// own conversion takes a large share of the encoding time on one core.
heif_error fillYCbCr420(const QImage& image, HeifPtr<heif_image>& out) {
  const QImage source =
      image.format() == QImage::Format_RGB32 ? image : image.convertToFormat(QImage::Format_RGB32);
  const int w = source.width(), h = source.height();
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  heif_image* raw = nullptr;
  heif_error e = heif_image_create(w, h, heif_colorspace_YCbCr, heif_chroma_420, &raw);
  if (e.code != heif_error_Ok) return e;
  out.reset(raw);
  for (const auto& [channel, pw, ph] : {std::tuple{heif_channel_Y, w, h}, std::tuple{heif_channel_Cb, cw, ch},
                                        std::tuple{heif_channel_Cr, cw, ch}}) {
    e = heif_image_add_plane(raw, channel, pw, ph, 8);
    if (e.code != heif_error_Ok) return e;
  }
  int ys = 0, cbs = 0, crs = 0;
  uint8_t* yPlane = heif_image_get_plane(raw, heif_channel_Y, &ys);
  uint8_t* cbPlane = heif_image_get_plane(raw, heif_channel_Cb, &cbs);
  uint8_t* crPlane = heif_image_get_plane(raw, heif_channel_Cr, &crs);
  auto clamp = [](int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); };
  constexpr int bandPairs = 32;  // rows of chroma per task
  parallelFor((ch + bandPairs - 1) / bandPairs, [&](int band) {
    for (int cy = band * bandPairs; cy < std::min(ch, (band + 1) * bandPairs); ++cy) {
      const int rows = std::min(2, h - 2 * cy);
      for (int r = 0; r < rows; ++r) {
        const QRgb* line = reinterpret_cast<const QRgb*>(source.constScanLine(2 * cy + r));
        uint8_t* yRow = yPlane + static_cast<std::ptrdiff_t>(2 * cy + r) * ys;
        for (int x = 0; x < w; ++x) {
          const QRgb p = line[x];
          yRow[x] =
              static_cast<uint8_t>((19595 * qRed(p) + 38470 * qGreen(p) + 7471 * qBlue(p) + 32768) >> 16);
        }
      }
      for (int cx = 0; cx < cw; ++cx) {
        int r = 0, g = 0, b = 0, n = 0;
        for (int dy = 0; dy < rows; ++dy) {
          const QRgb* line = reinterpret_cast<const QRgb*>(source.constScanLine(2 * cy + dy));
          for (int dx = 0; dx < std::min(2, w - 2 * cx); ++dx) {
            const QRgb p = line[2 * cx + dx];
            r += qRed(p);
            g += qGreen(p);
            b += qBlue(p);
            ++n;
          }
        }
        // Coefficients scaled by 2^16, applied to the block's sums; the chroma zero of 128 is added before
        // the division so that it rounds a positive number.
        const long long scale = static_cast<long long>(n) << 16;
        const long long bias = 128 * scale + scale / 2;
        cbPlane[static_cast<std::ptrdiff_t>(cy) * cbs + cx] =
            clamp(static_cast<int>((-11059LL * r - 21709LL * g + 32768LL * b + bias) / scale));
        crPlane[static_cast<std::ptrdiff_t>(cy) * crs + cx] =
            clamp(static_cast<int>((32768LL * r - 27439LL * g - 5329LL * b + bias) / scale));
      }
    }
  });
  // Tell decoders how to get back to RGB: sRGB primaries and transfer, BT.601 matrix, full range.
  heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
  nclx->color_primaries = heif_color_primaries_ITU_R_BT_709_5;
  nclx->transfer_characteristics = heif_transfer_characteristic_IEC_61966_2_1;
  nclx->matrix_coefficients = heif_matrix_coefficients_ITU_R_BT_601_6;
  nclx->full_range_flag = 1;
  e = heif_image_set_nclx_color_profile(raw, nclx);
  heif_nclx_color_profile_free(nclx);
  return e;
}

class HeicEncoder final : public ImageEncoder {
 public:
  std::optional<QByteArray> encode(const QImage& image, double quality, QString* error) const override {
    if (!usable(image, error)) return std::nullopt;
    auto fail = [error](const heif_error& e) {
      if (error) *error = QString::fromUtf8(e.message ? e.message : "libheif error");
      return std::nullopt;
    };
    HeifPtr<heif_context> context(heif_context_alloc());
    heif_encoder* rawEncoder = nullptr;
    heif_error e = heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder);
    if (e.code != heif_error_Ok) return fail(e);
    HeifPtr<heif_encoder> encoder(rawEncoder);
    // libheif's x265 scale reaches near-lossless around 60 of 100; 0.6 of the percentage gives
    // files of at least the fidelity of a JPEG at the same quality and about half its size.
    heif_encoder_set_lossy_quality(encoder.get(),
                                   static_cast<int>(std::lround(0.6 * percentQuality(quality))));
    // x265's fastest preset: a 4K screenshot in about half a second on a busy machine, still well below the
    // JPEG's size; the slower presets save a further quarter for twice the time.
    heif_encoder_set_parameter_string(encoder.get(), "preset", "ultrafast");

    HeifPtr<heif_image> heifImage;
    e = image.hasAlphaChannel() ? fillRgb(image, heifImage) : fillYCbCr420(image, heifImage);
    if (e.code != heif_error_Ok) return fail(e);
    e = heif_context_encode_image(context.get(), heifImage.get(), encoder.get(), nullptr, nullptr);
    if (e.code != heif_error_Ok) return fail(e);
    QByteArray out;
    heif_writer writer{1, appendToArray};
    e = heif_context_write(context.get(), &writer, &out);
    if (e.code != heif_error_Ok) return fail(e);
    return out;
  }
  QString typeIdentifier() const override { return QStringLiteral("public.heic"); }
};

}  // namespace

const ImageEncoder& ImageEncoder::forEncoding(ImageEncoding encoding) {
  static const JpegEncoder jpeg;
  static const HeicEncoder heic;
  static const PngEncoder png;
  static const TiffEncoder tiff;
  switch (encoding) {
    case ImageEncoding::jpeg: return jpeg;
    case ImageEncoding::heic: return heic;
    case ImageEncoding::png: return png;
    case ImageEncoding::tiff: return tiff;
  }
  return png;
}

void ImageEncoder::prepare(ImageEncoding encoding) {
  // HEIC's encoder takes tens of megabytes to start: that is left to the first capture that needs it.
  if (encoding == ImageEncoding::heic) return;
  QThreadPool::globalInstance()->start([encoding] {
    // A band of rows for every helper.
    QImage image(64, kJpegBandRows * parallelWidth(), QImage::Format_RGB32);
    image.fill(Qt::gray);
    forEncoding(encoding).encode(image, 0.85, nullptr);
  });
}

}  // namespace glimmora::platform
