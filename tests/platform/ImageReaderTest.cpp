// Reading capture files as pictures: reduced decodes look like the scaled full picture; HEIC reads.
#include <gtest/gtest.h>

#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>

#include "PathKinds.h"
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

// Qt refuses, for the whole process, any picture that decodes to more than its allocation limit (128 MB
// unless changed). Lowered here, a small file stands for a capture of a very large desktop.
class QtAllocationLimit {
 public:
  explicit QtAllocationLimit(int megabytes) : saved_(QImageReader::allocationLimit()) {
    QImageReader::setAllocationLimit(megabytes);
  }
  ~QtAllocationLimit() { QImageReader::setAllocationLimit(saved_); }

 private:
  int saved_;
};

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

TEST_F(ImageReaderTest, CapturesAreNotHeldToQtsLimitForPicturesOfUnknownOrigin) {
  const QImage original = scene(1200, 800);  // 3.7 MB decoded
  const QtAllocationLimit qtLimit(1);
  for (const auto& [name, encoding] :
       {std::pair{"wide.jpg", ImageEncoding::jpeg}, std::pair{"wide.png", ImageEncoding::png},
        std::pair{"wide.tiff", ImageEncoding::tiff}}) {
    const QString path = write(QString::fromLatin1(name), encoding, original);
    ASSERT_TRUE(QImageReader(path).read().isNull()) << name << ": Qt's own reader should refuse it";
    EXPECT_EQ(readImage(path).size(), original.size()) << name;
    // TIFF decodes whole before it is scaled; JPEG and PNG decode at a reduced size.
    EXPECT_EQ(readImage(path, QSize(300, 150)).size(), QSize(300, 200)) << name;
  }
}

TEST_F(ImageReaderTest, APictureLargerThanTheLimitIsRefusedWithTheReason) {
  const QImage original = scene(1200, 800);
  // Decoded as 32-bit pixels, HEIC without alpha as 24-bit ones.
  for (const auto& [name, encoding, decoded] :
       {std::tuple{"wide.jpg", ImageEncoding::jpeg, 1200 * 800 * 4},
        std::tuple{"wide.png", ImageEncoding::png, 1200 * 800 * 4},
        std::tuple{"wide.tiff", ImageEncoding::tiff, 1200 * 800 * 4},
        std::tuple{"wide.heic", ImageEncoding::heic, 1200 * 800 * 3}}) {
    const QString path = write(QString::fromLatin1(name), encoding, original);
    QString error = QStringLiteral("left from before");
    EXPECT_EQ(readImage(path, QSize(), &error, decoded).size(), original.size()) << name;
    EXPECT_TRUE(error.isEmpty()) << name;
    for (const QSize cover : {QSize(), QSize(300, 150)}) {
      EXPECT_TRUE(readImage(path, cover, &error, decoded - 1).isNull()) << name;
      EXPECT_TRUE(error.contains(QStringLiteral("1200x800"))) << name << ": " << error.toStdString();
    }
  }
}

TEST_F(ImageReaderTest, SmallPicturesStayAsTheyAreAndNonPicturesReadAsNull) {
  const QString small = write(QStringLiteral("small.png"), ImageEncoding::png, scene(120, 60));
  EXPECT_EQ(readImage(small, QSize(400, 220)).size(), QSize(120, 60));
  const QString text = home.file(QStringLiteral("notes.png"));
  ASSERT_TRUE(test::writeFile(text, "not a picture"));
  // Null, with the reason.
  const auto whyNot = [](const QString& path) {
    QString error;
    EXPECT_TRUE(readImage(path, QSize(), &error).isNull()) << path.toStdString();
    return error;
  };
  EXPECT_FALSE(whyNot(text).isEmpty());
  EXPECT_TRUE(readImage(text, QSize(10, 10)).isNull());
  EXPECT_FALSE(whyNot(home.file(QStringLiteral("missing.jpg"))).isEmpty());
  // A file that claims to be HEIF but is cut short.
  const QString cut = home.file(QStringLiteral("cut.heic"));
  ASSERT_TRUE(test::writeFile(cut, QByteArray("\0\0\0\x18"
                                              "ftypheic",
                                              12) +
                                       QByteArray(20, '\0')));
  EXPECT_TRUE(looksLikeHeif(cut));
  EXPECT_FALSE(whyNot(cut).isEmpty());
}

// A history record may name anything: only a regular file is read. A FIFO would hold the reading
// thread until some writer came, /dev/zero never ends.
TEST_F(ImageReaderTest, OnlyRegularFilesAreRead) {
  const QImage original = scene(64, 32);
  for (const auto& [suffix, encoding] :
       {std::pair{"png", ImageEncoding::png}, std::pair{"heic", ImageEncoding::heic}}) {
    const QByteArray bytes = ImageEncoder::forEncoding(encoding).encode(original, 0.9, nullptr).value();
    for (const test::PathKind kind : test::kPathKinds) {
      SCOPED_TRACE(std::string(test::name(kind)) + " named ." + suffix);
      const QString path = home.file(QStringLiteral("%1-%2.%3").arg(int(kind)).arg(suffix, suffix));
      const auto feeder = test::makePath(kind, path, bytes);
      for (const QSize cover : {QSize(), QSize(40, 20)}) {
        QString error;
        const QImage image = readImage(path, cover, &error);
        if (kind == test::PathKind::regular) {
          EXPECT_FALSE(image.isNull()) << error.toStdString();
        } else {
          EXPECT_TRUE(image.isNull()) << "read " << image.width() << "x" << image.height();
          EXPECT_FALSE(error.isEmpty());
        }
      }
      EXPECT_EQ(looksLikeHeif(path), kind == test::PathKind::regular && encoding == ImageEncoding::heic);
    }
  }
}

}  // namespace
}  // namespace glimmora::platform
