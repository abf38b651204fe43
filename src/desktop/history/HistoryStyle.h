/*
 * Takes the history colours from a given palette, so they follow its theme; withAlpha multiplies
 * the alpha already there, so 0.5 applied to a colour at 0.5 gives 0.25.
 */
#pragma once

#include <QColor>
#include <QPalette>

namespace glimmora::historystyle {

inline QColor primary(const QPalette& palette) { return palette.color(QPalette::WindowText); }
inline QColor secondary(const QPalette& palette) { return palette.color(QPalette::PlaceholderText); }
inline QColor accent(const QPalette& palette) { return palette.color(QPalette::Highlight); }
inline QColor controlBackground(const QPalette& palette) { return palette.color(QPalette::Base); }
inline QColor withAlpha(QColor color, qreal alpha) {
  color.setAlphaF(float(color.alphaF() * alpha));
  return color;
}

}  // namespace glimmora::historystyle
