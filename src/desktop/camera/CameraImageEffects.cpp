#include "desktop/camera/CameraImageEffects.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace glimmora {

namespace camera_frame {

namespace {

// The image a step writes its result into: `reuse` itself when given and held by no one else (its
// memory then serves again), else a new image.
QImage& outputImage(QImage* reuse, QImage& local, QSize size, QImage::Format format) {
  QImage& out = reuse ? *reuse : local;
  if (out.size() != size || out.format() != format || !out.isDetached()) out = QImage(size, format);
  return out;
}

}  // namespace

QImage mirrored(const QImage& frame, QImage* reuse) {
  if (frame.isNull()) return {};
  // RGB32 keeps 0xff in its alpha byte: its bits are valid premultiplied ARGB, which the later steps
  // work in, so they are only copied.
  const QImage src = frame.format() == QImage::Format_RGB32
                         ? frame
                         : frame.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QImage local;
  QImage& out = outputImage(reuse, local, src.size(), QImage::Format_ARGB32_Premultiplied);
  const int w = src.width();
  for (int y = 0; y < src.height(); ++y) {
    const auto* in = reinterpret_cast<const uint32_t*>(src.constScanLine(y));
    auto* o = reinterpret_cast<uint32_t*>(out.scanLine(y));
    for (int x = 0; x < w; ++x) o[x] = in[w - 1 - x];
  }
  return out;
}

QImage maskScaledTo(const QImage& mask, QSize size, QImage* reuse) {
  if (mask.isNull() || size.isEmpty()) return {};
  QImage gray;
  if (mask.format() == QImage::Format_Grayscale8) {
    gray = mask;
  } else if (mask.format() == QImage::Format_Alpha8) {
    // One 8-bit component either way; only the name differs.
    gray =
        QImage(mask.constBits(), mask.width(), mask.height(), mask.bytesPerLine(), QImage::Format_Grayscale8)
            .copy();
  } else {
    gray = mask.convertToFormat(QImage::Format_Grayscale8);
  }
  if (gray.size() == size) return gray;

  // Bilinear, pixel centres aligned: x by width / mask width, y by height / mask height. Each mask row
  // is widened once; the output rows mix two widened rows.
  const int mw = gray.width();
  const int mh = gray.height();
  const int w = size.width();
  const int h = size.height();
  std::vector<int> x0(w), x1(w), fx(w);
  const double sx = double(mw) / w;
  for (int x = 0; x < w; ++x) {
    const double u = std::clamp((x + 0.5) * sx - 0.5, 0.0, double(mw - 1));
    x0[x] = int(u);
    x1[x] = std::min(x0[x] + 1, mw - 1);
    fx[x] = int(std::lround((u - x0[x]) * 256));
  }
  thread_local std::vector<uint16_t> wide;
  wide.resize(size_t(mh) * w);
  std::vector<bool> widened(mh, false);
  auto wideRow = [&](int j) -> const uint16_t* {
    uint16_t* dst = wide.data() + size_t(j) * w;
    if (!widened[j]) {
      const uchar* r = gray.constScanLine(j);
      for (int x = 0; x < w; ++x) dst[x] = uint16_t(r[x0[x]] * (256 - fx[x]) + r[x1[x]] * fx[x]);
      widened[j] = true;
    }
    return dst;
  };
  QImage local;
  QImage& out = outputImage(reuse, local, size, QImage::Format_Grayscale8);
  const double sy = double(mh) / h;
  for (int y = 0; y < h; ++y) {
    const double v = std::clamp((y + 0.5) * sy - 0.5, 0.0, double(mh - 1));
    const int y0 = int(v);
    const int y1 = std::min(y0 + 1, mh - 1);
    const uint32_t fy = uint32_t(std::lround((v - y0) * 256));
    const uint16_t* r0 = wideRow(y0);
    const uint16_t* r1 = wideRow(y1);
    uchar* o = out.scanLine(y);
    for (int x = 0; x < w; ++x) o[x] = uchar((r0[x] * (256 - fy) + r1[x] * fy + 32768) >> 16);
  }
  return out;
}

QImage blendWithMask(const QImage& frame, const QImage& background, const QImage& scaledMask, QImage* reuse) {
  if (frame.isNull()) return {};
  const QImage input = frame.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const QImage mask = scaledMask.size() == input.size() && scaledMask.format() == QImage::Format_Grayscale8
                          ? scaledMask
                          : maskScaledTo(scaledMask, input.size());
  if (mask.isNull()) return {};
  QImage back;
  if (!background.isNull()) {
    back = background.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (back.size() != input.size()) return {};
  }
  QImage local;
  QImage& out = outputImage(reuse, local, input.size(), QImage::Format_ARGB32_Premultiplied);
  const int w = input.width();
  // Two channels at a time, each a * x + (255 - a) * y divided by 255 with rounding.
  auto mix = [](uint32_t x, uint32_t a, uint32_t y) {
    const uint32_t b = 255 - a;
    uint32_t t = (x & 0xff00ff) * a + (y & 0xff00ff) * b;
    t = ((t + ((t >> 8) & 0xff00ff) + 0x800080) >> 8) & 0xff00ff;
    uint32_t u = ((x >> 8) & 0xff00ff) * a + ((y >> 8) & 0xff00ff) * b;
    u = (u + ((u >> 8) & 0xff00ff) + 0x800080) & 0xff00ff00;
    return u | t;
  };
  for (int y = 0; y < input.height(); ++y) {
    const auto* in = reinterpret_cast<const uint32_t*>(input.constScanLine(y));
    const auto* bg = back.isNull() ? nullptr : reinterpret_cast<const uint32_t*>(back.constScanLine(y));
    const uchar* m = mask.constScanLine(y);
    auto* o = reinterpret_cast<uint32_t*>(out.scanLine(y));
    if (bg) {
      for (int x = 0; x < w; ++x) o[x] = mix(in[x], m[x], bg[x]);
    } else {
      for (int x = 0; x < w; ++x) o[x] = mix(in[x], m[x], 0);
    }
  }
  return out;
}

namespace {

// Widths of n box passes whose sum of variances matches sigma (odd widths, as few sizes as possible).
std::vector<int> boxWidths(double sigma, int n) {
  const double ideal = std::sqrt(12 * sigma * sigma / n + 1);
  int lower = int(std::floor(ideal));
  if (lower % 2 == 0) --lower;
  lower = std::max(lower, 1);
  const int upper = lower + 2;
  const double m = (12 * sigma * sigma - n * lower * lower - 4 * n * lower - 3 * n) / (-4.0 * lower - 4);
  const int smaller = std::clamp(int(std::lround(m)), 0, n);
  std::vector<int> widths;
  for (int i = 0; i < n; ++i) widths.push_back(i < smaller ? lower : upper);
  return widths;
}

// One box pass along rows of a w x h buffer of 4 floats per pixel; outside the buffer counts as zero.
void boxRows(const std::vector<float>& in, std::vector<float>& out, int w, int h, int width) {
  const int r = std::min(width / 2, w);
  const float scale = 1.0f / float(width);
  for (int y = 0; y < h; ++y) {
    const float* src = in.data() + size_t(y) * w * 4;
    float* dst = out.data() + size_t(y) * w * 4;
    float sum[4] = {0, 0, 0, 0};
    for (int x = 0; x < r; ++x)
      for (int c = 0; c < 4; ++c) sum[c] += src[x * 4 + c];
    // Entering only, both, leaving only: three loops without a test per pixel.
    const int bothFrom = std::min(r + 1, w);
    const int bothTo = std::max(bothFrom, w - r);
    for (int x = 0; x < bothFrom; ++x) {
      if (x + r < w)
        for (int c = 0; c < 4; ++c) sum[c] += src[(x + r) * 4 + c];
      if (x - r - 1 >= 0)
        for (int c = 0; c < 4; ++c) sum[c] -= src[(x - r - 1) * 4 + c];
      for (int c = 0; c < 4; ++c) dst[x * 4 + c] = sum[c] * scale;
    }
    for (int x = bothFrom; x < bothTo; ++x) {
      const float* add = src + (x + r) * 4;
      const float* sub = src + (x - r - 1) * 4;
      for (int c = 0; c < 4; ++c) {
        sum[c] += add[c] - sub[c];
        dst[x * 4 + c] = sum[c] * scale;
      }
    }
    for (int x = bothTo; x < w; ++x) {
      if (x + r < w)
        for (int c = 0; c < 4; ++c) sum[c] += src[(x + r) * 4 + c];
      if (x - r - 1 >= 0)
        for (int c = 0; c < 4; ++c) sum[c] -= src[(x - r - 1) * 4 + c];
      for (int c = 0; c < 4; ++c) dst[x * 4 + c] = sum[c] * scale;
    }
  }
}

// The same down the columns, a whole row at a time.
void boxColumns(const std::vector<float>& in, std::vector<float>& out, int w, int h, int width) {
  const int r = width / 2;
  const float scale = 1.0f / float(width);
  const size_t stride = size_t(w) * 4;
  std::vector<float> sum(stride, 0.0f);
  for (int y = 0; y < std::min(r, h); ++y) {
    const float* row = in.data() + y * stride;
    for (size_t i = 0; i < stride; ++i) sum[i] += row[i];
  }
  for (int y = 0; y < h; ++y) {
    const int add = y + r;
    const int sub = y - r - 1;
    if (add < h) {
      const float* row = in.data() + add * stride;
      for (size_t i = 0; i < stride; ++i) sum[i] += row[i];
    }
    if (sub >= 0) {
      const float* row = in.data() + sub * stride;
      for (size_t i = 0; i < stride; ++i) sum[i] -= row[i];
    }
    float* dst = out.data() + y * stride;
    for (size_t i = 0; i < stride; ++i) dst[i] = sum[i] * scale;
  }
}

struct Scratch {
  std::vector<float> a, b, wideA, wideB;
  std::vector<uint32_t> rowSum;
  std::vector<int> values;
};

}  // namespace

QImage gaussianBlurred(const QImage& image, double radius, QImage* reuse) {
  if (image.isNull()) return {};
  const QImage src = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (radius <= 0) return src;
  const int w = src.width();
  const int h = src.height();
  // Work where the deviation is about 5 pixels; the reduction (a box of f) and the enlargement (a
  // triangle of f) blur a little themselves, which is taken off the passes.
  const int f = std::max(1, int(radius / 4));
  const double extra = f > 1 ? (f * f - 1) / 12.0 + f * f / 6.0 : 0;
  const double sigma = std::sqrt(std::max(radius * radius - extra, 0.25)) / f;
  const std::vector<int> widths = boxWidths(sigma, 3);
  int pad = 2;
  for (int width : widths) pad += width / 2;
  const int sw = (w + f - 1) / f;
  const int sh = (h + f - 1) / f;
  const int pw = sw + 2 * pad;
  const int ph = sh + 2 * pad;
  // Working memory kept per thread: a camera thread blurs frame after frame of one size, and fresh
  // pages for every frame cost more than the blur.
  thread_local Scratch scratch;
  std::vector<float>& a = scratch.a;
  std::vector<float>& b = scratch.b;
  a.assign(size_t(pw) * ph * 4, 0.0f);
  b.assign(a.size(), 0.0f);

  // Reduce: each small pixel is the mean of its f x f block; the part of a block past the edge is clear.
  // The block's rows are summed whole first, then groups of f pixels.
  const float blockScale = 1.0f / float(f * f);
  std::vector<uint32_t>& rowSum = scratch.rowSum;
  rowSum.resize(size_t(w) * 4);
  for (int j = 0; j < sh; ++j) {
    std::fill(rowSum.begin(), rowSum.end(), 0u);
    for (int y = j * f; y < std::min(h, (j + 1) * f); ++y) {
      const uchar* row = src.constScanLine(y);
      for (size_t i = 0; i < rowSum.size(); ++i) rowSum[i] += row[i];
    }
    float* dst = a.data() + (size_t(j + pad) * pw + pad) * 4;
    for (int sx = 0; sx < sw; ++sx) {
      uint32_t block[4] = {0, 0, 0, 0};
      for (int x = sx * f; x < std::min(w, (sx + 1) * f); ++x)
        for (int c = 0; c < 4; ++c) block[c] += rowSum[size_t(x) * 4 + c];
      for (int c = 0; c < 4; ++c) dst[sx * 4 + c] = float(block[c]) * blockScale;
    }
  }
  for (int width : widths) {
    boxRows(a, b, pw, ph, width);
    boxColumns(b, a, pw, ph, width);
  }

  // Enlarge (bilinear, pixel centres aligned): first along each small row, then between two rows.
  std::vector<int> x0(w);
  std::vector<float> fx(w);
  for (int x = 0; x < w; ++x) {
    const double u = (x + 0.5) / f - 0.5 + pad;
    x0[x] = int(std::floor(u));
    fx[x] = float(u - x0[x]);
  }
  const size_t wideStride = size_t(w) * 4;
  // Output rows go down the small rows in order: two widened rows, reused while they serve.
  scratch.wideA.resize(wideStride);
  scratch.wideB.resize(wideStride);
  float* upper = scratch.wideA.data();
  float* lower = scratch.wideB.data();
  int upperRow = -1;
  int lowerRow = -1;
  auto widen = [&](int j, float* dst) {
    const float* row = a.data() + size_t(j) * pw * 4;
    for (int x = 0; x < w; ++x) {
      const float* p = row + x0[x] * 4;
      const float t = fx[x];
      for (int c = 0; c < 4; ++c) dst[x * 4 + c] = p[c] + (p[4 + c] - p[c]) * t;
    }
  };
  QImage local;
  QImage& out = outputImage(reuse, local, QSize(w, h), QImage::Format_ARGB32_Premultiplied);
  std::vector<int>& values = scratch.values;
  values.resize(wideStride);
  for (int y = 0; y < h; ++y) {
    const double v = (y + 0.5) / f - 0.5 + pad;
    const int y0 = int(std::floor(v));
    const float t = float(v - y0);
    if (upperRow != y0) {
      if (lowerRow == y0) {
        std::swap(upper, lower);
        upperRow = lowerRow;
      } else {
        widen(y0, upper);
        upperRow = y0;
      }
    }
    if (lowerRow != y0 + 1) {
      widen(y0 + 1, lower);
      lowerRow = y0 + 1;
    }
    const float* r0 = upper;
    const float* r1 = lower;
    for (size_t i = 0; i < wideStride; ++i) values[i] = int(r0[i] + (r1[i] - r0[i]) * t + 0.5f);
    auto* o = reinterpret_cast<uint32_t*>(out.scanLine(y));
    for (int x = 0; x < w; ++x) {
      // Lerps of bytes stay within 0..255. Premultiplied colour never exceeds its alpha; rounding
      // could leave it a step above.
      const int* p = values.data() + x * 4;
      const uint32_t alpha = uint32_t(p[3]);
      o[x] = uint32_t(std::min(p[0], p[3])) | uint32_t(std::min(p[1], p[3])) << 8 |
             uint32_t(std::min(p[2], p[3])) << 16 | alpha << 24;
    }
  }
  return out;
}

}  // namespace camera_frame

}  // namespace glimmora
