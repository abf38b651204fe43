#include "desktop/editor/EditorSymbols.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <functional>

namespace glimmora {
namespace {

// Each symbol is stroked (and, where it says so, filled) in a 24x24 design box, y down.
struct Symbol {
  QPainterPath stroke;
  QPainterPath fill;
};

Symbol cursorArrow() {
  Symbol s;
  QPainterPath p;
  p.moveTo(6, 3);
  p.lineTo(6, 19);
  p.lineTo(10, 15);
  p.lineTo(13, 21.5);
  p.lineTo(15.5, 20.3);
  p.lineTo(12.6, 14);
  p.lineTo(18, 14);
  p.closeSubpath();
  s.stroke = p;
  return s;
}

Symbol pencil() {
  Symbol s;
  QPainterPath p;
  // A pencil lying from bottom-left to top-right: body, tip and the eraser band.
  p.moveTo(4, 20);
  p.lineTo(5.2, 15.4);
  p.lineTo(16.5, 4.1);
  p.lineTo(19.9, 7.5);
  p.lineTo(8.6, 18.8);
  p.closeSubpath();
  p.moveTo(14.3, 6.3);
  p.lineTo(17.7, 9.7);
  p.moveTo(5.2, 15.4);
  p.lineTo(8.6, 18.8);
  s.stroke = p;
  return s;
}

Symbol arrowUpRight() {
  Symbol s;
  QPainterPath p;
  p.moveTo(5, 19);
  p.lineTo(18, 6);
  p.moveTo(8.5, 6);
  p.lineTo(18, 6);
  p.lineTo(18, 15.5);
  s.stroke = p;
  return s;
}

Symbol lineDiagonal() {
  Symbol s;
  QPainterPath p;
  p.moveTo(5, 19);
  p.lineTo(19, 5);
  s.stroke = p;
  return s;
}

Symbol rectangle() {
  Symbol s;
  s.stroke.addRoundedRect(QRectF(3, 6, 18, 12), 2, 2);
  return s;
}

Symbol oval() {
  Symbol s;
  s.stroke.addEllipse(QRectF(3, 6, 18, 12));
  return s;
}

Symbol highlighter() {
  Symbol s;
  QPainterPath p;
  // A marker tilted to the right with its chisel tip, over a stroke of ink.
  p.moveTo(9, 14.5);
  p.lineTo(16.5, 3.5);
  p.lineTo(20.5, 6.3);
  p.lineTo(13, 17.3);
  p.closeSubpath();
  p.moveTo(9, 14.5);
  p.lineTo(8.2, 18);
  p.lineTo(10.2, 19.4);
  p.lineTo(13, 17.3);
  s.stroke = p;
  s.fill.addRect(QRectF(3, 20.5, 11, 2));
  return s;
}

Symbol aqiMedium() {
  Symbol s;
  // Squares of three sizes, like a coarse mosaic.
  s.fill.addRoundedRect(QRectF(3, 3, 8, 8), 1.2, 1.2);
  s.fill.addRoundedRect(QRectF(13.5, 4.5, 6, 6), 1, 1);
  s.fill.addRoundedRect(QRectF(4.5, 13.5, 6, 6), 1, 1);
  s.fill.addRoundedRect(QRectF(14.5, 14.5, 4, 4), 0.8, 0.8);
  return s;
}

Symbol textFormat() {
  Symbol s;
  QPainterPath p;
  // A large A beside a small a, as on a type-style button.
  p.moveTo(2.5, 19);
  p.lineTo(8.5, 4.5);
  p.lineTo(14.5, 19);
  p.moveTo(4.8, 13.5);
  p.lineTo(12.2, 13.5);
  p.addEllipse(QPointF(18.3, 15.6), 2.6, 3.2);
  p.moveTo(20.9, 12);
  p.lineTo(20.9, 19);
  s.stroke = p;
  return s;
}

Symbol uturn(bool backward) {
  Symbol s;
  QPainterPath p;
  // A hook: out along the top, round the right side, back along the bottom (mirrored for forward).
  p.moveTo(9, 14.5);
  p.lineTo(4.5, 10);
  p.lineTo(9, 5.5);
  p.moveTo(4.5, 10);
  p.lineTo(14, 10);
  p.arcTo(QRectF(9.5, 10, 10, 9), 90, -180);
  p.lineTo(8, 19);
  if (!backward) p = QTransform(-1, 0, 0, 1, 24, 0).map(p);
  s.stroke = p;
  return s;
}

Symbol docOnClipboard() {
  Symbol s;
  QPainterPath p;
  // A clipboard board with its clip, a sheet lying over it.
  p.addRoundedRect(QRectF(4, 4.5, 12, 16), 2, 2);
  p.addRoundedRect(QRectF(7, 2.5, 6, 3.5), 1.2, 1.2);
  p.addRoundedRect(QRectF(10, 9, 10, 12.5), 1.5, 1.5);
  p.moveTo(12.5, 13);
  p.lineTo(17.5, 13);
  p.moveTo(12.5, 16);
  p.lineTo(17.5, 16);
  s.stroke = p;
  return s;
}

const QHash<QString, std::function<Symbol()>>& table() {
  static const QHash<QString, std::function<Symbol()>> symbols{
      {QStringLiteral("cursorarrow"), cursorArrow},
      {QStringLiteral("pencil"), pencil},
      {QStringLiteral("arrow.up.right"), arrowUpRight},
      {QStringLiteral("line.diagonal"), lineDiagonal},
      {QStringLiteral("rectangle"), rectangle},
      {QStringLiteral("oval"), oval},
      {QStringLiteral("highlighter"), highlighter},
      {QStringLiteral("aqi.medium"), aqiMedium},
      {QStringLiteral("textformat"), textFormat},
      {QStringLiteral("arrow.uturn.backward"), [] { return uturn(true); }},
      {QStringLiteral("arrow.uturn.forward"), [] { return uturn(false); }},
      {QStringLiteral("doc.on.clipboard"), docOnClipboard},
  };
  return symbols;
}

}  // namespace

bool hasEditorSymbol(const QString& name) { return table().contains(name); }

QPixmap editorSymbolPixmap(const QString& name, qreal points, const QColor& tint, qreal devicePixelRatio,
                           qreal weight) {
  const auto found = table().constFind(name);
  if (found == table().constEnd() || points <= 0) return {};
  const Symbol symbol = (*found)();
  const qreal dpr = devicePixelRatio > 0 ? devicePixelRatio : 1;
  const int side = qMax(1, qRound(points * dpr));
  QPixmap pixmap(side, side);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(side / 24.0, side / 24.0);
  // Thin strokes vanish at small sizes: the pen keeps at least about a device pixel.
  const qreal pen = qMax(1.6 * weight, 24.0 / side);
  painter.setPen(QPen(tint, pen, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(symbol.stroke);
  painter.setPen(Qt::NoPen);
  painter.setBrush(tint);
  painter.drawPath(symbol.fill);
  painter.end();
  pixmap.setDevicePixelRatio(dpr);
  return pixmap;
}

}  // namespace glimmora
