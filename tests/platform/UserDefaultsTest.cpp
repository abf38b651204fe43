#include "platform/UserDefaults.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <QTimeZone>
#include <atomic>
#include <clocale>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FileSizeLimit.h"
#include "HeldStoreLock.h"
#include "PathKinds.h"
#include "PrivateHome.h"
#include "SystemCallPause.h"
#include "TestLocales.h"
#include "TestSupport.h"
#include "WaitUntil.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace glimmora::platform {
namespace {

class UserDefaultsTest : public testing::Test {
 protected:
  test::PrivateHome home;
  QString path = home.file(QStringLiteral("prefs/test.plist"));

  void SetUp() override {
    UserDefaults::setReporter([this](std::string_view message) {
      std::lock_guard lock(reportsMutex);
      reports << QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size()));
    });
  }
  void TearDown() override { UserDefaults::setReporter(nullptr); }

  QStringList reported() {
    std::lock_guard lock(reportsMutex);
    return reports;
  }

  QStringList filesBesidePath() const {
    return QDir(QFileInfo(path).absolutePath())
        .entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
  }

  std::mutex reportsMutex;
  QStringList reports;
};

TEST_F(UserDefaultsTest, StandardLivesInTheConfigFolderUnderTheBundleIdentifier) {
  EXPECT_EQ(UserDefaults::standard().filePath(),
            paths::configHome() + QStringLiteral("/glimmora/com.quendry.glimmora.plist"));
}

TEST_F(UserDefaultsTest, EveryValueTypeSurvivesAReload) {
  const QDateTime date =
      QDateTime::fromMSecsSinceEpoch(1700000000123, QTimeZone::utc());  // with its fraction
  const QVariantMap values{
      {"bool", true},
      {"integer", qlonglong(-42)},
      {"big", std::numeric_limits<qlonglong>::max()},
      {"real", 0.85},
      {"string", QStringLiteral("Ä <b> & \"quoted\" \t tab")},
      {"empty", QString()},
      {"data", QByteArray("\0\1\2binary", 9)},
      {"date", date},
      {"array", QVariantList{1, QStringLiteral("two"), false}},
      {"dict", QVariantMap{{"nested", 1.5}, {"list", QVariantList{}}}},
  };
  {
    UserDefaults defaults(path);
    for (auto it = values.cbegin(); it != values.cend(); ++it) defaults.set(it.key(), it.value());
    // In memory the values already have the form that the file gives back.
    EXPECT_EQ(defaults.object("integer")->typeId(), QMetaType::LongLong);
  }
  UserDefaults reloaded(path);
  EXPECT_EQ(reloaded.dictionaryRepresentation(), UserDefaults(path).dictionaryRepresentation());
  for (auto it = values.cbegin(); it != values.cend(); ++it) {
    SCOPED_TRACE(it.key().toStdString());
    const auto stored = reloaded.object(it.key());
    ASSERT_TRUE(stored);
    if (it.key() == "array") {
      EXPECT_EQ(stored->toList(), (QVariantList{qlonglong(1), QStringLiteral("two"), false}));
    } else if (it.key() == "dict") {
      EXPECT_EQ(stored->toMap().value("nested"), QVariant(1.5));
    } else {
      EXPECT_EQ(*stored, it.value());
    }
  }
  EXPECT_EQ(reloaded.dataValue("data"), QByteArray("\0\1\2binary", 9));
}

TEST_F(UserDefaultsTest, MissingKeysReadAsNothing) {
  UserDefaults defaults(path);
  EXPECT_FALSE(defaults.contains("x"));
  EXPECT_FALSE(defaults.object("x"));
  EXPECT_FALSE(defaults.boolValue("x"));
  EXPECT_EQ(defaults.integerValue("x"), 0);
  EXPECT_EQ(defaults.doubleValue("x"), 0.0);
  EXPECT_FALSE(defaults.stringValue("x"));
  EXPECT_FALSE(defaults.dataValue("x"));
  EXPECT_FALSE(QFile::exists(path)) << "reading must not create the file";
}

struct TypedCase {
  const char* name;
  QVariant stored;
  bool asBool;
  qint64 asInteger;
  double asDouble;
  std::optional<QString> asString;
};

TEST_F(UserDefaultsTest, TypedReadsConvertLikeMacOSPreferences) {
  constexpr qint64 kMax = std::numeric_limits<qint64>::max();
  constexpr qint64 kMin = std::numeric_limits<qint64>::min();
  const TypedCase cases[] = {
      {"true", true, true, 1, 1.0, "1"},
      {"false", false, false, 0, 0.0, "0"},
      {"integer", qlonglong(7), true, 7, 7.0, "7"},
      {"zero", qlonglong(0), false, 0, 0.0, "0"},
      {"real truncates", 3.7, true, 3, 3.7, "3.7"},
      {"negative real truncates", -3.7, true, -3, -3.7, "-3.7"},
      {"small real is true", 0.25, true, 0, 0.25, "0.25"},
      {"huge real saturates", 1e300, true, kMax, 1e300, "1e+300"},
      {"nan", std::nan(""), true, 0, std::nan(""), "nan"},
      {"YES", QStringLiteral("YES"), true, 0, 0.0, "YES"},
      {"true string", QStringLiteral("true"), true, 0, 0.0, "true"},
      {"one", QStringLiteral("1"), true, 1, 1.0, "1"},
      {"NO", QStringLiteral("NO"), false, 0, 0.0, "NO"},
      {"false string", QStringLiteral("false"), false, 0, 0.0, "false"},
      {"zeroes then digit", QStringLiteral("  -007"), true, -7, -7.0, "  -007"},
      {"only zeroes", QStringLiteral("000"), false, 0, 0.0, "000"},
      {"leading number", QStringLiteral(" 42.5px"), true, 42, 42.5, " 42.5px"},
      {"exponent", QStringLiteral("2.5e2"), true, 2, 250.0, "2.5e2"},
      {"dangling exponent", QStringLiteral("4e"), true, 4, 4.0, "4e"},
      {"no hex", QStringLiteral("0x10"), false, 0, 0.0, "0x10"},
      {"no inf", QStringLiteral("inf"), false, 0, 0.0, "inf"},
      {"integer overflow saturates", QStringLiteral("99999999999999999999"), true, kMax, 1e20, std::nullopt},
      {"negative overflow saturates", QStringLiteral("-99999999999999999999"), true, kMin, -1e20,
       std::nullopt},
      {"empty string", QString(), false, 0, 0.0, ""},
      {"data", QByteArray("1"), false, 0, 0.0, std::nullopt},
      {"array", QVariantList{1}, false, 0, 0.0, std::nullopt},
  };
  UserDefaults defaults(path);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    defaults.set("k", c.stored);
    EXPECT_EQ(defaults.boolValue("k"), c.asBool);
    EXPECT_EQ(defaults.integerValue("k"), c.asInteger);
    if (std::isnan(c.asDouble)) {
      EXPECT_TRUE(std::isnan(defaults.doubleValue("k")));
    } else {
      EXPECT_DOUBLE_EQ(defaults.doubleValue("k"), c.asDouble);
    }
    if (c.asString || c.stored.typeId() != QMetaType::QString) {
      EXPECT_EQ(defaults.stringValue("k"), c.asString);
    }
  }
}

// QApplication applies the session's locale to the C library; reals in the file must not follow it.
TEST_F(UserDefaultsTest, RealsKeepTheirValueAcrossDecimalCommaLocales) {
  const QStringList commaLocales = {QStringLiteral("tr_TR.UTF-8"), QStringLiteral("de_DE.UTF-8")};
  test::TestLocales locales(commaLocales);
  ASSERT_TRUE(locales.ok());
  const std::pair<const char*, double> values[] = {
      {"imageQuality", 0.85}, {"duckingAmount", 0.3}, {"sum", 0.1 + 0.2}, {"negative", -2.5},
      {"tiny", 1e-300},       {"huge", 1.5e300},      {"whole", 3.0},
  };
  for (const QString& comma : commaLocales) {
    const std::string name = comma.toStdString();
    const std::pair<const char*, const char*> switches[] = {
        {name.c_str(), "C"}, {"C", name.c_str()}, {name.c_str(), name.c_str()}};
    for (const auto& [writer, reader] : switches) {
      SCOPED_TRACE(testing::Message() << "written under " << writer << ", read under " << reader);
      QFile::remove(path);
      ASSERT_TRUE(std::setlocale(LC_ALL, writer)) << writer;
      if (std::string(writer) != "C") {
        ASSERT_STREQ(std::localeconv()->decimal_point, ",");
      }
      {
        UserDefaults defaults(path);
        for (const auto& [key, value] : values) defaults.set(key, value);
        defaults.set("text", QStringLiteral("0.5"));
        EXPECT_EQ(defaults.doubleValue("text"), 0.5);
      }
      EXPECT_TRUE(test::readFile(path).contains("<real>0.85</real>")) << test::readFile(path).toStdString();
      ASSERT_TRUE(std::setlocale(LC_ALL, reader)) << reader;
      UserDefaults defaults(path);
      for (const auto& [key, value] : values) EXPECT_EQ(defaults.doubleValue(key), value) << key;
      EXPECT_EQ(defaults.doubleValue("text"), 0.5);
    }
  }
}

TEST_F(UserDefaultsTest, FloatReadsStayInRange) {
  UserDefaults defaults(path);
  defaults.set("k", 1e300);
  EXPECT_TRUE(std::isinf(defaults.floatValue("k")));
  defaults.set("k", 0.25);
  EXPECT_EQ(defaults.floatValue("k"), 0.25f);
  defaults.set("k", 1.0f);
  EXPECT_EQ(defaults.object("k")->typeId(), QMetaType::Double);
}

TEST_F(UserDefaultsTest, RemoveAndInvalidValueDeleteTheKeyOnDisk) {
  {
    UserDefaults defaults(path);
    defaults.setValues({{"a", 1}, {"b", 2}, {"c", 3}});
    defaults.remove("a");
    defaults.set("b", QVariant());
  }
  UserDefaults reloaded(path);
  EXPECT_EQ(reloaded.dictionaryRepresentation(), (QVariantMap{{"c", qlonglong(3)}}));
}

TEST_F(UserDefaultsTest, AStringXmlCannotCarryIsRefusedAndTheFileStaysReadable) {
  {
    UserDefaults defaults(path);
    defaults.set("good", QStringLiteral("kept"));
    defaults.set("bad", QStringLiteral("a\x01z"));
    defaults.set("nested", QVariantList{QStringLiteral("\x02")});
    defaults.set(QStringLiteral("key\x03"), 1);
    EXPECT_FALSE(defaults.contains("bad"));
  }
  ASSERT_TRUE(plist::readFile(path));
  UserDefaults reloaded(path);
  EXPECT_EQ(reloaded.dictionaryRepresentation(), (QVariantMap{{"good", QStringLiteral("kept")}}));
}

// Exits with 0 when the preferences at the path read as empty.
const test::Child kReadsEmpty{"UserDefaultsTest.readsEmpty", [](const QStringList& arguments) {
                                return UserDefaults(arguments[0]).dictionaryRepresentation().isEmpty() ? 0
                                                                                                       : 1;
                              }};

TEST_F(UserDefaultsTest, AnUnparsableFileIsKeptAsideBeforeTheNextWriteReplacesIt) {
  const std::pair<const char*, QByteArray> files[] = {
      {"not a property list", "not a property list"},
      // Deeper than a reader follows: its recursion would exhaust the stack at every launch.
      {"200000 nested arrays", test::binaryNestedArrays(200000, "deep")},
  };
  const QDir folder = QFileInfo(path).absoluteDir();
  for (const auto& [name, content] : files) {
    SCOPED_TRACE(name);
    for (const QString& file : filesBesidePath()) QFile::remove(folder.filePath(file));
    {
      std::lock_guard lock(reportsMutex);
      reports.clear();
    }
    ASSERT_TRUE(test::writeFile(path, content));
    // A child first, so that a reader dying of the file fails this test only.
    ASSERT_TRUE(test::trueInChild(kReadsEmpty, {path}));
    UserDefaults defaults(path);
    EXPECT_TRUE(defaults.dictionaryRepresentation().isEmpty());
    ASSERT_EQ(reported().size(), 1);
    EXPECT_TRUE(reported()[0].contains(path));
    EXPECT_EQ(test::readFile(path), content) << "reading alone leaves the file in place";

    defaults.set("a", true);
    ASSERT_TRUE(defaults.waitForPendingWrites(test::kPatience));
    EXPECT_TRUE(UserDefaults(path).boolValue("a"));
    const QStringList besides = filesBesidePath();
    const QRegularExpression kept(
        QStringLiteral(R"(^test\.plist\.unreadable-\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d-\d{3}$)"));
    const QStringList backups = besides.filter(kept);
    ASSERT_EQ(backups.size(), 1) << besides.join(' ').toStdString();
    EXPECT_EQ(test::readFile(folder.filePath(backups[0])), content);
    EXPECT_TRUE(reported().last().contains(backups[0]));

    // Only the first write keeps it; later ones replace a good file.
    defaults.set("b", true);
    ASSERT_TRUE(defaults.waitForPendingWrites(test::kPatience));
    EXPECT_EQ(filesBesidePath().filter(kept).size(), 1);
  }
  // As deep as a reader follows, the file is read.
  ASSERT_TRUE(test::writeFile(path, test::binaryNestedArrays(512, "deep")));
  EXPECT_EQ(UserDefaults(path).dictionaryRepresentation().value("deep").toList().size(), 1);
}

// A start on the preferences at the path: 100, plus 1 when it read "stored", plus 2 when it could write.
const test::Child kStarts{"UserDefaultsTest.starts", [](const QStringList& arguments) {
                            UserDefaults defaults(arguments[0]);
                            const bool read = defaults.contains("stored");
                            const bool written =
                                defaults.set("a", 2) && defaults.waitForPendingWrites(test::kPatience);
                            return 100 + (read ? 1 : 0) + (written ? 2 : 0);
                          }};

// Only a regular file is read as the preferences. Anything else (a FIFO would hold the start for good,
// /dev/zero would read until memory runs out) starts with empty preferences like an unparsable file,
// and is kept aside, as it is, at the first write. Each start runs in a child: there a FIFO is fed
// rather than waited on and endless reading meets the memory cap, so a regression fails, not hangs.
TEST_F(UserDefaultsTest, OnlyARegularFileIsReadAndAnythingElseIsKeptAside) {
  const QByteArray stored = plist::toXml(QVariantMap{{"stored", 1}});
  const QRegularExpression kept(
      QStringLiteral(R"(^test\.plist\.unreadable-\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d-\d{3}$)"));
  const QDir folder = QFileInfo(path).absoluteDir();
  const QByteArray name = QFile::encodeName(path);
  for (const test::PathKind kind : test::kPathKinds) {
    SCOPED_TRACE(test::name(kind));
    QDir(folder).removeRecursively();
    const auto feeder = test::makePath(kind, path, stored);
    struct stat before {};
    ASSERT_EQ(lstat(name.constData(), &before), 0);

    const int status = test::statusOfCappedChild(kStarts, {path});
    if (!WIFEXITED(status) || WEXITSTATUS(status) < 100) {
      ADD_FAILURE() << "the start failed: " << test::describeStatus(status);
      continue;
    }
    const bool regular = kind == test::PathKind::regular;
    EXPECT_EQ((WEXITSTATUS(status) - 100) & 1, regular ? 1 : 0) << "what the file held";
    EXPECT_EQ((WEXITSTATUS(status) - 100) & 2, 2) << "the write";

    EXPECT_EQ(UserDefaults(path).dictionaryRepresentation(),
              regular ? (QVariantMap{{"stored", qlonglong(1)}, {"a", qlonglong(2)}})
                      : (QVariantMap{{"a", qlonglong(2)}}));
    const QStringList backups =
        folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).filter(kept);
    if (regular) {
      EXPECT_TRUE(backups.isEmpty()) << backups.join(' ').toStdString();
      continue;
    }
    struct stat after {};
    if (backups.size() != 1 ||
        lstat(QFile::encodeName(folder.filePath(backups[0])).constData(), &after) != 0) {
      ADD_FAILURE()
          << "not kept aside: "
          << folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System).join(' ').toStdString();
      continue;
    }
    EXPECT_EQ(after.st_ino, before.st_ino) << "kept as it was";
    EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
  }
}

// A file that exists but cannot be read is never written over; the store retries it on every access.
TEST_F(UserDefaultsTest, AFileThatCannotBeOpenedIsNotWrittenOver) {
  struct Case {
    const char* name;
    std::function<void(const QString&)> block;
  };
  const Case cases[] = {
      {"no permission",
       [](const QString& file) {
         ASSERT_TRUE(test::writeFile(file, plist::toXml(QVariantMap{{"keep", 1}})));
         ASSERT_EQ(chmod(QFile::encodeName(file).constData(), 0), 0);
       }},
      {"symbolic link loop",
       [](const QString& file) {
         ASSERT_EQ(symlink(QFile::encodeName(file).constData(), QFile::encodeName(file).constData()), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "no permission" && geteuid() == 0) continue;  // root reads anyway
    QDir(QFileInfo(path).absolutePath()).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    c.block(path);
    {
      std::lock_guard lock(reportsMutex);
      reports.clear();
    }
    struct stat before {};
    ASSERT_EQ(lstat(QFile::encodeName(path).constData(), &before), 0);

    UserDefaults defaults(path);
    EXPECT_FALSE(defaults.contains("keep"));
    defaults.set("a", 2);
    EXPECT_EQ(defaults.integerValue("a"), 2) << "kept for this run";
    const QString refused =
        QStringLiteral("Preferences not written: ") + path + QStringLiteral(" exists but cannot be read");
    ASSERT_TRUE(test::waitUntil([&] { return reported().contains(refused); }, test::kPatience,
                                "the write of the value"));
    struct stat after {};
    ASSERT_EQ(lstat(QFile::encodeName(path).constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
    EXPECT_FALSE(reported().isEmpty());

    // Once it can be read again, its values come back and the next write keeps them.
    const QString good = path + QStringLiteral(".good");
    ASSERT_TRUE(test::writeFile(good, plist::toXml(QVariantMap{{"keep", 1}})));
    ASSERT_EQ(rename(QFile::encodeName(good).constData(), QFile::encodeName(path).constData()), 0);
    EXPECT_EQ(defaults.integerValue("keep"), 1);
    EXPECT_EQ(defaults.integerValue("a"), 2);
    defaults.set("b", 3);
    ASSERT_TRUE(defaults.waitForPendingWrites(test::kPatience));
    EXPECT_EQ(UserDefaults(path).dictionaryRepresentation(),
              (QVariantMap{{"keep", qlonglong(1)}, {"a", qlonglong(2)}, {"b", qlonglong(3)}}));
  }
}

TEST_F(UserDefaultsTest, AFailedWriteKeepsTheValueForThisRun) {
  // A plain file where the folder should be: the file cannot be written.
  ASSERT_TRUE(test::writeFile(home.file("blocked"), "x"));
  UserDefaults defaults(home.file("blocked/prefs.plist"));
  UserDefaults working(path);
  // Off the main thread the write is the caller's: it learns whether the value is stored.
  std::thread([&] {
    EXPECT_FALSE(defaults.set("a", 5));
    EXPECT_EQ(defaults.integerValue("a"), 5);
    EXPECT_EQ(defaults.setValues({{"b", 1}, {"c", 2}}), 0);
    EXPECT_FALSE(defaults.remove("a"));

    EXPECT_TRUE(working.set("a", 5));
    EXPECT_TRUE(working.set("a", 5));  // nothing to change is no failure
    EXPECT_TRUE(working.set("a", QVariant()));
    EXPECT_TRUE(working.remove("a"));
  }).join();
  EXPECT_FALSE(defaults.modify("d", [](const std::optional<QVariant>&) { return QVariant(1); }));
  // On the main thread it is the writer thread's: the end learns what it could not store.
  EXPECT_TRUE(defaults.set("e", 1));
  EXPECT_EQ(defaults.integerValue("e"), 1);
  QStringList unwritten;
  EXPECT_FALSE(defaults.waitForPendingWrites(std::chrono::milliseconds(300), &unwritten));
  EXPECT_EQ(unwritten, (QStringList{"a", "b", "c", "e"}));
  EXPECT_EQ(test::readFile(home.file("blocked")), "x");

  EXPECT_FALSE(working.set("bad", QStringLiteral("\x01")));  // refused: XML cannot carry it
  EXPECT_TRUE(working.waitForPendingWrites(test::kPatience));
  EXPECT_TRUE(UserDefaults(path).dictionaryRepresentation().isEmpty());
}

// Appends n to the list under "history" in one read-modify-write, as the capture history does.
bool append(UserDefaults& defaults, qlonglong n) {
  return defaults.modify("history", [n](const std::optional<QVariant>& value) {
    QVariantList list = value ? value->toList() : QVariantList();
    list.append(n);
    return QVariant(list);
  });
}

QVariantList storedHistory(const QString& file) {
  return UserDefaults(file).object("history").value_or(QVariant()).toList();
}

// A list is only ever written over the file it was computed from: not when the file could not be read
// for a moment, and not after a failed write, over what another writer stored meanwhile.
TEST_F(UserDefaultsTest, AListIsNeverWrittenOverAFileItWasNotComputedFrom) {
  {
    SCOPED_TRACE("the file cannot be read for a moment");
    UserDefaults defaults(path);
    for (const qlonglong n : {1, 2, 3}) ASSERT_TRUE(append(defaults, n));
    const QByteArray file = QFile::encodeName(path), aside = QFile::encodeName(path + ".aside");
    ASSERT_EQ(rename(file.constData(), aside.constData()), 0);
    ASSERT_EQ(symlink(file.constData(), file.constData()), 0);  // a link loop: ELOOP, as EIO would
    bool computed = false;
    QString error;
    EXPECT_FALSE(defaults.modify(
        "history",
        [&](const std::optional<QVariant>&) {
          computed = true;
          return QVariant(QVariantList{qlonglong(4)});
        },
        &error));
    EXPECT_FALSE(computed) << "computed from a file that could not be read";
    EXPECT_FALSE(error.isEmpty());
    ASSERT_EQ(rename(aside.constData(), file.constData()), 0);  // back, unchanged
    EXPECT_EQ(defaults.object("history"), QVariant(QVariantList{qlonglong(1), qlonglong(2), qlonglong(3)}));
    ASSERT_TRUE(defaults.set("other", 1));
    ASSERT_TRUE(append(defaults, 5));
    EXPECT_EQ(storedHistory(path), (QVariantList{qlonglong(1), qlonglong(2), qlonglong(3), qlonglong(5)}));
  }
  {
    SCOPED_TRACE("a failed write, then another writer");
    const QString shared = home.file(QStringLiteral("prefs/shared.plist"));
    UserDefaults a(shared), b(shared);
    ASSERT_TRUE(append(a, 1));
    {
      test::FileSizeLimit limit(static_cast<rlim_t>(QFileInfo(shared).size() + 256));
      ASSERT_TRUE(limit.ok());
      QString error;
      EXPECT_FALSE(a.modify(
          "history",
          [](const std::optional<QVariant>&) {
            return QVariant(QVariantList{qlonglong(1), QString(4096, QLatin1Char('x'))});
          },
          &error));
      EXPECT_EQ(error, QString::fromLocal8Bit(strerror(EFBIG)));
    }
    EXPECT_EQ(a.object("history"), QVariant(QVariantList{qlonglong(1)})) << "a value never stored is shown";
    ASSERT_TRUE(append(b, 2));
    ASSERT_TRUE(a.set("other", 1));
    ASSERT_TRUE(a.waitForPendingWrites(test::kPatience));
    EXPECT_EQ(storedHistory(shared), (QVariantList{qlonglong(1), qlonglong(2)}));
    EXPECT_EQ(UserDefaults(shared).integerValue("other"), 1);
  }
}

// A lock file that exists but cannot be opened for writing (root's after a run under sudo, no descriptor
// left): writing without the lock could drop another writer's change, so nothing is written.
TEST_F(UserDefaultsTest, AWriteWhoseLockCannotBeTakenFailsAndSaysWhy) {
  ASSERT_TRUE(QDir().mkpath(path + QStringLiteral(".lock")));  // a folder cannot be opened for writing
  UserDefaults defaults(path);
  QString error;
  EXPECT_FALSE(defaults.modify(
      "history", [](const std::optional<QVariant>&) { return QVariant(1); }, &error));
  EXPECT_EQ(
      error,
      QStringLiteral("cannot open its lock %1.lock: %2").arg(path, QString::fromLocal8Bit(strerror(EISDIR))));
  std::thread([&] { EXPECT_FALSE(defaults.set("a", 1)); }).join();
  EXPECT_FALSE(QFileInfo::exists(path));
  EXPECT_TRUE(reported().contains(QStringLiteral("Preferences not written: ") + error))
      << reported().join(u'\n').toStdString();
}

// On the main thread a set never waits for another program's lock: readers of this process see the value
// at once, it is written once the lock is free, and a program that ends waits for that write only as
// long as it chooses.
TEST_F(UserDefaultsTest, ASetOnTheMainThreadDoesNotWaitForAnotherProgramsLock) {
  UserDefaults defaults(path);
  ASSERT_TRUE(defaults.set("kept", 1));
  test::HeldStoreLock store(path);
  ASSERT_TRUE(store.held());
  // A writer of this process waits for the lock too, as the history's worker would.
  std::thread writer([&] { EXPECT_TRUE(append(defaults, 7)); });
  ASSERT_TRUE(store.waitForAWriter(test::kPatience)) << "the writer never came to the lock";

  // Should the set wait after all, the store stops answering its waits and the test fails, not hangs.
  std::atomic<bool> returned{false}, waitedTooLong{false};
  std::thread watchdog([&] {
    if (!test::waitUntil([&] { return returned.load(); }, test::kPatience, "the set on the main thread")) {
      waitedTooLong = true;
      defaults.stopWaitingForOtherWriters();
    }
  });
  EXPECT_TRUE(defaults.set("lastAnnotationTool", QStringLiteral("arrow")));
  EXPECT_TRUE(defaults.setValues({{"lastLineWidth", 4}}));
  returned = true;
  watchdog.join();
  ASSERT_FALSE(waitedTooLong);

  EXPECT_EQ(defaults.stringValue("lastAnnotationTool"), QStringLiteral("arrow"));
  EXPECT_EQ(defaults.integerValue("lastLineWidth"), 4);
  EXPECT_FALSE(UserDefaults(path).contains("lastAnnotationTool")) << "written past the lock";
  EXPECT_FALSE(defaults.waitForPendingWrites(std::chrono::milliseconds(50)));

  store.release();
  writer.join();
  EXPECT_TRUE(defaults.waitForPendingWrites(test::kPatience));
  const UserDefaults reloaded(path);
  EXPECT_EQ(reloaded.stringValue("lastAnnotationTool"), QStringLiteral("arrow"));
  EXPECT_EQ(reloaded.integerValue("lastLineWidth"), 4);
  EXPECT_EQ(reloaded.integerValue("kept"), 1);
  EXPECT_EQ(reloaded.object("history"), QVariant(QVariantList{qlonglong(7)}));
}

// A value the main thread left to the writer thread outlives a write of it that failed (here the file
// cannot be read for a moment as another program lets go of the lock; a link loop stands in for a network
// home's EIO): it is tried again until the file takes it, and a program that ends before then hears so.
TEST_F(UserDefaultsTest, AValueLeftToTheWriterThreadIsWrittenOnceTheFileCanBe) {
  UserDefaults defaults(path);
  ASSERT_TRUE(defaults.set("kept", 1));
  ASSERT_TRUE(defaults.waitForPendingWrites(test::kPatience));
  const QByteArray file = QFile::encodeName(path), aside = QFile::encodeName(path + ".aside");
  {
    test::HeldStoreLock store(path);
    ASSERT_TRUE(store.held());
    ASSERT_TRUE(defaults.set("launchAtLogin", true));
    ASSERT_TRUE(store.waitForAWriter(test::kPatience)) << "the writer never came to the lock";
    ASSERT_EQ(rename(file.constData(), aside.constData()), 0);
    ASSERT_EQ(symlink(file.constData(), file.constData()), 0);
  }
  const QString failed =
      QStringLiteral("Preferences not written: ") + path + QStringLiteral(" exists but cannot be read");
  ASSERT_TRUE(test::waitUntil([&] { return reported().contains(failed); }, test::kPatience,
                              "the writer's failed write"));
  EXPECT_TRUE(defaults.boolValue("launchAtLogin")) << "kept for this run";
  QStringList unwritten;
  EXPECT_FALSE(defaults.waitForPendingWrites(std::chrono::milliseconds(300), &unwritten))
      << "the end is told the value is written";
  EXPECT_EQ(unwritten, QStringList{QStringLiteral("launchAtLogin")});

  ASSERT_EQ(rename(aside.constData(), file.constData()), 0);  // back, as it was
  EXPECT_TRUE(defaults.waitForPendingWrites(test::kPatience));
  const UserDefaults reloaded(path);
  EXPECT_TRUE(reloaded.boolValue("launchAtLogin")) << "lost";
  EXPECT_EQ(reloaded.integerValue("kept"), 1);
}

// Whether path is the folder or lies in it.
bool within(const QByteArray& folder, const QByteArray& path) {
  return path == folder || path.startsWith(folder + '/');
}

QByteArray pathOfDescriptor(unsigned long long fd) {
  char target[4096];
  const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
  const ssize_t n = readlink(link.constData(), target, sizeof target);
  return n > 0 ? QByteArray(target, n) : QByteArray();
}

// The file an fsync or a rename (its new name) is about.
QByteArray pathOfCall(const seccomp_data& call) {
  switch (call.nr) {
    case SYS_fsync:
    case SYS_fdatasync: return pathOfDescriptor(call.args[0]);
#ifdef SYS_rename
    case SYS_rename: return reinterpret_cast<const char*>(call.args[1]);
#endif
    default: return reinterpret_cast<const char*>(call.args[3]);  // renameat, renameat2
  }
}

// The child of the test below: the main thread sets a value in the preferences at the first argument,
// while every fsync and rename in their folder made by another thread is held until that set has
// returned. Writes what happened to the file at the second argument.
struct SetOnTheMainThread {
  static int run(const QStringList& arguments) {
    UserDefaults defaults(arguments[0]);
    (void)defaults.contains("read");  // read once, as the program reads its settings as it starts
    const QByteArray folder = QFile::encodeName(QFileInfo(arguments[0]).absolutePath());
    const pid_t mainThread = gettid();
    std::mutex mutex;
    std::condition_variable changed;
    bool returned = false;
    int byMain = 0, held = 0;
    // The filter outlives the pause on this thread, the calls it stops failing then: all is done within.
    const test::SystemCallPause pause({SYS_fsync, SYS_fdatasync,
#ifdef SYS_rename
                                       SYS_rename,
#endif
                                       SYS_renameat, SYS_renameat2},
                                      [&](const seccomp_data& call) {
                                        if (!within(folder, pathOfCall(call))) return 0;
                                        if (test::SystemCallPause::caller() == mainThread) {
                                          ++byMain;  // let through: held, the set could never return
                                          return 0;
                                        }
                                        std::unique_lock lock(mutex);
                                        if (changed.wait_for(lock, test::kPatience, [&] { return returned; }))
                                          ++held;
                                        return 0;
                                      });
    if (!pause.unsupported().isEmpty()) {
      return test::writeFile(arguments[1], "unsupported: " + pause.unsupported().toUtf8()) ? 0 : 1;
    }
    const bool set = defaults.set("lastAnnotationTool", QStringLiteral("arrow"));
    const bool seen = defaults.stringValue("lastAnnotationTool") == QStringLiteral("arrow");
    {
      std::lock_guard lock(mutex);
      returned = true;
    }
    changed.notify_all();
    const bool written = defaults.waitForPendingWrites(test::kPatience);
    const QString report = QStringLiteral("set %1, seen %2, written %3, on the main thread %4, held %5")
                               .arg(set)
                               .arg(seen)
                               .arg(written)
                               .arg(byMain)
                               .arg(held > 0);
    return test::writeFile(arguments[1], report.toUtf8()) ? 0 : 1;
  }
};
const test::Child kSetOnTheMainThread{"UserDefaultsTest.setOnTheMainThread", &SetOnTheMainThread::run};

// The main thread holds the desktop's input at times (an overlay's grab): its sets never wait for the
// disk, where a network home that stops answering would freeze the desktop. The value is seen at once,
// and another thread writes it while the main thread goes on.
TEST_F(UserDefaultsTest, ASetOnTheMainThreadLeavesTheDiskToTheWriterThread) {
  ASSERT_TRUE(test::writeFile(path, plist::toXml(QVariantMap{{"read", true}})));
  const QString report = home.file(QStringLiteral("report.txt"));
  ASSERT_TRUE(test::trueInChild(kSetOnTheMainThread, {path, report}));
  const QString result = QString::fromUtf8(test::readFile(report));
  if (result.startsWith(QStringLiteral("unsupported"))) {
    GTEST_SKIP() << result.toStdString();
  }
  EXPECT_EQ(result.toStdString(), "set 1, seen 1, written 1, on the main thread 0, held 1");
  const UserDefaults reloaded(path);
  EXPECT_EQ(reloaded.stringValue("lastAnnotationTool"), QStringLiteral("arrow"));
  EXPECT_TRUE(reloaded.boolValue("read"));
}

// The file an open or a stat is about.
QByteArray pathLookedAt(const seccomp_data& call) {
  switch (call.nr) {
#ifdef SYS_open
    case SYS_open:
#endif
#ifdef SYS_stat
    case SYS_stat:
#endif
#ifdef SYS_lstat
    case SYS_lstat:
#endif
      return reinterpret_cast<const char*>(call.args[0]);
    default: return reinterpret_cast<const char*>(call.args[1]);  // openat, newfstatat, statx
  }
}

// The child of the test below: the main thread reads the preferences at the first argument after another
// writer changed them, while it asks for reads from memory and after; counting how often it looked into
// their folder meanwhile. Writes what happened to the file at the second argument.
struct ReadsFromMemory {
  static int run(const QStringList& arguments) {
    UserDefaults defaults(arguments[0]);
    const QByteArray folder = QFile::encodeName(QFileInfo(arguments[0]).absolutePath());
    const pid_t mainThread = gettid();
    std::atomic<int> looks{0};
    // The filter outlives the pause on this thread, the calls it stops failing then: all is done within.
    const test::SystemCallPause pause(
        {
#ifdef SYS_open
            SYS_open,
#endif
#ifdef SYS_stat
            SYS_stat,
#endif
#ifdef SYS_lstat
            SYS_lstat,
#endif
            SYS_openat, SYS_newfstatat, SYS_statx},
        [&](const seccomp_data& call) {
          if (test::SystemCallPause::caller() == mainThread && within(folder, pathLookedAt(call))) ++looks;
          return 0;
        });
    if (!pause.unsupported().isEmpty()) {
      return test::writeFile(arguments[1], "unsupported: " + pause.unsupported().toUtf8()) ? 0 : 1;
    }
    QStringList seen;
    const auto changeAndRead = [&](const char* when, int value) {
      std::thread([&] { UserDefaults(arguments[0]).set("k", value); }).join();
      looks = 0;
      const qint64 read = defaults.integerValue("k");
      seen << QStringLiteral("%1: %2, %3 looks")
                  .arg(QLatin1String(when))
                  .arg(read)
                  .arg(looks > 0 ? QStringLiteral("with") : QStringLiteral("no"));
    };
    (void)defaults.integerValue("k");  // read once, as the program reads its settings as it starts
    {
      const UserDefaults::MainThreadReadsFromMemory fromMemory;
      changeAndRead("from memory", 2);
    }
    changeAndRead("after", 10);  // a file of another size: told from the first whatever its inode and time
    return test::writeFile(arguments[1], seen.join(QStringLiteral("; ")).toUtf8()) ? 0 : 1;
  }
};
const test::Child kReadsFromMemory{"UserDefaultsTest.readsFromMemory", &ReadsFromMemory::run};

// While the program holds the desktop's input, reads on its main thread answer from memory without
// looking at the file, where a network home that stops answering would freeze the desktop; after, they
// see other programs' changes again.
TEST_F(UserDefaultsTest, MainThreadReadsFromMemoryLeaveTheFileAlone) {
  ASSERT_TRUE(test::writeFile(path, plist::toXml(QVariantMap{{"k", 1}})));
  const QString report = home.file(QStringLiteral("report.txt"));
  ASSERT_TRUE(test::trueInChild(kReadsFromMemory, {path, report}));
  const QString result = QString::fromUtf8(test::readFile(report));
  if (result.startsWith(QStringLiteral("unsupported"))) {
    GTEST_SKIP() << result.toStdString();
  }
  EXPECT_EQ(result.toStdString(), "from memory: 1, no looks; after: 10, with looks");
}

// Each read-modify-write sees the other object's last write: none of the increments is lost.
TEST_F(UserDefaultsTest, ModifyIsOneStepForEveryWriterOfTheFile) {
  UserDefaults a(path), b(path);
  const auto increment = [](UserDefaults& defaults) {
    for (int i = 0; i < 50; ++i) {
      ASSERT_TRUE(defaults.modify("n", [](const std::optional<QVariant>& value) {
        return QVariant(value.value_or(QVariant(0)).toLongLong() + 1);
      }));
    }
  };
  std::thread other([&] { increment(b); });
  increment(a);
  other.join();
  EXPECT_EQ(UserDefaults(path).integerValue("n"), 100);

  // Declining leaves the file alone; an invalid value removes the key.
  const QByteArray before = test::readFile(path);
  EXPECT_FALSE(a.modify("n", [](const std::optional<QVariant>&) { return std::nullopt; }));
  EXPECT_EQ(test::readFile(path), before);
  EXPECT_TRUE(a.modify("n", [](const std::optional<QVariant>& value) {
    EXPECT_EQ(value, QVariant(qlonglong(100)));
    return QVariant();
  }));
  EXPECT_FALSE(UserDefaults(path).contains("n"));
}

TEST_F(UserDefaultsTest, ConcurrentWritersLoseNoKey) {
  UserDefaults defaults(path);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) defaults.set(QStringLiteral("t%1_%2").arg(t).arg(i), i);
    });
  }
  for (int i = 0; i < 100; ++i) (void)defaults.integerValue("t0_0");
  for (auto& thread : threads) thread.join();
  UserDefaults reloaded(path);
  EXPECT_EQ(reloaded.dictionaryRepresentation().size(), 100);
  EXPECT_EQ(reloaded.integerValue("t3_24"), 24);
  // No temporary file is left behind.
  EXPECT_EQ(filesBesidePath(), (QStringList{"test.plist", "test.plist.lock"}));
}

// A write cut short by a crash leaves its hidden temporary file; the next run's first write removes it and
// nothing else.
TEST_F(UserDefaultsTest, TemporaryFilesLeftByACrashGoAtTheFirstWrite) {
  const QDir folder = QFileInfo(path).absoluteDir();
  ASSERT_TRUE(test::writeFile(folder.filePath(".test.plist.aB3xY9.tmp"), "<plist"));
  ASSERT_TRUE(test::writeFile(folder.filePath(".test.plist.Zz0000.tmp"), "<plist"));
  const QStringList kept = {".test.plist.aB3xY.tmp", "test.plist.aB3xY9", ".other.plist.aB3xY9.tmp",
                            ".test.plist.aB3xY9.tmp.old", "test.plist.backup"};
  for (const QString& name : kept) ASSERT_TRUE(test::writeFile(folder.filePath(name), "keep"));
  const QString document = home.file(QStringLiteral("thesis.pdf"));
  ASSERT_TRUE(test::writeFile(document, "precious"));
  ASSERT_TRUE(QFile::link(document, folder.filePath(".test.plist.LiNk00.tmp")));

  UserDefaults defaults(path);
  (void)defaults.integerValue("a");  // reading alone removes nothing
  EXPECT_TRUE(QFileInfo::exists(folder.filePath(".test.plist.aB3xY9.tmp")));
  ASSERT_TRUE(defaults.set("a", 1));
  ASSERT_TRUE(defaults.waitForPendingWrites(test::kPatience));
  EXPECT_FALSE(QFileInfo::exists(folder.filePath(".test.plist.aB3xY9.tmp")));
  EXPECT_FALSE(QFileInfo::exists(folder.filePath(".test.plist.Zz0000.tmp")));
  for (const QString& name : kept)
    EXPECT_EQ(test::readFile(folder.filePath(name)), "keep") << name.toStdString();
  EXPECT_TRUE(QFileInfo(folder.filePath(".test.plist.LiNk00.tmp")).isSymLink());
  EXPECT_EQ(test::readFile(document), "precious");
}

// Another program holds the store's writer lock (a hung network home, a stuck instance): the writer in
// this process waits for it, but readers answer at once from what is held, and a program that is ending
// can stop the wait, the write then failing with the reason.
TEST_F(UserDefaultsTest, ReadersDoNotWaitForAWriterThatWaitsForAnotherProgram) {
  UserDefaults defaults(path);
  ASSERT_TRUE(defaults.set("shortcut", QStringLiteral("ctrl+shift+9")));
  test::HeldStoreLock store(path);
  ASSERT_TRUE(store.held());

  std::atomic<bool> written{true};
  QString error;
  std::thread writer([&] {
    written = defaults.modify(
        "history", [](const std::optional<QVariant>&) { return QVariant(QStringLiteral("new")); }, &error);
  });
  ASSERT_TRUE(store.waitForAWriter(test::kPatience)) << "the writer never came to the lock";

  std::atomic<bool> read{false};
  std::optional<QString> shortcut;
  std::thread reader([&] {
    shortcut = defaults.stringValue("shortcut");
    (void)defaults.dictionaryRepresentation();
    read = true;
  });
  EXPECT_TRUE(
      test::waitUntil([&] { return read.load(); }, test::kPatience, "the read while the writer waits"));
  EXPECT_EQ(shortcut, QStringLiteral("ctrl+shift+9"));

  defaults.stopWaitingForOtherWriters();
  writer.join();
  reader.join();
  EXPECT_FALSE(written);
  EXPECT_EQ(error, QStringLiteral("another program holds its lock"));
  EXPECT_TRUE(reported().contains(QStringLiteral("Preferences not written: ") + path +
                                  QStringLiteral(" another program holds its lock")))
      << reported().join(u'\n').toStdString();
  // Only this object stopped waiting: another one on the file still gets through once the lock is free.
  store.release();
  EXPECT_TRUE(UserDefaults(path).set("later", 1));
  EXPECT_EQ(UserDefaults(path).integerValue("later"), 1);
}

// Two objects on one file behave like two processes. A set on the main thread reaches the file through
// the object's writer thread: each is waited for before the other object looks.
TEST_F(UserDefaultsTest, InstancesSharingTheFileKeepEachOthersKeys) {
  UserDefaults a(path);
  UserDefaults b(path);
  const auto written = [](UserDefaults& defaults) { return defaults.waitForPendingWrites(test::kPatience); };
  a.set("k1", 1);
  ASSERT_TRUE(written(a));
  b.set("k2", 2);
  ASSERT_TRUE(written(b));
  a.set("k3", 3);
  ASSERT_TRUE(written(a));
  EXPECT_EQ(UserDefaults(path).dictionaryRepresentation(),
            (QVariantMap{{"k1", qlonglong(1)}, {"k2", qlonglong(2)}, {"k3", qlonglong(3)}}));
  EXPECT_EQ(b.integerValue("k1"), 1);
  EXPECT_EQ(b.integerValue("k3"), 3);
  b.remove("k1");
  ASSERT_TRUE(written(b));
  EXPECT_FALSE(a.contains("k1"));
  a.setValues({{"k2", 20}});
  ASSERT_TRUE(written(a));
  EXPECT_EQ(b.dictionaryRepresentation(), (QVariantMap{{"k2", qlonglong(20)}, {"k3", qlonglong(3)}}));
}

constexpr int kKeys = 40;
// Process number p writes its keys, one by one, to the preferences at the path.
const test::Child kWritesKeys{"UserDefaultsTest.writesKeys", [](const QStringList& arguments) {
                                UserDefaults defaults(arguments[0]);
                                const int p = arguments[1].toInt();
                                for (int i = 0; i < kKeys; ++i)
                                  defaults.set(QStringLiteral("p%1_%2").arg(p).arg(i), i);
                                return 0;
                              }};

TEST_F(UserDefaultsTest, ProcessesWritingAtOnceLoseNoKey) {
  constexpr int kProcesses = 3;
  test::ChildGate gate;  // their starts take a while: they begin writing together
  std::vector<test::ChildProcess> children;
  for (int p = 0; p < kProcesses; ++p) {
    children.push_back(test::startChild(kWritesKeys, {path, QString::number(p)}, {.gate = &gate}));
    ASSERT_GE(children.back().pid(), 0);
  }
  gate.open();
  for (test::ChildProcess& child : children) {
    const int status = child.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(UserDefaults(path).dictionaryRepresentation().size(), kProcesses * kKeys);
}

// The property-list reader keeps dates as 32-bit seconds from 2001 and reads unsigned integers above
// the signed range as -1: such values are refused rather than changed by the next reload.
TEST_F(UserDefaultsTest, ValuesAReloadWouldChangeAreRefused) {
  auto utc = [](int year, int month, int day) {
    return QDateTime(QDate(year, month, day), QTime(0, 0), QTimeZone::utc());
  };
  const struct {
    const char* name;
    QVariant value;
    bool stored;
  } cases[] = {
      {"date in 1933", utc(1933, 1, 1), true},
      {"date in 2068", utc(2068, 12, 31), true},
      {"date in 1900", utc(1900, 1, 1), false},
      {"date in 2100", utc(2100, 1, 1), false},
      {"date in a list", QVariantList{utc(2200, 1, 1)}, false},
      {"largest signed as unsigned", QVariant(qulonglong(std::numeric_limits<qint64>::max())), true},
      {"unsigned above the signed range", QVariant(std::numeric_limits<qulonglong>::max()), false},
      {"unsigned in a dictionary", QVariantMap{{"n", QVariant(qulonglong(1) << 63)}}, false},
  };
  {
    UserDefaults defaults(path);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(defaults.setValues({{c.name, c.value}}), c.stored ? 1 : 0);
      EXPECT_EQ(defaults.contains(c.name), c.stored);
    }
  }
  UserDefaults reloaded(path);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reloaded.contains(c.name), c.stored);
    if (c.stored) {
      EXPECT_EQ(reloaded.object(c.name)->toString(), c.value.toString());
    }
  }
}

// Each value is a large payload whose length gives the generation that wrote it.
QString payload(int generation) { return QString(1000000 + generation, QLatin1Char('x')); }

// Saves one generation after another to the preferences at the path, until it is killed.
const test::Child kSavesForEver{
    "UserDefaultsTest.savesForEver", [](const QStringList& arguments) -> int {
      UserDefaults defaults(arguments[0]);
      for (int generation = 0;; ++generation) {
        defaults.setValues({{"generation", generation}, {"payload", payload(generation)}});
      }
    }};

TEST_F(UserDefaultsTest, AKillDuringASaveLeavesTheOldOrTheNewFile) {
  for (int round = 0; round < 20; ++round) {
    // Returns as the child starts saving.
    test::ChildProcess child = test::startChild(kSavesForEver, {path});
    ASSERT_GE(child.pid(), 0);
    usleep(static_cast<useconds_t>(5000 + round * 2500));
    kill(child.pid(), SIGKILL);
    const int status = child.wait();
    ASSERT_TRUE(WIFSIGNALED(status));
    if (!QFile::exists(path)) continue;  // killed before the first rename
    const auto root = plist::readFile(path);
    ASSERT_TRUE(root) << "round " << round;
    const QVariantMap map = root->toMap();
    EXPECT_EQ(map.value("payload").toString(), payload(map.value("generation").toInt())) << "round " << round;
  }
}

}  // namespace
}  // namespace glimmora::platform
