/*
 * Pins the free functions that describe an image format to one table, and the parsing of raw
 * values to exact matches. The table follows the declaration order of the enum, so adding or
 * moving a case means changing the rows as well.
 */
#include "shared/models/ImageFormat.h"

#include <gtest/gtest.h>

namespace glimmora {
namespace {

TEST(ImageFormatTest, MembersOfEveryCase) {
  struct Row {
    ImageFormat format;
    const char* raw;
    const char* display;  // "—" is U+2014, checked below
    const char* shortName;
    bool lossy;
    BitmapFileType bitmap;
  };
  const Row rows[] = {
      {ImageFormat::jpg, "jpg", "JPEG — Small, great quality", "JPEG", true, BitmapFileType::jpeg},
      {ImageFormat::heic, "heic", "HEIC — Smallest, great quality", "HEIC", true, BitmapFileType::jpeg},
      {ImageFormat::png, "png", "PNG — Lossless, large", "PNG", false, BitmapFileType::png},
      {ImageFormat::tiff, "tiff", "TIFF — Lossless, very large", "TIFF", false, BitmapFileType::tiff},
  };
  const auto cases = allCases<ImageFormat>();
  // Has to stop the test on a mismatch, because the loop uses one index for both lists.
  ASSERT_EQ(cases.size(), std::size(rows));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.raw);
    EXPECT_EQ(cases[i], row.format);
    EXPECT_EQ(rawValue(row.format), QLatin1String(row.raw));
    EXPECT_EQ(fileExtension(row.format), QLatin1String(row.raw));
    EXPECT_EQ(displayName(row.format), QString::fromUtf8(row.display));
    // The escape does not depend on how the compiler reads this source file, whereas the literal
    // dashes in the table do.
    EXPECT_TRUE(displayName(row.format).contains(QStringLiteral(" \u2014 ")));
    EXPECT_EQ(shortName(row.format), QLatin1String(row.shortName));
    EXPECT_EQ(isLossy(row.format), row.lossy);
    EXPECT_EQ(bitmapType(row.format), row.bitmap);
    EXPECT_EQ(fromRawValue<ImageFormat>(rawValue(row.format)), row.format);
  }
}

TEST(ImageFormatTest, OnlyTheExactRawValueConstructs) {
  // Near misses only: wrong case, the longer spelling, a space on either side, and nothing at all.
  for (const char* raw : {"JPG", "jpeg", " jpg", "jpg ", "", "PNG", "Heic"}) {
    EXPECT_FALSE(fromRawValue<ImageFormat>(QString::fromLatin1(raw))) << '"' << raw << '"';
  }
}

}  // namespace
}  // namespace glimmora
