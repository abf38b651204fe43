/*
 * Checks the JSON helpers from both ends: what the append functions add to a QByteArray is read
 * back by Reader, and by QJsonDocument as an independent judge. Reader works as a cursor, so a
 * test takes one token after another and then asks atEnd() whether text is left over. Malformed
 * input must make a read come out false rather than yield a repaired value. The tests share no
 * state.
 */
#include "shared/utils/Json.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <limits>

namespace glimmora::json {
namespace {

TEST(JsonTest, UuidTextIsUpperCaseAndReadInEitherCase) {
  const QUuid uuid = QUuid::fromString(QStringLiteral("{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}"));
  EXPECT_EQ(uuidString(uuid), "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
  QByteArray quoted;
  appendUuid(quoted, uuid);
  EXPECT_EQ(quoted, "\"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9\"");
  EXPECT_EQ(uuidFromString(u"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9"), uuid);
  EXPECT_EQ(uuidFromString(QByteArrayView("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9")), uuid);
  // Only the hyphenated form passes. Refused in turn: no hyphens, braces (which QUuid::fromString
  // accepts above), a last digit of G, an underscore for the last hyphen, and empty text.
  for (const char* bad : {"0A1B2C3D4E5F60718293A4B5C6D7E8F9", "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}",
                          "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8FG", "0A1B2C3D-4E5F-6071-8293_A4B5C6D7E8F9", ""})
    EXPECT_FALSE(uuidFromString(QByteArrayView(bad))) << bad;
}

// What the writer escapes, Qt's parser and our reader both read back unchanged.
TEST(JsonTest, StringsRoundTripThroughBothReaders) {
  const QString texts[] = {
      QStringLiteral("/plain/path.png"),          QStringLiteral("quote \" and back\\slash"),
      QStringLiteral("tab\tnew\nline\r\x01\x1f"), QStringLiteral("é ü ğ ş 日本"),
      QString::fromUtf8("emoji 😀 end"),           QString()};
  for (const QString& text : texts) {
    QByteArray out = "{";
    // With first set to true no comma precedes the key; the reader below counts on that, expecting
    // a string directly after the brace.
    bool first = true;
    appendKey(out, "k", first);
    appendString(out, text);
    out += "}";
    EXPECT_EQ(QJsonDocument::fromJson(out).object().value("k").toString(), text) << out.constData();
    Reader reader(out);
    ASSERT_TRUE(reader.consume('{'));
    EXPECT_EQ(reader.readString(), "k");
    ASSERT_TRUE(reader.consume(':'));
    EXPECT_EQ(reader.readString(), text.toUtf8());
    EXPECT_TRUE(reader.consume('}'));
    EXPECT_TRUE(reader.atEnd());
  }
}

TEST(JsonTest, ReaderResolvesEscapes) {
  // The spaces at both ends must be skipped for atEnd() to hold. The two last escapes form one
  // surrogate pair: 0x10000 + (0x3D << 10) + 0x200 = U+1F600, four bytes in UTF-8.
  Reader reader(R"( "a\"b\\c\/d\b\f\n\r\t\u00e9\ud83d\ude00" )");
  EXPECT_EQ(reader.readString(), QByteArray("a\"b\\c/d\b\f\n\r\t") + QString::fromUtf8("é😀").toUtf8());
  EXPECT_TRUE(reader.atEnd());
  // In order: an unknown escape, a high surrogate alone, a low surrogate alone, two hex digits
  // instead of four, a missing closing quote, and an unescaped newline.
  for (const char* bad :
       {R"("\x")", R"("\ud83d")", R"("\ude00")", R"("\u12")", "\"open", "\"raw\ncontrol\""}) {
    Reader r(bad);
    EXPECT_FALSE(r.readString()) << bad;
    EXPECT_TRUE(r.failed());
  }
}

// Raw bytes in a string must be well-formed UTF-8: anything else is refused, not replaced with U+FFFD.
TEST(JsonTest, ReaderRefusesStringsThatAreNotUtf8) {
  const std::pair<const char*, QByteArray> accepted[] = {
      {"two bytes", "\xc3\xa9"},
      {"three bytes", "\xe6\x97\xa5"},
      {"four bytes", "\xf0\x9f\x98\x80"},
      {"last before the surrogates", "\xed\x9f\xbf"},
      {"first after the surrogates", "\xee\x80\x80"},
      {"highest code point", "\xf4\x8f\xbf\xbf"},
  };
  for (const auto& [name, bytes] : accepted) {
    // The escape after the raw bytes has to become A, so the bytes must also survive in a string
    // that needs decoding.
    const QByteArray text = '"' + bytes + "\\u0041\"";
    Reader reader(text);
    EXPECT_EQ(reader.readString(), bytes + 'A') << name;
    EXPECT_FALSE(reader.failed()) << name;
  }
  // Overlong forms spell a character in more bytes than it needs: C0 AF carries the bits of 0x2F,
  // a plain slash. The last literal is split because "\xc3A" would be read as a single hex escape.
  const std::pair<const char*, QByteArray> refused[] = {
      {"lone continuation byte", "\x80"},
      {"byte never in UTF-8", "\xff"},
      {"Latin-1 text",
       "caf\xe9"
       "s"},
      {"overlong slash", "\xc0\xaf"},
      {"overlong three bytes", "\xe0\x80\xaf"},
      {"overlong four bytes", "\xf0\x80\x80\xaf"},
      {"encoded high surrogate", "\xed\xa0\x80"},
      {"encoded low surrogate", "\xed\xbf\xbf"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80"},
      {"five-byte form", "\xf8\x88\x80\x80\x80"},
      {"cut short", "\xe6\x97"},
      {"cut short by the quote", "\xe6\x97\""},
      {"continuation missing",
       "\xc3"
       "A"},
  };
  for (const auto& [name, bytes] : refused) {
    const QByteArray text = "\"path/" + bytes + "x.png\"";
    Reader reader(text);
    EXPECT_FALSE(reader.readString()) << name;
    EXPECT_TRUE(reader.failed()) << name;
  }
}

TEST(JsonTest, NumbersReadExactlyAndFollowTheGrammar) {
  // The comparisons are exact on purpose: 0.1 + 0.2 needs all 17 digits of 0.30000000000000004 to
  // read back as the same double.
  for (const double value : {0.1 + 0.2, 756123456.789, -1e-7, 1e300, 0.0, 123.0}) {
    QByteArray out;
    ASSERT_TRUE(appendNumber(out, value));
    EXPECT_EQ(Reader(out).readNumber(), value) << out.constData();
    EXPECT_EQ(QJsonDocument::fromJson("[" + out + "]").array().at(0).toDouble(), value);
  }
  QByteArray out;
  // JSON has no spelling for infinity or NaN, so both are refused and the output must stay
  // untouched.
  EXPECT_FALSE(appendNumber(out, std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(appendNumber(out, std::nan("")));
  EXPECT_TRUE(out.isEmpty());

  // The value decides, not the spelling: 5.0 and 1e3 are integers, 1.5 is not. INT64_MAX must not
  // pass through a double, which would round it to 2^63, and 9.3e18 lies beyond it.
  const std::pair<const char*, std::optional<qint64>> integers[] = {
      {"42", 42},  {"-7", -7}, {"5.0", 5}, {"1e3", 1000},  {"9223372036854775807", INT64_MAX},
      {"1.5", {}}, {"01", {}}, {"+1", {}}, {"9.3e18", {}}, {"-", {}},
      {".5", {}},  {"1.", {}}, {"1e", {}}, {"\"1\"", {}},  {"true", {}}};
  for (const auto& [text, expected] : integers) {
    Reader reader(text);
    auto value = reader.readInteger();
    if (value && !reader.atEnd()) value.reset();  // "01" reads 0 and leaves "1"
    EXPECT_EQ(value, expected) << text;
  }
}

TEST(JsonTest, SkipsValuesOfEveryKind) {
  Reader reader(R"([ {"a": [1, 2.5e-3, "x", true, false, null, {}], "b": {"c": []}}, "s", -0 ] tail)");
  // Skipping ends at the bracket that closes the value, so success says nothing about the text
  // behind it.
  EXPECT_TRUE(reader.skipValue());
  EXPECT_FALSE(reader.atEnd());
  for (const char* bad : {"[1,]", "{\"a\" 1}", "{\"a\":}", "[", "nul", "{1:2}"}) {
    Reader r(bad);
    EXPECT_FALSE(r.skipValue() && r.atEnd()) << bad;
  }
  // Balanced and valid, yet refused: nesting is bounded somewhere below 600 levels.
  QByteArray deep(600, '[');
  deep += QByteArray(600, ']');
  EXPECT_FALSE(Reader(deep).skipValue());
}

}  // namespace
}  // namespace glimmora::json
