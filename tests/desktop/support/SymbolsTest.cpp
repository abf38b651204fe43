/*
 * Runs through the symbols by their enum value and checks that names map back to them, that each
 * draws enough ink, and that direct painting agrees with the cached form returned as a pixmap.
 * Images are compared exactly on whole pixels and by total ink between them; single pixels are
 * probed where a symbol has cut-out parts.
 */
#include "desktop/support/Symbols.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <set>

namespace glimmora {
namespace {

// Relies on pauseFill being the last enumerator and on values running from 0 without gaps. A
// symbol added after it would not be tested until this line names the new last one.
constexpr int kSymbolCount = int(Symbol::pauseFill) + 1;

// A new QImage holds undefined pixels, so it is filled before anything is painted on it.
QImage blank(int side, const QColor& fill = Qt::transparent) {
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  image.fill(fill);
  return image;
}

QImage painted(Symbol symbol, const QRectF& box, int side, const QColor& background = Qt::transparent) {
  QImage image = blank(side, background);
  QPainter painter(&image);
  paintSymbol(painter, symbol, box, Qt::black);
  return image;
}

// Sums the alpha values, 255 for an opaque pixel, which measures how much is drawn regardless of
// where. It only makes sense on a transparent background.
qint64 ink(const QImage& image) {
  qint64 sum = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) sum += qAlpha(image.pixel(x, y));
  return sum;
}

TEST(SymbolsTest, EveryNameFindsItsSymbolAgain) {
  std::set<QString> names;
  for (int i = 0; i < kSymbolCount; ++i) {
    const auto symbol = Symbol(i);
    const QString name = symbolName(symbol);
    EXPECT_FALSE(name.isEmpty()) << i;
    // insert() reports false for a name already seen, so two symbols sharing a name fail here.
    EXPECT_TRUE(names.insert(name).second) << name.toStdString();
    EXPECT_EQ(symbolNamed(name), symbol) << name.toStdString();
  }
  EXPECT_EQ(symbolNamed(QStringLiteral("no.such.symbol")), std::nullopt);
}

TEST(SymbolsTest, EverySymbolDrawsInkOnAPixmapOfItsSize) {
  for (int i = 0; i < kSymbolCount; ++i) {
    // Size 16 at a pixel ratio of 2 gives 32 by 32 real pixels.
    const QPixmap pixmap = symbolPixmap(Symbol(i), 16, Qt::black, 2);
    ASSERT_FALSE(pixmap.isNull()) << i;
    EXPECT_EQ(pixmap.size(), QSize(32, 32)) << i;
    EXPECT_EQ(pixmap.devicePixelRatio(), 2) << i;
    // The threshold is 5100, the ink of 20 opaque pixels out of 1024.
    EXPECT_GT(ink(pixmap.toImage()), 255 * 20) << symbolName(Symbol(i)).toStdString();
  }
  EXPECT_TRUE(symbolPixmap(Symbol::trash, 0, Qt::black, 1).isNull());
}

TEST(SymbolsTest, PaintedOnWholePixelsOrBetweenThemTheSymbolLooksLikeItsPixmap) {
  for (int i = 0; i < kSymbolCount; ++i) {
    // Converted so that both sides of the comparison have the same pixel format.
    const QImage pixmap = symbolPixmap(Symbol(i), 24, Qt::black, 1)
                              .toImage()
                              .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(painted(Symbol(i), QRectF(0, 0, 24, 24), 24), pixmap) << symbolName(Symbol(i)).toStdString();
    // Half a pixel off: the lines are antialiased there, the same amount of ink all the same.
    const qint64 between = ink(painted(Symbol(i), QRectF(0.5, 0.5, 24, 24), 25));
    // The tolerance is relative: with 10000 in the pixmap, the shifted drawing may differ by 800.
    // The 25-pixel image leaves room for the half-pixel shift.
    EXPECT_NEAR(double(between), double(ink(pixmap)), 0.08 * double(ink(pixmap)))
        << symbolName(Symbol(i)).toStdString();
  }
}

// Cut-out parts show what lies below the symbol, not a hole through it.
TEST(SymbolsTest, CutOutPartsShowTheBackground) {
  struct Case {
    Symbol symbol;
    QPointF hole;  // design units
    QPointF solid;
  };
  for (const Case& c : {Case{Symbol::cameraViewfinderFill, {12, 12.8}, {8, 10.5}},
                        Case{Symbol::photoOnRectangleAngled, {17.5, 11}, {21, 10}}}) {
    for (const QPointF offset : {QPointF(0, 0), QPointF(0.5, 0.5)}) {
      const QImage image = painted(c.symbol, QRectF(offset, QSizeF(48, 48)), 49, Qt::white);
      // The 24-unit design is painted 48 wide, hence the factor 2. The hole at (12, 12.8) lands on
      // (24, 25.6), which rounds to pixel (24, 26); with the half-pixel offset it is (25, 26).
      const QPoint hole = ((c.hole * 2) + offset).toPoint();
      const QPoint solid = ((c.solid * 2) + offset).toPoint();
      EXPECT_EQ(image.pixel(hole), qRgb(255, 255, 255)) << symbolName(c.symbol).toStdString() << offset.x();
      EXPECT_EQ(image.pixel(solid), qRgb(0, 0, 0)) << symbolName(c.symbol).toStdString() << offset.x();
    }
  }
}

}  // namespace
}  // namespace glimmora
