/*
 * Checks the parts of a crash report: a local-time formatter, a text writer over a fixed buffer,
 * and a stack trace written through it. Two of them need a step beforehand: the zone is noted
 * before a time is formatted, and the trace is prepared before it is appended.
 */
#include "platform/FatalSignals.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QRegularExpression>
#include <climits>
#include <ctime>
#include <string>

#include "ScopedEnvironment.h"

namespace glimmora::platform {
namespace {

TEST(FatalSignalsTime, FormatsLikeTheLocalCalendar) {
  // POSIX zone rules, so that no time-zone database is needed: half-hour, daylight-saving and far-east
  // offsets that move the date across a day, a month and a year.
  const char* zones[] = {"UTC0", "IST-5:30", "PST8PDT,M3.2.0,M11.1.0", "<+14>-14"};
  // -1 is the second before 1970, where division that rounds towards zero gives the wrong day. At
  // +5:30, 1735689599 becomes 2025-01-01 05:29:59.
  const long long instants[] = {0,
                                -1,
                                951782400 /* 2000-02-29 */,
                                1709251199 /* 2024-02-29 23:59:59 */,
                                1735689599 /* 2024-12-31 23:59:59 */,
                                4102444800 /* 2100-01-01 */};
  for (const char* zone : zones) {
    test::ScopedEnvironment tz({{"TZ", zone}});
    // localtime_r need not look at TZ again by itself, so the new rule is loaded here.
    tzset();
    for (long long seconds : instants) {
      const time_t t = static_cast<time_t>(seconds);
      tm local{};
      localtime_r(&t, &local);
      // Noted again for each instant, as a zone's offset can depend on the date.
      fatal_signals::noteLocalZone(t);
      char expected[32];
      std::strftime(expected, sizeof expected, "%Y-%m-%d %H:%M:%S", &local);
      char out[24];
      // Seven million nanoseconds are 7 ms, padded to ".007". The text is 19 + 4 = 23 characters
      // long, and the returned length delimits it.
      const std::size_t n = fatal_signals::formatLocalTime(timespec{t, 7 * 1000 * 1000}, out);
      EXPECT_EQ(std::string(out, n), std::string(expected) + ".007") << zone << " " << seconds;
    }
  }
  tzset();  // back to the zone of the restored environment
}

TEST(FatalSignalsText, AppendsDecimalsAndCutsAtCapacity) {
  char buffer[64];
  fatal_signals::SafeText text(buffer, sizeof buffer);
  text.appendDecimal(0)
      .append(" ")
      .appendDecimal(-42)
      .append(" ")
      .appendDecimal(LLONG_MIN)
      .append(" ")
      .appendDecimal(LLONG_MAX);
  EXPECT_EQ(text.view(), "0 -42 -9223372036854775808 9223372036854775807");

  // "abc" leaves room for two characters, so "defgh" is cut to "de"; the null adds nothing and the
  // number finds no space. All five bytes hold text, with no terminator.
  char small[5];
  fatal_signals::SafeText cut(small, sizeof small);
  cut.append("abc").append(nullptr).append("defgh").appendDecimal(12345);
  EXPECT_EQ(cut.view(), "abcde");
}

TEST(FatalSignalsStack, OneNumberedLinePerFrame) {
  static char buffer[64 * 1024];
  fatal_signals::SafeText text(buffer, sizeof buffer);
  fatal_signals::prepareStackTrace();
  fatal_signals::appendStackTrace(text);
  const QStringList lines = QString::fromUtf8(text.view().data(), static_cast<qsizetype>(text.size()))
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_GT(lines.size(), 3);
  for (int i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(lines[i].startsWith(QStringLiteral("  [%1] ").arg(i))) << lines[i].toStdString();
    EXPECT_GT(lines[i].size(), QStringLiteral("  [%1] ").arg(i).size());
  }
  // The test binary's own frames carry its path.
  EXPECT_TRUE(text.view().find("glimmora_tests") != std::string_view::npos);
}

}  // namespace
}  // namespace glimmora::platform
