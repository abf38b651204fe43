#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <functional>

#include "SpinUntil.h"
#include "TestSupport.h"
#include "UpdateFixtures.h"
#include "desktop/updater/AppUpdater.h"

namespace glimmora {
namespace {

namespace update = test::update;

QByteArray path8(const QString& path) { return QFile::encodeName(path); }

// The replacement script on its own under /bin/sh, with stand-in bundles whose programs record their
// start, in folders whose names hold a blank, a quote and a dollar sign. Failures of cp and mv are
// injected by commands of the same name earlier on PATH (the tests may run as root, which permissions
// cannot stop).
class ReplacementScriptTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    base = dir.filePath(QStringLiteral("Apps 'n' $HOME"));
    target = base + QStringLiteral("/Glimmora.app");
    work = dir.filePath(QStringLiteral("work $PATH 'w'"));
    newBundle = work + QStringLiteral("/unpacked/Glimmora.app");
    lock = work + QStringLiteral("/running.lock");
    launched = dir.filePath(QStringLiteral("launched"));
    stubs = dir.filePath(QStringLiteral("stubs"));
    ASSERT_TRUE(QDir().mkpath(base) && QDir().mkpath(stubs));
    ASSERT_TRUE(makeBundle(target, "old"));
    ASSERT_TRUE(makeBundle(newBundle, "new"));
    ASSERT_TRUE(test::writeFile(lock, {}));
    const QByteArray counter = path8(dir.filePath(QStringLiteral("mv-count")));
    ASSERT_TRUE(writeStub(
        "mv", "n=$(cat '" + counter + "' 2>/dev/null || echo 0); n=$((n + 1)); echo $n > '" + counter +
                  "'\ncase \" ${FAIL_MV:-} \" in *\" $n \"*) exit 1;; esac\nexec /usr/bin/mv \"$@\""));
    ASSERT_TRUE(writeStub("cp", "[ -z \"${FAIL_CP:-}\" ] || exit 1\nexec /usr/bin/cp \"$@\""));
    script = dir.filePath(QStringLiteral("replace.sh"));
    ASSERT_TRUE(test::writeFile(script, AppUpdater::replacementScript(lock, target, newBundle, work)));
  }

  bool makeBundle(const QString& path, const QByteArray& name) const {
    return update::makeStandInBundle(path, QStringLiteral("com.quendry.glimmora"), QStringLiteral("1.0"),
                                     "echo " + name + " >> '" + path8(launched) + "'");
  }

  bool writeStub(const char* name, const QByteArray& body) const {
    const QString path = stubs + u'/' + QLatin1String(name);
    return test::writeFile(path, "#!/bin/sh\n" + body + "\n") && ::chmod(path8(path).constData(), 0755) == 0;
  }

  // Runs the script to its end; the exit status.
  int run(const QString& failMv = {}, bool failCp = false) const {
    QProcess shell;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"), stubs + u':' + env.value(QStringLiteral("PATH")));
    if (!failMv.isEmpty()) env.insert(QStringLiteral("FAIL_MV"), failMv);
    if (failCp) env.insert(QStringLiteral("FAIL_CP"), QStringLiteral("1"));
    shell.setProcessEnvironment(env);
    shell.start(QStringLiteral("/bin/sh"), {script});
    EXPECT_TRUE(shell.waitForFinished(30000));
    return shell.exitStatus() == QProcess::NormalExit ? shell.exitCode() : -1;
  }

  // What the bundle at path runs: "old", "new" or "" when there is none.
  QByteArray bundleAt(const QString& path) const {
    const QByteArray program = test::readFile(path + QStringLiteral("/Contents/bin/glimmora"));
    return program.contains("echo old") ? "old" : program.contains("echo new") ? "new" : "";
  }

  // The program the script started (it detaches, so wait for its line: the file can exist before the
  // line is in it). A start that should not happen gets a shorter look.
  QByteArray relaunched(bool expected) const {
    test::spinUntil([&] { return !test::readFile(launched).trimmed().isEmpty(); }, expected ? 20000 : 2000);
    return test::readFile(launched).trimmed();
  }

  QTemporaryDir dir;
  QString base, target, work, newBundle, lock, launched, stubs, script;
};

struct ScriptCase {
  const char* name;
  std::function<void(ReplacementScriptTest&)> before;
  QString failMv;  // which calls of mv fail, counted from 1
  bool failCp;
  int exitCode;
  QByteArray atTarget, started, atPrevious, atStaged;
  bool workRemoved;
};

TEST_F(ReplacementScriptTest, SwapsTheBundleAndNeverLosesTheOldOne) {
  const auto nothing = [](ReplacementScriptTest&) {};
  const ScriptCase cases[] = {
      {"replacement", nothing, {}, false, 0, "new", "new", "", "", true},
      {"copy fails", nothing, {}, true, 1, "old", "old", "", "", false},
      {"moving the old bundle aside fails", nothing, QStringLiteral("1"), false, 1, "old", "old", "", "",
       false},
      // The staged copy stays beside the bundle until the next run clears it.
      {"moving the new bundle in fails", nothing, QStringLiteral("2"), false, 0, "old", "old", "", "new",
       true},
      {"moving in and moving back fail", nothing, QStringLiteral("2 3"), false, 0, "", "", "old", "new",
       true},
      {"leftovers beside the bundle",
       [](ReplacementScriptTest& t) {
         ASSERT_TRUE(t.makeBundle(t.target + QStringLiteral(".update"), "new"));
         ASSERT_TRUE(test::writeFile(t.target + QStringLiteral(".previous/junk"), "x"));
       },
       {},
       false,
       0,
       "new",
       "new",
       "",
       "",
       true},
      {"an earlier run lost the bundle between its moves",
       [](ReplacementScriptTest& t) {
         ASSERT_TRUE(QDir().rename(t.target, t.target + QStringLiteral(".previous")));
         ASSERT_TRUE(t.makeBundle(t.target + QStringLiteral(".update"), "new"));
       },
       {},
       false,
       0,
       "new",
       "new",
       "",
       "",
       true},
      {"an earlier run lost the bundle, and copying fails now",
       [](ReplacementScriptTest& t) {
         ASSERT_TRUE(QDir().rename(t.target, t.target + QStringLiteral(".previous")));
       },
       {},
       true,
       1,
       "old",
       "old",
       "",
       "",
       false},
  };
  for (const ScriptCase& row : cases) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(QDir(dir.path()).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(dir.path()));
    SetUp();
    row.before(*this);
    EXPECT_EQ(run(row.failMv, row.failCp), row.exitCode);
    EXPECT_EQ(bundleAt(target), row.atTarget);
    EXPECT_EQ(relaunched(!row.started.isEmpty()), row.started);
    EXPECT_EQ(bundleAt(target + QStringLiteral(".previous")), row.atPrevious);
    EXPECT_EQ(bundleAt(target + QStringLiteral(".update")), row.atStaged);
    EXPECT_EQ(!QFile::exists(work), row.workRemoved);
    if (row.atPrevious.isEmpty()) {
      EXPECT_FALSE(QFile::exists(target + QStringLiteral(".previous")));
    }
    if (row.atStaged.isEmpty()) {
      EXPECT_FALSE(QFile::exists(target + QStringLiteral(".update")));
    }
  }
}

TEST_F(ReplacementScriptTest, WaitsUntilTheProgramReleasesItsLock) {
  const int held = ::open(path8(lock).constData(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  QProcess shell;
  shell.start(QStringLiteral("/bin/sh"), {script});
  ASSERT_TRUE(shell.waitForStarted());
  EXPECT_FALSE(shell.waitForFinished(500));
  EXPECT_EQ(bundleAt(target), "old");
  EXPECT_FALSE(QFile::exists(target + QStringLiteral(".update")));
  ::close(held);
  ASSERT_TRUE(shell.waitForFinished(30000));
  EXPECT_EQ(shell.exitCode(), 0);
  EXPECT_EQ(bundleAt(target), "new");
  EXPECT_EQ(relaunched(true), "new");
}

// Another instance removes only work folders whose lock it can take. The script is given the work folder's
// lock as its descriptor 9 and holds it until it has ended, long after the program that handed over has
// gone; the program it relaunches is not given it.
TEST_F(ReplacementScriptTest, HoldsTheWorkFolderUntilItEnds) {
  ASSERT_TRUE(QDir(newBundle).removeRecursively());
  const QByteArray record = "'" + path8(launched) + "'";
  ASSERT_TRUE(update::makeStandInBundle(
      newBundle, QStringLiteral("com.quendry.glimmora"), QStringLiteral("1.0"),
      "[ -e /proc/$$/fd/9 ] && echo holding >> " + record + "\necho new >> " + record));
  const int running = ::open(path8(lock).constData(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(running, 0);
  ASSERT_EQ(::flock(running, LOCK_EX), 0);
  const int folderLock =
      ::open(path8(work + QStringLiteral("/work.lock")).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(folderLock, 0);
  ASSERT_EQ(::flock(folderLock, LOCK_EX), 0);
  QProcess shell;
  shell.setChildProcessModifier([folderLock] {
    // A dup2 onto itself would leave it to be closed at the exec.
    if (folderLock == 9)
      ::fcntl(9, F_SETFD, 0);
    else
      ::dup2(folderLock, 9);
  });
  shell.start(QStringLiteral("/bin/sh"), {script});
  const bool started = shell.waitForStarted();
  ::close(folderLock);
  ASSERT_TRUE(started);
  // The script waits for the program's end, and the folder is in use all along.
  EXPECT_FALSE(update::workFolderFree(work));
  ::close(running);
  ASSERT_TRUE(shell.waitForFinished(30000));
  EXPECT_EQ(shell.exitCode(), 0);
  EXPECT_EQ(bundleAt(target), "new");
  EXPECT_FALSE(QFile::exists(work));
  EXPECT_EQ(relaunched(true), "new");
}

TEST(ReplacementScriptText, QuotesEveryPathLiterally) {
  const QByteArray text =
      AppUpdater::replacementScript(QStringLiteral("/w/l"), QStringLiteral("/a/it's $x.app"),
                                    QStringLiteral("/w/n.app"), QStringLiteral("/w"));
  EXPECT_TRUE(text.startsWith("#!/bin/sh\nset -u\nflock '/w/l' true\ntarget='/a/it'\\''s $x.app'\n"));
  EXPECT_TRUE(text.contains("if ! cp -a -T '/w/n.app' \"$staged\"; then\n"));
  EXPECT_TRUE(text.endsWith("rm -rf '/w'"));
}

}  // namespace
}  // namespace glimmora
