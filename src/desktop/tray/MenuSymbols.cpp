/*
 * Draws the tray's symbols as vector strokes. symbolPath builds an outline in a fixed 24x24 design
 * space, and drawMenuSymbol maps that space into the caller's box and strokes it, so one set of
 * coordinates serves each size. The pixmap and tray icon functions supply transparent surfaces and
 * go through the same drawing call. No state is kept between calls.
 */
#include "desktop/tray/MenuSymbols.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QRectF>
#include <QtMath>

namespace glimmora {
namespace {

// Each symbol is a path in a 24x24 design box.
QPainterPath symbolPath(MenuSymbol symbol) {
  QPainterPath path;
  switch (symbol) {
    case MenuSymbol::cameraViewfinder: {
      // Four corner brackets around a small camera body with its lens.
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
      // The lens shares the body's centre: 7 + 10/2 = 12 across and 9 + 7.5/2 = 12.75 down.
      path.addEllipse(QPointF(12, 12.75), 2.1, 2.1);
      break;
    }
    case MenuSymbol::crop:
      // Two L shapes that cross at (6, 6) and (18, 18), each arm running 4 units past the
      // crossing.
      path.moveTo(6, 2);
      path.lineTo(6, 18);
      path.lineTo(22, 18);
      path.moveTo(2, 6);
      path.lineTo(18, 6);
      path.lineTo(18, 22);
      break;
    case MenuSymbol::rectangleDashed: {
      // Dashes along a rectangle's outline.
      const QRectF r(3, 5, 18, 14);
      // A step is 5.2, so an 18 unit side has dashes at 0, 5.2, 10.4 and 15.6, the last one cut at
      // 18. Each side starts afresh, which puts a dash at each corner.
      const qreal dash = 3, gap = 2.2;
      auto dashed = [&](QPointF from, QPointF to) {
        const QPointF d = to - from;
        const qreal length = std::hypot(d.x(), d.y());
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
      break;
    }
    case MenuSymbol::arrowDownCircle:
      path.addEllipse(QPointF(12, 12), 9.5, 9.5);
      path.moveTo(12, 6.5);
      path.lineTo(12, 17);
      path.moveTo(7.8, 12.8);
      path.lineTo(12, 17);
      path.lineTo(16.2, 12.8);
      break;
    case MenuSymbol::clockArrowCirclepath: {
      // An open circle with an arrow head at its start, and clock hands.
      path.arcMoveTo(QRectF(3, 3, 18, 18), 160);
      // Positive angles run counter-clockwise from three o'clock, so -300 sweeps clockwise and
      // leaves a 60 degree gap on the left. The start point is about (3.5, 8.9), where the arrow
      // head below has its tip; change both together.
      path.arcTo(QRectF(3, 3, 18, 18), 160, -300);
      path.moveTo(1.4, 6.2);
      path.lineTo(3.5, 8.9);
      path.lineTo(6.6, 7.0);
      path.moveTo(12, 7);
      path.lineTo(12, 12);
      path.lineTo(15.5, 14);
      break;
    }
    case MenuSymbol::gearshape: {
      // A toothed wheel around a hole.
      const int teeth = 8;
      const qreal outer = 10, inner = 7.6;
      for (int i = 0; i < teeth * 2; ++i) {
        // Steps are 22.5 degrees apart and each flat reaches 6.19 degrees to either side of its
        // centre. The 10.1 degrees left between flats become the slanted flanks from radius 10 to
        // 7.6.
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
      path.addEllipse(QPointF(12, 12), 3.2, 3.2);
      break;
    }
    case MenuSymbol::power:
      path.arcMoveTo(QRectF(3.5, 4, 17, 17), 125);
      // The arc runs from 125 to 415 degrees, that is 55, leaving a 70 degree opening centred on
      // the top for the stem.
      path.arcTo(QRectF(3.5, 4, 17, 17), 125, 290);
      path.moveTo(12, 2.5);
      path.lineTo(12, 11.5);
      break;
  }
  return path;
}

}  // namespace

QString menuSymbolName(MenuSymbol symbol) {
  switch (symbol) {
    case MenuSymbol::cameraViewfinder: return QStringLiteral("camera.viewfinder");
    case MenuSymbol::crop: return QStringLiteral("crop");
    case MenuSymbol::rectangleDashed: return QStringLiteral("rectangle.dashed");
    case MenuSymbol::arrowDownCircle: return QStringLiteral("arrow.down.circle");
    case MenuSymbol::clockArrowCirclepath: return QStringLiteral("clock.arrow.circlepath");
    case MenuSymbol::gearshape: return QStringLiteral("gearshape");
    case MenuSymbol::power: return QStringLiteral("power");
  }
  return {};
}

void drawMenuSymbol(QPainter& painter, MenuSymbol symbol, const QRectF& box, const QColor& color,
                    qreal weight) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal scale = std::min(box.width(), box.height()) / 24.0;
  // The last transform applies to points first: centre the design on the origin, scale, then move
  // to the box's centre. A 48x32 box gives scale 1.33 and puts the design's corner at (8, 0).
  painter.translate(box.center());
  painter.scale(scale, scale);
  painter.translate(-12, -12);
  QPen pen(color, 1.8 * weight, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(pen);
  // Without this, a brush already set on the caller's painter would fill the open strokes.
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(symbolPath(symbol));
  painter.restore();
}

QPixmap menuSymbolPixmap(MenuSymbol symbol, int points, const QColor& color, qreal devicePixelRatio,
                         qreal weight) {
  // 16 points at ratio 1.5 make 24 pixels. The minimum of 1 avoids a null pixmap, which cannot be
  // painted on.
  const int side = qMax(1, qRound(points * devicePixelRatio));
  QPixmap pixmap(side, side);
  // Set before the painter opens, so that it draws in points rather than pixels.
  pixmap.setDevicePixelRatio(devicePixelRatio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  drawMenuSymbol(painter, symbol, QRectF(0, 0, points, points), color, weight);
  return pixmap;
}

QIcon statusItemIcon() {
  QIcon icon;
  for (int side : {16, 22, 24, 32, 48, 64}) {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    const QRectF box(0, 0, side, side);
    // A dark halo first, then the light glyph on top.
    drawMenuSymbol(painter, MenuSymbol::cameraViewfinder, box, QColor(0, 0, 0, 170), 1.9);
    drawMenuSymbol(painter, MenuSymbol::cameraViewfinder, box, QColor(0xf4, 0xf4, 0xf4), 1.0);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace glimmora
