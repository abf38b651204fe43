/*
 * Draws the history icons as vector art and keeps the renderings in QPixmapCache.
 * paintHistorySymbol works out how many device pixels the icon covers, looks for a pixmap of that
 * size, symbol, colour and weight, and on a miss has drawSymbol paint into a transparent layer
 * that is then drawn and cached. historySymbolPixmap goes through the same path to return a
 * standalone pixmap. QPixmapCache ties all of this to the main thread.
 */
#include "desktop/history/HistorySymbols.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>

namespace glimmora {
namespace {

// Line art on a 24-unit grid.
void drawSymbol(QPainter& p, HistorySymbol symbol, const QColor& color) {
  const QPen line(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(line);
  p.setBrush(Qt::NoBrush);
  // There is no default case: a symbol without a case here would give a blank layer, which would
  // be cached like the others.
  switch (symbol) {
    case HistorySymbol::magnifyingGlass:
      p.drawEllipse(QPointF(10, 10), 6.5, 6.5);
      p.setPen(QPen(color, 2.4, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(15, 15), QPointF(21, 21));
      break;
    case HistorySymbol::trash: {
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
      break;
    }
    case HistorySymbol::photoOnRectangleAngled: {
      p.save();
      // Moves the origin to the grid's centre so that the tilt turns the rear frame about (12,
      // 12); restore brings back the upright grid for the front picture.
      p.translate(12, 12);
      p.rotate(-10);
      p.drawRoundedRect(QRectF(-9, -8, 17, 13), 2, 2);
      p.restore();
      p.setBrush(p.pen().color());
      p.setPen(Qt::NoPen);
      QPainterPath back;
      back.addRoundedRect(QRectF(6, 8, 16, 12.5), 2, 2);
      p.drawPath(back);
      // Clear erases whatever the shape covers, regardless of the brush colour, so the hills and
      // the sun become holes. This needs a target with an alpha channel, and the mode must go back
      // to SourceOver before anything else is drawn.
      p.setCompositionMode(QPainter::CompositionMode_Clear);
      QPainterPath hills;
      hills.moveTo(8, 18.5);
      hills.lineTo(12.5, 13.5);
      hills.lineTo(15.5, 16.5);
      hills.lineTo(17.5, 14.5);
      hills.lineTo(20, 18.5);
      hills.closeSubpath();
      p.drawPath(hills);
      p.drawEllipse(QPointF(17.5, 11), 1.4, 1.4);
      p.setCompositionMode(QPainter::CompositionMode_SourceOver);
      break;
    }
    case HistorySymbol::photo: {
      p.drawRoundedRect(QRectF(2.5, 4.5, 19, 15), 2.5, 2.5);
      QPainterPath hills;
      hills.moveTo(3, 17);
      hills.lineTo(9, 11);
      hills.lineTo(14, 16);
      hills.lineTo(16.5, 13.5);
      hills.lineTo(21, 18);
      p.drawPath(hills);
      p.drawEllipse(QPointF(16, 8.8), 1.5, 1.5);
      break;
    }
    case HistorySymbol::film: {
      p.drawRoundedRect(QRectF(3.5, 2.5, 17, 19), 2, 2);
      p.drawLine(QPointF(7.5, 2.5), QPointF(7.5, 21.5));
      p.drawLine(QPointF(16.5, 2.5), QPointF(16.5, 21.5));
      p.drawLine(QPointF(7.5, 12), QPointF(16.5, 12));
      for (qreal y : {6.5, 12.0, 17.5}) {
        p.drawLine(QPointF(3.5, y), QPointF(7.5, y));
        p.drawLine(QPointF(16.5, y), QPointF(20.5, y));
      }
      break;
    }
    case HistorySymbol::cameraViewfinder: {
      QPen bold = line;
      bold.setWidthF(2.2);
      p.setPen(bold);
      // Each tuple is a corner and the direction pointing inwards from it: (21, 3) with (-1, 1)
      // draws one arm to (16, 3) and one to (21, 8).
      for (const auto& [x, y, dx, dy] : {std::tuple{3.0, 3.0, 1, 1}, std::tuple{21.0, 3.0, -1, 1},
                                         std::tuple{3.0, 21.0, 1, -1}, std::tuple{21.0, 21.0, -1, -1}}) {
        p.drawLine(QPointF(x, y), QPointF(x + 5 * dx, y));
        p.drawLine(QPointF(x, y), QPointF(x, y + 5 * dy));
      }
      QPainterPath body;
      body.addRoundedRect(QRectF(7, 9, 10, 7.5), 1.5, 1.5);
      body.addRect(QRectF(10, 7.5, 4, 2));
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      // The body and the hump overlap between y 9 and 9.5, and a path's default odd-even fill
      // would leave that strip empty; simplified merges them into one outline.
      p.drawPath(body.simplified());
      p.setCompositionMode(QPainter::CompositionMode_Clear);
      p.drawEllipse(QPointF(12, 12.8), 2, 2);
      p.setCompositionMode(QPainter::CompositionMode_SourceOver);
      break;
    }
    case HistorySymbol::recordCircle:
      // The ring's stroke covers radii 7.9 to 10.1, which leaves a clear gap around the dot of
      // radius 5.
      p.setPen(QPen(color, 2.2));
      p.drawEllipse(QPointF(12, 12), 9, 9);
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawEllipse(QPointF(12, 12), 5, 5);
      break;
    case HistorySymbol::docOnClipboard: {
      p.drawRoundedRect(QRectF(4, 4.5, 13, 17), 2, 2);
      p.drawRoundedRect(QRectF(7.5, 2.5, 6, 3.5), 1, 1);
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(QRectF(11, 10, 9.5, 12), 1.5, 1.5);
      p.drawLine(QPointF(13.5, 14), QPointF(18, 14));
      p.drawLine(QPointF(13.5, 17.5), QPointF(18, 17.5));
      break;
    }
    case HistorySymbol::folder: {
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
      break;
    }
    case HistorySymbol::doc: {
      QPainterPath page;
      page.moveTo(5, 2.5);
      page.lineTo(14, 2.5);
      page.lineTo(19, 7.5);
      page.lineTo(19, 21.5);
      page.lineTo(5, 21.5);
      page.closeSubpath();
      p.drawPath(page);
      p.drawPolyline(QPolygonF({QPointF(14, 2.5), QPointF(14, 7.5), QPointF(19, 7.5)}));
      break;
    }
  }
}

}  // namespace

void paintHistorySymbol(QPainter& painter, HistorySymbol symbol, const QRectF& rect, const QColor& color,
                        qreal weight) {
  // The symbol stays square and centred: a 16 by 20 rect gives a side of 16 with 2 units free
  // above and below. An empty rect draws nothing.
  const qreal side = std::min(rect.width(), rect.height());
  if (side <= 0) return;
  // Drawn into a layer of its own: some symbols cut holes into their filled parts.
  const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  // Device pixels come from the side, the screen's ratio and the painter's vertical scale: 16 at
  // ratio 2 under a scale of 1.02 is 32.64, so 33 pixels. As the count is part of the key, each
  // size gets its own sharp rendering.
  const int pixels = std::max(1, qRound(side * dpr * painter.worldTransform().m22()));
  // The same symbol at the same size and colour is drawn for every card: keep the rendering.
  const QString key = QStringLiteral("history-symbol/%1/%2/%3/%4")
                          .arg(int(symbol))
                          .arg(pixels)
                          .arg(color.rgba(), 8, 16)
                          .arg(weight);
  const QRectF target(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
  if (QPixmap cached; QPixmapCache::find(key, &cached)) {
    painter.drawPixmap(target, cached, QRectF(cached.rect()));
    return;
  }
  QImage layer(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, so it has to be cleared first.
  layer.fill(Qt::transparent);
  {
    // The inner block ends this painter before the layer is drawn and converted below.
    QPainter p(&layer);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(pixels / 24.0, pixels / 24.0);
    drawSymbol(p, symbol, color);
    if (weight > 1.0) {
      // A second pass offset by a fraction of a unit thickens the strokes evenly.
      const qreal d = 0.35 * (weight - 1.0);
      for (const QPointF offset : {QPointF(d, 0), QPointF(0, d), QPointF(-d, 0), QPointF(0, -d)}) {
        p.save();
        p.translate(offset);
        drawSymbol(p, symbol, color);
        p.restore();
      }
    }
  }
  const QRectF box(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
  painter.drawImage(box, layer);
  // An entry the pixmap cache has thrown out is simply rendered again on the next call.
  QPixmapCache::insert(key, QPixmap::fromImage(layer));
}

QPixmap historySymbolPixmap(HistorySymbol symbol, int size, const QColor& color, qreal devicePixelRatio,
                            qreal weight) {
  // The pixmap is allocated in device pixels but painted in logical units: size 20 at ratio 1.5
  // makes 30 pixels. The ratio must be set before the painter opens, since paintHistorySymbol
  // reads it from the device and so renders the same 30 pixels.
  QPixmap pixmap(QSize(size, size) * devicePixelRatio);
  pixmap.setDevicePixelRatio(devicePixelRatio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  paintHistorySymbol(painter, symbol, QRectF(0, 0, size, size), color, weight);
  return pixmap;
}

}  // namespace glimmora
