// The overlay's drawing and its final image: pixels read back from the final render, the on-screen
// paint and the mosaic.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QScreen>
#include <QWindow>
#include <cmath>

#include "TestSupport.h"
#include "WaitUntil.h"
#include "desktop/editor/OverlayView.h"

namespace glimmora {
namespace {

using CGPoint = platform::CGPoint;
using CGRect = platform::CGRect;

Annotation make(AnnotationTool tool, CGPoint start, CGPoint end, AnnotationColor color = AnnotationColor::red,
                double width = 2) {
  return Annotation(QUuid::createUuid(), tool, start, end, {}, color, width, std::nullopt, 16, 1,
                    QStringLiteral("Helvetica"), false, RGBAColor{0, 0, 0, 1}, 0.25);
}

// A frozen screen whose every pixel is different, so a crop taken from the wrong place shows.
QImage patternImage(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < w; ++x) line[x] = qRgb(x % 251, y % 241, (x / 251 + y / 241 * 7) % 256);
  }
  return image;
}

QImage plainImage(int w, int h, QColor color) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(color);
  return image;
}

bool near(QRgb a, QRgb b, int tolerance = 3) {
  return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

std::string rgb(QRgb c) {
  return QStringLiteral("(%1,%2,%3)").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c)).toStdString();
}

// Where the pictures go when a person wants to look at them (GLIMMORA_PICTURES=/some/folder).
void keepPicture(const QImage& image, const QString& name) {
  const QString folder = qEnvironmentVariable("GLIMMORA_PICTURES");
  if (!folder.isEmpty()) image.save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

// A highlight over a grey background: the grey blended with the colour at 0.25.
QRgb highlightOver(QRgb background, AnnotationColor color) {
  const RGBAColor c = cgColor(color);
  auto mix = [](int bg, double fg) { return int(std::lround(bg * 0.75 + fg * 255 * 0.25)); };
  return qRgb(mix(qRed(background), c.red), mix(qGreen(background), c.green), mix(qBlue(background), c.blue));
}

TEST(OverlayViewFinalImage, TwoPixelsPerPointGiveTheSelectionInPixelsWithAnnotationsInPlace) {
  const QRgb grey = qRgb(128, 128, 128);
  OverlayView view(CGRect(0, 0, 800, 600), plainImage(1600, 1200, QColor(grey)));
  view.document().setSelection(CGPoint(100, 150), CGPoint(200, 100));  // any corner order
  view.selected = true;
  // A horizontal line 2 pt wide near the top of the selection, and a highlight near its bottom-left.
  view.document().setAnnotations(
      {make(AnnotationTool::line, {110, 140}, {190, 140}),
       make(AnnotationTool::highlight, {105, 105}, {125, 115}, AnnotationColor::blue)});
  const auto image = view.renderFinal();
  ASSERT_TRUE(image.has_value());
  keepPicture(*image, QStringLiteral("final-scale2"));
  EXPECT_EQ(image->size(), QSize(200, 100));

  // The line: y 140 pt is 10 pt under the top, so pixel rows 18 to 21 (4 px wide) at x = 100.
  const QRgb red = cgColor(AnnotationColor::red).toQColor().rgb();
  for (int y = 18; y <= 21; ++y)
    EXPECT_TRUE(near(image->pixel(100, y), red, 2)) << y << rgb(image->pixel(100, y));
  EXPECT_TRUE(near(image->pixel(100, 17), grey)) << rgb(image->pixel(100, 17));
  EXPECT_TRUE(near(image->pixel(100, 22), grey)) << rgb(image->pixel(100, 22));
  // Flipped, the line would sit at rows 78 to 81.
  EXPECT_TRUE(near(image->pixel(100, 80), grey));

  // The highlight: x 105 to 125 pt is pixels 10 to 49; y 105 to 115 pt is rows 70 to 89.
  const QRgb lit = highlightOver(grey, AnnotationColor::blue);
  for (QPoint p : {QPoint(10, 70), QPoint(49, 89), QPoint(30, 80)})
    EXPECT_TRUE(near(image->pixel(p), lit)) << p.x() << "," << p.y() << rgb(image->pixel(p));
  for (QPoint p : {QPoint(9, 80), QPoint(50, 80), QPoint(30, 69), QPoint(30, 90)})
    EXPECT_TRUE(near(image->pixel(p), grey)) << p.x() << "," << p.y() << rgb(image->pixel(p));
}

TEST(OverlayViewFinalImage, WithoutAnnotationsItIsExactlyTheCropOfTheFrozenImage) {
  const QImage frozen = patternImage(1600, 1200);
  OverlayView view(CGRect(0, 0, 800, 600), frozen);
  view.document().setSelection(CGPoint(300, 200),
                               CGPoint(450.25, 333.5));  // fractional: the crop grows outward to whole pixels
  view.selected = true;
  const auto image = view.renderFinal();
  ASSERT_TRUE(image.has_value());
  // x 600 to 900.5 px -> 600 to 901; y from the top (600 - 333.5) * 2 = 533 to 800.
  EXPECT_EQ(*image, frozen.copy(600, 533, 301, 267));
}

TEST(OverlayViewFinalImage, WithAnnotationsEveryOtherPixelAndTheImagesPropertiesAreTheCrops) {
  QImage frozen = patternImage(1600, 1200);
  frozen.setDotsPerMeterX(5669);
  frozen.setDotsPerMeterY(5670);
  frozen.setText(QStringLiteral("Source"), QStringLiteral("screen"));
  OverlayView view(CGRect(0, 0, 800, 600), frozen);
  // Tall enough to be painted in several bands, from a fractional point well inside the image.
  view.document().setSelection(CGPoint(100.25, 50), CGPoint(750, 580.5));
  view.selected = true;
  const auto plain = view.renderFinal();
  ASSERT_TRUE(plain.has_value());
  view.document().setAnnotations(
      {make(AnnotationTool::highlight, {110, 60}, {130, 70}, AnnotationColor::blue)});
  const auto image = view.renderFinal();
  ASSERT_TRUE(image.has_value());
  ASSERT_EQ(image->size(), plain->size());
  EXPECT_EQ(image->format(), plain->format());
  EXPECT_EQ(image->dotsPerMeterX(), 5669);
  EXPECT_EQ(image->dotsPerMeterY(), 5670);
  EXPECT_EQ(image->text(QStringLiteral("Source")), QStringLiteral("screen"));
  // The highlight lies within 80 px of the left edge and the bottom 100 rows; nothing else changes.
  const QRect annotated(0, image->height() - 100, 80, 100);
  int changed = 0;
  for (int y = 0; y < image->height(); ++y) {
    for (int x = 0; x < image->width(); ++x) {
      if (annotated.contains(x, y)) {
        changed += image->pixel(x, y) != plain->pixel(x, y);
        continue;
      }
      ASSERT_EQ(image->pixel(x, y), plain->pixel(x, y)) << x << "," << y;
    }
  }
  EXPECT_GE(changed, 600);  // most of the highlight's 40 by 20 px
}

TEST(OverlayViewFinalImage, ASelectionCutOffAtTheLeftAndBottomEdgesKeepsAnnotationsOnTheirPixels) {
  const QRgb grey = qRgb(128, 128, 128);
  OverlayView view(CGRect(0, 0, 800, 600), plainImage(1600, 1200, QColor(grey)));
  // Runs off the left and bottom edges, with fractional corners.
  view.document().setSelection(CGPoint(-10.3, -20.7), CGPoint(50.2, 40.6));
  view.selected = true;
  view.document().setAnnotations(
      {make(AnnotationTool::highlight, {10, 10}, {20, 20}, AnnotationColor::green)});
  const auto image = view.renderFinal();
  ASSERT_TRUE(image.has_value());
  // Crop in pixels: x 0 to ceil(100.4) = 101; y floor((600 - 40.6) * 2) = 1118 to the image's bottom.
  EXPECT_EQ(image->size(), QSize(101, 82));
  // The highlight covers pixels x 20 to 39 and, from the top of the image, rows 1160 to 1179: rows 42 to
  // 61 of the crop.
  const QRgb lit = highlightOver(grey, AnnotationColor::green);
  for (QPoint p : {QPoint(20, 42), QPoint(39, 61), QPoint(30, 50)})
    EXPECT_TRUE(near(image->pixel(p), lit)) << p.x() << "," << p.y() << rgb(image->pixel(p));
  for (QPoint p : {QPoint(19, 50), QPoint(40, 50), QPoint(30, 41), QPoint(30, 62)})
    EXPECT_TRUE(near(image->pixel(p), grey)) << p.x() << "," << p.y() << rgb(image->pixel(p));
}

TEST(OverlayViewFinalImage, NoSelectionOrOneOffTheImageGivesNoneAndSaysWhy) {
  OverlayView view(CGRect(0, 0, 800, 600), plainImage(800, 600, Qt::gray));
  test::systemLog()->clear();
  EXPECT_FALSE(view.renderFinal().has_value());

  view.document().setSelection(CGPoint(900, 100), CGPoint(1000, 200));  // wholly right of the screen
  view.selected = true;
  EXPECT_FALSE(view.renderFinal().has_value());

  view.document().setSelection(CGPoint(100, 100), CGPoint(100, 200));  // zero width
  EXPECT_FALSE(view.renderFinal().has_value());

  QStringList errors;
  for (const auto& e : test::systemLog()->entries()) {
    if (e.category == "CaptureOverlay" && e.type == platform::SystemLogType::Error)
      errors << QString::fromStdString(e.message);
  }
  EXPECT_EQ(errors, (QStringList{"renderFinal: no selection", "renderFinal: invalid crop rect",
                                 "renderFinal: invalid crop rect"}));
}

TEST(OverlayViewFinalImage, EveryToolDrawsTheSameInTheFileAsOnScreenAndOnlyCommittedOnes) {
  const QRgb grey = qRgb(90, 90, 90);
  OverlayView view(CGRect(0, 0, 400, 300), plainImage(400, 300, QColor(grey)));
  view.document().setSelection(CGPoint(0, 0), CGPoint(400, 300));
  view.selected = true;
  Annotation text = make(AnnotationTool::text, {20, 200}, {200, 280}, AnnotationColor::yellow);
  text.text = QStringLiteral("Hello");
  text.fontSize = 40;
  view.document().setAnnotations(
      {make(AnnotationTool::arrow, {20, 20}, {120, 60}),
       make(AnnotationTool::rectangle, {150, 20}, {230, 80}, AnnotationColor::green, 4),
       make(AnnotationTool::ellipse, {250, 20}, {380, 90}, AnnotationColor::cyan, 3), text});
  // Not committed: neither the annotation being drawn nor the marks of the selected one.
  view.curAnnotation = make(AnnotationTool::rectangle, {300, 150}, {380, 190}, AnnotationColor::white, 6);
  view.tool = AnnotationTool::pointer;
  view.document().select(1);
  const auto image = view.renderFinal();
  ASSERT_TRUE(image.has_value());
  keepPicture(*image, QStringLiteral("final-tools"));

  // The same annotations drawn straight onto the frozen image under the view's flip.
  QImage expected = plainImage(400, 300, QColor(grey)).convertToFormat(QImage::Format_ARGB32_Premultiplied);
  {
    QPainter painter(&expected);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setTransform(QTransform(1, 0, 0, -1, 0, 300));
    for (const Annotation& a : view.document().annotations()) view.drawAnno(a, painter);
  }
  EXPECT_EQ(image->convertToFormat(QImage::Format_RGB32), expected.convertToFormat(QImage::Format_RGB32));

  // The arrow's head points at its end: solid red just behind the tip; the text is yellow somewhere in
  // its box; nothing of the white rectangle in progress.
  const QRgb red = cgColor(AnnotationColor::red).toQColor().rgb();
  EXPECT_TRUE(near(image->pixel(112, 300 - 57), red, 20)) << rgb(image->pixel(112, 300 - 57));
  int yellow = 0, white = 0;
  for (int y = 20; y < 100; ++y)
    for (int x = 20; x < 200; ++x) yellow += near(image->pixel(x, y), qRgb(255, 217, 0), 30) ? 1 : 0;
  for (int y = 110; y < 150; ++y)
    for (int x = 296; x < 384; ++x) white += near(image->pixel(x, y), qRgb(255, 255, 255), 40) ? 1 : 0;
  EXPECT_GT(yellow, 100);
  EXPECT_EQ(white, 0);
}

// The rows that hold glyph pixels: the first and last, and how many separate bands (lines of text).
struct Ink {
  int top = -1;
  int bottom = -1;
  int bands = 0;
};

Ink inkOf(const QImage& image, QRgb background) {
  Ink ink;
  bool previous = false;
  for (int y = 0; y < image.height(); ++y) {
    bool inked = false;
    for (int x = 0; x < image.width() && !inked; ++x) inked = !near(image.pixel(x, y), background, 40);
    if (inked) {
      if (ink.top < 0) ink.top = y;
      ink.bottom = y;
      if (!previous) ++ink.bands;
    }
    previous = inked;
  }
  return ink;
}

TEST(OverlayViewFinalImage, TextKeepsItsSizeInPointsScalesAboutItsCentreAndDropsLinesThatDoNotFit) {
  const QRgb black = qRgb(0, 0, 0);
  auto render = [&](double scale, double boxHeight, const QString& words) {
    OverlayView view(CGRect(0, 0, 400, 300), plainImage(800, 600, QColor(black)));
    view.document().setSelection(CGPoint(0, 0), CGPoint(400, 300));
    view.selected = true;
    Annotation a = make(AnnotationTool::text, {100, 150 - boxHeight / 2}, {300, 150 + boxHeight / 2},
                        AnnotationColor::white);
    a.text = words;
    a.fontSize = 20;
    a.scale = scale;
    view.document().setAnnotations({a});
    return view.renderFinal().value_or(QImage());
  };
  // One line of capitals at 20 pt in a frame at two pixels per point: about 2 * 0.7 * 20 = 28 px tall.
  const QImage one = render(1, 60, QStringLiteral("HHHH"));
  const Ink a = inkOf(one, black);
  ASSERT_GE(a.top, 0);
  EXPECT_NEAR(a.bottom - a.top + 1, 28, 6);
  // The first line starts at the top of the box (box top at 120 pt from the top: 240 px).
  EXPECT_GE(a.top, 240);
  EXPECT_LT(a.top, 240 + 24);

  // Scale 2: twice as tall, about the same centre.
  const Ink b = inkOf(render(2, 60, QStringLiteral("HHHH")), black);
  EXPECT_NEAR(b.bottom - b.top + 1, 2 * (a.bottom - a.top + 1), 4);

  // Three lines forced by line breaks (a line of 20 pt DejaVu Sans takes 1.15 * 23.3 pt): a box 2.5
  // lines high shows two, one 3.5 lines high all three, and a box under one line high none.
  EXPECT_EQ(inkOf(render(1, 2.5 * 1.15 * 23.3, QStringLiteral("HH\nHH\nHH")), black).bands, 2);
  EXPECT_EQ(inkOf(render(1, 3.5 * 1.15 * 23.3, QStringLiteral("HH\nHH\nHH")), black).bands, 3);
  EXPECT_EQ(inkOf(render(1, 20, QStringLiteral("HH\nHH\nHH")), black).bands, 0);
  keepPicture(render(1, 4 * 1.15 * 24, QStringLiteral("Wrapped words that run over the box's width")),
              QStringLiteral("final-text-wrap"));
}

TEST(OverlayViewMosaic, BlockCountsFollowTheAreaHeight) {
  OverlayView view(CGRect(0, 0, 800, 600), patternImage(800, 600));
  struct Case {
    CGRect area;
    std::optional<QSize> blocks;
  };
  const Case cases[] = {
      {CGRect(100, 100, 200, 100), QSize(4, 2)},  // blocks of 50
      {CGRect(100, 100, 300, 20), QSize(22, 2)},  // blocks of 14
      {CGRect(100, 100, 100, 14), QSize(8, 1)},   // one row up to 14 pt high
      {CGRect(100, 100, 10, 10), QSize(1, 1)},    // a single block
      {CGRect(100, 100, 1, 1), QSize(1, 1)},
      {CGRect(100, 100, 0.5, 40), std::nullopt},  // under a point wide
      {CGRect(100, 100, 40, 0.9), std::nullopt},
      {CGRect(900, 100, 50, 50), std::nullopt},  // off the image
  };
  for (const Case& c : cases) {
    const auto mosaic = view.pixelated(c.area);
    ASSERT_EQ(mosaic.has_value(), c.blocks.has_value()) << c.area.debugDescription().toStdString();
    if (mosaic) {
      EXPECT_EQ(mosaic->size(), *c.blocks) << c.area.debugDescription().toStdString();
    }
  }
}

TEST(OverlayViewMosaic, EachBlockIsTheAverageOfTheFrozenPixelsUnderIt) {
  // Left half black, right half of alternating white and black columns (averaging to mid grey), and
  // the bottom 50 rows of the view (image rows 550 to 599) blue.
  QImage frozen = plainImage(800, 600, Qt::black);
  for (int y = 0; y < 600; ++y)
    for (int x = 400; x < 800; ++x) frozen.setPixel(x, y, x % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
  for (int y = 550; y < 600; ++y)
    for (int x = 0; x < 800; ++x) frozen.setPixel(x, y, qRgb(0, 0, 255));
  OverlayView view(CGRect(0, 0, 800, 600), frozen);
  // 200 by 100 pt from x 300 to 500 and y 0 to 100: four blocks of 50 across, two down; the lower row
  // lies over the blue band.
  const auto mosaic = view.pixelated(CGRect(300, 0, 200, 100));
  ASSERT_TRUE(mosaic.has_value());
  ASSERT_EQ(mosaic->size(), QSize(4, 2));
  EXPECT_EQ(mosaic->pixel(0, 0), qRgb(0, 0, 0));
  EXPECT_EQ(mosaic->pixel(1, 0), qRgb(0, 0, 0));
  EXPECT_TRUE(near(mosaic->pixel(2, 0), qRgb(128, 128, 128), 1)) << rgb(mosaic->pixel(2, 0));
  EXPECT_TRUE(near(mosaic->pixel(3, 0), qRgb(128, 128, 128), 1)) << rgb(mosaic->pixel(3, 0));
  for (int x = 0; x < 4; ++x) EXPECT_EQ(mosaic->pixel(x, 1), qRgb(0, 0, 255)) << x;

  // Drawn, the mosaic is sharp-edged blocks over the area: in the final image too.
  view.document().setSelection(CGPoint(300, 0), CGPoint(500, 100));
  view.selected = true;
  view.document().setAnnotations({make(AnnotationTool::blur, {300, 0}, {500, 100})});
  const auto image = view.renderFinal();
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->pixel(10, 10), qRgb(0, 0, 0));
  EXPECT_TRUE(near(image->pixel(110, 10), qRgb(128, 128, 128), 1));
  EXPECT_TRUE(near(image->pixel(199, 49), qRgb(128, 128, 128), 1));
  EXPECT_EQ(image->pixel(150, 50), qRgb(0, 0, 255));
  EXPECT_EQ(image->pixel(0, 99), qRgb(0, 0, 255));
}

// ---- On screen. ----

// The view's paints, recorded, with the repainted areas.
class PaintedOverlayView : public OverlayView {
 public:
  PaintedOverlayView(const QImage& frozen) : OverlayView(CGRect(0, 0, 400, 300), frozen) {}
  QList<CGRect> painted;
  void draw(QPainter& painter, const CGRect& dirty) override {
    painted.append(dirty);
    OverlayView::draw(painter, dirty);
  }
};

TEST(OverlayViewScreen, WithoutASelectionTheScreenIsDimmedWithACrosshairAndNothingElse) {
  const QRgb grey = qRgb(200, 200, 200);
  PaintedOverlayView view(plainImage(400, 300, QColor(grey)));
  view.mousePos = CGPoint(100, 50);
  const QImage shot = view.grab().toImage();
  keepPicture(shot, QStringLiteral("screen-no-selection"));
  const QRgb dimmed = qRgb(120, 120, 120);  // 60 % of 200
  EXPECT_TRUE(near(shot.pixel(10, 10), dimmed, 2)) << rgb(shot.pixel(10, 10));
  EXPECT_TRUE(near(shot.pixel(390, 290), dimmed, 2));
  // The crosshair runs through the pointer: a brighter vertical line at x 100 and a horizontal one at
  // y 50 pt (row 250), dashed 4 on 4 off.
  int lit = 0;
  for (int y = 0; y < 300; ++y) lit += qRed(shot.pixel(100, y)) > 125 ? 1 : 0;
  EXPECT_GT(lit, 100);
  EXPECT_LT(lit, 200);
  lit = 0;
  for (int x = 0; x < 400; ++x)
    lit += qRed(shot.pixel(x, 249)) > 125 || qRed(shot.pixel(x, 250)) > 125 ? 1 : 0;
  EXPECT_GT(lit, 130);
  EXPECT_EQ(qRed(shot.pixel(200, 150)), 120);
}

TEST(OverlayViewScreen, TheSelectionIsUndimmedWithBorderAndASizeLabelAboveOrInside) {
  const QRgb grey = qRgb(200, 200, 200);
  struct Case {
    const char* what;
    CGRect sel;
    QPoint labelInside;  // a widget pixel inside the label's dark box
  };
  const Case cases[] = {
      // Label above the selection, at its left edge: y 200 + 8 + 3 pt -> row 89.
      {"room above", CGRect(100.7, 100, 100.7, 100.2), QPoint(105, 300 - 211)},
      // Top near the screen's top: inside, 8 pt under the top edge (row 20 + 8 + 3).
      {"near the top", CGRect(100, 180, 100, 100), QPoint(105, 31)},
      // At the left edge the label stays 4 pt inside the screen.
      {"left edge", CGRect(-20, 100, 100, 100), QPoint(6, 300 - 211)},
  };
  for (const Case& c : cases) {
    PaintedOverlayView view(plainImage(400, 300, QColor(grey)));
    view.document().setSelection(c.sel.origin, CGPoint(c.sel.maxX(), c.sel.maxY()));
    const QImage shot = view.grab().toImage();
    keepPicture(shot, QStringLiteral("screen-label-%1").arg(QString::fromUtf8(c.what).replace(' ', '-')));
    // Inside: the frozen screen as it is; outside dimmed.
    const QPoint centre(int(c.sel.midX()), int(300 - c.sel.midY()));
    EXPECT_EQ(shot.pixel(centre), grey) << c.what;
    EXPECT_TRUE(near(shot.pixel(centre.x(), 298), qRgb(120, 120, 120), 2)) << c.what;
    // The border in blue on the selection's bottom edge.
    const QRgb border = shot.pixel(centre.x(), int(std::lround(300 - c.sel.minY())) - 1);
    EXPECT_GT(qBlue(border), qRed(border) + 60) << c.what << rgb(border);
    // The label's box: black at 0.75 over the screen.
    const QRgb label = shot.pixel(c.labelInside);
    EXPECT_LT(qRed(label), 70) << c.what << rgb(label);
  }
}

TEST(OverlayViewScreen, ASelectedAnnotationShowsItsHandlesAndATextBeingEditedIsHidden) {
  const QRgb grey = qRgb(60, 60, 60);
  PaintedOverlayView view(plainImage(400, 300, QColor(grey)));
  view.document().setSelection(CGPoint(0, 0), CGPoint(400, 300));
  view.selected = true;
  view.tool = AnnotationTool::pointer;
  Annotation text = make(AnnotationTool::text, {150, 150}, {250, 200}, AnnotationColor::white);
  text.text = QStringLiteral("WWWW");
  text.fontSize = 30;
  view.document().setAnnotations({make(AnnotationTool::rectangle, {50, 50}, {120, 100}), text});
  view.document().select(0);
  QImage shot = view.grab().toImage();
  keepPicture(shot, QStringLiteral("screen-handles"));
  // White handle discs at the corners of the box grown by 4: (46, 46) is widget (46, 254).
  EXPECT_TRUE(near(shot.pixel(46, 254), qRgb(255, 255, 255), 10)) << rgb(shot.pixel(46, 254));
  EXPECT_TRUE(near(shot.pixel(124, 196), qRgb(255, 255, 255), 10)) << rgb(shot.pixel(124, 196));
  auto whiteIn = [&](const QImage& image) {
    int n = 0;
    for (int y = 100; y < 150; ++y)
      for (int x = 150; x < 250; ++x) n += near(image.pixel(x, y), qRgb(255, 255, 255), 60) ? 1 : 0;
    return n;
  };
  EXPECT_GT(whiteIn(shot), 50);
  view.document().setEditingIndex(1);
  EXPECT_EQ(whiteIn(view.grab().toImage()), 0);

  // With a drawing tool the selected annotation shows no marks.
  view.tool = AnnotationTool::arrow;
  shot = view.grab().toImage();
  EXPECT_TRUE(near(shot.pixel(46, 254), grey, 2)) << rgb(shot.pixel(46, 254));
}

TEST(OverlayViewScreen, DockingHintsShowWithinEightyPointsOfTheSelectionWhileTheToolbarIsDragged) {
  const QRgb grey = qRgb(200, 200, 200);
  PaintedOverlayView view(plainImage(400, 300, QColor(grey)));
  view.document().setSelection(CGPoint(100, 100), CGPoint(300, 250));
  view.selected = true;
  view.toolbar = new QWidget(&view);
  view.setFrameOf(view.toolbar, CGRect(120, 20, 160, 30));
  // The bar under the selection spans y 95 to 98 pt (rows 202 to 204) and x 88 to 312.
  auto hintUnder = [&](const QImage& shot) { return shot.pixel(200, 203); };
  const QRgb dimmed = qRgb(120, 120, 120);
  EXPECT_TRUE(near(hintUnder(view.grab().toImage()), dimmed, 2));

  view.mouseDown({130, 30});
  view.mouseDragged({200, 21});  // 79 pt under the selection
  QImage shot = view.grab().toImage();
  keepPicture(shot, QStringLiteral("screen-docking-hints"));
  const QRgb hint = hintUnder(shot);
  EXPECT_GT(qBlue(hint), qRed(hint) + 40) << rgb(hint);
  // The left bar, x 95 to 98 pt, at mid height.
  const QRgb left = shot.pixel(96, 300 - 175);
  EXPECT_GT(qBlue(left), qRed(left) + 40) << rgb(left);

  view.mouseDragged({200, 19});  // 81 pt away: no hints
  EXPECT_TRUE(near(hintUnder(view.grab().toImage()), dimmed, 2));
  view.mouseUp({200, 19});
  EXPECT_TRUE(near(hintUnder(view.grab().toImage()), dimmed, 2));
}

TEST(OverlayViewScreen, ATextBoxBeingDraggedOutShowsADashedBlueOutline) {
  const QRgb grey = qRgb(200, 200, 200);
  PaintedOverlayView view(plainImage(400, 300, QColor(grey)));
  view.document().setSelection(CGPoint(0, 0), CGPoint(400, 300));
  view.selected = true;
  view.tool = AnnotationTool::text;
  view.mouseDown({100, 200});
  view.mouseDragged({300, 120});
  const QImage shot = view.grab().toImage();
  keepPicture(shot, QStringLiteral("screen-text-box"));
  // Along the top edge (row 100) blue dashes alternate with the screen: 5 on, 3 off.
  int blue = 0, plain = 0;
  for (int x = 110; x < 290; ++x) {
    const QRgb c = shot.pixel(x, 100);
    if (qBlue(c) > qRed(c) + 60) ++blue;
    if (near(c, grey, 12)) ++plain;
  }
  EXPECT_GT(blue, 80);
  EXPECT_GT(plain, 40);
  // Inside, the faint fill.
  const QRgb inside = shot.pixel(200, 140);
  EXPECT_GT(qBlue(inside), qRed(inside));
  EXPECT_GT(qRed(inside), 180);
}

TEST(OverlayViewScreen, ASelectionDragRepaintsOnlyWhatMovedAndTheResultMatchesAWholePaint) {
  PaintedOverlayView view(patternImage(400, 300));
  view.show();
  ASSERT_TRUE(test::waitUntil([&] { return view.isVisible() && !view.painted.isEmpty(); }, test::kPatience,
                              "the first paint"));
  view.mouseDown(CGPoint(50, 50));
  view.mouseDragged(CGPoint(150, 120));
  QApplication::processEvents();
  view.painted.clear();
  for (int i = 1; i <= 5; ++i) {
    view.mouseDragged(CGPoint(150 + 10 * i, 120 + 7 * i));
    QApplication::processEvents();
  }
  ASSERT_FALSE(view.painted.isEmpty());
  for (const CGRect& r : view.painted) {
    EXPECT_LT(r.width() * r.height(), 400 * 300 * 0.6) << r.debugDescription().toStdString();
  }
  // What the partial repaints left on screen is what a whole paint gives.
  const QImage onScreen =
      view.screen()->grabWindow(view.winId()).toImage().convertToFormat(QImage::Format_RGB32);
  const QImage whole = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(onScreen.size(), whole.size());
  EXPECT_EQ(onScreen, whole);
}

}  // namespace
}  // namespace glimmora
