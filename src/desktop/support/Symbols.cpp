/*
 * Draws the interface icons as vector shapes in a 24-unit box and translates symbols to and from
 * their text names. Both painting entry points can go through a pixmap cache keyed by everything
 * that affects the pixels. On a miss, the icon is drawn into a transparent image by the same
 * scaling routine that serves direct painting. Direct painting is used when the target does not
 * fall on whole device pixels or is rotated, sheared or unevenly scaled. The scaling routine sets
 * pen, brush and transform before a shape is drawn and restores them afterwards, so the shapes may
 * change them freely.
 */
#include "desktop/support/Symbols.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPixmapCache>
#include <QRectF>
#include <QtMath>
#include <cmath>
#include <tuple>

namespace glimmora {
namespace {

struct Named {
  Symbol symbol;
  const char* name;
};

// Both lookups scan this table from the top. A symbol without a row gets an empty name and cannot
// be found by name.
constexpr Named kNames[] = {
    {Symbol::cursorArrow, "cursorarrow"},
    {Symbol::pencil, "pencil"},
    {Symbol::arrowUpRight, "arrow.up.right"},
    {Symbol::lineDiagonal, "line.diagonal"},
    {Symbol::rectangle, "rectangle"},
    {Symbol::oval, "oval"},
    {Symbol::highlighter, "highlighter"},
    {Symbol::aqiMedium, "aqi.medium"},
    {Symbol::textFormat, "textformat"},
    {Symbol::arrowUturnBackward, "arrow.uturn.backward"},
    {Symbol::arrowUturnForward, "arrow.uturn.forward"},
    {Symbol::docOnClipboard, "doc.on.clipboard"},
    {Symbol::cameraViewfinder, "camera.viewfinder"},
    {Symbol::crop, "crop"},
    {Symbol::rectangleDashed, "rectangle.dashed"},
    {Symbol::arrowDownCircle, "arrow.down.circle"},
    {Symbol::clockArrowCirclepath, "clock.arrow.circlepath"},
    {Symbol::gearshape, "gearshape"},
    {Symbol::power, "power"},
    {Symbol::keyboard, "keyboard"},
    {Symbol::camera, "camera"},
    {Symbol::infoCircle, "info.circle"},
    {Symbol::checkmarkCircleFill, "checkmark.circle.fill"},
    {Symbol::xmarkCircleFill, "xmark.circle.fill"},
    {Symbol::lightbulbFill, "lightbulb.fill"},
    {Symbol::magnifyingGlass, "magnifyingglass"},
    {Symbol::trash, "trash"},
    {Symbol::photoOnRectangleAngled, "photo.on.rectangle.angled"},
    {Symbol::photo, "photo"},
    {Symbol::film, "film"},
    {Symbol::cameraViewfinderFill, "camera.viewfinder.fill"},
    {Symbol::recordCircle, "record.circle"},
    {Symbol::folder, "folder"},
    {Symbol::doc, "doc"},
    {Symbol::squareAndArrowDown, "square.and.arrow.down"},
    {Symbol::playFill, "play.fill"},
    {Symbol::pauseFill, "pause.fill"},
};

// Strokes with the painter's pen, then fills the second path (no outline) in color.
void strokeThenFill(QPainter& p, const QPainterPath& stroke, const QPainterPath& fill, const QColor& color) {
  // The brush is still empty here, so this draws outlines only. An empty stroke path draws
  // nothing, which suits icons made of filled parts alone.
  p.drawPath(stroke);
  if (fill.isEmpty()) return;
  p.save();
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawPath(fill);
  p.restore();
}

QPainterPath uturn(bool backward) {
  QPainterPath p;
  // A hook: out along the top, round the right side, back along the bottom (mirrored for forward).
  p.moveTo(9, 14.5);
  p.lineTo(4.5, 10);
  p.lineTo(9, 5.5);
  p.moveTo(4.5, 10);
  p.lineTo(14, 10);
  // Qt measures angles counter-clockwise from three o'clock, so this starts at the top of the
  // rectangle, (14.5, 10), and sweeps clockwise to its bottom, (14.5, 19). arcTo joins the
  // previous point to the start with a short line.
  p.arcTo(QRectF(9.5, 10, 10, 9), 90, -180);
  p.lineTo(8, 19);
  // Mirrors about the middle of the box with x' = 24 - x, so the arrow tip moves from 4.5 to 19.5.
  if (!backward) p = QTransform(-1, 0, 0, 1, 24, 0).map(p);
  return p;
}

QPainterPath dashedRectangle() {
  QPainterPath path;
  const QRectF r(3, 5, 18, 14);
  const qreal dash = 3, gap = 2.2;
  auto dashed = [&](QPointF from, QPointF to) {
    const QPointF d = to - from;
    const qreal length = std::hypot(d.x(), d.y());
    // Dashes start every 5.2 units and the last is cut at the corner. On the 18-unit side they
    // start at 0, 5.2, 10.4 and 15.6, and the last is 2.4 long. On the 14-unit side the third ends
    // at 13.4. The pattern restarts on each side, so every corner begins with a dash.
    for (qreal s = 0; s < length; s += dash + gap) {
      const qreal e = std::min(length, s + dash);
      path.moveTo(from + d * (s / length));
      path.lineTo(from + d * (e / length));
    }
  };
  dashed(r.topLeft(), r.topRight());
  dashed(r.topRight(), r.bottomRight());
  dashed(r.bottomRight(), r.bottomLeft());
  dashed(r.bottomLeft(), r.topLeft());
  return path;
}

QPainterPath gearPath() {
  // A toothed wheel around a hole.
  QPainterPath path;
  const int teeth = 8;
  const qreal outer = 10, inner = 7.6;
  for (int i = 0; i < teeth * 2; ++i) {
    // The 16 steps lie 22.5 degrees apart, even ones on the outer radius and odd ones on the
    // inner. Each covers 6.19 degrees either side of its middle: step 0 runs from -6.19 to 6.19 at
    // radius 10, step 1 from 16.31 to 28.69 at 7.6. The line between them forms the slanted flank
    // of a tooth.
    const qreal angle0 = (i * 180.0 / teeth - 90.0 / teeth * 0.55) * M_PI / 180.0;
    const qreal angle1 = (i * 180.0 / teeth + 90.0 / teeth * 0.55) * M_PI / 180.0;
    const qreal r = (i % 2 == 0) ? outer : inner;
    const QPointF p0(12 + r * std::cos(angle0), 12 + r * std::sin(angle0));
    const QPointF p1(12 + r * std::cos(angle1), 12 + r * std::sin(angle1));
    if (i == 0)
      path.moveTo(p0);
    else
      path.lineTo(p0);
    path.lineTo(p1);
  }
  path.closeSubpath();
  // A separate subpath; with no brush set, it shows as a second outline.
  path.addEllipse(QPointF(12, 12), 3.2, 3.2);
  return path;
}

// Draws the symbol in the 24-unit box; the pen (color, line wide, round caps and joins) is set.
void drawSymbol(QPainter& p, Symbol symbol, const QColor& color, qreal line) {
  // Each case draws and returns. Pen and brush changes are left in place because the caller
  // restores the painter.
  switch (symbol) {
    case Symbol::cursorArrow: {
      QPainterPath path;
      path.moveTo(6, 3);
      path.lineTo(6, 19);
      path.lineTo(10, 15);
      path.lineTo(13, 21.5);
      path.lineTo(15.5, 20.3);
      path.lineTo(12.6, 14);
      path.lineTo(18, 14);
      path.closeSubpath();
      p.drawPath(path);
      return;
    }
    case Symbol::pencil: {
      QPainterPath path;
      // A pencil lying from bottom-left to top-right: body, tip and the eraser band.
      path.moveTo(4, 20);
      path.lineTo(5.2, 15.4);
      path.lineTo(16.5, 4.1);
      path.lineTo(19.9, 7.5);
      path.lineTo(8.6, 18.8);
      path.closeSubpath();
      path.moveTo(14.3, 6.3);
      path.lineTo(17.7, 9.7);
      // Separates the sharpened tip from the body.
      path.moveTo(5.2, 15.4);
      path.lineTo(8.6, 18.8);
      p.drawPath(path);
      return;
    }
    case Symbol::arrowUpRight: {
      QPainterPath path;
      path.moveTo(5, 19);
      path.lineTo(18, 6);
      path.moveTo(8.5, 6);
      path.lineTo(18, 6);
      path.lineTo(18, 15.5);
      p.drawPath(path);
      return;
    }
    case Symbol::lineDiagonal: p.drawLine(QPointF(5, 19), QPointF(19, 5)); return;
    case Symbol::rectangle: {
      QPainterPath path;
      path.addRoundedRect(QRectF(3, 6, 18, 12), 2, 2);
      p.drawPath(path);
      return;
    }
    case Symbol::oval: {
      QPainterPath path;
      path.addEllipse(QRectF(3, 6, 18, 12));
      p.drawPath(path);
      return;
    }
    case Symbol::highlighter: {
      QPainterPath path;
      // A marker tilted to the right with its chisel tip, over a stroke of ink.
      path.moveTo(9, 14.5);
      path.lineTo(16.5, 3.5);
      path.lineTo(20.5, 6.3);
      path.lineTo(13, 17.3);
      path.closeSubpath();
      path.moveTo(9, 14.5);
      path.lineTo(8.2, 18);
      path.lineTo(10.2, 19.4);
      path.lineTo(13, 17.3);
      QPainterPath ink;
      ink.addRect(QRectF(3, 20.5, 11, 2));
      strokeThenFill(p, path, ink, color);
      return;
    }
    case Symbol::aqiMedium: {
      // Squares of three sizes, like a coarse mosaic.
      QPainterPath fill;
      fill.addRoundedRect(QRectF(3, 3, 8, 8), 1.2, 1.2);
      fill.addRoundedRect(QRectF(13.5, 4.5, 6, 6), 1, 1);
      fill.addRoundedRect(QRectF(4.5, 13.5, 6, 6), 1, 1);
      fill.addRoundedRect(QRectF(14.5, 14.5, 4, 4), 0.8, 0.8);
      // No outline is wanted, so the stroke path is empty.
      strokeThenFill(p, QPainterPath(), fill, color);
      return;
    }
    case Symbol::textFormat: {
      QPainterPath path;
      // A large A beside a small a, as on a type-style button.
      path.moveTo(2.5, 19);
      path.lineTo(8.5, 4.5);
      path.lineTo(14.5, 19);
      path.moveTo(4.8, 13.5);
      path.lineTo(12.2, 13.5);
      // The bowl's right edge is 18.3 + 2.6 = 20.9, exactly where the stem is drawn.
      path.addEllipse(QPointF(18.3, 15.6), 2.6, 3.2);
      path.moveTo(20.9, 12);
      path.lineTo(20.9, 19);
      p.drawPath(path);
      return;
    }
    case Symbol::arrowUturnBackward: p.drawPath(uturn(true)); return;
    case Symbol::arrowUturnForward: p.drawPath(uturn(false)); return;
    case Symbol::docOnClipboard: {
      QPainterPath path;
      // A clipboard board with its clip, a sheet lying over it.
      path.addRoundedRect(QRectF(4, 4.5, 12, 16), 2, 2);
      path.addRoundedRect(QRectF(7, 2.5, 6, 3.5), 1.2, 1.2);
      path.addRoundedRect(QRectF(10, 9, 10, 12.5), 1.5, 1.5);
      path.moveTo(12.5, 13);
      path.lineTo(17.5, 13);
      path.moveTo(12.5, 16);
      path.lineTo(17.5, 16);
      p.drawPath(path);
      return;
    }
    case Symbol::cameraViewfinder: {
      // Four corner brackets around a small camera body with its lens.
      QPainterPath path;
      // The brackets run between 3 and 21 with arms 5 long; the first goes (3, 8), (3, 3), (8, 3).
      const qreal a = 3, b = 21, l = 5;
      path.moveTo(a, a + l);
      path.lineTo(a, a);
      path.lineTo(a + l, a);
      path.moveTo(b - l, a);
      path.lineTo(b, a);
      path.lineTo(b, a + l);
      path.moveTo(b, b - l);
      path.lineTo(b, b);
      path.lineTo(b - l, b);
      path.moveTo(a + l, b);
      path.lineTo(a, b);
      path.lineTo(a, b - l);
      path.addRoundedRect(QRectF(7, 9, 10, 7.5), 1.5, 1.5);
      path.moveTo(10, 9);
      path.lineTo(10.8, 7.6);
      path.lineTo(13.2, 7.6);
      path.lineTo(14, 9);
      // 12.75 is the middle of the body, which spans 9 to 16.5.
      path.addEllipse(QPointF(12, 12.75), 2.1, 2.1);
      p.drawPath(path);
      return;
    }
    case Symbol::crop: {
      QPainterPath path;
      // Two L shapes that cross at (6, 6) and (18, 18) and so frame a 12-unit square.
      path.moveTo(6, 2);
      path.lineTo(6, 18);
      path.lineTo(22, 18);
      path.moveTo(2, 6);
      path.lineTo(18, 6);
      path.lineTo(18, 22);
      p.drawPath(path);
      return;
    }
    case Symbol::rectangleDashed: p.drawPath(dashedRectangle()); return;
    case Symbol::arrowDownCircle: {
      QPainterPath path;
      path.addEllipse(QPointF(12, 12), 9.5, 9.5);
      path.moveTo(12, 6.5);
      path.lineTo(12, 17);
      path.moveTo(7.8, 12.8);
      path.lineTo(12, 17);
      path.lineTo(16.2, 12.8);
      p.drawPath(path);
      return;
    }
    case Symbol::clockArrowCirclepath: {
      // An open circle with an arrow head at its start, and clock hands.
      QPainterPath path;
      path.arcMoveTo(QRectF(3, 3, 18, 18), 160);
      // Sweeps 300 degrees clockwise from 160 to -140, leaving a 60-degree gap on the left. The
      // start lies at about (3.5, 8.9), which is why the arrow head has its point there.
      path.arcTo(QRectF(3, 3, 18, 18), 160, -300);
      path.moveTo(1.4, 6.2);
      path.lineTo(3.5, 8.9);
      path.lineTo(6.6, 7.0);
      path.moveTo(12, 7);
      path.lineTo(12, 12);
      path.lineTo(15.5, 14);
      p.drawPath(path);
      return;
    }
    case Symbol::gearshape: p.drawPath(gearPath()); return;
    case Symbol::power: {
      QPainterPath path;
      path.arcMoveTo(QRectF(3.5, 4, 17, 17), 125);
      // Sweeps 290 degrees counter-clockwise from 125 to 415, which is 55. The 70-degree gap is
      // centred on the top, where the vertical bar passes through.
      path.arcTo(QRectF(3.5, 4, 17, 17), 125, 290);
      path.moveTo(12, 2.5);
      path.lineTo(12, 11.5);
      p.drawPath(path);
      return;
    }
    case Symbol::keyboard: {
      const qreal s = 24;
      // Insetting by the line width keeps the whole stroke inside the box even when the line has
      // been thickened for a small size.
      const QRectF body(line, s * 0.22, s - 2 * line, s * 0.56);
      p.drawRoundedRect(body, s * 0.08, s * 0.08);
      // The keys are filled without an outline. They are 2.16 wide at a spacing of 3.96, so a
      // stroke would eat into the 1.8-unit gaps.
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      const qreal key = s * 0.09;
      for (int row = 0; row < 2; ++row)
        for (int col = 0; col < 5; ++col)
          p.drawRect(QRectF(body.left() + s * 0.1 + col * s * 0.165, body.top() + s * 0.1 + row * s * 0.14,
                            key, key));
      p.drawRect(QRectF(body.left() + s * 0.25, body.bottom() - s * 0.16, s * 0.45, key));
      return;
    }
    case Symbol::camera: {
      const qreal s = 24, c = 12;
      const QRectF body(line, s * 0.28, s * 0.62, s * 0.44);
      p.drawRoundedRect(body, s * 0.08, s * 0.08);
      // A trapezoid that widens to the right: its inner edge runs from 11.04 to 12.96 and its
      // outer edge from 7.68 to 16.32.
      const QPolygonF lens{
          QPointF(body.right() + s * 0.04, c - s * 0.04), QPointF(s - line, body.top() + s * 0.04),
          QPointF(s - line, body.bottom() - s * 0.04), QPointF(body.right() + s * 0.04, c + s * 0.04)};
      p.drawPolygon(lens);
      return;
    }
    case Symbol::infoCircle: {
      const qreal s = 24, c = 12;
      p.drawEllipse(QRectF(line, line, s - 2 * line, s - 2 * line));
      // The stem runs from 11.52 to 17.76. The dot above it is centred at 7.2 and grows with the
      // line width.
      p.drawLine(QPointF(c, c - s * 0.02), QPointF(c, c + s * 0.24));
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawEllipse(QPointF(c, c - s * 0.2), line * 0.8, line * 0.8);
      return;
    }
    case Symbol::checkmarkCircleFill:
    case Symbol::xmarkCircleFill: {
      const qreal s = 24, c = 12;
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawEllipse(QRectF(line, line, s - 2 * line, s - 2 * line));
      // The mark is white whatever colour the disc has, and its width is fixed at 24 / 9, about
      // 2.67 units, instead of following the line width.
      p.setPen(QPen(Qt::white, s / 9.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      if (symbol == Symbol::checkmarkCircleFill) {
        p.drawPolyline(QPolygonF{QPointF(c - s * 0.2, c), QPointF(c - s * 0.05, c + s * 0.15),
                                 QPointF(c + s * 0.22, c - s * 0.15)});
      } else {
        const qreal d = s * 0.16;
        p.drawLine(QPointF(c - d, c - d), QPointF(c + d, c + d));
        p.drawLine(QPointF(c + d, c - d), QPointF(c - d, c + d));
      }
      return;
    }
    case Symbol::lightbulbFill: {
      const qreal s = 24, c = 12;
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawEllipse(QPointF(c, s * 0.38), s * 0.3, s * 0.3);
      // The neck starts at 13.2, inside the bulb that reaches down to 16.32, so the two merge. The
      // base starts at 19.2, which leaves a 1.2-unit gap under the neck.
      p.drawRect(QRectF(c - s * 0.14, s * 0.55, s * 0.28, s * 0.2));
      p.drawRoundedRect(QRectF(c - s * 0.12, s * 0.8, s * 0.24, s * 0.12), s * 0.04, s * 0.04);
      return;
    }
    case Symbol::magnifyingGlass:
      p.drawEllipse(QPointF(10, 10), 6.5, 6.5);
      // The handle is half as thick again as the rim and starts just outside it: (15, 15) is 7.07
      // from the centre, against a radius of 6.5.
      p.setPen(QPen(color, line * 1.5, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(15, 15), QPointF(21, 21));
      return;
    case Symbol::trash: {
      p.drawLine(QPointF(3.5, 6), QPointF(20.5, 6));
      p.drawRoundedRect(QRectF(9, 2.5, 6, 3.5), 1, 1);
      QPainterPath can;
      can.moveTo(5.5, 6);
      can.lineTo(6.8, 20);
      can.quadTo(7, 21.5, 8.5, 21.5);
      can.lineTo(15.5, 21.5);
      can.quadTo(17, 21.5, 17.2, 20);
      can.lineTo(18.5, 6);
      p.drawPath(can);
      p.drawLine(QPointF(10, 9.5), QPointF(10.3, 18));
      p.drawLine(QPointF(14, 9.5), QPointF(13.7, 18));
      return;
    }
    case Symbol::photoOnRectangleAngled: {
      // A tilted frame behind a solid picture whose hills and sun are cut out of it.
      QPainterPath frame;
      frame.addRoundedRect(QRectF(-9, -8, 17, 13), 2, 2);
      QTransform tilt;
      // The rotation applies to the points first and the move second, so the frame turns 10
      // degrees counter-clockwise about its own origin and then lands around (12, 12).
      tilt.translate(12, 12);
      tilt.rotate(-10);
      // Turns the frame's outline into an area, so that it can be joined with the solid picture
      // and cut like it.
      QPainterPathStroker stroker(p.pen());
      QPainterPath ink = stroker.createStroke(tilt.map(frame));
      QPainterPath back;
      back.addRoundedRect(QRectF(6, 8, 16, 12.5), 2, 2);
      ink = ink.united(back);
      QPainterPath hills;
      hills.moveTo(8, 18.5);
      hills.lineTo(12.5, 13.5);
      hills.lineTo(15.5, 16.5);
      hills.lineTo(17.5, 14.5);
      hills.lineTo(20, 18.5);
      hills.closeSubpath();
      QPainterPath sun;
      sun.addEllipse(QPointF(17.5, 11), 1.4, 1.4);
      // The cut-outs are real holes that show whatever lies behind, so no background colour is
      // needed. They also remove any part of the frame lying beneath them.
      p.fillPath(ink.subtracted(hills).subtracted(sun), color);
      return;
    }
    case Symbol::photo: {
      p.drawRoundedRect(QRectF(2.5, 4.5, 19, 15), 2.5, 2.5);
      QPainterPath hills;
      hills.moveTo(3, 17);
      hills.lineTo(9, 11);
      hills.lineTo(14, 16);
      hills.lineTo(16.5, 13.5);
      hills.lineTo(21, 18);
      p.drawPath(hills);
      p.drawEllipse(QPointF(16, 8.8), 1.5, 1.5);
      return;
    }
    case Symbol::film:
      p.drawRoundedRect(QRectF(3.5, 2.5, 17, 19), 2, 2);
      p.drawLine(QPointF(7.5, 2.5), QPointF(7.5, 21.5));
      p.drawLine(QPointF(16.5, 2.5), QPointF(16.5, 21.5));
      p.drawLine(QPointF(7.5, 12), QPointF(16.5, 12));
      // The marks at the same three heights on both edges divide each margin into four cells.
      for (qreal y : {6.5, 12.0, 17.5}) {
        p.drawLine(QPointF(3.5, y), QPointF(7.5, y));
        p.drawLine(QPointF(16.5, y), QPointF(20.5, y));
      }
      return;
    case Symbol::cameraViewfinderFill: {
      // Bold corner brackets around a solid camera body with its lens cut out.
      QPen bold = p.pen();
      bold.setWidthF(line * 1.375);
      p.setPen(bold);
      // Each entry is a corner and the directions pointing inwards: (21, 3, -1, 1) draws arms to
      // (16, 3) and (21, 8).
      for (const auto& [x, y, dx, dy] : {std::tuple{3.0, 3.0, 1, 1}, std::tuple{21.0, 3.0, -1, 1},
                                         std::tuple{3.0, 21.0, 1, -1}, std::tuple{21.0, 21.0, -1, -1}}) {
        p.drawLine(QPointF(x, y), QPointF(x + 5 * dx, y));
        p.drawLine(QPointF(x, y), QPointF(x, y + 5 * dy));
      }
      QPainterPath body;
      body.addRoundedRect(QRectF(7, 9, 10, 7.5), 1.5, 1.5);
      body.addRect(QRectF(10, 7.5, 4, 2));
      QPainterPath lens;
      lens.addEllipse(QPointF(12, 12.8), 2, 2);
      // The bump overlaps the body between 9 and 9.5. Merging them first matters because a path
      // fills by the odd-even rule by default, which would leave that strip empty.
      p.fillPath(body.simplified().subtracted(lens), color);
      return;
    }
    case Symbol::recordCircle:
      p.setPen(QPen(color, line * 1.375));
      p.drawEllipse(QPointF(12, 12), 9, 9);
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawEllipse(QPointF(12, 12), 5, 5);
      return;
    case Symbol::folder: {
      QPainterPath folder;
      folder.moveTo(2.5, 7);
      folder.quadTo(2.5, 4.5, 5, 4.5);
      folder.lineTo(9, 4.5);
      folder.lineTo(11, 7);
      folder.lineTo(19, 7);
      folder.quadTo(21.5, 7, 21.5, 9.5);
      folder.lineTo(21.5, 17.5);
      folder.quadTo(21.5, 20, 19, 20);
      folder.lineTo(5, 20);
      folder.quadTo(2.5, 20, 2.5, 17.5);
      folder.closeSubpath();
      p.drawPath(folder);
      p.drawLine(QPointF(2.5, 10), QPointF(21.5, 10));
      return;
    }
    case Symbol::doc: {
      QPainterPath page;
      page.moveTo(5, 2.5);
      page.lineTo(14, 2.5);
      page.lineTo(19, 7.5);
      page.lineTo(19, 21.5);
      page.lineTo(5, 21.5);
      page.closeSubpath();
      p.drawPath(page);
      p.drawPolyline(QPolygonF({QPointF(14, 2.5), QPointF(14, 7.5), QPointF(19, 7.5)}));
      return;
    }
    case Symbol::squareAndArrowDown: {
      // An arrow down into an open tray.
      QPainterPath path;
      path.moveTo(12, 3);
      path.lineTo(12, 15);
      path.moveTo(7.5, 10.5);
      path.lineTo(12, 15);
      path.lineTo(16.5, 10.5);
      path.moveTo(4.5, 13.5);
      path.lineTo(4.5, 21);
      path.lineTo(19.5, 21);
      path.lineTo(19.5, 13.5);
      p.drawPath(path);
      return;
    }
    case Symbol::playFill: {
      QPainterPath path;
      path.moveTo(7.5, 4.5);
      path.lineTo(19.5, 12);
      path.lineTo(7.5, 19.5);
      path.closeSubpath();
      // The pen stays on, so the filled triangle gains half a line width all round and rounded
      // corners.
      p.setBrush(color);
      p.drawPath(path);
      return;
    }
    case Symbol::pauseFill: {
      QPainterPath path;
      // The bars span 6 to 9.75 and 14.25 to 18, symmetric about 12. Their outlines narrow the
      // 4.5-unit gap by one line width.
      path.addRect(6, 4.5, 3.75, 15);
      path.addRect(14.25, 4.5, 3.75, 15);
      p.setBrush(color);
      p.drawPath(path);
      return;
    }
  }
}

// Thin lines vanish at small sizes: a line keeps at least about a device pixel.
qreal lineFor(qreal line, qreal pixels) { return std::max(line, 24.0 / std::max<qreal>(pixels, 1)); }

void drawScaled(QPainter& painter, Symbol symbol, const QRectF& square, const QColor& color, qreal line,
                qreal pixels) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // The calls act on the points in reverse order: the box centre (12, 12) goes to the origin, is
  // scaled, and then moves to the square's centre. A 48-unit square gives a scale of 2. Only the
  // width is read, so the target must be square.
  painter.translate(square.center());
  painter.scale(square.width() / 24.0, square.width() / 24.0);
  painter.translate(-12, -12);
  // The minimum is one pixel expressed in box units. At 12 pixels it is 24 / 12 = 2, so a line of
  // 1.5 becomes 2; at 48 pixels it is 0.5 and 1.5 stays.
  const qreal width = lineFor(line, pixels);
  painter.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  drawSymbol(painter, symbol, color, width);
  painter.restore();
}

// The symbol on a square of pixels; the same symbol, size and colour is asked for again and again
// (every history card, every menu row), so the rendering is kept.
QPixmap rendered(Symbol symbol, int pixels, const QColor& color, qreal line) {
  // Everything that changes the picture must be in the key, or one icon would be returned for
  // another. Sizes are in device pixels, so 16 points at ratio 2 and 32 points at ratio 1 share an
  // entry.
  const QString key = QStringLiteral("glimmora-symbol/%1/%2/%3/%4")
                          .arg(int(symbol))
                          .arg(pixels)
                          .arg(color.rgba(), 8, 16)
                          .arg(line);
  QPixmap pixmap;
  // The cache may drop entries at any time; a miss just draws the icon again.
  if (QPixmapCache::find(key, &pixmap)) return pixmap;
  QImage layer(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  // A new QImage has undefined contents, so it must be cleared before drawing.
  layer.fill(Qt::transparent);
  {
    // The inner block ends the painter before the image is converted to a pixmap.
    QPainter p(&layer);
    drawScaled(p, symbol, QRectF(0, 0, pixels, pixels), color, line, pixels);
  }
  pixmap = QPixmap::fromImage(layer);
  QPixmapCache::insert(key, pixmap);
  return pixmap;
}

// Allows for floating-point error from the transform: 15.9999999 counts as whole, 15.5 does not.
bool whole(qreal v) { return std::abs(v - std::round(v)) < 1e-6; }

}  // namespace

QString symbolName(Symbol symbol) {
  for (const Named& n : kNames)
    if (n.symbol == symbol) return QString::fromLatin1(n.name);
  return {};
}

// The match is exact and case-sensitive; an unknown name gives no value.
std::optional<Symbol> symbolNamed(const QString& name) {
  for (const Named& n : kNames)
    if (name == QLatin1String(n.name)) return n.symbol;
  return std::nullopt;
}

void paintSymbol(QPainter& painter, Symbol symbol, const QRectF& box, const QColor& color, qreal line) {
  // The icon keeps its proportions in the largest centred square: a box of 30 by 20 gives a square
  // of 20, inset 5 on the left and right.
  const qreal side = std::min(box.width(), box.height());
  if (side <= 0) return;
  const QRectF square(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
  const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  const QTransform& world = painter.worldTransform();
  // The root of the determinant is the transform's average linear scale: doubling both axes gives
  // 4 and so 2, while a rotation gives 1. The world transform leaves out the device pixel ratio,
  // so that is multiplied in separately.
  const qreal pixels = side * dpr * std::sqrt(std::abs(world.determinant()));
  // On whole device pixels the kept rendering is copied; elsewhere the lines are drawn in place so
  // that their antialiasing follows the fractional position.
  if (world.type() <= QTransform::TxScale) {
    const QRectF device = world.mapRect(square);
    const QRectF scaled(device.topLeft() * dpr, device.size() * dpr);
    // With no other transform, a 16-unit square at (10.5, 10.5) passes at ratio 2, as 21 and 32
    // are whole, but fails at ratio 1. The height is checked against the width because uneven
    // scaling would need a stretched copy.
    if (whole(scaled.left()) && whole(scaled.top()) && whole(scaled.width()) &&
        qFuzzyCompare(scaled.width(), scaled.height())) {
      const QPixmap pixmap = rendered(symbol, qRound(scaled.width()), color, line);
      // The target is in painter units and the source in pixels, so each kept pixel lands on one
      // device pixel.
      painter.drawPixmap(square, pixmap, QRectF(pixmap.rect()));
      return;
    }
  }
  drawScaled(painter, symbol, square, color, line, pixels);
}

QPixmap symbolPixmap(Symbol symbol, qreal points, const QColor& color, qreal devicePixelRatio, qreal line) {
  if (points <= 0) return {};
  const qreal dpr = devicePixelRatio > 0 ? devicePixelRatio : 1;
  // At least one pixel is drawn, even when a tiny size rounds to 0. 16 points at ratio 2 give 32
  // pixels.
  QPixmap pixmap = rendered(symbol, std::max(1, qRound(points * dpr)), color, line);
  // Setting the ratio detaches this copy from the cached pixmap, which keeps a ratio of 1 for its
  // other users.
  pixmap.setDevicePixelRatio(dpr);
  return pixmap;
}

}  // namespace glimmora
