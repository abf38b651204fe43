/*
 * Gives each quality tier its stored string, label and bit rate, with the short label computed
 * from the rate so the two cannot disagree.
 */
#pragma once

#include <QString>
#include <QtGlobal>
#include <array>

#include "shared/models/RawValueEnum.h"

namespace glimmora {

// Quality tier of recordings.
enum class VideoQuality { low, medium, high, ultra };

template <>
struct RawValues<VideoQuality> {
  static constexpr std::array table{
      RawCase{VideoQuality::low, u"low"}, RawCase{VideoQuality::medium, u"medium"},
      RawCase{VideoQuality::high, u"high"}, RawCase{VideoQuality::ultra, u"ultra"}};
};

inline QString displayName(VideoQuality quality) { return capitalized(rawValue(quality)); }

// Bits per second.
inline qint64 bitrate(VideoQuality quality) {
  switch (quality) {
    case VideoQuality::low: return 2'000'000;
    case VideoQuality::medium: return 5'000'000;
    case VideoQuality::high: return 8'000'000;
    case VideoQuality::ultra: return 15'000'000;
  }
  // A value outside the enumeration gets rate 0, which shortLabel() shows as "0 Mbps".
  return 0;
}

// Integer division: 15'000'000 gives "15 Mbps", but a rate of 2'500'000 would lose its half and
// read "2 Mbps".
inline QString shortLabel(VideoQuality quality) {
  return QString::number(bitrate(quality) / 1'000'000) + QStringLiteral(" Mbps");
}

}  // namespace glimmora
