/*
 * Ties each codec to its stored string and display name; the two differ, hevc being stored as
 * "hevc" but shown as "H.265 (HEVC)".
 */
#pragma once

#include <QString>
#include <array>

#include "shared/models/RawValueEnum.h"

namespace glimmora {

// Video codec of recordings.
enum class VideoCodec { h264, hevc, proRes };

template <>
struct RawValues<VideoCodec> {
  // Lookups compare these strings exactly, so renaming one makes previously stored values
  // unreadable.
  static constexpr std::array table{RawCase{VideoCodec::h264, u"h264"}, RawCase{VideoCodec::hevc, u"hevc"},
                                    RawCase{VideoCodec::proRes, u"proRes"}};
};

inline QString displayName(VideoCodec codec) {
  switch (codec) {
    case VideoCodec::h264: return QStringLiteral("H.264");
    case VideoCodec::hevc: return QStringLiteral("H.265 (HEVC)");
    case VideoCodec::proRes: return QStringLiteral("ProRes");
  }
  return {};
}

}  // namespace glimmora
