/*
 * Derives both the label and the file extension of a container from its raw value.
 */
#pragma once

#include <QString>
#include <array>

#include "shared/models/RawValueEnum.h"

namespace glimmora {

// Container of recordings.
enum class VideoFormat { mp4, mov };

template <>
struct RawValues<VideoFormat> {
  static constexpr std::array table{RawCase{VideoFormat::mp4, u"mp4"}, RawCase{VideoFormat::mov, u"mov"}};
};

// Upper-cases the whole raw value, so mp4 shows as "MP4".
inline QString displayName(VideoFormat format) { return rawValue(format).toUpper(); }
inline QString fileExtension(VideoFormat format) { return rawValue(format); }

}  // namespace glimmora
