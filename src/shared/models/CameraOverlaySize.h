#pragma once

#include <QString>
#include <array>

#include "shared/models/RawValueEnum.h"

namespace glimmora {

// Size of the camera overlay.
enum class CameraOverlaySize { small, medium, large };

template <>
struct RawValues<CameraOverlaySize> {
  static constexpr std::array table{RawCase{CameraOverlaySize::small, u"small"},
                                    RawCase{CameraOverlaySize::medium, u"medium"},
                                    RawCase{CameraOverlaySize::large, u"large"}};
};

inline QString displayName(CameraOverlaySize size) { return capitalized(rawValue(size)); }

// Share of the screen that the overlay takes.
inline double fraction(CameraOverlaySize size) {
  switch (size) {
    case CameraOverlaySize::small: return 0.15;
    case CameraOverlaySize::medium: return 0.22;
    case CameraOverlaySize::large: return 0.30;
  }
  return 0.22;
}

// Bounds of the overlay's side in points, whether sized from its share of the screen or by hand.
inline constexpr double kCameraOverlayMinimumSide = 80;
inline constexpr double kCameraOverlayMaximumSide = 500;

}  // namespace glimmora
