#include "desktop/recording/RecordingOverlayPainting.h"

#include <QFontMetricsF>

namespace glimmora::recording_paint {

void drawUprightText(QPainter& painter, const QPointF& origin, const QString& text, const QFont& font,
                     const QColor& color) {
  const QFontMetricsF metrics(font);
  painter.save();
  // Back to y-down around the text's box: its top edge is origin.y + line height in y-up terms.
  painter.translate(origin.x(), origin.y() + metrics.height());
  painter.scale(1, -1);
  painter.setFont(font);
  painter.setPen(color);
  painter.drawText(QPointF(0, metrics.ascent()), text);
  painter.restore();
}

}  // namespace glimmora::recording_paint
