/*
 * Checks that a CaptureItem survives being written to JSON and read back, and that its equality
 * and display texts come out as expected. The helpers build sample items with and without the
 * optional fields; encodeList() turns a list of them into bytes, and decodeList() or onlyObject()
 * takes those bytes apart again. Encoding and decoding succeed or fail for a whole list at a time,
 * which shows as an empty result. The date test changes the process-wide locale and time zone, so
 * it has to put the locale back itself.
 */
#include "shared/models/CaptureItem.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <cmath>
#include <limits>

#include "ScopedEnvironment.h"

namespace glimmora {
namespace {

const QUuid kId = QUuid::fromString(QStringLiteral("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"));

// Has neither thumbnail nor duration, so encoding it shows what becomes of empty optionals. The
// quotes in the file name force the encoder to escape. With the default id two calls give equal
// items.
CaptureItem screenshot(double createdAt = 756123456.789, QUuid id = kId) {
  return CaptureItem(id, CaptureItemType::screenshot, Date{createdAt},
                     QStringLiteral("/home/u/Pictures/Glimmora/Glimmora_\"b\".png"), std::nullopt, 3840, 2160,
                     1234567, std::nullopt);
}

// Takes a random id on each call, so two recordings differ even with the same duration; keep the
// returned item to compare against it.
CaptureItem recording(std::optional<double> duration) {
  return CaptureItem(QUuid::createUuid(), CaptureItemType::screenRecording, Date{0.5},
                     QStringLiteral("/v/rec.mov"), QStringLiteral("/v/rec.png"), 1920, 1080, 99, duration);
}

// Uses EXPECT because ASSERT cannot leave a function that returns a value. On an empty array at(0)
// is an undefined value, which toObject() turns into an empty object, so the caller's checks still
// run.
QJsonObject onlyObject(const QByteArray& json) {
  const QJsonDocument document = QJsonDocument::fromJson(json);
  EXPECT_TRUE(document.isArray());
  EXPECT_EQ(document.array().size(), 1);
  return document.array().at(0).toObject();
}

TEST(CaptureItemTest, TypeRawValues) {
  const std::pair<CaptureItemType, const char*> cases[] = {
      {CaptureItemType::screenshot, "screenshot"},
      {CaptureItemType::screenRecording, "screenRecording"},
      {CaptureItemType::cameraRecording, "cameraRecording"},
      {CaptureItemType::combinedRecording, "combinedRecording"}};
  for (const auto& [type, raw] : cases) {
    EXPECT_EQ(rawValue(type), QLatin1String(raw));
    EXPECT_EQ(fromRawValue<CaptureItemType>(QLatin1String(raw)), type);
  }
  // Raw values are matched with their case, so a capital letter is as unknown as a foreign word.
  EXPECT_FALSE(fromRawValue<CaptureItemType>(u"Screenshot"));
  EXPECT_FALSE(fromRawValue<CaptureItemType>(u"video"));
}

TEST(CaptureItemTest, EncodesCompactObjectsWithTheFieldKeys) {
  const auto json = CaptureItem::encodeList({screenshot()});
  ASSERT_TRUE(json);
  // Works as a test for compactness because no value in the sample item contains a space.
  EXPECT_FALSE(json->contains(' '));
  EXPECT_FALSE(json->contains("null"));
  // Compared as text because a parsed QJsonObject sorts its keys and would hide the written order.
  // The lower-case kId also has to come out in upper case.
  EXPECT_TRUE(
      json->startsWith("[{\"id\":\"6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B\",\"type\":\"screenshot\","
                       "\"createdAt\":756123456.789,"));
  const QJsonObject object = onlyObject(*json);
  QStringList keys = object.keys();
  keys.sort();
  EXPECT_EQ(keys.join(','), "createdAt,filePath,fileSize,height,id,type,width");
  EXPECT_EQ(object.value("filePath").toString(), "/home/u/Pictures/Glimmora/Glimmora_\"b\".png");
  EXPECT_EQ(object.value("fileSize").toInteger(), 1234567);

  const auto withDuration = CaptureItem::encodeList({recording(65.25)});
  ASSERT_TRUE(withDuration);
  const QJsonObject recorded = onlyObject(*withDuration);
  // The seven keys above plus thumbnailPath and duration.
  EXPECT_EQ(recorded.size(), 9);
  EXPECT_EQ(recorded.value("duration").toDouble(), 65.25);
  EXPECT_EQ(recorded.value("thumbnailPath").toString(), "/v/rec.png");
}

TEST(CaptureItemTest, RoundTripsExactly) {
  // These dates are hard to print exactly: 0.1 + 0.2 is 0.30000000000000004 and needs 17
  // significant digits, and -1e-7 is both negative and tiny.
  const QList<CaptureItem> items = {screenshot(756123456.789), screenshot(0.1 + 0.2, QUuid::createUuid()),
                                    screenshot(-1e-7, QUuid::createUuid()), recording(59.9),
                                    recording(std::nullopt)};
  const auto json = CaptureItem::encodeList(items);
  ASSERT_TRUE(json);
  const auto decoded = CaptureItem::decodeList(*json);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, items);
  EXPECT_EQ((*decoded)[1].createdAt().timeIntervalSinceReferenceDate, 0.1 + 0.2);
}

TEST(CaptureItemTest, DatesHoldAbout292MillionYearsEitherWay) {
  // QDateTime counts milliseconds in a signed 64-bit number, which ends near 9.223e18. So 9.2e15
  // seconds, or 9.2e18 ms, still fits, while 9.3e15 does not.
  const std::pair<double, bool> cases[] = {
      {0, true},
      {9.2e15, true},
      {-9.2e15, true},
      {9.3e15, false},
      {-9.3e15, false},
      {1e300, false},
      {-1e300, false},
      {std::numeric_limits<double>::infinity(), false},
      {std::nan(""), false},
  };
  for (const auto& [seconds, representable] : cases) {
    EXPECT_EQ(Date{seconds}.isRepresentable(), representable) << seconds;
    EXPECT_EQ(Date{seconds}.toDateTime().isValid(), representable) << seconds;
  }
}

TEST(CaptureItemTest, CreatedAtCountsFrom2001) {
  // Covers what a reader must tolerate: a lower-case id, explicit nulls for the optional fields,
  // and an unknown key of any shape.
  const auto decoded = CaptureItem::decodeList(
      R"([{"id":"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b","type":"screenshot","createdAt":0,"filePath":"/a.png",)"
      R"("thumbnailPath":null,"duration":null,"width":1,"height":2,"fileSize":3,"extra":[1]}])");
  ASSERT_TRUE(decoded);
  const CaptureItem& item = decoded->first();
  EXPECT_EQ(item.createdAt().toDateTime(), QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc()));
  EXPECT_EQ(item.id(), kId);
  EXPECT_FALSE(item.thumbnailPath());
  EXPECT_FALSE(item.duration());
  // Re-encoding leaves the null keys out.
  const auto json = CaptureItem::encodeList(*decoded);
  ASSERT_TRUE(json);
  EXPECT_FALSE(json->contains("thumbnailPath"));
  EXPECT_FALSE(json->contains("duration"));
  EXPECT_FALSE(json->contains("extra"));
}

// One malformed object makes the whole array unreadable.
TEST(CaptureItemTest, OneBadRecordRejectsTheArray) {
  const QByteArray good =
      R"({"id":"6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B","type":"screenshot","createdAt":1.5,"filePath":"/a","width":1,"height":2,"fileSize":3})";
  // Proves the template itself decodes, so the failures below come from the changed field. It also
  // shows that a repeated id is accepted.
  ASSERT_TRUE(CaptureItem::decodeList("[" + good + "," + good + "]"));
  const std::pair<const char*, QByteArray> bad[] = {
      {"unknown type", R"("type":"video")"},
      {"short uuid", R"("id":"6F1C2A3B-4D5E-4F60-8A7B")"},
      {"braced uuid", R"("id":"{6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B}")"},
      {"string date", R"("createdAt":"2025-01-01")"},
      {"fractional width", R"("width":1.5)"},
      {"string size", R"("fileSize":"3")"},
      {"numeric path", R"("filePath":7)"},
      {"numeric thumbnail", R"("thumbnailPath":7)"},
      {"string duration", R"("duration":"1")"},
      {"date past what a date holds", R"("createdAt":1e300)"},
      {"date long before", R"("createdAt":-9.3e15)"},
  };
  for (const auto& [name, replacement] : bad) {
    SCOPED_TRACE(name);
    QByteArray broken = good;
    // The key is the replacement up to its colon. For "width":1.5 the old text from "width" to the
    // next comma, "width":1, is swapped out. This relies on no value in the template containing a
    // comma. Keys the template lacks, thumbnailPath and duration, are inserted right after the
    // opening brace.
    const QByteArray key = replacement.left(replacement.indexOf(':'));
    const qsizetype at = broken.indexOf(key);
    if (at >= 0) {
      qsizetype end = broken.indexOf(',', at);
      if (end < 0) end = broken.lastIndexOf('}');  // the last key ends at the closing brace
      broken.replace(at, end - at, replacement);
    } else {
      broken.insert(1, replacement + ",");
    }
    // The broken record comes second, so a decoder that returned the good records read so far
    // would fail here.
    EXPECT_FALSE(CaptureItem::decodeList("[" + good + "," + broken + "]")) << broken.constData();
  }
  QByteArray missing = good;
  // The comma goes with the key, so the text stays valid JSON and the missing field is the sole
  // reason for refusal.
  missing.replace(R"("width":1,)", "");
  EXPECT_FALSE(CaptureItem::decodeList("[" + missing + "]"));
  EXPECT_FALSE(CaptureItem::decodeList("{}"));
  EXPECT_FALSE(CaptureItem::decodeList("[1]"));
  EXPECT_FALSE(CaptureItem::decodeList("not json"));
  // An empty list is a valid result, distinct from the empty optional that means failure.
  EXPECT_TRUE(CaptureItem::decodeList("[]"));
}

TEST(CaptureItemTest, NonFiniteDurationCannotBeEncoded) {
  // JSON has no way to write infinity or NaN. The valid screenshot in front does not rescue the
  // list.
  EXPECT_FALSE(CaptureItem::encodeList({screenshot(), recording(std::numeric_limits<double>::infinity())}));
  EXPECT_FALSE(CaptureItem::encodeList({recording(std::nan(""))}));
}

// All nine fields take part.
TEST(CaptureItemTest, Equality) {
  // Holds one full set of values with both optionals filled; item() builds a CaptureItem from
  // whatever they are at that moment.
  struct Fields {
    QUuid id = kId;
    CaptureItemType type = CaptureItemType::screenRecording;
    double createdAt = 10.0;
    QString filePath = QStringLiteral("/v/a.mov");
    std::optional<QString> thumbnail = QStringLiteral("/v/a.png");
    qint64 width = 640, height = 480, fileSize = 1000;
    std::optional<double> duration = 3.5;

    CaptureItem item() const {
      return CaptureItem(id, type, Date{createdAt}, filePath, thumbnail, width, height, fileSize, duration);
    }
  };
  const CaptureItem base = Fields().item();
  EXPECT_EQ(base, Fields().item());
  // Each entry alters a single field. The optionals get two entries, since losing a value and
  // having another value are separate ways to differ.
  const std::pair<const char*, void (*)(Fields&)> changes[] = {
      {"id", [](Fields& f) { f.id = QUuid::createUuid(); }},
      {"type", [](Fields& f) { f.type = CaptureItemType::cameraRecording; }},
      {"createdAt", [](Fields& f) { f.createdAt = 10.000001; }},
      {"filePath", [](Fields& f) { f.filePath = QStringLiteral("/v/b.mov"); }},
      {"no thumbnail", [](Fields& f) { f.thumbnail.reset(); }},
      {"thumbnail", [](Fields& f) { f.thumbnail = QStringLiteral("/v/b.png"); }},
      {"width", [](Fields& f) { f.width = 641; }},
      {"height", [](Fields& f) { f.height = 481; }},
      {"fileSize", [](Fields& f) { f.fileSize = 1001; }},
      {"no duration", [](Fields& f) { f.duration.reset(); }},
      {"duration", [](Fields& f) { f.duration = 3.6; }},
  };
  for (const auto& [field, change] : changes) {
    Fields fields;
    change(fields);
    EXPECT_FALSE(base == fields.item()) << field;
  }
}

TEST(CaptureItemTest, FormattedDuration) {
  // Seconds are cut, not rounded: 59.9 gives 00:59. Minutes run on past the hour: 3725 = 62 * 60 +
  // 5 gives 62:05. A finite length too large to count, such as 1e300, has no text either.
  const std::pair<std::optional<double>, std::optional<QString>> cases[] = {
      {std::nullopt, std::nullopt},
      {0.0, "00:00"},
      {59.9, "00:59"},
      {65.0, "01:05"},
      {600.0, "10:00"},
      {3725.0, "62:05"},
      {std::numeric_limits<double>::infinity(), std::nullopt},
      {1e300, std::nullopt},
  };
  for (const auto& [duration, text] : cases) {
    const CaptureItem item(kId, CaptureItemType::screenRecording, Date{}, "/x", std::nullopt, 1, 1, 1,
                           duration);
    EXPECT_EQ(item.formattedDuration(), text) << (duration ? *duration : -1);
  }
}

TEST(CaptureItemTest, FormattedFileSize) {
  // Units step by 1000. KB shows no decimals, MB up to one and GB up to two, with trailing zeros
  // dropped. Rounding can carry into the next unit: 999999 bytes would be 1000 KB and so reads 1
  // MB.
  const std::pair<qint64, const char*> cases[] = {
      {0, "Zero KB"},    {1, "1 byte"},           {532, "532 bytes"},      {1000, "1 KB"},
      {1499, "1 KB"},    {999999, "1 MB"},        {1500000, "1.5 MB"},     {12345678, "12.3 MB"},
      {2000000, "2 MB"}, {1234567890, "1.23 GB"}, {5000000000000, "5 TB"},
  };
  for (const auto& [bytes, text] : cases) {
    const CaptureItem item(kId, CaptureItemType::screenshot, Date{}, "/x", std::nullopt, 1, 1, bytes,
                           std::nullopt);
    EXPECT_EQ(item.formattedFileSize(), QLatin1String(text)) << bytes;
  }
}

TEST(CaptureItemTest, UrlsAndDate) {
  const CaptureItem item = recording(1.0);
  EXPECT_EQ(item.fileURL(), QUrl::fromLocalFile("/v/rec.mov"));
  EXPECT_EQ(item.thumbnailURL(), QUrl::fromLocalFile("/v/rec.png"));
  EXPECT_FALSE(screenshot().thumbnailURL());
}

// Medium date and short time, in the program's locale and the local time zone.
TEST(CaptureItemTest, FormattedDate) {
  // 2025-03-01 23:30 UTC: already the next day nine hours east.
  const Date date = Date::fromDateTime(QDateTime(QDate(2025, 3, 1), QTime(23, 30), QTimeZone::utc()));
  const CaptureItem dated(kId, CaptureItemType::screenshot, date, "/x", std::nullopt, 1, 1, 1, std::nullopt);
  // POSIX zone strings have their sign reversed: JST-9 lies nine hours east of UTC, so 23:30
  // becomes 08:30 on the next day.
  const struct {
    QLocale locale;
    const char* timeZone;
    const char* text;
  } cases[] = {
      {QLocale(QLocale::English, QLocale::UnitedStates), "UTC0", "Mar 1, 2025, 11:30 PM"},
      {QLocale(QLocale::English, QLocale::UnitedStates), "JST-9", "Mar 2, 2025, 8:30 AM"},
      {QLocale(QLocale::German, QLocale::Germany), "JST-9", "2. März 2025, 08:30"},
      {QLocale(QLocale::Turkish, QLocale::Turkey), "UTC0", "1 Mar 2025, 23:30"},
  };
  // A default-constructed QLocale copies the current default, which is what the end of the test
  // restores.
  const QLocale previous;
  for (const auto& c : cases) {
    test::ScopedEnvironment zone({{"TZ", c.timeZone}});
    QLocale::setDefault(c.locale);
    // EXPECT, not ASSERT: an early return would skip restoring the locale and affect later tests
    // in the process.
    EXPECT_EQ(dated.formattedDate().toStdString(), c.text)
        << c.locale.name().toStdString() << " " << c.timeZone;
  }
  QLocale::setDefault(previous);
}

}  // namespace
}  // namespace glimmora
