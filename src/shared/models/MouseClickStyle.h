#pragma once

#include <QString>
#include <array>

#include "shared/models/RawValueEnum.h"

namespace glimmora {

// Mark drawn at mouse clicks in recordings.
enum class MouseClickStyle { ripple, spotlight, ring };

template <>
struct RawValues<MouseClickStyle> {
  static constexpr std::array table{RawCase{MouseClickStyle::ripple, u"ripple"},
                                    RawCase{MouseClickStyle::spotlight, u"spotlight"},
                                    RawCase{MouseClickStyle::ring, u"ring"}};
};

inline QString displayName(MouseClickStyle style) { return capitalized(rawValue(style)); }

// Name of the symbol image that shows the style.
inline QString icon(MouseClickStyle style) {
  switch (style) {
    case MouseClickStyle::ripple: return QStringLiteral("circle.dotted");
    case MouseClickStyle::spotlight: return QStringLiteral("light.max");
    case MouseClickStyle::ring: return QStringLiteral("circle");
  }
  return {};
}

}  // namespace glimmora
