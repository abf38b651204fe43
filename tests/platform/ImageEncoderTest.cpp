/*
 * Encodes generated pictures as JPEG, HEIC, PNG and TIFF and judges the bytes by decoding them
 * again with Qt, libheif or libtiff. testImage() supplies most sources, encode() reports the
 * encoder's own error when it fails, and psnr() measures how far a lossy result has drifted. PNG
 * and TIFF must give back exact samples, and JPEG must decode to the same pixels as a plain
 * TurboJPEG encode. HEIC is held to tolerances. The rest covers encodes running at once, an empty
 * image and the JPEG size limit.
 */
#include "platform/ImageEncoder.h"

#include <gtest/gtest.h>
#include <libheif/heif.h>
#include <tiffio.h>
#include <turbojpeg.h>

#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cmath>
#include <thread>
#include <vector>

#include "TestSupport.h"

using glimmora::platform::ImageEncoder;
using glimmora::platform::ImageEncoding;

namespace {

// Flat areas, gradients and noise, at a size that is no multiple of the encoders' blocks, bands or strips.
QImage testImage(int width, int height, QImage::Format format) {
  QImage image(width, height, format);
  // The fixed seed gives the same picture on every call with the same arguments, so results can be
  // compared between encodes and between runs.
  QRandomGenerator rng(7);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int noise = int(rng.bounded(8));
      // Alpha runs through the whole range: at width 1000, x = 500 and y = 10 give 127 + 10 = 137.
      // At the top left it is 0, so the lossless tests also check that colour under full
      // transparency survives.
      const int alpha = format == QImage::Format_RGB32 ? 255 : (x * 255 / width + y) % 256;
      // Tiles of 50 pixels, flat where the tile numbers add up to a multiple of 3: x = 0 to 49 in
      // the top row is flat, x = 50 to 149 is gradient with noise, and x = 150 is flat again.
      const QRgb rgb = (x / 50 + y / 50) % 3 == 0
                           ? qRgba(200, 30, 90, alpha)
                           : qRgba(x * 255 / width, (y * 200 / height + noise) % 256, 120 + noise, alpha);
      image.setPixel(x, y, rgb);
    }
  return image;
}

// Peak signal-to-noise ratio in decibels, higher meaning closer. Alpha is dropped by the
// conversion. The loops run over the size of a, so b must be at least as large; check the sizes
// before calling.
double psnr(const QImage& a, const QImage& b) {
  const QImage x = a.convertToFormat(QImage::Format_RGB888), y = b.convertToFormat(QImage::Format_RGB888);
  double sum = 0;
  for (int row = 0; row < x.height(); ++row)
    for (int i = 0; i < x.width() * 3; ++i) {
      const double d = double(x.constScanLine(row)[i]) - double(y.constScanLine(row)[i]);
      sum += d * d;
    }
  const double mse = sum / (double(x.width()) * x.height() * 3);
  // Identical pictures would divide by zero, so they count as infinitely close. As a scale, a mean
  // squared error of 65.025 gives 65025 / 65.025 = 1000, which is 30 dB.
  return mse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mse);
}

// Gives a null image when any step fails, which callers notice by comparing sizes.
QImage decodeHeic(const QByteArray& data) {
  heif_context* context = heif_context_alloc();
  QImage result;
  heif_image_handle* handle = nullptr;
  heif_image* image = nullptr;
  // libheif reads from the caller's bytes without copying them, so data must stay alive until the
  // context is freed below.
  if (heif_context_read_from_memory_without_copy(context, data.constData(), size_t(data.size()), nullptr)
              .code == heif_error_Ok &&
      heif_context_get_primary_image_handle(context, &handle).code == heif_error_Ok &&
      heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code ==
          heif_error_Ok) {
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    const int w = heif_image_get_width(image, heif_channel_interleaved);
    const int h = heif_image_get_height(image, heif_channel_interleaved);
    // The QImage made here only points into libheif's plane, which is released a few lines down;
    // copy() gives the result its own pixels. The stride is passed because rows may be padded.
    result = QImage(plane, w, h, stride, QImage::Format_RGB888).copy();
  }
  // Either pointer is still null if an earlier step failed, hence the checks.
  if (image) heif_image_release(image);
  if (handle) heif_image_handle_release(handle);
  heif_context_free(context);
  return result;
}

// The samples of a TIFF as written, read with libtiff.
QImage tiffSamples(const QByteArray& data) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("image.tiff"));
  if (!glimmora::test::writeFile(path, data)) return {};
  TIFF* tiff = TIFFOpen(path.toLocal8Bit().constData(), "r");
  if (!tiff) return {};
  uint32_t width = 0, height = 0;
  uint16_t samples = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  // Four samples are taken as RGBA and anything else as RGB, eight bits each and interleaved,
  // which is the layout the rows are read into.
  QImage image(int(width), int(height), samples == 4 ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
  for (uint32_t y = 0; y < height; ++y)
    if (TIFFReadScanline(tiff, image.scanLine(int(y)), y, 0) != 1) image = QImage();
  TIFFClose(tiff);
  return image;
}

// Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value. A
// failure comes back empty, so callers must check before dereferencing.
std::optional<QByteArray> encode(ImageEncoding encoding, const QImage& image, double quality = 0.85) {
  QString error;
  auto data = ImageEncoder::forEncoding(encoding).encode(image, quality, &error);
  EXPECT_TRUE(data) << error.toStdString();
  return data;
}

TEST(ImageEncoderTest, TypeIdentifiers) {
  EXPECT_EQ(ImageEncoder::forEncoding(ImageEncoding::jpeg).typeIdentifier(), "public.jpeg");
  EXPECT_EQ(ImageEncoder::forEncoding(ImageEncoding::heic).typeIdentifier(), "public.heic");
  EXPECT_EQ(ImageEncoder::forEncoding(ImageEncoding::png).typeIdentifier(), "public.png");
  EXPECT_EQ(ImageEncoder::forEncoding(ImageEncoding::tiff).typeIdentifier(), "public.tiff");
}

// PNG and TIFF give back every pixel, with and without alpha, across many strips.
TEST(ImageEncoderTest, LosslessFormatsRoundTripExactly) {
  for (const auto encoding : {ImageEncoding::png, ImageEncoding::tiff}) {
    for (const auto format : {QImage::Format_RGB32, QImage::Format_ARGB32}) {
      // Besides an ordinary size, the smallest possible picture and one that is very narrow but
      // tall.
      for (const QSize size : {QSize(1000, 700), QSize(1, 1), QSize(3, 900)}) {
        SCOPED_TRACE(testing::Message() << int(encoding) << " format " << int(format) << " " << size.width()
                                        << "x" << size.height());
        const QImage source = testImage(size.width(), size.height(), format);
        const auto data = encode(encoding, source);
        ASSERT_TRUE(data);
        const QImage decoded = QImage::fromData(*data);
        ASSERT_EQ(decoded.size(), source.size());
        EXPECT_EQ(decoded.hasAlphaChannel(), format == QImage::Format_ARGB32);
        // QImage's comparison also looks at the pixel format, so both sides are brought to one
        // format first.
        if (encoding == ImageEncoding::png)
          EXPECT_EQ(decoded.convertToFormat(QImage::Format_ARGB32),
                    source.convertToFormat(QImage::Format_ARGB32));
        else  // Qt's TIFF reader premultiplies: compare the samples in the file.
          EXPECT_EQ(tiffSamples(*data),
                    source.convertToFormat(source.hasAlphaChannel() ? QImage::Format_RGBA8888
                                                                    : QImage::Format_RGB888));
      }
    }
  }
}

// The bands joined with restart markers decode to exactly the pixels of one TurboJPEG stream.
TEST(ImageEncoderTest, BandedJpegDecodesLikeOneStream) {
  // With 4:2:0 sampling JPEG works in blocks of 16 by 16 pixels. 1001 is 62 * 16 + 9 and 531 is 33
  // * 16 + 3, so the right and bottom edges both end in partial blocks.
  const QImage source = testImage(1001, 531, QImage::Format_RGB32);
  // The encoder takes quality from 0 to 1 and TurboJPEG a percentage. The lowest setting
  // corresponds to 1 percent, not 0.
  for (const auto& [quality, percent] : {std::pair{0.0, 1}, std::pair{0.85, 85}, std::pair{1.0, 100}}) {
    SCOPED_TRACE(quality);
    const auto banded = encode(ImageEncoding::jpeg, source, quality);
    ASSERT_TRUE(banded);

    tjhandle compressor = tjInitCompress();
    unsigned char* single = nullptr;
    unsigned long singleSize = 0;
    // Sampling, percentage and flags have to match what the encoder uses, or the pixels differ for
    // reasons unrelated to the bands. BGRX is how RGB32 lies in memory on a little-endian machine.
    ASSERT_EQ(tjCompress2(compressor, source.constBits(), source.width(), int(source.bytesPerLine()),
                          source.height(), TJPF_BGRX, &single, &singleSize, TJSAMP_420, percent, 0),
              0);
    const QImage expected =
        QImage::fromData(QByteArray(reinterpret_cast<char*>(single), qsizetype(singleSize)));
    tjFree(single);
    tjDestroy(compressor);

    const QImage decoded = QImage::fromData(*banded, "JPEG");
    ASSERT_EQ(decoded.size(), source.size());
    // Pixels are compared, not bytes, since the restart markers make the two files differ.
    EXPECT_EQ(decoded, expected);
  }
  EXPECT_GT(psnr(QImage::fromData(*encode(ImageEncoding::jpeg, source)), source), 30.0);
}

TEST(ImageEncoderTest, EncodesRunningAtOnceShareTheHelperThreadsAndGiveWhatEachGivesAlone) {
  // The capture roads encode on different threads, sometimes at the same moment, with one set of helpers.
  ImageEncoder::prepare(ImageEncoding::jpeg);
  const QImage jpegSource = testImage(1001, 1531, QImage::Format_RGB32);
  const QImage pngSource = testImage(733, 1200, QImage::Format_ARGB32);
  const auto jpegAlone = encode(ImageEncoding::jpeg, jpegSource);
  const auto pngAlone = encode(ImageEncoding::png, pngSource);
  ASSERT_TRUE(jpegAlone && pngAlone);

  // Sized before the threads start and never resized, so each thread can write its own slot
  // without a lock.
  std::vector<std::optional<QByteArray>> results(6);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] {
      results[i] = i % 2 ? encode(ImageEncoding::png, pngSource) : encode(ImageEncoding::jpeg, jpegSource);
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(results[i]);
    // Byte for byte, so the output may not depend on how the helper threads divide their time
    // between encodes.
    EXPECT_EQ(*results[i], i % 2 ? *pngAlone : *jpegAlone);
  }
}

TEST(ImageEncoderTest, LossyQualityChangesSizeAndFidelity) {
  const QImage source = testImage(641, 401, QImage::Format_RGB32);
  for (const auto encoding : {ImageEncoding::jpeg, ImageEncoding::heic}) {
    SCOPED_TRACE(int(encoding));
    const auto low = encode(encoding, source, 0.3);
    const auto high = encode(encoding, source, 0.95);
    ASSERT_TRUE(low && high);
    const QImage lowImage = encoding == ImageEncoding::heic ? decodeHeic(*low) : QImage::fromData(*low);
    const QImage highImage = encoding == ImageEncoding::heic ? decodeHeic(*high) : QImage::fromData(*high);
    // Sizes are asserted first because psnr() relies on them.
    ASSERT_EQ(lowImage.size(), source.size());
    ASSERT_EQ(highImage.size(), source.size());
    EXPECT_LT(low->size(), high->size());
    EXPECT_LT(psnr(lowImage, source), psnr(highImage, source));
    EXPECT_GT(psnr(highImage, source), 30.0);
  }
}

// Flat colours come back as they were: the chroma matrix and range written match the conversion.
TEST(ImageEncoderTest, HeicKeepsColours) {
  // Three strong colours and a grey. A wrong chroma matrix shows in the strong ones, while grey
  // has no chroma to shift.
  const QRgb colours[] = {qRgb(220, 30, 40), qRgb(30, 200, 60), qRgb(40, 50, 210), qRgb(128, 128, 128)};
  QImage source(128, 128, QImage::Format_RGB32);
  // Lays out four tiles of 64 by 64: 0 and 1 on top, 2 and 3 below. Tile 3, for instance, starts
  // at (64, 64).
  for (int i = 0; i < 4; ++i)
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) source.setPixel((i % 2) * 64 + x, (i / 2) * 64 + y, colours[i]);
  const auto data = encode(ImageEncoding::heic, source, 0.85);
  ASSERT_TRUE(data);
  const QImage decoded = decodeHeic(*data);
  ASSERT_EQ(decoded.size(), source.size());
  for (int i = 0; i < 4; ++i) {
    // Samples the middle of each tile, such as (96, 96) for tile 3, away from the borders where
    // chroma sampling and compression mix neighbouring colours.
    const QRgb got = decoded.pixel((i % 2) * 64 + 32, (i / 2) * 64 + 32);
    EXPECT_NEAR(qRed(got), qRed(colours[i]), 4) << i;
    EXPECT_NEAR(qGreen(got), qGreen(colours[i]), 4) << i;
    EXPECT_NEAR(qBlue(got), qBlue(colours[i]), 4) << i;
  }
}

TEST(ImageEncoderTest, HeicKeepsAlphaAndOddSizes) {
  const QImage source = testImage(333, 201, QImage::Format_ARGB32);
  const auto data = encode(ImageEncoding::heic, source);
  ASSERT_TRUE(data);
  heif_context* context = heif_context_alloc();
  heif_image_handle* handle = nullptr;
  ASSERT_EQ(
      heif_context_read_from_memory_without_copy(context, data->constData(), size_t(data->size()), nullptr)
          .code,
      heif_error_Ok);
  ASSERT_EQ(heif_context_get_primary_image_handle(context, &handle).code, heif_error_Ok);
  // The handle answers from the file's description of the picture, so nothing is decoded here:
  // size and presence of alpha are checked, not the alpha values.
  EXPECT_EQ(heif_image_handle_get_width(handle), 333);
  EXPECT_EQ(heif_image_handle_get_height(handle), 201);
  EXPECT_TRUE(heif_image_handle_has_alpha_channel(handle));
  heif_image_handle_release(handle);
  heif_context_free(context);
}

TEST(ImageEncoderTest, EmptyImageFailsWithReason) {
  for (const auto encoding :
       {ImageEncoding::jpeg, ImageEncoding::heic, ImageEncoding::png, ImageEncoding::tiff}) {
    // New for each encoder, so a reason left by the previous one cannot satisfy the check.
    QString error;
    EXPECT_FALSE(ImageEncoder::forEncoding(encoding).encode(QImage(), 0.85, &error));
    EXPECT_FALSE(error.isEmpty());
  }
}

// JPEG sizes stop at 65,500: a taller image must fail, not become a file that decodes short or not at all.
TEST(ImageEncoderTest, JpegRefusesSizesBeyondItsLimit) {
  // Eight pixels wide, so a picture one row over the limit still takes only about 2 MB.
  QImage tall(8, 65501, QImage::Format_RGB32);
  tall.fill(Qt::gray);
  QString error;
  EXPECT_FALSE(ImageEncoder::forEncoding(ImageEncoding::jpeg).encode(tall, 0.85, &error));
  EXPECT_FALSE(error.isEmpty());
  QImage limit(8, 65500, QImage::Format_RGB32);
  limit.fill(Qt::gray);
  const auto data = ImageEncoder::forEncoding(ImageEncoding::jpeg).encode(limit, 0.85, nullptr);
  ASSERT_TRUE(data.has_value());
  // Decoding the tallest accepted picture shows that the limit is exact: 65,500 rows come back
  // complete, and one more is refused.
  EXPECT_EQ(QImage::fromData(*data, "JPEG").size(), QSize(8, 65500));
}

}  // namespace
