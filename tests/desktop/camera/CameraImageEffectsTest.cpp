// The camera overlay's image steps on their own, against hand-computed pixels and reference images.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <vector>

#include "CameraTestImages.h"
#include "desktop/camera/CameraImageEffects.h"

namespace glimmora {
namespace {

using namespace test::camera_images;

TEST(CameraFrame, MirrorsLeftToRightOnly) {
  QImage frame(3, 2, QImage::Format_RGB32);
  const QRgb px[2][3] = {{qRgb(1, 0, 0), qRgb(2, 0, 0), qRgb(3, 0, 0)},
                         {qRgb(4, 0, 0), qRgb(5, 0, 0), qRgb(6, 0, 0)}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) frame.setPixel(x, y, px[y][x]);
  const QImage m = camera_frame::mirrored(frame);
  ASSERT_EQ(m.size(), frame.size());
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(m.pixel(x, y), px[y][2 - x]) << x << "," << y;
  EXPECT_TRUE(camera_frame::mirrored(QImage()).isNull());
}

TEST(CameraFrame, MaskScaledToTheFrameBilinearly) {
  QImage mask(2, 1, QImage::Format_Grayscale8);
  mask.scanLine(0)[0] = 0;
  mask.scanLine(0)[1] = 255;
  const QImage scaled = camera_frame::maskScaledTo(mask, QSize(4, 2));
  ASSERT_EQ(scaled.size(), QSize(4, 2));
  ASSERT_EQ(scaled.format(), QImage::Format_Grayscale8);
  const int expected[] = {0, 64, 191, 255};  // centres at -0.25 (edge), 0.25, 0.75, 1.25 (edge)
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_NEAR(scaled.constScanLine(y)[x], expected[x], 1) << x << "," << y;

  // Other one-component and colour masks are read as their grey level; the same size is kept as is.
  QImage alpha(4, 2, QImage::Format_Alpha8);
  alpha.fill(200);
  EXPECT_EQ(camera_frame::maskScaledTo(alpha, QSize(4, 2)).constScanLine(1)[3], 200);
  QImage colour(4, 2, QImage::Format_RGB32);
  colour.fill(Qt::white);
  EXPECT_EQ(camera_frame::maskScaledTo(colour, QSize(8, 4)).constScanLine(3)[7], 255);
  EXPECT_TRUE(camera_frame::maskScaledTo(QImage(), QSize(4, 2)).isNull());
}

TEST(CameraFrame, BlendTakesFrameWhereMaskIsSetAndBackgroundElsewhere) {
  const QImage frame = halvesFrame(QSize(4, 1), QColor(200, 100, 0), QColor(200, 100, 0));
  QImage back(4, 1, QImage::Format_ARGB32_Premultiplied);
  back.fill(QColor(0, 0, 100));
  QImage mask(4, 1, QImage::Format_Grayscale8);
  const uchar levels[] = {255, 0, 128, 64};
  for (int x = 0; x < 4; ++x) mask.scanLine(0)[x] = levels[x];

  const struct {
    const char* name;
    QImage background;
    QRgb expected[4];  // premultiplied
  } cases[] = {
      {"over clear",
       QImage(),
       {qRgba(200, 100, 0, 255), qRgba(0, 0, 0, 0), qRgba(100, 50, 0, 128), qRgba(50, 25, 0, 64)}},
      {"over a background",
       back,
       {qRgba(200, 100, 0, 255), qRgba(0, 0, 100, 255), qRgba(100, 50, 50, 255), qRgba(50, 25, 75, 255)}},
  };
  for (const auto& c : cases) {
    const QImage out = camera_frame::blendWithMask(frame, c.background, mask);
    ASSERT_EQ(out.format(), QImage::Format_ARGB32_Premultiplied) << c.name;
    for (int x = 0; x < 4; ++x) {
      const QRgb got = reinterpret_cast<const QRgb*>(out.constScanLine(0))[x];
      EXPECT_LE(maxChannelDifference(got, c.expected[x]), 1) << c.name << " x=" << x;
    }
  }
  // A background of another size cannot be blended.
  EXPECT_TRUE(camera_frame::blendWithMask(frame, QImage(2, 1, QImage::Format_RGB32), mask).isNull());
}

TEST(CameraFrame, ReusedImageIsWrittenOnlyWhenNoOneElseHoldsIt) {
  const QImage red = halvesFrame(QSize(8, 4), Qt::red, Qt::red);
  const QImage blue = halvesFrame(QSize(8, 4), Qt::blue, Qt::blue);
  QImage buffer;
  QImage shown = camera_frame::mirrored(red, &buffer);
  const uchar* memory = buffer.constBits();
  // The view still holds the red frame: the next one goes elsewhere and the red one stays red.
  QImage next = camera_frame::mirrored(blue, &buffer);
  EXPECT_EQ(QColor(shown.pixel(3, 2)), QColor(Qt::red));
  EXPECT_EQ(QColor(next.pixel(3, 2)), QColor(Qt::blue));
  EXPECT_NE(next.constBits(), memory);
  // Once nobody else holds it, the memory serves again.
  shown = QImage();
  const uchar* nextMemory = buffer.constBits();
  next = QImage();
  const QImage again =
      camera_frame::blendWithMask(red, QImage(), maskOf(QSize(8, 4), QRect(0, 0, 8, 4)), &buffer);
  EXPECT_EQ(again.constBits(), nextMemory);
  EXPECT_EQ(QColor(again.pixel(3, 2)), QColor(Qt::red));
}

// The reference: an exact Gaussian of deviation sigma, separable, with clear beyond the image.
QImage referenceGaussian(const QImage& source, double sigma) {
  const QImage src = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const int w = src.width();
  const int h = src.height();
  const int r = int(std::ceil(3 * sigma));
  std::vector<double> kernel(2 * r + 1);
  double total = 0;
  for (int k = -r; k <= r; ++k) total += kernel[k + r] = std::exp(-k * k / (2 * sigma * sigma));
  for (double& k : kernel) k /= total;
  std::vector<double> a(size_t(w) * h * 4), b(a.size(), 0.0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) a[(size_t(y) * w + x) * 4 + c] = src.constScanLine(y)[x * 4 + c];
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = -r; k <= r; ++k) {
        const int xx = x + k;
        if (xx < 0 || xx >= w) continue;
        for (int c = 0; c < 4; ++c)
          b[(size_t(y) * w + x) * 4 + c] += kernel[k + r] * a[(size_t(y) * w + xx) * 4 + c];
      }
  std::fill(a.begin(), a.end(), 0.0);
  for (int y = 0; y < h; ++y)
    for (int k = -r; k <= r; ++k) {
      const int yy = y + k;
      if (yy < 0 || yy >= h) continue;
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 4; ++c)
          a[(size_t(y) * w + x) * 4 + c] += kernel[k + r] * b[(size_t(yy) * w + x) * 4 + c];
    }
  QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c)
        out.scanLine(y)[x * 4 + c] = uchar(std::lround(a[(size_t(y) * w + x) * 4 + c]));
  return out;
}

TEST(CameraFrame, FastBlurLooksLikeTheRadius20Gaussian) {
  // A picture with hard edges of every kind: a bright block, a dark bar, stripes; sizes that do and do
  // not divide by the reduction.
  for (const QSize size : {QSize(192, 128), QSize(171, 97)}) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(40, 90, 160));
    QPainter p(&image);
    p.fillRect(20, 15, 60, 50, QColor(250, 240, 10));
    p.fillRect(110, 0, 12, size.height(), Qt::black);
    for (int x = 130; x < size.width(); x += 4) p.fillRect(x, 70, 2, 20, Qt::white);
    p.end();

    const QImage fast = camera_frame::gaussianBlurred(image, camera_frame::kBlurRadius);
    const QImage reference = referenceGaussian(image, camera_frame::kBlurRadius);
    ASSERT_EQ(fast.size(), size);
    double sum = 0;
    int worst = 0;
    for (int y = 0; y < size.height(); ++y)
      for (int x = 0; x < size.width(); ++x) {
        const int d = maxChannelDifference(fast.pixel(x, y), reference.pixel(x, y));
        worst = std::max(worst, d);
        sum += d;
      }
    const double mean = sum / (size.width() * size.height());
    EXPECT_LT(mean, 2.0) << size.width() << "x" << size.height();
    EXPECT_LE(worst, 8) << size.width() << "x" << size.height();
    // Clear beyond the picture: the corners fade to about a quarter, the middle stays opaque.
    EXPECT_NEAR(qAlpha(fast.pixel(0, 0)), qAlpha(reference.pixel(0, 0)), 4);
    EXPECT_LT(qAlpha(fast.pixel(0, 0)), 100);
    EXPECT_GT(qAlpha(fast.pixel(size.width() / 2, size.height() / 2)), 200);
  }
}

TEST(CameraFrame, OtherFormatsAndMaskSizesAreBroughtToTheFrames) {
  // A frame with straight alpha comes out premultiplied, mirrored.
  QImage straight(2, 1, QImage::Format_ARGB32);
  straight.setPixel(0, 0, qRgba(200, 100, 50, 128));
  straight.setPixel(1, 0, qRgba(10, 20, 30, 255));
  const QImage m = camera_frame::mirrored(straight);
  ASSERT_EQ(m.format(), QImage::Format_ARGB32_Premultiplied);
  const auto* row = reinterpret_cast<const QRgb*>(m.constScanLine(0));
  EXPECT_EQ(row[0], qRgba(10, 20, 30, 255));
  EXPECT_EQ(row[1], qPremultiply(qRgba(200, 100, 50, 128)));

  // A mask of the segmenter's own size is scaled to the frame before blending.
  const QImage frame = halvesFrame(QSize(8, 4), Qt::red, Qt::blue);
  const QImage small = maskOf(QSize(2, 1), QRect(0, 0, 1, 1));
  const QImage blended = camera_frame::blendWithMask(frame, QImage(), small);
  ASSERT_EQ(blended.size(), frame.size());
  EXPECT_EQ(maxDifference(blended, camera_frame::blendWithMask(
                                       frame, QImage(), camera_frame::maskScaledTo(small, frame.size()))),
            0);
  EXPECT_EQ(qAlpha(blended.pixel(0, 0)), 255);
  EXPECT_EQ(qAlpha(blended.pixel(7, 3)), 0);

  // Without a mask or a size there is nothing to make.
  EXPECT_TRUE(camera_frame::blendWithMask(frame, QImage(), QImage()).isNull());
  EXPECT_TRUE(camera_frame::maskScaledTo(small, QSize()).isNull());
}

TEST(CameraFrame, BlurWithoutARadiusKeepsThePicture) {
  const QImage frame = halvesFrame(QSize(12, 6), Qt::green, Qt::magenta);
  for (const double radius : {0.0, -3.0}) {
    const QImage out = camera_frame::gaussianBlurred(frame, radius);
    EXPECT_EQ(out.format(), QImage::Format_ARGB32_Premultiplied) << radius;
    EXPECT_EQ(maxDifference(out, frame), 0) << radius;
  }
  EXPECT_TRUE(camera_frame::gaussianBlurred(QImage(), camera_frame::kBlurRadius).isNull());
}

// The blur keeps working memory from frame to frame: what a larger, different picture left in it must
// not reach the next one.
TEST(CameraFrame, ABlurDependsOnItsPictureOnlyNotOnTheOnesBefore) {
  const QImage frame = halvesFrame(QSize(40, 30), Qt::red, Qt::blue);
  QImage buffer;
  (void)camera_frame::gaussianBlurred(halvesFrame(QSize(300, 200), Qt::white, Qt::white),
                                      camera_frame::kBlurRadius);
  QImage shown = camera_frame::gaussianBlurred(frame, camera_frame::kBlurRadius, &buffer);
  const QImage first = shown.copy();
  shown = QImage();
  const uchar* memory = buffer.constBits();

  (void)camera_frame::gaussianBlurred(halvesFrame(QSize(320, 240), Qt::black, Qt::yellow),
                                      camera_frame::kBlurRadius);
  const QImage again = camera_frame::gaussianBlurred(frame, camera_frame::kBlurRadius, &buffer);
  EXPECT_EQ(again.constBits(), memory);  // the image no one else held is written again
  EXPECT_EQ(maxDifference(again, first), 0);
}

}  // namespace
}  // namespace glimmora
