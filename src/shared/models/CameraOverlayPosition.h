/*
 * Names the four corners for the camera overlay and pairs each with a raw string and a spaced
 * label; no coordinates are worked out here.
 */
#pragma once

#include <QString>
#include <array>

#include "shared/models/RawValueEnum.h"

namespace glimmora {

// Corner of the screen that holds the camera overlay.
enum class CameraOverlayPosition { topLeft, topRight, bottomLeft, bottomRight };

template <>
struct RawValues<CameraOverlayPosition> {
  // Rows stand in the enumerators' order, so a value cast to an index finds its own row:
  // bottomLeft is 2 and has the third row.
  static constexpr std::array table{RawCase{CameraOverlayPosition::topLeft, u"topLeft"},
                                    RawCase{CameraOverlayPosition::topRight, u"topRight"},
                                    RawCase{CameraOverlayPosition::bottomLeft, u"bottomLeft"},
                                    RawCase{CameraOverlayPosition::bottomRight, u"bottomRight"}};
};

inline QString displayName(CameraOverlayPosition position) {
  switch (position) {
    case CameraOverlayPosition::topLeft: return QStringLiteral("Top Left");
    case CameraOverlayPosition::topRight: return QStringLiteral("Top Right");
    case CameraOverlayPosition::bottomLeft: return QStringLiteral("Bottom Left");
    case CameraOverlayPosition::bottomRight: return QStringLiteral("Bottom Right");
  }
  return {};
}

}  // namespace glimmora
