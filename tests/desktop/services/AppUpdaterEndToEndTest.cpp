/*
 * Runs a real updater child process against a loopback HTTPS server and checks that the bundle it
 * was started from is replaced and started again. The steps depend on each other: the installed
 * 1.0 bundle is laid out, a 2.0 bundle is built, signed and packed, and the feed is published last
 * because it carries the archive's address and signature. The child then runs while this thread
 * serves its requests. The proof of the relaunch is a marker file that the 2.0 program itself
 * writes.
 */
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

// Returns false when the target already exists, since QFile::copy does not overwrite. The mode is
// set explicitly so that the copy can be run whatever the permissions of the source.
bool copyExecutable(const QString& from, const QString& to) {
  return QFile::copy(from, to) && ::chmod(QFile::encodeName(to).constData(), 0755) == 0;
}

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
  ASSERT_TRUE(QDir().mkpath(temp));

  // The running program: the updater child, with the verifier beside it.
  ASSERT_TRUE(update::makeStandInBundle(current, identifier, QStringLiteral("1.0"), "exit 1"));
  ASSERT_TRUE(QFile::remove(current + QStringLiteral("/Contents/bin/glimmora")));
  ASSERT_TRUE(copyExecutable(QStringLiteral(GLIMMORA_UPDATER_CHILD),
                             current + QStringLiteral("/Contents/bin/glimmora")));
  ASSERT_TRUE(copyExecutable(QStringLiteral(GLIMMORA_VERIFY_BUNDLE),
                             current + QStringLiteral("/Contents/bin/glimmora-verify-bundle")));

  // The release: a small stand-in program that records where it was started from.
  QTemporaryDir staging;
  const QString release = staging.filePath(QStringLiteral("Glimmora.app"));
  // The new program appends its own path ($0) to the marker. Because it appends, a second start
  // would add a second line and fail the exact comparison at the end.
  ASSERT_TRUE(update::makeStandInBundle(release, identifier, QStringLiteral("2.0"),
                                        "echo \"new $0\" >> '" + QFile::encodeName(marker) + "'"));
  // Signing comes before packing so that the archive holds the signed bundle; the minisign
  // signature is then made over the finished archive bytes.
  ASSERT_TRUE(update::signBundle(release, identifier, team));
  const QByteArray archive = update::tarGz(update::entriesOf(release, "Glimmora.app"));
  const QString signature = update::minisignSignature(archive);
  ASSERT_FALSE(signature.isEmpty());

  test::HttpsTestServer server{update::fixture("server-cert.pem"), update::fixture("server-key.pem")};
  ASSERT_TRUE(server.listening());
  const QString archivePath = QStringLiteral("/glimmora/releases/2.0/Glimmora.app.tar.gz");
  // The signature text can hold line breaks, which a JSON string may not contain raw, so each is
  // written as a backslash and an n.
  server.route(QStringLiteral("/glimmora/releases/latest.json"),
               Response{200,
                        R"({"version":"2.0","notes":"Faster.","platforms":{"linux-x86_64":{"url":")" +
                            server.url(archivePath).toEncoded() + R"(","signature":")" +
                            signature.toUtf8().replace("\n", "\\n") + R"("}}})",
                        {},
                        true,
                        false});
  server.route(archivePath, Response{200, archive, {}, true, false});

  QProcess program;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Keeps the child's temporary files under the test's root, where the checks below can demand
  // that nothing is left.
  env.insert(QStringLiteral("TMPDIR"), temp);
  // A leak report at exit would change the child's exit code, which must be 0 here.
  env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
  program.setProcessEnvironment(env);
  program.start(current + QStringLiteral("/Contents/bin/glimmora"),
                {server.url(QStringLiteral("/glimmora/releases/latest.json")).toString(),
                 update::fixture("server-cert.pem"), update::fixture("trusted.pub"),
                 update::bundlePublicKeyHex(), team});
  ASSERT_TRUE(program.waitForStarted());
  // The server answers on this thread, so the wait runs the event loop.
  ASSERT_TRUE(test::spinUntil([&] { return program.state() == QProcess::NotRunning; }, 60000));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();

  // The child's exit is not the end of the update. The relaunch and the cleanup are waited for
  // together, as either may finish last.
  ASSERT_TRUE(test::spinUntil([&] { return QFile::exists(marker) && QDir(temp).isEmpty(); }, 30000));
  EXPECT_EQ(test::readFile(marker), "new " + QFile::encodeName(current) + "/Contents/bin/glimmora\n");
  EXPECT_TRUE(
      test::readFile(current + QStringLiteral("/Contents/Info.plist")).contains("<string>2.0</string>"));
  // Hidden entries are listed too, so a backup or a half-moved bundle left beside the new one
  // fails the test.
  EXPECT_EQ(QDir(parent).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("Glimmora.app")});
  EXPECT_TRUE(QDir(temp).isEmpty()) << "the work folder is removed";
  EXPECT_EQ(server.requestCount(archivePath), 1);
}

// The second folder name has spaces, single quotes and $HOME, which a shell would split, strip or
// expand if the path were not quoted properly.
INSTANTIATE_TEST_SUITE_P(Folders, AppUpdaterEndToEndTest,
                         ::testing::Values("Applications", "My Apps 'quoted' $HOME"));

}  // namespace
}  // namespace glimmora
