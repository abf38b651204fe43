#pragma once

#include <QColor>
#include <array>

#include "shared/models/RGBAColor.h"
#include "shared/models/RawValueEnum.h"

namespace glimmora {

// The editor's fixed palette; raw values equal the case names.
enum class AnnotationColor {
  red,
  coral,
  orange,
  yellow,
  lime,
  green,
  teal,
  cyan,
  blue,
  purple,
  magenta,
  pink,
  white,
  black
};

template <>
struct RawValues<AnnotationColor> {
  static constexpr std::array table{
      RawCase{AnnotationColor::red, u"red"},         RawCase{AnnotationColor::coral, u"coral"},
      RawCase{AnnotationColor::orange, u"orange"},   RawCase{AnnotationColor::yellow, u"yellow"},
      RawCase{AnnotationColor::lime, u"lime"},       RawCase{AnnotationColor::green, u"green"},
      RawCase{AnnotationColor::teal, u"teal"},       RawCase{AnnotationColor::cyan, u"cyan"},
      RawCase{AnnotationColor::blue, u"blue"},       RawCase{AnnotationColor::purple, u"purple"},
      RawCase{AnnotationColor::magenta, u"magenta"}, RawCase{AnnotationColor::pink, u"pink"},
      RawCase{AnnotationColor::white, u"white"},     RawCase{AnnotationColor::black, u"black"}};
};

// The palette colour, opaque.
RGBAColor cgColor(AnnotationColor color);
// The highlighter's fill: the palette colour at alpha 0.25.
RGBAColor highlightCGColor(AnnotationColor color);
// The palette colour for Qt drawing.
QColor nsColor(AnnotationColor color);

}  // namespace glimmora
