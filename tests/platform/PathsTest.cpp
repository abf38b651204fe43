#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>

#include <QDir>
#include <QFile>
#include <functional>
#include <utility>

#include "PrivateHome.h"
#include "ScopedEnvironment.h"
#include "SystemCallPause.h"
#include "TestSupport.h"

namespace glimmora::platform {
namespace {

// Sets or unsets a variable for the scope.
class EnvOverride {
 public:
  EnvOverride(const char* name, const char* value) : name_(name), had_(qEnvironmentVariableIsSet(name)) {
    old_ = qgetenv(name);
    if (value) {
      qputenv(name, value);
    } else {
      qunsetenv(name);
    }
  }
  ~EnvOverride() {
    if (had_) {
      qputenv(name_, old_);
    } else {
      qunsetenv(name_);
    }
  }

 private:
  const char* name_;
  bool had_;
  QByteArray old_;
};

TEST(Paths, FoldersFollowTheEnvironmentAndFallBackBelowHome) {
  test::PrivateHome home;
  EXPECT_EQ(paths::home(), home.path());
  EXPECT_EQ(paths::configHome(), home.path() + "/.config");
  EXPECT_EQ(paths::logsFolder(), home.path() + "/.local/state/Glimmora");
  {
    EnvOverride state("XDG_STATE_HOME", nullptr), config("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(paths::stateHome(), home.path() + "/.local/state");
    EXPECT_EQ(paths::configHome(), home.path() + "/.config");
  }
  {
    // Relative values are invalid and ignored.
    EnvOverride state("XDG_STATE_HOME", "relative/state");
    EXPECT_EQ(paths::logsFolder(), home.path() + "/.local/state/Glimmora");
  }
  {
    EnvOverride state("XDG_STATE_HOME", "/somewhere/else/");
    EXPECT_EQ(paths::logsFolder(), "/somewhere/else/Glimmora");
  }
  {
    EnvOverride tmp("TMPDIR", "/var/tmp");
    EXPECT_EQ(paths::tempFolder(), "/var/tmp");
  }
  for (const char* missing : {"/nonexistent-glimmora-temp", "", "relative-glimmora-temp"}) {
    SCOPED_TRACE(missing);
    EnvOverride tmp("TMPDIR", missing);
    EXPECT_EQ(paths::tempFolder(), "/tmp");
  }
}

// Work that no other user may reach (a link swapped into its folder could turn a removal onto other
// files) goes to a folder into which no one else can write; TMPDIR counts when it is one. It is on disk:
// the runtime folder is memory, small and shared by the whole session, which an update's download and
// unpacked bundle would fill; it serves only when no folder can be made in the cache.
TEST(Paths, PrivateTempFolderIsOnDiskAndNoOtherUserCanWriteIntoIt) {
  test::PrivateHome home;
  const QByteArray base = QFile::encodeName(home.path());
  const QByteArray own = base + "/own-tmp", shared = base + "/shared-tmp", link = base + "/link-tmp";
  const QByteArray runtime = base + "/run", openRuntime = base + "/open-run";
  for (const QByteArray& folder : {own, shared, runtime, openRuntime})
    ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
  ASSERT_EQ(::chmod(own.constData(), 0755), 0);
  ASSERT_EQ(::chmod(shared.constData(), 01777), 0);
  ASSERT_EQ(::chmod(openRuntime.constData(), 0755), 0);
  ASSERT_EQ(::symlink(own.constData(), link.constData()), 0);
  // A file where the cache home should be: no folder can be made in it.
  const QByteArray blockedCache = base + "/blocked-cache";
  ASSERT_TRUE(test::writeFile(QFile::decodeName(blockedCache), "not a folder"));
  const QByteArray cache = base + "/.cache/Glimmora";
  // One made earlier with a wider mode is narrowed.
  ASSERT_TRUE(QDir().mkpath(QFile::decodeName(cache)));
  ASSERT_EQ(::chmod(cache.constData(), 0755), 0);
  struct Case {
    const char* name;
    QByteArray tmpdir;  // empty: unset
    QByteArray runtime;
    QByteArray cacheHome;  // empty: the home's
    QByteArray expected;
  };
  const Case cases[] = {
      {"TMPDIR of the user's own", own, runtime, {}, own},
      {"the same with a trailing slash", own + "/", runtime, {}, own},
      {"no TMPDIR", {}, runtime, {}, cache},
      {"TMPDIR others can write into", shared, runtime, {}, cache},
      {"TMPDIR a link to a folder of the user's own", link, runtime, {}, cache},
      {"TMPDIR names no folder", base + "/missing", runtime, {}, cache},
      {"no folder in the cache", shared, runtime, blockedCache, runtime},
      {"no folder in the cache, a runtime folder others can enter", {}, openRuntime, blockedCache, {}},
      {"no folder in the cache, a relative runtime folder", {}, "run", blockedCache, {}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const test::ScopedEnvironment env(
        {{"TMPDIR", row.tmpdir.isEmpty() ? nullptr : row.tmpdir.constData()},
         {"XDG_RUNTIME_DIR", row.runtime.isEmpty() ? nullptr : row.runtime.constData()},
         {"XDG_CACHE_HOME", row.cacheHome.isEmpty() ? nullptr : row.cacheHome.constData()}});
    EXPECT_EQ(QFile::encodeName(paths::privateTempFolder()).toStdString(), row.expected.toStdString());
  }
  struct stat st {};
  ASSERT_EQ(::lstat(cache.constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// The child of the test below: privateTempFolder() while, the moment it changes a folder's mode,
// the cache folder (the first argument) is moved aside and a link to another folder (the second)
// put in its place. Writes the folder it gave to the file at the third argument.
const test::Child kNarrowsAsALinkIsSwappedIn{
    "Paths.narrowsAsALinkIsSwappedIn", [](const QStringList& arguments) {
      const QByteArray folder = QFile::encodeName(arguments[0]), other = QFile::encodeName(arguments[1]);
      bool swapped = false;
      const auto swap = [&](const seccomp_data&) {
        if (!std::exchange(swapped, true)) {
          ::rename(folder.constData(), (folder + ".aside").constData());
          ::symlink(other.constData(), folder.constData());
        }
        return 0;
      };
      const test::SystemCallPause pause({SYS_chmod, SYS_fchmodat, SYS_fchmod}, swap);
      if (!pause.unsupported().isEmpty())
        return test::writeFile(arguments[2], "unsupported: " + pause.unsupported().toUtf8()) ? 0 : 1;
      const QString given = paths::privateTempFolder();
      return test::writeFile(arguments[2], swapped ? QFile::encodeName(given) : "not narrowed") ? 0 : 1;
    }};

// A link swapped in for the cache folder between the look at it and the narrowing of its mode must not
// turn the narrowing onto the folder the link leads to.
TEST(Paths, NarrowingNeverFollowsALinkSwappedIn) {
  test::PrivateHome home;
  const QString cache = home.file(QStringLiteral(".cache/Glimmora"));
  const QString other = home.file(QStringLiteral("shared-with-the-group"));
  const QString report = home.file(QStringLiteral("report"));
  for (const QString& folder : {cache, other}) {
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0750), 0);
  }
  // No runtime folder to take the cache's place (a missing one Qt would make).
  const QString notAFolder = home.file(QStringLiteral("runtime-file"));
  ASSERT_TRUE(test::writeFile(notAFolder, "not a folder"));
  const QByteArray runtime = QFile::encodeName(notAFolder);
  const test::ScopedEnvironment env({{"TMPDIR", nullptr}, {"XDG_RUNTIME_DIR", runtime.constData()}});
  ASSERT_TRUE(test::trueInChild(kNarrowsAsALinkIsSwappedIn, {cache, other, report}));
  const std::string given = test::readFile(report).toStdString();
  if (given.starts_with("unsupported")) GTEST_SKIP() << given;
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(other).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u) << "the folder the link leads to";
  ASSERT_EQ(::lstat(QFile::encodeName(cache + QStringLiteral(".aside")).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u) << "the cache folder itself";
  EXPECT_NE(given, QFile::encodeName(cache).toStdString()) << "a link is not a folder of the user's own";
  EXPECT_NE(given, "not narrowed");
}

TEST(Paths, PicturesFolderReadsUserDirsAndFallsBackToPictures) {
  test::PrivateHome home;
  EXPECT_EQ(paths::picturesFolder(), home.path() + "/Pictures");
  ASSERT_TRUE(
      test::writeFile(home.path() + "/.config/user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"));
  EXPECT_EQ(paths::picturesFolder(), home.path() + "/Bilder");
}

// Qt keeps file names as UTF-8 text. A home whose bytes are not UTF-8 must still be the folder that
// preferences, logs and captures go to, not a folder beside it named with U+FFFD.
TEST(Paths, FoldersWhoseBytesAreNotUtf8AreTheRealOnes) {
  test::PrivateHome home;
  const QByteArray base = QFile::encodeName(home.path());
  const QByteArray odd = base + "/J\xf6rg\xff";
  ASSERT_EQ(::mkdir(odd.constData(), 0700), 0);
  const QByteArray oddState = odd + "/state";
  const QByteArray runtime = base + "/run";
  ASSERT_EQ(::mkdir(runtime.constData(), 0700), 0);
  struct Case {
    const char* name;
    const char* home;
    const char* stateHome;  // XDG_STATE_HOME
    std::function<QString()> folder;
    QByteArray expected;  // the bytes of the folder meant
  };
  const Case cases[] = {
      {"preferences below an odd home", odd.constData(), nullptr, [] { return paths::configHome(); },
       odd + "/.config"},
      {"logs below an odd home", odd.constData(), nullptr, [] { return paths::logsFolder(); },
       odd + "/.local/state/Glimmora"},
      {"captures below an odd home", odd.constData(), nullptr, [] { return paths::picturesFolder(); },
       odd + "/Pictures"},
      {"logs in an odd state folder", base.constData(), oddState.constData(),
       [] { return paths::logsFolder(); }, oddState + "/Glimmora"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const test::ScopedEnvironment env({{"HOME", row.home},
                                       {"XDG_CONFIG_HOME", nullptr},
                                       {"XDG_STATE_HOME", row.stateHome},
                                       {"XDG_RUNTIME_DIR", runtime.constData()}});
    const QString folder = row.folder();
    ASSERT_TRUE(QDir().mkpath(folder)) << folder.toStdString();
    ASSERT_TRUE(test::writeFile(folder + QStringLiteral("/probe"), "here"));
    struct stat st {};
    EXPECT_EQ(::stat((row.expected + "/probe").constData(), &st), 0) << folder.toStdString();
    // Nothing was made beside the real folder.
    const QStringList beside =
        QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    EXPECT_EQ(beside.filter(QChar(0xFFFD)).join(u' ').toStdString(), "");
  }
}

}  // namespace
}  // namespace glimmora::platform
