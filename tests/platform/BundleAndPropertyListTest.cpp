/*
 * Checks that property lists keep their types and values through XML, that the parser takes or
 * refuses particular XML and binary inputs, and that an application bundle is found from an
 * executable's path. One sample map feeds both the XML round trip and, through libplist, the
 * binary test. The nesting limit is probed from both sides in each format, against lists built in
 * memory. Binary input expected to be refused goes through a temporary file to a child process,
 * whose exit code carries the verdict back.
 */
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>
#include <QTimeZone>
#include <tuple>

#include "TestSupport.h"
#include "platform/Bundle.h"
#include "platform/PropertyList.h"

namespace glimmora::platform {
namespace {

// Each value is one a careless writer would damage. 1 << 40 does not fit in 32 bits, 0.1 + 0.2 is
// 0.30000000000000004 and needs 17 significant digits, and the text holds markup characters plus a
// carriage return, which an XML reader turns into a plain line feed unless it was written as a
// character reference. The data starts with a zero byte, hence its explicit length. One date has
// milliseconds and the other none.
const QVariantMap kSample{
    {"bool", true},
    {"negative", qlonglong(-42)},
    {"big", qlonglong(1) << 40},
    {"real", 0.1 + 0.2},
    {"text", QStringLiteral("a < b & c > d \"ü\"\r\n\tend")},
    {"data", QByteArray("\x00\x01\xff", 3)},
    {"date", QDateTime(QDate(2024, 2, 29), QTime(12, 34, 56, 789), QTimeZone::utc())},
    {"whole", QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc())},
    {"list", QVariantList{1, QStringLiteral("two"), QVariantList{}}},
    {"dict", QVariantMap{{"inner", false}, {"empty", QVariantMap{}}}},
};

void expectSample(const QVariant& parsed) {
  ASSERT_EQ(parsed.typeId(), QMetaType::QVariantMap);
  const QVariantMap map = parsed.toMap();
  EXPECT_EQ(map.value("bool").typeId(), QMetaType::Bool);
  EXPECT_TRUE(map.value("bool").toBool());
  EXPECT_EQ(map.value("negative").typeId(), QMetaType::LongLong);
  EXPECT_EQ(map.value("negative").toLongLong(), -42);
  EXPECT_EQ(map.value("big").toLongLong(), qlonglong(1) << 40);
  EXPECT_EQ(map.value("real").typeId(), QMetaType::Double);
  EXPECT_EQ(map.value("real").toDouble(), 0.1 + 0.2);  // exact: no digits lost
  EXPECT_EQ(map.value("text").toString(), kSample.value("text").toString());
  EXPECT_EQ(map.value("data").toByteArray(), QByteArray("\x00\x01\xff", 3));
  EXPECT_EQ(map.value("date").toDateTime(), kSample.value("date").toDateTime());
  EXPECT_EQ(map.value("whole").toDateTime(), kSample.value("whole").toDateTime());
  const QVariantList list = map.value("list").toList();
  // Fatal, because the indexing below would run past the end of a shorter list.
  ASSERT_EQ(list.size(), 3);
  EXPECT_EQ(list[0].toLongLong(), 1);
  EXPECT_EQ(list[1].toString(), "two");
  EXPECT_EQ(list[2].typeId(), QMetaType::QVariantList);
  EXPECT_EQ(map.value("dict").toMap().value("inner").typeId(), QMetaType::Bool);
}

TEST(PropertyList, XmlRoundTripKeepsTypesAndValues) {
  const auto parsed = plist::parse(plist::toXml(kSample));
  ASSERT_TRUE(parsed.has_value());
  expectSample(*parsed);
}

// Arrays nested count deep, the innermost empty.
QByteArray nestedArrays(int count) {
  return QByteArray("<array>").repeated(count) + QByteArray("</array>").repeated(count);
}

// The starting value is already one level, so the loop wraps count - 1 times: a count of 3 wraps
// twice and gives [[[]]]. A count of 0 gives the same single empty list as 1.
QVariant nestedLists(int count) {
  QVariant value = QVariantList{};
  for (int i = 1; i < count; ++i) value = QVariantList{value};
  return value;
}

TEST(PropertyList, XmlTextsAreReadAsTheFormatDefinesThem) {
  // Puts a fragment inside a complete document, so that a case differs from a valid list in its
  // body alone.
  const auto value = [](const QByteArray& inner) {
    return plist::parse(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST "
        "1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">" +
        inner + "</plist>");
  };
  // The two largest integers sit at the edges of the signed and the unsigned 64-bit range: the
  // second, 2^64 - 1, no longer fits qlonglong and has to come back as qulonglong. The data case
  // has white space in the middle of its base64 text, which must be skipped.
  const std::pair<QByteArray, QVariant> read[] = {
      {"<real>0.85</real>", 0.85},
      {"<real> +1.5e3 </real>", 1500.0},
      {"<real>-2</real>", -2.0},
      {"<real>-inf</real>", -std::numeric_limits<double>::infinity()},
      {"<integer>-42</integer>", qlonglong(-42)},
      {"<integer>9223372036854775807</integer>", std::numeric_limits<qlonglong>::max()},
      {"<integer>18446744073709551615</integer>", std::numeric_limits<qulonglong>::max()},
      {"<date>2024-02-29T12:34:56Z</date>",
       QDateTime(QDate(2024, 2, 29), QTime(12, 34, 56), QTimeZone::utc())},
      {"<date>2024-02-29T12:34:56.5Z</date>",
       QDateTime(QDate(2024, 2, 29), QTime(12, 34, 56, 500), QTimeZone::utc())},
      {"<data>AAH/\n\t AA==</data>", QByteArray("\x00\x01\xff\x00", 4)},
      {"<string>a &lt; b &amp; &#233;</string>", QString::fromUtf8("a < b & \u00e9")},
      {"<string/>", QString()},
      {"<true/>", true},
      {"<dict><key>k</key><array><false/></array></dict>", QVariantMap{{"k", QVariantList{false}}}},
      // The deepest list read: 512 levels below the top one.
      {nestedArrays(513), nestedLists(513)},
  };
  for (const auto& [inner, expected] : read) {
    const auto parsed = value(inner);
    // Fatal, since the result is dereferenced next. The message is cut to 80 bytes because 513
    // nested arrays take 513 * 15 = 7695 characters.
    ASSERT_TRUE(parsed) << inner.left(80).toStdString();
    EXPECT_EQ(*parsed, expected) << inner.left(80).toStdString();
    // Comparing values is not enough: QVariant finds numbers of different types equal, so a real
    // read as the integer 1500 would pass the line above.
    EXPECT_EQ(parsed->typeId(), expected.typeId()) << inner.left(80).toStdString();
  }
  // The cases cover malformed scalars, elements in the wrong place, and a plist element with no
  // value or more than one. In the last one the dictionary counts as a level too, so 513 arrays
  // under a key make 514.
  const QByteArray refused[] = {
      "<real>0,85</real>",
      "<real>1.5x</real>",
      "<integer>12a</integer>",
      "<integer>1.0</integer>",
      "<date>yesterday</date>",
      "<data>!!</data>",
      "<key>k</key>",
      "<dict><string>k</string></dict>",
      "<true>yes</true>",
      "<string><b/></string>",
      "<unknown/>",
      "<string>a</string><string>b</string>",
      "text<string>a</string>",
      "",
      // One level deeper than a reader follows, so that a crafted file cannot exhaust the stack.
      nestedArrays(514),
      "<dict><key>k</key>" + nestedArrays(513) + "</dict>",
  };
  for (const QByteArray& inner : refused) EXPECT_FALSE(value(inner)) << inner.left(80).toStdString();
}

TEST(PropertyList, ReadsBinaryLists) {
  // Binary made by libplist itself from our XML.
  const QByteArray xml = plist::toXml(kSample);
  // Starts as null so that a failed parse shows in the assertion below. The tree belongs to this
  // test and is released with plist_free once the binary form has been made from it.
  plist_t root = nullptr;
  plist_from_xml(xml.constData(), static_cast<uint32_t>(xml.size()), &root);
  ASSERT_NE(root, nullptr);
  char* bin = nullptr;
  uint32_t length = 0;
  plist_to_bin(root, &bin, &length);
  plist_free(root);
  // Copies the bytes, so libplist's buffer can be released right after. The length is passed
  // because binary data contains zero bytes.
  const QByteArray binary(bin, static_cast<qsizetype>(length));
  plist_to_bin_free(bin);
  // Makes sure the parse below is given the binary format and not some other output.
  ASSERT_TRUE(binary.startsWith("bplist00"));
  const auto parsed = plist::parse(binary);
  ASSERT_TRUE(parsed.has_value());
  const QVariantMap map = parsed->toMap();
  EXPECT_EQ(map.value("text").toString(), kSample.value("text").toString());
  EXPECT_EQ(map.value("data").toByteArray(), QByteArray("\x00\x01\xff", 3));
  EXPECT_EQ(map.value("real").toDouble(), 0.1 + 0.2);
}

// Exits with 0 when the file at the path is refused.
const test::Child kRefusesFile{"PropertyList.refusesFile", [](const QStringList& arguments) {
                                 return plist::parse(test::readFile(arguments[0])) ? 1 : 0;
                               }};

// Binary lists nest as deep as XML ones and no deeper; the reader behind them recurses at every level
// and every reference, so what it cannot finish is refused before it starts.
TEST(PropertyList, BinaryListsAreBoundedLikeXmlOnes) {
  // Overwrites bytes without changing the length, so everything else in the file stays where it
  // was. The data is taken by value, which leaves the caller's array untouched for the next case.
  const auto at = [](QByteArray data, qsizetype offset, const QByteArray& bytes) {
    return data.replace(offset, bytes.size(), bytes);
  };
  // The dictionary in the second case is itself a level, so 512 arrays below it reach the same
  // limit of 513. In the shared case the top array refers to object 1 three times, and three empty
  // lists come out.
  const std::tuple<const char*, QByteArray, QVariant> read[] = {
      {"513 levels", test::binaryNestedArrays(513), nestedLists(513)},
      {"under a key, 512 levels", test::binaryNestedArrays(512, "deep"),
       QVariantMap{{"deep", nestedLists(512)}}},
      // Shared objects: every reference reads as a value of its own.
      {"shared", test::binaryPlist({test::binaryArray({1, 1, 1}), test::binaryArray({})}),
       QVariantList{QVariantList{}, QVariantList{}, QVariantList{}}},
  };
  for (const auto& [name, data, expected] : read) {
    SCOPED_TRACE(name);
    EXPECT_EQ(plist::parse(data), expected);
  }

  // Forty arrays, each holding the next twice: 2^40 values once spelt out.
  QList<QByteArray> doubling;
  // Object i refers twice to object i + 1, and the last reference, 40, is the empty array appended
  // after the loop. That is 41 objects and 41 levels, far below the depth limit, so a check of
  // depth alone would not refuse it.
  for (quint32 i = 0; i < 40; ++i) doubling.append(test::binaryArray({i + 1, i + 1}));
  doubling.append(test::binaryArray({}));
  // The base for the damaged copies below. A binary list ends in a 32-byte trailer with big-endian
  // numbers, so size - 36 is the single four-byte offset entry before it, size - 17 the low byte
  // of the object count, and size - 1 the low byte of the offset table's position. Clearing the
  // count byte turns one object into none.
  const QByteArray oneLevel = test::binaryNestedArrays(1);
  const std::pair<const char*, QByteArray> refused[] = {
      {"514 levels", test::binaryNestedArrays(514)},
      {"under a key, 513 levels", test::binaryNestedArrays(513, "deep")},
      {"200000 levels", test::binaryNestedArrays(200000)},
      {"an array holding itself", test::binaryPlist({test::binaryArray({0})})},
      {"a cycle of two", test::binaryPlist({test::binaryArray({1}), test::binaryArray({0})})},
      {"a reference past the table", test::binaryPlist({test::binaryArray({1})})},
      {"doubling", test::binaryPlist(doubling)},
      {"an object offset past the objects", at(oneLevel, oneLevel.size() - 36, "\x7f\xff\xff\xff")},
      {"an offset table past the end", at(oneLevel, oneLevel.size() - 1, "\x7f")},
      {"no object", at(oneLevel, oneLevel.size() - 17, QByteArray(1, '\0'))},
  };
  const QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("refused.plist"));
  for (const auto& [name, data] : refused) {
    SCOPED_TRACE(name);
    // Fatal, because after a failed write the child could be refusing the previous case's file,
    // which has the same path.
    ASSERT_TRUE(test::writeFile(file, data));
    // In a child: a reader that follows the file to its end dies of it there, not in this process.
    EXPECT_TRUE(test::trueInChild(kRefusesFile, {file}));
  }
}

TEST(PropertyList, RejectsWhatIsNotAList) {
  // Nothing at all, plain text, XML that stops midway, and a correct binary signature followed by
  // two bytes, too few to hold a trailer.
  for (const QByteArray& junk : {QByteArray(), QByteArray("hello"), QByteArray("<plist><dict><key>a</key>"),
                                 QByteArray("bplist00\x01\x02", 10)}) {
    EXPECT_FALSE(plist::parse(junk).has_value()) << junk.toStdString();
  }
  EXPECT_FALSE(plist::readFile("/nonexistent/file.plist").has_value());
}

TEST(Bundle, FoundFromTheExecutablePathInsideContentsBin) {
  QTemporaryDir dir;
  const QString app = dir.filePath("My Apps/Glimmora.app");
  // The space in the directory name checks that the path is used as it stands. The directories do
  // not exist yet, so writeFile has to create them.
  ASSERT_TRUE(test::writeFile(app + "/Contents/Info.plist",
                              plist::toXml(QVariantMap{{"CFBundleIdentifier", "com.quendry.glimmora"},
                                                       {"CFBundleShortVersionString", "1.2.3"}})));
  ASSERT_TRUE(test::writeFile(app + "/Contents/bin/glimmora", "#!"));
  const auto bundle = Bundle::forExecutable(app + "/Contents/bin/glimmora");
  ASSERT_TRUE(bundle.has_value());
  EXPECT_EQ(bundle->identifier, "com.quendry.glimmora");
  EXPECT_EQ(bundle->shortVersion, "1.2.3");
  // The bundle's path is the .app directory, three steps up from the executable.
  EXPECT_EQ(bundle->path, QDir(app).absolutePath());

  // Outside a bundle: not in Contents/bin, or no readable identifier.
  EXPECT_FALSE(Bundle::forExecutable(dir.filePath("glimmora")).has_value());
  ASSERT_TRUE(test::writeFile(dir.filePath("B.app/Contents/Info.plist"), "not a plist"));
  EXPECT_FALSE(Bundle::forExecutable(dir.filePath("B.app/Contents/bin/glimmora")).has_value());
  // The test executable itself does not run from a bundle.
  EXPECT_FALSE(Bundle::main().has_value());
}

}  // namespace
}  // namespace glimmora::platform
