/*
 * Runs the settings migration on a private home, with a property list written at the container
 * path and a UserDefaults on prefs.plist as the target. Each test prepares the source first, runs
 * the migration, then checks the stored values, the imported flag and the "Migration" log lines.
 * The order matters, because a run that reads a usable source sets the flag, and the flag stops
 * later runs before they open the file. A missing or unusable source leaves the flag unset.
 */
#include "desktop/app/SandboxSettingsMigration.h"

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QDateTime>
#include <QFile>
#include <QTimeZone>
#include <cstdlib>

#include "PrivateHome.h"
#include "TestSupport.h"
#include "WaitUntil.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

namespace glimmora {
namespace {

const QString kIdentifier = QStringLiteral("com.quendry.glimmora");

// The binary form of a property list, made with libplist from its XML form.
QByteArray binaryPlist(const QVariant& value) {
  // XML is the bridge between the two libraries: toXml takes the QVariant, and libplist parses the
  // text into a node tree that it can write as binary.
  const QByteArray xml = platform::plist::toXml(value);
  plist_t node = nullptr;
  plist_from_xml(xml.constData(), static_cast<uint32_t>(xml.size()), &node);
  char* bin = nullptr;
  uint32_t length = 0;
  plist_to_bin(node, &bin, &length);
  // This constructor copies the bytes, so libplist's buffer can be freed right after.
  QByteArray result(bin, static_cast<qsizetype>(length));
  free(bin);
  plist_free(node);
  return result;
}

// Counts the opens and reads of one file while it lives.
class FileAccessWatch {
 public:
  // Non-blocking, so that read() fails once the queue is empty and events() returns instead of
  // waiting.
  explicit FileAccessWatch(const QString& path) : fd_(inotify_init1(IN_NONBLOCK)) {
    // The file must already exist, or no watch is added and the count stays at 0.
    inotify_add_watch(fd_, QFile::encodeName(path).constData(), IN_OPEN | IN_ACCESS);
  }
  ~FileAccessWatch() { close(fd_); }
  // Drains the queue, so a second call counts only what came since. The kernel merges identical
  // successive events, so the number shows whether there was access, not exactly how often.
  int events() const {
    alignas(inotify_event) char buffer[4096];
    int count = 0;
    for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;) {
      // Records vary in size: a fixed header followed by len bytes of name, so the step is
      // computed from each record.
      for (char* p = buffer; p < buffer + n;
           p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
        ++count;
    }
    return count;
  }

 private:
  int fd_;
};

// The members depend on their order: home is built first, because defaults and source take their
// paths from it.
class SandboxSettingsMigrationTest : public testing::Test {
 protected:
  test::PrivateHome home;
  platform::UserDefaults defaults{home.file(QStringLiteral("prefs.plist"))};
  QString source = SandboxSettingsMigration::sourcePath(home.path(), kIdentifier);

  // The log is shared between tests, and the exact comparisons of its lines need it empty at the
  // start.
  void SetUp() override { test::systemLog()->clear(); }

  // True only when at least one setting was imported; a run that takes none returns false even if
  // it sets the flag.
  bool run() { return SandboxSettingsMigration::runIfNeeded(defaults, home.path(), kIdentifier); }
  QStringList migrationLog() const {
    QStringList lines;
    for (const auto& entry : test::systemLog()->entries())
      if (entry.category == "Migration") lines << QString::fromStdString(entry.message);
    return lines;
  }
  bool imported() const { return defaults.boolValue(SandboxSettingsMigration::importedFlagKey); }
};

TEST_F(SandboxSettingsMigrationTest, SourceLivesInTheContainerUnderHome) {
  EXPECT_EQ(
      source,
      home.path() +
          "/Library/Containers/com.quendry.glimmora/Data/Library/Preferences/com.quendry.glimmora.plist");
}

// Binary and XML sources alike: every value keeps its type.
TEST_F(SandboxSettingsMigrationTest, ImportsBinaryAndXmlWithTheirTypes) {
  // One entry for each kind of value: boolean, real, integer, string, data, date, array and
  // dictionary.
  const QVariantMap values = {
      {"showNotification", true},
      {"imageQuality", 0.7},
      {"screenshotLimit", qlonglong(42)},
      {"saveDirectory", QStringLiteral("/home/u/Shots")},
      {"usageInstallId", QByteArray("\x01\x02\xff", 3)},
      {"lastCheck", QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), QTimeZone::utc())},
      {"recent", QVariantList{1, "two"}},
      {"window", QVariantMap{{"x", 10}}},
  };
  for (const bool binary : {true, false}) {
    SCOPED_TRACE(binary ? "binary" : "xml");
    // The first pass leaves its flag in this file, which would make the second pass skip the
    // import.
    QFile::remove(defaults.filePath());
    platform::UserDefaults fresh(defaults.filePath());
    const QByteArray data = binary ? binaryPlist(values) : platform::plist::toXml(values);
    // Guards the test itself: binary lists start with "bplist", so both forms are really
    // exercised.
    ASSERT_EQ(data.startsWith("bplist"), binary);
    ASSERT_TRUE(test::writeFile(source, data));

    EXPECT_TRUE(SandboxSettingsMigration::runIfNeeded(fresh, home.path(), kIdentifier));
    EXPECT_TRUE(fresh.boolValue(SandboxSettingsMigration::importedFlagKey));
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
      const auto stored = fresh.object(it.key());
      ASSERT_TRUE(stored) << it.key().toStdString();
      // Checked apart from equality, since QVariant compares numbers by value: an integer 1 equals
      // a real 1.0.
      EXPECT_EQ(stored->typeId(), it.value().typeId()) << it.key().toStdString();
      EXPECT_EQ(*stored, it.value()) << it.key().toStdString();
    }
    // And so in the file, for the next run.
    ASSERT_TRUE(fresh.waitForPendingWrites(test::kPatience));
    // A second store on the same path shows what was saved, not what the first one holds in
    // memory. It has to come after the wait for pending writes.
    platform::UserDefaults reread(defaults.filePath());
    EXPECT_EQ(reread.object("lastCheck"), values["lastCheck"]);
  }
}

// Imported values are stored as they were: a date keeps its fraction of a second, binary or XML.
TEST_F(SandboxSettingsMigrationTest, ImportedDatesAndRealsAreStoredUnchanged) {
  // The 250 ms are the point here: a store that rounded to whole seconds would give back 07:08:09
  // and fail the comparison.
  const QDateTime lastCheck(QDate(2024, 5, 6), QTime(7, 8, 9, 250), QTimeZone::utc());
  // {"imageQuality": 0.7, "lastCheck": 2024-05-06 07:08:09.25 UTC} as the system writes it.
  const QByteArray binary(
      "bplist00\xd2\x01\x02\x03\x04\x5cimageQuality\x59lastCheck\x23\x3f\xe6\x66\x66\x66\x66\x66\x66"
      "\x33\x41\xc5\xf4\x5c\xac\xa0\x00\x00\x08\x0d\x1a\x24\x2d\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00"
      "\x00\x00\x00\x00\x00\x05\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x36",
      91);
  const QByteArray xml = platform::plist::toXml(QVariantMap{{"imageQuality", 0.7}, {"lastCheck", lastCheck}});
  for (const QByteArray& data : {binary, xml}) {
    SCOPED_TRACE(data.startsWith("bplist") ? "binary" : "xml");
    QFile::remove(defaults.filePath());
    platform::UserDefaults fresh(defaults.filePath());
    ASSERT_TRUE(test::writeFile(source, data));
    ASSERT_TRUE(SandboxSettingsMigration::runIfNeeded(fresh, home.path(), kIdentifier));
    ASSERT_TRUE(fresh.waitForPendingWrites(test::kPatience));
    platform::UserDefaults reread(defaults.filePath());
    EXPECT_EQ(reread.object("lastCheck"), QVariant(lastCheck));
    EXPECT_EQ(reread.object("imageQuality"), QVariant(0.7));
  }
}

TEST_F(SandboxSettingsMigrationTest, SkipsPresentAndAppleKeys) {
  // Set before the import, so the "heic" in the source meets a key that already has a value and
  // must lose.
  defaults.set("imageFormat", QStringLiteral("png"));
  ASSERT_TRUE(test::writeFile(source, platform::plist::toXml(QVariantMap{
                                          {"imageFormat", QStringLiteral("heic")},
                                          {"AppleLanguages", QVariantList{"tr"}},
                                          {"com.apple.something", true},
                                          {"appleish", 1},
                                          {"NSWindow Frame", QStringLiteral("0 0 10 10")},
                                      })));
  EXPECT_TRUE(run());
  EXPECT_EQ(defaults.stringValue("imageFormat"), "png");
  EXPECT_FALSE(defaults.contains("AppleLanguages"));
  EXPECT_FALSE(defaults.contains("com.apple.something"));
  // A near miss: "appleish" differs from the skipped "Apple" keys in its case, so it is imported.
  EXPECT_EQ(defaults.integerValue("appleish"), 1);
  EXPECT_TRUE(defaults.contains("NSWindow Frame"));
  // Five keys less one already present and two of Apple's leave 2.
  EXPECT_EQ(migrationLog(), QStringList{"Imported 2 settings from the sandbox container"});
}

TEST_F(SandboxSettingsMigrationTest, AllKeysPresentStillSetsTheFlag) {
  defaults.set("imageFormat", QStringLiteral("png"));
  ASSERT_TRUE(
      test::writeFile(source, platform::plist::toXml(QVariantMap{{"imageFormat", QStringLiteral("tiff")},
                                                                 {"AppleLocale", "tr_TR"}})));
  // One key is present and the other is Apple's, so nothing is imported and the result is false.
  // The flag is still set, which keeps later runs from going through the source again.
  EXPECT_FALSE(run());
  EXPECT_TRUE(imported());
  EXPECT_EQ(migrationLog(), QStringList{"Imported 0 settings from the sandbox container"});
}

// A binary list can carry strings that the XML file cannot; those are not imported, nor counted.
TEST_F(SandboxSettingsMigrationTest, CountsOnlyTheKeysTheStoreTook) {
  // Built with libplist directly, because binaryPlist goes through XML, which cannot hold the
  // control character 0x07.
  plist_t dict = plist_new_dict();
  // The dictionary takes ownership of its items, so freeing it frees both of them.
  plist_dict_set_item(dict, "bell", plist_new_string("ding\x07"));
  plist_dict_set_item(dict, "showNotification", plist_new_bool(1));
  char* bin = nullptr;
  uint32_t length = 0;
  plist_to_bin(dict, &bin, &length);
  const QByteArray data(bin, static_cast<qsizetype>(length));
  free(bin);
  plist_free(dict);
  ASSERT_TRUE(test::writeFile(source, data));

  EXPECT_TRUE(run());
  EXPECT_TRUE(imported());
  EXPECT_TRUE(defaults.boolValue("showNotification"));
  EXPECT_FALSE(defaults.contains("bell"));
  // Two keys in the source, one refused: the count is taken from what was stored.
  EXPECT_EQ(migrationLog(), QStringList{"Imported 1 settings from the sandbox container"});
}

// Once imported, the file is not even opened again; without the flag, it is imported afresh.
TEST_F(SandboxSettingsMigrationTest, FlagSetMeansNoFileAccess) {
  ASSERT_TRUE(test::writeFile(source, platform::plist::toXml(QVariantMap{{"a", 1}, {"b", 2}, {"c", 3}})));
  EXPECT_TRUE(run());
  EXPECT_EQ(migrationLog(), QStringList{"Imported 3 settings from the sandbox container"});

  // The new key "d" would show up in the store if the flag did not stop the run.
  ASSERT_TRUE(test::writeFile(source, platform::plist::toXml(QVariantMap{{"d", 4}})));
  {
    // Created after the write, so that the test's own opening of the file is not counted.
    FileAccessWatch watch(source);
    EXPECT_FALSE(run());
    EXPECT_EQ(watch.events(), 0);
  }
  EXPECT_FALSE(defaults.contains("d"));

  defaults.remove(SandboxSettingsMigration::importedFlagKey);
  // Removing "a" but leaving "b" tells the two cases apart: "a" takes the new 10, while "b" keeps
  // its earlier 2 although the source says 20.
  defaults.remove("a");
  ASSERT_TRUE(test::writeFile(source, platform::plist::toXml(QVariantMap{{"a", 10}, {"b", 20}, {"d", 4}})));
  FileAccessWatch watch(source);
  EXPECT_TRUE(run());
  // Also proves that the watch notices a reader, without which the 0 above would mean little.
  EXPECT_GT(watch.events(), 0);
  EXPECT_EQ(defaults.integerValue("a"), 10);
  EXPECT_EQ(defaults.integerValue("b"), 2);
  EXPECT_EQ(defaults.integerValue("d"), 4);
}

// Exits with 0 when a migration into the preferences at the first path, from the home at the second, does
// nothing.
const test::Child kMigratesNothing{
    "SandboxSettingsMigrationTest.migratesNothing", [](const QStringList& arguments) {
      platform::UserDefaults defaults(arguments[0]);
      // The result is turned round for the exit code: an import gives 1, none gives 0.
      return SandboxSettingsMigration::runIfNeeded(defaults, arguments[1], kIdentifier) ? 1 : 0;
    }};

TEST_F(SandboxSettingsMigrationTest, NoSourceChangesNothing) {
  const std::pair<const char*, QByteArray> sources[] = {
      {"missing", QByteArray()},
      {"not a property list", "hello"},
      {"array at the top", platform::plist::toXml(QVariantList{1, 2})},
      // Deeper than a reader follows: its recursion would exhaust the stack at every launch.
      {"200000 nested arrays", test::binaryNestedArrays(200000, "deep")},
  };
  for (const auto& [name, data] : sources) {
    SCOPED_TRACE(name);
    // Clears the previous case's file, which the "missing" case and a failed write would otherwise
    // leave in place.
    QFile::remove(source);
    // A null array, unlike an empty one, stands for no file at all.
    if (!data.isNull()) {
      ASSERT_TRUE(test::writeFile(source, data));
    }
    // A child first, so that a reader dying of the file fails this test only.
    ASSERT_TRUE(test::trueInChild(kMigratesNothing, {defaults.filePath(), home.path()}));
    EXPECT_FALSE(run());
    // The flag stays unset, so a usable file that appears later can still be imported.
    EXPECT_FALSE(defaults.contains(SandboxSettingsMigration::importedFlagKey));
  }
  // A usable source this time, so only the absent identifier can be what prevents the import.
  ASSERT_TRUE(test::writeFile(source, platform::plist::toXml(QVariantMap{{"a", 1}})));
  EXPECT_FALSE(SandboxSettingsMigration::runIfNeeded(defaults, home.path(), std::nullopt));
  EXPECT_FALSE(defaults.contains("a"));
  // Covers every run above: none of them logged an import, not even one of 0 settings.
  EXPECT_TRUE(migrationLog().isEmpty());
  // The test program runs outside a bundle.
  EXPECT_FALSE(SandboxSettingsMigration::runIfNeeded());
}

}  // namespace
}  // namespace glimmora
