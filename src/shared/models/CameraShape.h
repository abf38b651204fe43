/*
 * Pairs each clip shape with a raw string, a label and a symbol name, through one table and two
 * switches, so a new shape needs an entry in all three.
 */
#pragma once

#include <QString>
#include <array>

#include "shared/models/RawValueEnum.h"

namespace glimmora {

// Clip shape of the camera overlay.
enum class CameraShape { circle, roundedSquare, square };

template <>
struct RawValues<CameraShape> {
  static constexpr std::array table{RawCase{CameraShape::circle, u"circle"},
                                    RawCase{CameraShape::roundedSquare, u"roundedSquare"},
                                    RawCase{CameraShape::square, u"square"}};
};

inline QString displayName(CameraShape shape) {
  switch (shape) {
    case CameraShape::circle: return QStringLiteral("Circle");
    // The label is shorter than the raw value "roundedSquare", so it cannot be read back as one.
    case CameraShape::roundedSquare: return QStringLiteral("Rounded");
    case CameraShape::square: return QStringLiteral("Square");
  }
  return {};
}

// Name of the symbol image that shows the shape.
inline QString icon(CameraShape shape) {
  switch (shape) {
    case CameraShape::circle: return QStringLiteral("circle.fill");
    case CameraShape::roundedSquare: return QStringLiteral("app.fill");
    case CameraShape::square: return QStringLiteral("square.fill");
  }
  return {};
}

}  // namespace glimmora
