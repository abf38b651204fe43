// Reading capture files as pictures: reduced decodes look like the scaled full picture; HEIC reads.
#include <gtest/gtest.h>

#include <QLinearGradient>
#include <QPainter>

#include "PrivateHome.h"
#include "TestSupport.h"
#include "platform/ImageEncoder.h"
#include "platform/ImageReader.h"

namespace glimmora::platform {
namespace {

QImage scene(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  QPainter painter(&image);
  QLinearGradient gradient(0, 0, width, height);
  gradient.setColorAt(0, QColor(30, 90, 200));
  gradient.setColorAt(1, QColor(240, 200, 40));
  painter.fillRect(image.rect(), gradient);
  painter.fillRect(QRect(width / 8, height / 6, width / 3, height / 3), QColor(200, 30, 60));
  painter.fillRect(QRect(width / 2, height / 2, width / 4, height / 3), Qt::white);
  return image;
}

// Mean absolute difference per channel.
double difference(const QImage& a, const QImage& b) {
  const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
  double total = 0;
  for (int row = 0; row < x.height(); ++row)
    for (int column = 0; column < x.width(); ++column) {
      const QRgb p = x.pixel(column, row), q = y.pixel(column, row);
      total += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
    }
  return total / (3.0 * x.width() * x.height());
}

class ImageReaderTest : public testing::Test {
 protected:
  test::PrivateHome home;

  QString write(const QString& name, ImageEncoding encoding, const QImage& image) {
    const QString path = home.file(name);
    EXPECT_TRUE(
        test::writeFile(path, ImageEncoder::forEncoding(encoding).encode(image, 0.9, nullptr).value()));
    return path;
  }
};

TEST_F(ImageReaderTest, AReducedDecodeCoversTheSizeAndLooksLikeTheScaledFullPicture) {
  const QImage original = scene(1920, 1080);
  for (const auto& [name, encoding] :
       {std::pair{"big.jpg", ImageEncoding::jpeg}, std::pair{"big.png", ImageEncoding::png},
        std::pair{"big.heic", ImageEncoding::heic}}) {
    const QString path = write(QString::fromLatin1(name), encoding, original);
    const QImage full = readImage(path);
    ASSERT_EQ(full.size(), original.size()) << name;
    const QImage reduced = readImage(path, QSize(400, 220));
    // 16:9 over 400x220: the width is the one that fits exactly.
    EXPECT_EQ(reduced.size(), QSize(400, 225)) << name;
    const QImage scaled = full.scaled(reduced.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    EXPECT_LT(difference(reduced, scaled), 4.0) << name;
  }
}

TEST_F(ImageReaderTest, SmallPicturesStayAsTheyAreAndNonPicturesReadAsNull) {
  const QString small = write(QStringLiteral("small.png"), ImageEncoding::png, scene(120, 60));
  EXPECT_EQ(readImage(small, QSize(400, 220)).size(), QSize(120, 60));
  const QString text = home.file(QStringLiteral("notes.png"));
  ASSERT_TRUE(test::writeFile(text, "not a picture"));
  EXPECT_TRUE(readImage(text).isNull());
  EXPECT_TRUE(readImage(text, QSize(10, 10)).isNull());
  EXPECT_TRUE(readImage(home.file(QStringLiteral("missing.jpg"))).isNull());
  // A file that claims to be HEIF but is cut short.
  const QString cut = home.file(QStringLiteral("cut.heic"));
  ASSERT_TRUE(test::writeFile(cut, QByteArray("\0\0\0\x18"
                                              "ftypheic",
                                              12) +
                                       QByteArray(20, '\0')));
  EXPECT_TRUE(looksLikeHeif(cut));
  EXPECT_TRUE(readImage(cut).isNull());
}

}  // namespace
}  // namespace glimmora::platform
