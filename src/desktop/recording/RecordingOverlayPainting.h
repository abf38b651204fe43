#pragma once

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPen>

// Painting helpers shared by the recording overlays, whose geometry is y-up.
namespace glimmora::recording_paint {

inline QColor withAlpha(QColor c, double alpha) {
  c.setAlphaF(float(alpha));
  return c;
}
inline QColor systemRed(double alpha = 1) { return withAlpha(QColor(255, 59, 48), alpha); }
inline QColor systemBlue(double alpha = 1) { return withAlpha(QColor(0, 122, 255), alpha); }

// A pen whose dash lengths and phase are given in points; Qt counts them in pen widths.
inline QPen pointPen(const QColor& color, double width, double on = 0, double off = 0, double phase = 0) {
  QPen pen(color, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  if (on > 0) {
    pen.setDashPattern({on / width, off / width});
    pen.setDashOffset(phase / width);
  }
  return pen;
}

// Turns the painter so that y grows upward from the bottom edge of a widget of the given height.
inline void flipToYUp(QPainter& painter, double height) {
  painter.translate(0, height);
  painter.scale(1, -1);
}

// Draws text whose y-up origin (the bottom-left of its measured box) is `origin`, upright.
void drawUprightText(QPainter& painter, const QPointF& origin, const QString& text, const QFont& font,
                     const QColor& color);

}  // namespace glimmora::recording_paint
