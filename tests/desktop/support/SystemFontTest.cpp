/*
 * Compares the fonts made by the helpers with the families the desktop reports, and checks that
 * each carries the requested size, unit and weight.
 */
#include "desktop/support/SystemFont.h"

#include <gtest/gtest.h>

#include <QFontDatabase>

namespace glimmora {
namespace {

// The windows size their texts in device-independent pixels; only text whose size the user picks
// goes by points.
TEST(SystemFontTest, FamilySizeUnitAndWeightAreTheDesktopsAsAsked) {
  // The expected families are asked from the desktop at run time, so the test does not depend on
  // which fonts are installed.
  const QString general = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
  const QString fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
  struct Case {
    const char* what;
    QFont font;
    QString family;
    int pixelSize;
    qreal pointSize;
    QFont::Weight weight;
  };
  // A QFont holds its size in one unit and reports -1 for the other: 13 pixels reads as 13 and -1,
  // 9.5 points as -1 and 9.5.
  const Case cases[] = {
      {"general", systemFont(13), general, 13, -1, QFont::Normal},
      {"general bold", systemFont(10, QFont::Bold), general, 10, -1, QFont::Bold},
      {"monospaced", monospacedSystemFont(12, QFont::Medium), fixed, 12, -1, QFont::Medium},
      {"points", systemFontOfPoints(9.5, QFont::DemiBold), general, -1, 9.5, QFont::DemiBold},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.font.family(), c.family) << c.what;
    EXPECT_EQ(c.font.pixelSize(), c.pixelSize) << c.what;
    EXPECT_EQ(c.font.pointSizeF(), c.pointSize) << c.what;
    EXPECT_EQ(c.font.weight(), c.weight) << c.what;
  }
}

}  // namespace
}  // namespace glimmora
