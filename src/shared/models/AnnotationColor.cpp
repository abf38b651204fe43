/*
 * Holds the palette's red, green and blue parts in one switch, from which the highlighter fill and
 * the Qt colour are both derived, so a shade changed there changes in all three.
 */
#include "shared/models/AnnotationColor.h"

namespace glimmora {

RGBAColor cgColor(AnnotationColor color) {
  switch (color) {
    case AnnotationColor::red: return {1.0, 0.15, 0.15};
    case AnnotationColor::coral: return {1.0, 0.4, 0.3};
    case AnnotationColor::orange: return {1.0, 0.55, 0.0};
    case AnnotationColor::yellow: return {1.0, 0.85, 0.0};
    case AnnotationColor::lime: return {0.45, 0.95, 0.15};
    case AnnotationColor::green: return {0.15, 0.85, 0.3};
    case AnnotationColor::teal: return {0.0, 0.8, 0.7};
    case AnnotationColor::cyan: return {0.0, 0.85, 1.0};
    case AnnotationColor::blue: return {0.1, 0.45, 1.0};
    case AnnotationColor::purple: return {0.6, 0.3, 0.95};
    case AnnotationColor::magenta: return {0.9, 0.2, 0.7};
    case AnnotationColor::pink: return {1.0, 0.4, 0.65};
    case AnnotationColor::white: return {1.0, 1.0, 1.0};
    case AnnotationColor::black: return {0.0, 0.0, 0.0};
  }
  // Reached only by a value cast from outside the enumeration, which then draws as white.
  return {1.0, 1.0, 1.0};
}

RGBAColor highlightCGColor(AnnotationColor color) {
  RGBAColor fill = cgColor(color);
  // Only the alpha changes: orange becomes 1.0, 0.55, 0.0 at 0.25.
  fill.alpha = 0.25;
  return fill;
}

QColor nsColor(AnnotationColor color) { return cgColor(color).toQColor(); }

}  // namespace glimmora
