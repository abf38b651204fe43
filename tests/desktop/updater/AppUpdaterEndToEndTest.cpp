#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "HttpsTestServer.h"
#include "SpinUntil.h"
#include "TestSupport.h"
#include "UpdateFixtures.h"

namespace glimmora {
namespace {

namespace update = test::update;
using Response = test::HttpsTestServer::Response;

const QString identifier = QStringLiteral("com.quendry.glimmora");
const QString team = QStringLiteral("TESTTEAM01");

bool copyExecutable(const QString& from, const QString& to) {
  return QFile::copy(from, to) && ::chmod(QFile::encodeName(to).constData(), 0755) == 0;
}

// The TMPDIR of the program: a folder no other user can write into whatever the umask, or the program
// passes it by.
bool makePrivateFolder(const QString& path) {
  return QDir().mkpath(path) && ::chmod(QFile::encodeName(path).constData(), 0700) == 0;
}

// The running program: the updater child in a bundle of version 1.0, with the verifier beside it.
void makeRunningProgram(const QString& current) {
  ASSERT_TRUE(update::makeStandInBundle(current, identifier, QStringLiteral("1.0"), "exit 1"));
  ASSERT_TRUE(QFile::remove(current + QStringLiteral("/Contents/bin/glimmora")));
  ASSERT_TRUE(copyExecutable(QStringLiteral(GLIMMORA_UPDATER_CHILD),
                             current + QStringLiteral("/Contents/bin/glimmora")));
  ASSERT_TRUE(copyExecutable(QStringLiteral(GLIMMORA_VERIFY_BUNDLE),
                             current + QStringLiteral("/Contents/bin/glimmora-verify-bundle")));
}

// A loopback update server with release 2.0: a signed stand-in bundle whose program runs script.
struct ReleaseServer {
  const QString feedPath = QStringLiteral("/glimmora/releases/latest.json");
  const QString archivePath = QStringLiteral("/glimmora/releases/2.0/Glimmora.app.tar.gz");
  test::HttpsTestServer server{update::fixture("server-cert.pem"), update::fixture("server-key.pem")};

  // feedMembers: more members of the feed, each followed by a comma.
  void serve(const QByteArray& script, const QByteArray& feedMembers) {
    ASSERT_TRUE(server.listening());
    QTemporaryDir staging;
    const QString release = staging.filePath(QStringLiteral("Glimmora.app"));
    ASSERT_TRUE(update::makeStandInBundle(release, identifier, QStringLiteral("2.0"), script));
    ASSERT_TRUE(update::signBundle(release, identifier, team));
    const QByteArray archive = update::tarGz(update::entriesOf(release, "Glimmora.app"));
    const QString signature = update::minisignSignature(archive);
    ASSERT_FALSE(signature.isEmpty());
    server.route(feedPath,
                 Response{200,
                          R"({"version":"2.0",)" + feedMembers + R"("platforms":{"linux-x86_64":{"url":")" +
                              server.url(archivePath).toEncoded() + R"(","signature":")" +
                              signature.toUtf8().replace("\n", "\\n") + R"("}}})",
                          {},
                          true,
                          false});
    server.route(archivePath, Response{200, archive, {}, true, false});
  }

  // Starts the program of the bundle at current against this server.
  void start(QProcess& program, const QString& current, QProcessEnvironment env) {
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    program.setProcessEnvironment(env);
    program.start(current + QStringLiteral("/Contents/bin/glimmora"),
                  {server.url(feedPath).toString(), update::fixture("server-cert.pem"),
                   update::fixture("trusted.pub"), update::bundlePublicKeyHex(), team});
  }
};

// The whole road: a program in its bundle checks a loopback feed, installs the release, quits; the
// replacement script swaps the bundles and starts the new program.
class AppUpdaterEndToEndTest : public ::testing::TestWithParam<const char*> {};

TEST_P(AppUpdaterEndToEndTest, ReplacesTheRunningBundleAndRelaunches) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QString parent = root.filePath(QString::fromUtf8(GetParam()));
  const QString current = parent + QStringLiteral("/Glimmora.app");
  const QString temp = root.filePath(QStringLiteral("tmp"));
  const QString marker = root.filePath(QStringLiteral("started"));
  ASSERT_TRUE(makePrivateFolder(temp));
  // What an earlier, failed installation left: gone too once an installation succeeded.
  ASSERT_TRUE(QDir().mkpath(temp + QStringLiteral("/glimmora-update-FAILED/unpacked/Glimmora.app")));
  ASSERT_TRUE(test::writeFile(temp + QStringLiteral("/glimmora-update-FAILED/Glimmora.app.tar.gz"), "old"));

  ASSERT_NO_FATAL_FAILURE(makeRunningProgram(current));
  // The release: a small stand-in program that records where it was started from.
  ReleaseServer releases;
  ASSERT_NO_FATAL_FAILURE(
      releases.serve("echo \"new $0\" >> '" + QFile::encodeName(marker) + "'", R"("notes":"Faster.",)"));

  QProcess program;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("TMPDIR"), temp);
  releases.start(program, current, env);
  ASSERT_TRUE(program.waitForStarted());
  // The server answers on this thread, so the wait runs the event loop.
  ASSERT_TRUE(test::spinUntil([&] { return program.state() == QProcess::NotRunning; }, 60000));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();

  ASSERT_TRUE(test::spinUntil([&] { return QFile::exists(marker) && QDir(temp).isEmpty(); }, 30000));
  EXPECT_EQ(test::readFile(marker), "new " + QFile::encodeName(current) + "/Contents/bin/glimmora\n");
  EXPECT_TRUE(
      test::readFile(current + QStringLiteral("/Contents/Info.plist")).contains("<string>2.0</string>"));
  EXPECT_EQ(QDir(parent).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("Glimmora.app")});
  EXPECT_TRUE(QDir(temp).isEmpty()) << "no work folder is left";
  EXPECT_EQ(releases.server.requestCount(releases.archivePath), 1);
}

// A mandatory release whose replacement fails (here cp, as when there is no room beside the bundle):
// the script relaunches the old program, which must not download and install it again, and again.
TEST(AppUpdaterEndToEnd, FailingReplacementIsNotRepeated) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QString current = root.filePath(QStringLiteral("Applications/Glimmora.app"));
  const QString temp = root.filePath(QStringLiteral("tmp"));
  const QString bin = root.filePath(QStringLiteral("bin"));
  const QString log = root.filePath(QStringLiteral("runs"));
  ASSERT_TRUE(makePrivateFolder(temp) && QDir().mkpath(bin));
  ASSERT_TRUE(test::writeFile(bin + QStringLiteral("/cp"), "#!/bin/sh\nexit 1\n"));
  ASSERT_EQ(::chmod(QFile::encodeName(bin + QStringLiteral("/cp")).constData(), 0755), 0);

  ASSERT_NO_FATAL_FAILURE(makeRunningProgram(current));
  ReleaseServer releases;
  ASSERT_NO_FATAL_FAILURE(releases.serve("exit 0", R"("mandatory":true,)"));

  QProcess program;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("TMPDIR"), temp);
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
  env.insert(QStringLiteral("PATH"), bin + u':' + env.value(QStringLiteral("PATH")));
  env.insert(QStringLiteral("GLIMMORA_UPDATER_CHILD_LAUNCH"), log);
  releases.start(program, current, env);
  ASSERT_TRUE(program.waitForStarted());
  ASSERT_TRUE(test::spinUntil([&] { return program.state() == QProcess::NotRunning; }, 60000));
  EXPECT_EQ(program.exitCode(), 0) << "the first run hands over";

  // The relaunched run ends in the failed state, or a loop reaches the child's fourth run.
  const auto runs = [&] { return test::readFile(log).split('\n'); };
  ASSERT_TRUE(test::spinUntil(
      [&] {
        const QList<QByteArray> lines = runs();
        return lines.contains("exit 3") || lines.contains("stopped");
      },
      60000))
      << test::readFile(log).toStdString();
  const QList<QByteArray> lines = runs();
  EXPECT_EQ(lines.count("run"), 2) << test::readFile(log).toStdString();
  EXPECT_FALSE(lines.contains("stopped"));
  // The second run: the failure is shown at once, its launch check runs, installs nothing and ends
  // in the failed state.
  const QList<QByteArray> second = lines.mid(lines.lastIndexOf("run"));
  EXPECT_EQ(second.mid(0, 2), (QList<QByteArray>{"run", "1"})) << test::readFile(log).toStdString();
  EXPECT_TRUE(second.contains("3"));
  EXPECT_FALSE(second.contains("5")) << test::readFile(log).toStdString();
  EXPECT_EQ(second.mid(second.size() - 3), (QList<QByteArray>{"1", "exit 3", ""}));
  EXPECT_EQ(releases.server.requestCount(releases.archivePath), 1);
  EXPECT_EQ(QDir(temp).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1) << "one work folder";
  EXPECT_TRUE(
      test::readFile(current + QStringLiteral("/Contents/Info.plist")).contains("<string>1.0</string>"));
}

INSTANTIATE_TEST_SUITE_P(Folders, AppUpdaterEndToEndTest,
                         ::testing::Values("Applications", "My Apps 'quoted' $HOME"));

}  // namespace
}  // namespace glimmora
