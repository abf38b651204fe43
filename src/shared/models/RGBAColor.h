#pragma once

#include <QColor>

namespace glimmora {

// A colour in generic RGB with exact 64-bit components (QColor keeps 16 bits per channel).
struct RGBAColor {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;

  friend bool operator==(const RGBAColor&, const RGBAColor&) = default;
  QColor toQColor() const { return QColor::fromRgbF(float(red), float(green), float(blue), float(alpha)); }
};

}  // namespace glimmora
