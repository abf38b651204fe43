// The review window's conversion of decoded frames to pictures, against the colour standards.
#include <gtest/gtest.h>

#include <QImage>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <algorithm>
#include <cmath>

#include "desktop/recording/ReviewFrameConversion.h"

namespace glimmora {
namespace {

// A 4x4 YUV 4:2:0 frame: each 2x2 block one chroma pair, the luma varying inside it.
QVideoFrame yuvFrame(QVideoFrameFormat::PixelFormat pixelFormat, QVideoFrameFormat::ColorSpace space,
                     QVideoFrameFormat::ColorRange range, uchar y0, uchar u, uchar v) {
  QVideoFrameFormat format(QSize(4, 4), pixelFormat);
  format.setColorSpace(space);
  format.setColorRange(range);
  QVideoFrame frame(format);
  EXPECT_TRUE(frame.map(QVideoFrame::WriteOnly));
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col)
      frame.bits(0)[row * frame.bytesPerLine(0) + col] = uchar(y0 + row * 8 + col);
  for (int row = 0; row < 2; ++row)
    for (int col = 0; col < 2; ++col) {
      // The right-hand blocks carry other chroma, so a wrong plane step or stride shows.
      const uchar cu = uchar(u + col * 40), cv = uchar(v - row * 30);
      if (pixelFormat == QVideoFrameFormat::Format_NV12) {
        frame.bits(1)[row * frame.bytesPerLine(1) + col * 2] = cu;
        frame.bits(1)[row * frame.bytesPerLine(1) + col * 2 + 1] = cv;
      } else {
        frame.bits(1)[row * frame.bytesPerLine(1) + col] = cu;
        frame.bits(2)[row * frame.bytesPerLine(2) + col] = cv;
      }
    }
  frame.unmap();
  return frame;
}

// The colour a YCbCr sample stands for, from the standard's luma weights.
QRgb referenceRgb(uchar y, uchar u, uchar v, bool bt601, bool full) {
  const double kr = bt601 ? 0.299 : 0.2126, kb = bt601 ? 0.114 : 0.0722;
  const double luma = full ? y : (y - 16) * 255.0 / 219;
  const double cb = full ? u - 128.0 : (u - 128) * 255.0 / 224,
               cr = full ? v - 128.0 : (v - 128) * 255.0 / 224;
  const double r = luma + 2 * (1 - kr) * cr, b = luma + 2 * (1 - kb) * cb;
  const double g = (luma - kr * r - kb * b) / (1 - kr - kb);
  auto byte = [](double x) { return int(std::lround(std::clamp(x, 0.0, 255.0))); };
  return qRgb(byte(r), byte(g), byte(b));
}

TEST(ReviewFrameConversion, FramesConvertToTheColoursTheirFormatNames) {
  using F = QVideoFrameFormat;
  const struct {
    F::PixelFormat pixelFormat;
    F::ColorSpace space;
    F::ColorRange range;
    uchar y0, u, v;
    bool bt601, full;  // what the frame is read as: no colour space is BT.709, no range the video range
  } cases[] = {
      {F::Format_YUV420P, F::ColorSpace_BT709, F::ColorRange_Video, 60, 90, 200, false, false},
      {F::Format_YUV420P, F::ColorSpace_BT601, F::ColorRange_Video, 120, 160, 100, true, false},
      {F::Format_YUV420P, F::ColorSpace_BT709, F::ColorRange_Full, 10, 60, 220, false, true},
      {F::Format_YUV420P, F::ColorSpace_BT601, F::ColorRange_Full, 200, 128, 128, true, true},
      {F::Format_YUV420P, F::ColorSpace_Undefined, F::ColorRange_Unknown, 100, 70, 180, false, false},
      {F::Format_NV12, F::ColorSpace_BT709, F::ColorRange_Video, 60, 90, 200, false, false},
      {F::Format_NV12, F::ColorSpace_BT601, F::ColorRange_Full, 230, 30, 240, true, true},
  };
  for (const auto& c : cases) {
    const QVideoFrame frame = yuvFrame(c.pixelFormat, c.space, c.range, c.y0, c.u, c.v);
    const QImage ours = reviewFrameImage(frame);
    ASSERT_EQ(ours.size(), QSize(4, 4));
    for (int row = 0; row < 4; ++row)
      for (int col = 0; col < 4; ++col) {
        const QRgb want = referenceRgb(uchar(c.y0 + row * 8 + col), uchar(c.u + (col / 2) * 40),
                                       uchar(c.v - (row / 2) * 30), c.bt601, c.full);
        const QRgb got = ours.pixel(col, row);
        EXPECT_LE(std::abs(qRed(got) - qRed(want)), 1) << c.pixelFormat << " " << c.space << " " << c.range;
        EXPECT_LE(std::abs(qGreen(got) - qGreen(want)), 1)
            << c.pixelFormat << " " << c.space << " " << c.range;
        EXPECT_LE(std::abs(qBlue(got) - qBlue(want)), 1) << c.pixelFormat << " " << c.space << " " << c.range;
      }
  }

  // At half size each 2x2 block is one pixel: its four luma samples averaged, with its chroma.
  for (const auto pixelFormat : {F::Format_YUV420P, F::Format_NV12}) {
    const QImage half = reviewFrameImage(
        yuvFrame(pixelFormat, F::ColorSpace_BT709, F::ColorRange_Video, 60, 90, 200), {}, true);
    ASSERT_EQ(half.size(), QSize(2, 2));
    for (int row = 0; row < 2; ++row)
      for (int col = 0; col < 2; ++col) {
        // The block's luma: 60 + 16 row + 2 col, plus 0, 1, 8 and 9.
        const int average = (4 * (60 + 16 * row + 2 * col) + 18 + 2) / 4;
        const QRgb want =
            referenceRgb(uchar(average), uchar(90 + col * 40), uchar(200 - row * 30), false, false);
        const QRgb got = half.pixel(col, row);
        EXPECT_LE(std::abs(qRed(got) - qRed(want)), 1) << pixelFormat << " " << col << "," << row;
        EXPECT_LE(std::abs(qGreen(got) - qGreen(want)), 1) << pixelFormat << " " << col << "," << row;
        EXPECT_LE(std::abs(qBlue(got) - qBlue(want)), 1) << pixelFormat << " " << col << "," << row;
      }
  }

  // Qt's own conversion reads every frame as BT.601 video range: there the two must agree.
  const QVideoFrame bt601 =
      yuvFrame(F::Format_YUV420P, F::ColorSpace_BT601, F::ColorRange_Video, 120, 160, 100);
  const QImage qt = bt601.toImage().convertToFormat(QImage::Format_RGB32);
  const QImage ours = reviewFrameImage(bt601);
  ASSERT_EQ(qt.size(), ours.size());
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col) {
      const QRgb a = ours.pixel(col, row), b = qt.pixel(col, row);
      EXPECT_LE(std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)),
                6)
          << col << "," << row;
    }

  // Fixed points that need no reference: video-range black and white, and a full-range grey.
  const QImage black =
      reviewFrameImage(yuvFrame(F::Format_YUV420P, F::ColorSpace_BT709, F::ColorRange_Video, 16, 128, 128));
  EXPECT_EQ(black.pixel(0, 0), qRgb(0, 0, 0));
  const QImage white =
      reviewFrameImage(yuvFrame(F::Format_NV12, F::ColorSpace_BT709, F::ColorRange_Video, 235, 128, 128));
  EXPECT_EQ(white.pixel(0, 0), qRgb(255, 255, 255));
  EXPECT_EQ(white.pixel(1, 1), qRgb(255, 255, 255));  // above video white: clamped
  const QImage grey =
      reviewFrameImage(yuvFrame(F::Format_YUV420P, F::ColorSpace_BT601, F::ColorRange_Full, 100, 128, 128));
  EXPECT_EQ(grey.pixel(1, 0), qRgb(101, 101, 101));

  // A reused image of the right size is filled in place; one of another size is replaced.
  const QVideoFrame frame =
      yuvFrame(F::Format_YUV420P, F::ColorSpace_BT709, F::ColorRange_Video, 60, 90, 200);
  QImage reuse(4, 4, QImage::Format_RGB32);
  const uchar* before = reuse.constBits();
  const QImage filled = reviewFrameImage(frame, std::move(reuse));
  EXPECT_EQ(filled.constBits(), before);
  EXPECT_EQ(reviewFrameImage(frame, QImage(8, 2, QImage::Format_RGB32)).size(), QSize(4, 4));
  EXPECT_TRUE(reviewFrameImage(QVideoFrame()).isNull());
}

// An odd width leaves a last column without a partner: at full size it keeps its own luma, at half size its
// block is the one column there is. (A frame Qt allocates with an odd height gets half its height, rounded
// down, in chroma rows, not what a decoder gives: only the width is odd here.)
TEST(ReviewFrameConversion, OddWidthFramesKeepTheirLastColumn) {
  using F = QVideoFrameFormat;
  for (const auto pixelFormat : {F::Format_YUV420P, F::Format_NV12}) {
    QVideoFrameFormat format(QSize(5, 4), pixelFormat);
    format.setColorSpace(F::ColorSpace_BT709);
    format.setColorRange(F::ColorRange_Video);
    QVideoFrame frame(format);
    ASSERT_TRUE(frame.map(QVideoFrame::WriteOnly));
    // Neutral chroma everywhere: every pixel is the grey of its luma.
    for (int plane = 1; plane < frame.planeCount(); ++plane)
      std::fill_n(frame.bits(plane), frame.mappedBytes(plane), uchar(128));
    auto luma = [](int row, int col) { return uchar(40 + row * 40 + col * 9); };
    for (int row = 0; row < 4; ++row)
      for (int col = 0; col < 5; ++col) frame.bits(0)[row * frame.bytesPerLine(0) + col] = luma(row, col);
    frame.unmap();

    const QImage full = reviewFrameImage(frame);
    ASSERT_EQ(full.size(), QSize(5, 4)) << pixelFormat;
    for (int row = 0; row < 4; ++row)
      for (int col = 0; col < 5; ++col) {
        const QRgb want = referenceRgb(luma(row, col), 128, 128, false, false);
        EXPECT_LE(std::abs(qGreen(full.pixel(col, row)) - qGreen(want)), 1)
            << pixelFormat << " " << col << "," << row;
      }

    const QImage half = reviewFrameImage(frame, {}, true);
    ASSERT_EQ(half.size(), QSize(3, 2)) << pixelFormat;
    const struct {
      int col, row, average;
    } blocks[] = {
        {0, 0, (luma(0, 0) + luma(0, 1) + luma(1, 0) + luma(1, 1) + 2) / 4},
        {2, 0, (2 * luma(0, 4) + 2 * luma(1, 4) + 2) / 4},  // the last column alone
        {2, 1, (2 * luma(2, 4) + 2 * luma(3, 4) + 2) / 4},
    };
    for (const auto& b : blocks) {
      const QRgb want = referenceRgb(uchar(b.average), 128, 128, false, false);
      EXPECT_LE(std::abs(qGreen(half.pixel(b.col, b.row)) - qGreen(want)), 1)
          << pixelFormat << " " << b.col << "," << b.row;
    }
  }
}

// A decoded frame of odd height has one chroma row fewer than its last luma row pairs with: that row takes
// the chroma of the row above instead of reading past the plane.
TEST(ReviewFrameConversion, OddHeightFramesReadNoChromaPastThePlane) {
  using F = QVideoFrameFormat;
  for (const auto pixelFormat : {F::Format_YUV420P, F::Format_NV12}) {
    QVideoFrameFormat format(QSize(4, 5), pixelFormat);
    format.setColorSpace(F::ColorSpace_BT709);
    format.setColorRange(F::ColorRange_Video);
    QVideoFrame frame(format);
    ASSERT_TRUE(frame.map(QVideoFrame::WriteOnly));
    std::fill_n(frame.bits(0), frame.mappedBytes(0), uchar(120));
    // Neutral chroma in every row the planes hold.
    for (int plane = 1; plane < frame.planeCount(); ++plane)
      std::fill_n(frame.bits(plane), frame.mappedBytes(plane), uchar(128));
    frame.unmap();

    const QRgb grey = referenceRgb(120, 128, 128, false, false);
    for (const bool halfSize : {false, true}) {
      const QImage image = reviewFrameImage(frame, {}, halfSize);
      ASSERT_EQ(image.size(), halfSize ? QSize(2, 3) : QSize(4, 5)) << pixelFormat;
      const int last = image.height() - 1;
      for (int col = 0; col < image.width(); ++col) {
        EXPECT_LE(std::abs(qRed(image.pixel(col, last)) - qRed(grey)), 1) << pixelFormat << " " << halfSize;
        EXPECT_LE(std::abs(qBlue(image.pixel(col, last)) - qBlue(grey)), 1) << pixelFormat << " " << halfSize;
      }
    }
  }
}

// Frames that are not YUV 4:2:0 are Qt's to convert: the same picture as its own conversion gives.
TEST(ReviewFrameConversion, OtherLayoutsGoThroughQtsConversion) {
  QVideoFrame frame(QVideoFrameFormat(QSize(3, 2), QVideoFrameFormat::Format_BGRA8888));
  ASSERT_TRUE(frame.map(QVideoFrame::WriteOnly));
  for (int i = 0; i < frame.mappedBytes(0); ++i) frame.bits(0)[i] = uchar(i % 4 == 3 ? 255 : i * 20);
  frame.unmap();
  const QImage ours = reviewFrameImage(frame, QImage(3, 2, QImage::Format_RGB32), true);
  const QImage qt = frame.toImage();
  ASSERT_FALSE(qt.isNull());
  EXPECT_EQ(ours.size(), QSize(3, 2));  // no half size for these
  EXPECT_EQ(ours.convertToFormat(QImage::Format_ARGB32), qt.convertToFormat(QImage::Format_ARGB32));
}

}  // namespace
}  // namespace glimmora
