#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

namespace glimmora::historystyle {

// The desktop's font at a size in points of the window (device-independent pixels).
QFont font(int pixelSize, QFont::Weight weight = QFont::Normal, bool monospaced = false);

inline QColor primary(const QPalette& palette) { return palette.color(QPalette::WindowText); }
inline QColor secondary(const QPalette& palette) { return palette.color(QPalette::PlaceholderText); }
inline QColor accent(const QPalette& palette) { return palette.color(QPalette::Highlight); }
inline QColor controlBackground(const QPalette& palette) { return palette.color(QPalette::Base); }
inline QColor withAlpha(QColor color, qreal alpha) {
  color.setAlphaF(float(color.alphaF() * alpha));
  return color;
}

}  // namespace glimmora::historystyle
