/*
 * Defines the choices of camera background together with their raw strings and their labels; the
 * labels are for display and differ from the raw values.
 */
#pragma once

#include <QString>
#include <array>

#include "shared/models/RawValueEnum.h"

namespace glimmora {

// Background behind the person in the camera overlay.
enum class CameraBackgroundMode { camera, transparent, blurred };

template <>
struct RawValues<CameraBackgroundMode> {
  static constexpr std::array table{RawCase{CameraBackgroundMode::camera, u"camera"},
                                    RawCase{CameraBackgroundMode::transparent, u"transparent"},
                                    RawCase{CameraBackgroundMode::blurred, u"blurred"}};
};

inline QString displayName(CameraBackgroundMode mode) {
  switch (mode) {
    case CameraBackgroundMode::camera: return QStringLiteral("Camera BG");
    case CameraBackgroundMode::transparent: return QStringLiteral("Transparent");
    case CameraBackgroundMode::blurred: return QStringLiteral("Blurred");
  }
  // Only a number cast to the type without a matching case gets here, and its label is a null
  // string.
  return {};
}

}  // namespace glimmora
