/*
 * Converts decoded video frames to RGB32 images on the CPU. The frame is mapped, a matrix is
 * picked from its colour space and range, and lookup tables replace the multiplications per pixel.
 * One loop writes full size, the other averages luma for half size. Every return after a
 * successful map unmaps the frame first, and an empty image signals failure.
 */
#include "desktop/recording/ReviewFrameConversion.h"

#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <algorithm>
#include <array>

namespace glimmora {

namespace {

// Fixed-point (16 bits) YCbCr to RGB factors.
struct YuvMatrix {
  // 65536 stands for 1.0. rv and bu are added to red and blue; gu and gv are subtracted from
  // green.
  int yOffset, yScale, rv, gu, gv, bu;
};

YuvMatrix yuvMatrix(const QVideoFrameFormat& format) {
  // Any colour space not marked BT.601, an undefined one included, gets the BT.709 factors.
  // Likewise any range not marked full is treated as video range, with black at 16.
  const bool bt601 = format.colorSpace() == QVideoFrameFormat::ColorSpace_BT601;
  if (format.colorRange() == QVideoFrameFormat::ColorRange_Full) {
    return bt601 ? YuvMatrix{0, 65536, 91881, 22554, 46802, 116130}
                 : YuvMatrix{0, 65536, 103206, 12276, 30679, 121609};
  }
  return bt601 ? YuvMatrix{16, 76309, 104597, 25675, 53279, 132201}
               : YuvMatrix{16, 76309, 117489, 13975, 34925, 138438};
}

inline uchar clampByte(int v) { return static_cast<uchar>(std::clamp(v, 0, 255)); }

}  // namespace

QImage reviewFrameImage(const QVideoFrame& source, QImage reuse, bool halfSize) {
  // map() is not const, so it needs a copy; the copy shares the frame's data.
  QVideoFrame frame = source;
  const auto pixelFormat = frame.pixelFormat();
  const bool planar = pixelFormat == QVideoFrameFormat::Format_YUV420P;
  const bool nv12 = pixelFormat == QVideoFrameFormat::Format_NV12;
  if (!planar && !nv12) return frame.toImage();
  if (!frame.map(QVideoFrame::ReadOnly)) return {};
  const int width = frame.width();
  const int height = frame.height();
  // Rounds up so that an odd last column or row keeps a pixel: 1919 x 1079 becomes 960 x 540.
  const QSize outSize = halfSize ? QSize((width + 1) / 2, (height + 1) / 2) : QSize(width, height);
  if (reuse.size() != outSize || reuse.format() != QImage::Format_RGB32)
    reuse = QImage(outSize, QImage::Format_RGB32);
  if (reuse.isNull()) {
    frame.unmap();
    return {};
  }
  // Per-sample terms looked up, chroma shared by each pair of pixels: a 1080p frame is 2 million pixels.
  const YuvMatrix m = yuvMatrix(frame.surfaceFormat());
  std::array<int, 256> luma, red, greenU, greenV, blue;
  for (int i = 0; i < 256; ++i) {
    // The added 32768 is one half, so the later shift by 16 rounds to nearest. In video range luma
    // 235 gives 219 * 76309 + 32768 = 16744439, which shifts down to 255.
    luma[i] = (i - m.yOffset) * m.yScale + 32768;
    red[i] = m.rv * (i - 128);
    greenU[i] = m.gu * (i - 128);
    greenV[i] = m.gv * (i - 128);
    blue[i] = m.bu * (i - 128);
  }
  auto pixel = [](int c, int r, int g, int b) {
    return qRgb(clampByte((c + r) >> 16), clampByte((c - g) >> 16), clampByte((c + b) >> 16));
  };
  const uchar* yPlane = frame.bits(0);
  const int yStride = frame.bytesPerLine(0);
  // NV12 interleaves U and V in one plane, so a sample is two bytes wide and V sits one byte after
  // U.
  const int step = planar ? 1 : 2;
  // The chroma rows the planes hold: a frame of odd height may have one fewer than its last luma row pairs
  // with, and that row then takes the chroma of the row above.
  const int chromaRows = frame.bytesPerLine(1) > 0 ? frame.mappedBytes(1) / frame.bytesPerLine(1) : 0;
  if (chromaRows < 1) {
    frame.unmap();
    return {};
  }
  // With height 1079 and 539 chroma rows, the last luma row, 1078, asks for chroma row 539 and
  // gets 538.
  const auto chromaRow = [chromaRows](int row) { return std::min(row, chromaRows - 1); };
  if (halfSize) {
    // One chroma sample per 2x2 block already: only the luma is averaged.
    for (int row = 0; row < outSize.height(); ++row) {
      const uchar* y0 = yPlane + (2 * row) * yStride;
      // The last row of an odd height has no partner and is averaged with itself; x1 does the same
      // for an odd width.
      const uchar* y1 = 2 * row + 1 < height ? y0 + yStride : y0;
      const uchar* u = frame.bits(1) + chromaRow(row) * frame.bytesPerLine(1);
      const uchar* v = planar ? frame.bits(2) + chromaRow(row) * frame.bytesPerLine(2) : u + 1;
      auto* out = reinterpret_cast<QRgb*>(reuse.scanLine(row));
      for (int col = 0; col < outSize.width(); ++col) {
        const int x0 = 2 * col, x1 = std::min(x0 + 1, width - 1);
        const int k = col * step;
        // Adding 2 before the shift rounds the mean: 16, 17, 17 and 17 sum to 67, and 69 >> 2 is
        // 17.
        out[col] = pixel(luma[(y0[x0] + y0[x1] + y1[x0] + y1[x1] + 2) >> 2], red[v[k]],
                         greenU[u[k]] + greenV[v[k]], blue[u[k]]);
      }
    }
    frame.unmap();
    return reuse;
  }
  for (int row = 0; row < height; ++row) {
    const uchar* y = yPlane + row * yStride;
    const uchar* u = frame.bits(1) + chromaRow(row / 2) * frame.bytesPerLine(1);
    const uchar* v = planar ? frame.bits(2) + chromaRow(row / 2) * frame.bytesPerLine(2) : u + 1;
    auto* out = reinterpret_cast<QRgb*>(reuse.scanLine(row));
    for (int col = 0; col < width; col += 2) {
      const int k = (col / 2) * step;
      const int r = red[v[k]], g = greenU[u[k]] + greenV[v[k]], b = blue[u[k]];
      out[col] = pixel(luma[y[col]], r, g, b);
      // An odd width leaves the last pair with one pixel, and writing the second would run past
      // the row.
      if (col + 1 < width) out[col + 1] = pixel(luma[y[col + 1]], r, g, b);
    }
  }
  frame.unmap();
  return reuse;
}

}  // namespace glimmora
