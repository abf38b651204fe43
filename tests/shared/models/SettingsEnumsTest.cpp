/*
 * Checks the enums behind the recording settings: raw values, display names, parsing and the extra
 * members some of them have. Two templates walk the cases of an enum next to a list of expected
 * texts, so the lists must follow declaration order. The remaining tests cover bit rates, overlay
 * fractions, case sensitivity and the capitalizing helper.
 */
#include <gtest/gtest.h>

#include "shared/models/CameraBackgroundMode.h"
#include "shared/models/CameraOverlayPosition.h"
#include "shared/models/CameraOverlaySize.h"
#include "shared/models/CameraShape.h"
#include "shared/models/MouseClickStyle.h"
#include "shared/models/VideoCodec.h"
#include "shared/models/VideoFormat.h"
#include "shared/models/VideoQuality.h"

namespace glimmora {
namespace {

// Raw values and display names of every case, in declaration order.
template <typename E>
void expectCases(std::initializer_list<std::pair<const char*, const char*>> rows) {
  const auto cases = allCases<E>();
  // A failed ASSERT leaves only this helper, not the calling test, which goes on with the next
  // enum. It also keeps cases[i] within range.
  ASSERT_EQ(cases.size(), rows.size());
  std::size_t i = 0;
  for (const auto& [raw, name] : rows) {
    SCOPED_TRACE(raw);
    EXPECT_EQ(rawValue(cases[i]), QLatin1String(raw));
    EXPECT_EQ(displayName(cases[i]), QLatin1String(name));
    // Parsing must lead back to the same case, so two cases sharing a raw value would fail here.
    EXPECT_EQ(fromRawValue<E>(QLatin1String(raw)), cases[i]);
    ++i;
  }
}

TEST(SettingsEnumsTest, RawValuesAndDisplayNames) {
  expectCases<VideoFormat>({{"mp4", "MP4"}, {"mov", "MOV"}});
  expectCases<VideoQuality>({{"low", "Low"}, {"medium", "Medium"}, {"high", "High"}, {"ultra", "Ultra"}});
  expectCases<VideoCodec>({{"h264", "H.264"}, {"hevc", "H.265 (HEVC)"}, {"proRes", "ProRes"}});
  expectCases<CameraShape>({{"circle", "Circle"}, {"roundedSquare", "Rounded"}, {"square", "Square"}});
  expectCases<CameraBackgroundMode>(
      {{"camera", "Camera BG"}, {"transparent", "Transparent"}, {"blurred", "Blurred"}});
  expectCases<CameraOverlayPosition>({{"topLeft", "Top Left"},
                                      {"topRight", "Top Right"},
                                      {"bottomLeft", "Bottom Left"},
                                      {"bottomRight", "Bottom Right"}});
  expectCases<CameraOverlaySize>({{"small", "Small"}, {"medium", "Medium"}, {"large", "Large"}});
  expectCases<MouseClickStyle>({{"ripple", "Ripple"}, {"spotlight", "Spotlight"}, {"ring", "Ring"}});
}

// A member of every case, in declaration order.
template <typename E>
void expectMember(QString (*member)(E), std::initializer_list<const char*> values) {
  const auto cases = allCases<E>();
  ASSERT_EQ(cases.size(), values.size());
  std::size_t i = 0;
  for (const char* value : values) {
    // The raw value names the failing case, as this loop has no trace of its own.
    EXPECT_EQ(member(cases[i]), QLatin1String(value)) << rawValue(cases[i]).toStdString();
    ++i;
  }
}

TEST(SettingsEnumsTest, OtherMembers) {
  // fileExtension and icon are plain function names that may have several overloads; the explicit
  // template argument fixes the parameter type and so selects the one for this enum.
  expectMember<VideoFormat>(fileExtension, {"mp4", "mov"});
  expectMember<CameraShape>(icon, {"circle.fill", "app.fill", "square.fill"});
  expectMember<MouseClickStyle>(icon, {"circle.dotted", "light.max", "circle"});
  // Rows pair with low, medium, high and ultra by position, so index 2 expects 8,000,000 bits per
  // second for high and the label "8 Mbps".
  const std::pair<qint64, const char*> rates[] = {
      {2'000'000, "2 Mbps"}, {5'000'000, "5 Mbps"}, {8'000'000, "8 Mbps"}, {15'000'000, "15 Mbps"}};
  for (std::size_t i = 0; i < std::size(rates); ++i) {
    const VideoQuality quality = allCases<VideoQuality>()[i];
    EXPECT_EQ(bitrate(quality), rates[i].first);
    EXPECT_EQ(shortLabel(quality), QLatin1String(rates[i].second));
  }
  EXPECT_EQ(fraction(CameraOverlaySize::small), 0.15);
  EXPECT_EQ(fraction(CameraOverlaySize::medium), 0.22);
  EXPECT_EQ(fraction(CameraOverlaySize::large), 0.30);
}

TEST(SettingsEnumsTest, RawValuesAreCaseSensitive) {
  // Each text differs from a real raw value in the case of one letter only.
  EXPECT_FALSE(fromRawValue<VideoCodec>(QStringLiteral("prores")));
  EXPECT_FALSE(fromRawValue<CameraOverlayPosition>(QStringLiteral("topleft")));
  EXPECT_FALSE(fromRawValue<VideoQuality>(QStringLiteral("High")));
}

TEST(SettingsEnumsTest, CapitalizationIsWordWise) {
  EXPECT_EQ(capitalized(QStringLiteral("medium")), "Medium");
  // The first letter of each word is raised and the others are lowered. By this rule proRes would
  // become "Prores", so the display name "ProRes" expected above cannot come from this function
  // alone.
  EXPECT_EQ(capitalized(QStringLiteral("hELLO wORLD")), "Hello World");
  // A null string gives an empty result rather than a failure.
  EXPECT_EQ(capitalized(QString()), "");
}

}  // namespace
}  // namespace glimmora
