#include <gtest/gtest.h>

#include <QString>

#include "desktop/updater/UpdateVersion.h"

namespace glimmora {
namespace {

enum class Order { newer, equal, older };

struct VersionCase {
  const char16_t* candidate;
  const char16_t* reference;
  Order order;  // of the candidate against the reference
};

// Each row is checked both ways round: the reverse of "newer" is "older", "equal" is never newer.
const VersionCase versionCases[] = {
    {u"1.10", u"1.9", Order::newer},
    {u"2.0", u"1.99.99", Order::newer},
    {u"1.2", u"1.2.0", Order::equal},
    {u"1.2.1", u"1.2", Order::newer},
    {u"1..2", u"1.2", Order::equal},
    {u".1.2.", u"1.2", Order::equal},
    {u"v1.3", u"1.3", Order::equal},
    {u"2.0-beta3", u"2.3", Order::equal},
    {u"2.0-beta3", u"2.1", Order::newer},
    {u"1.2.3 (45)", u"1.2.345", Order::equal},
    {u"", u"0", Order::equal},
    {u"", u"0.0", Order::equal},
    {u"release", u"0", Order::equal},
    {u"0.0.1", u"", Order::newer},
    {u"9223372036854775807", u"9223372036854775806", Order::newer},
    // Past 64 bits a piece counts 0.
    {u"9223372036854775808", u"0", Order::equal},
    {u"1.99999999999999999999", u"1", Order::equal},
    // Numeric characters that are not 0-9 make their piece 0.
    {u"\u0661.\u0662", u"0", Order::equal},
    {u"1.\u00BD", u"1.0", Order::equal},
    {u"1\u4E002", u"0", Order::equal},
    {u"1\u4E002", u"1", Order::older},
    // A digit outside the basic plane (U+1D7D9) is one numeric character, not two stray halves.
    {u"1.\U0001D7D92", u"1.0", Order::equal},
    {u"1.\U0001D7D92", u"1.2", Order::older},
};

TEST(UpdateVersionTest, OrdersVersionTextsAsNumbersInBothDirections) {
  for (const VersionCase& row : versionCases) {
    const QString a = QString::fromUtf16(row.candidate), b = QString::fromUtf16(row.reference);
    SCOPED_TRACE(QStringLiteral("'%1' against '%2'").arg(a, b).toStdString());
    EXPECT_EQ(UpdateVersion::isNewer(a, b), row.order == Order::newer);
    EXPECT_EQ(UpdateVersion::isNewer(b, a), row.order == Order::older);
  }
}

TEST(UpdateVersionTest, PartsKeepOnlyTheDigitsOfEachPiece) {
  EXPECT_EQ(UpdateVersion::parts(u"1.2.3 (45)"), (QList<qint64>{1, 2, 345}));
  EXPECT_EQ(UpdateVersion::parts(u"v2..0-rc1."), (QList<qint64>{2, 1}));
  EXPECT_EQ(UpdateVersion::parts(u"9223372036854775807.9223372036854775808"),
            (QList<qint64>{9223372036854775807LL, 0}));
  EXPECT_TRUE(UpdateVersion::parts(u"").isEmpty());
}

}  // namespace
}  // namespace glimmora
