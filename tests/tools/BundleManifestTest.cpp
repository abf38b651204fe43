#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>
#include <string>
#include <vector>

#include "BundleManifest.h"
#include "TestSupport.h"
#include "UpdateFixtures.h"
#include "UpdaterSettings.h"
#include "platform/Bundle.h"

namespace glimmora {
namespace {

namespace update = test::update;

// The manifest test spells this value and the team out in its expected first bytes, so they have
// to change together.
const QString identifier = QStringLiteral("com.quendry.glimmora");
const QString team = QStringLiteral("TESTTEAM01");

QByteArray path8(const QString& path) { return QFile::encodeName(path); }

// The members are public because the tampering lambdas reach them through a reference to this base
// class, which protected access would refuse.
class BundleManifestTest : public ::testing::Test {
 public:
  // Also called in the middle of a test to start afresh. The old bundle has to be gone by then,
  // since symlink fails on a name that exists.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    bundle = dir.filePath(QStringLiteral("Glimmora.app"));
    ASSERT_TRUE(update::makeStandInBundle(bundle, identifier, QStringLiteral("2.0"), "exit 0"));
    // Made before signing, so that the signed manifest has a link entry too.
    ASSERT_EQ(::symlink("glimmora", path8(bundle + QStringLiteral("/Contents/bin/launcher")).constData()), 0);
    ASSERT_TRUE(update::signBundle(bundle, identifier, team));
  }

  bool verify(const QString& id = identifier, const QString& withTeam = team,
              const char* keyFile = "bundle-key.pem", std::string* reason = nullptr) const {
    bundlesign::PublicKey key = bundlesign::publicKeyOf(update::bundleKey(keyFile));
    std::string error;
    const bool ok =
        bundlesign::verify(bundle.toStdString(), id.toStdString(), withTeam.toStdString(), key, error);
    // Copied on success as well, so a caller's string never keeps an older reason.
    if (reason) *reason = error;
    return ok;
  }

  QString at(const char* relative) const { return bundle + u'/' + QLatin1String(relative); }

  QTemporaryDir dir;
  QString bundle;
};

// One way to spoil a signed bundle. An ASSERT inside the change returns from that function alone,
// so the loop still goes on to its own checks.
struct Tamper {
  const char* name;
  std::function<void(BundleManifestTest&)> change;
};

TEST_F(BundleManifestTest, SignedBundleVerifiesAndTheManifestListsEveryEntry) {
  std::string reason;
  EXPECT_TRUE(verify(identifier, team, "bundle-key.pem", &reason)) << reason;
  const QByteArray manifest = test::readFile(at("Contents/Signature/manifest"));
  for (const char* line : {R"({"path":"Contents","kind":"directory","mode":"0755"})",
                           R"({"path":"Contents/Signature","kind":"directory")",
                           R"({"path":"Contents/bin/glimmora","kind":"file","mode":"0755","size":)",
                           R"({"path":"Contents/bin/launcher","kind":"link","target":"glimmora"})"})
    EXPECT_TRUE(manifest.contains(line)) << line;
  // The signature is made over the manifest, so the manifest cannot describe it.
  EXPECT_FALSE(manifest.contains("manifest.sig"));
  EXPECT_TRUE(manifest.startsWith(R"({"identifier":"com.quendry.glimmora","team":"TESTTEAM01","entries":[)"));
}

TEST_F(BundleManifestTest, AnyChangeAfterSigningIsRefused) {
  const std::vector<Tamper> tampers = {
      {"one byte of a file",
       [](BundleManifestTest& t) {
         QByteArray data = test::readFile(t.at("Contents/bin/glimmora"));
         // The script ends in "exit 0" and a newline, so the second byte from the end is the 0.
         // Overwriting in place keeps size and mode, which leaves the content as the only
         // difference.
         data[data.size() - 2] = 'X';
         QFile file(t.at("Contents/bin/glimmora"));
         ASSERT_TRUE(file.open(QIODevice::ReadWrite));
         file.write(data);
       }},
      {"a file added",
       [](BundleManifestTest& t) { ASSERT_TRUE(test::writeFile(t.at("Contents/extra"), "x")); }},
      {"a file added beside the manifest",
       [](BundleManifestTest& t) { ASSERT_TRUE(test::writeFile(t.at("Contents/Signature/more"), "x")); }},
      {"a file removed",
       [](BundleManifestTest& t) { ASSERT_TRUE(QFile::remove(t.at("Contents/Info.plist"))); }},
      {"a mode changed",
       [](BundleManifestTest& t) { ::chmod(path8(t.at("Contents/bin/glimmora")).constData(), 0700); }},
      {"a link target changed",
       [](BundleManifestTest& t) {
         // The new target, seen from Contents/bin, is Contents/Info.plist: it exists and lies
         // inside the bundle, so the refusal has to come from the changed target itself.
         QFile::remove(t.at("Contents/bin/launcher"));
         ::symlink("../Info.plist", path8(t.at("Contents/bin/launcher")).constData());
       }},
      {"a link replaced by the file it named",
       [](BundleManifestTest& t) {
         // QFile::copy does not overwrite, so the link goes first. The copy then has the content
         // and mode of the file the link named, and only the kind of entry differs.
         QFile::remove(t.at("Contents/bin/launcher"));
         QFile::copy(t.at("Contents/bin/glimmora"), t.at("Contents/bin/launcher"));
         ::chmod(path8(t.at("Contents/bin/launcher")).constData(), 0755);
       }},
      {"the manifest signed by another key",
       [](BundleManifestTest& t) {
         // The bundle is consistent again afterwards, but verify() still expects the default key.
         ASSERT_TRUE(update::signBundle(t.bundle, identifier, team, "foreign-bundle-key.pem"));
       }},
      {"the manifest edited",
       [](BundleManifestTest& t) {
         QByteArray manifest = test::readFile(t.at("Contents/Signature/manifest"));
         manifest.replace("\"0755\"", "\"0775\"");
         QFile::remove(t.at("Contents/Signature/manifest"));
         ASSERT_TRUE(test::writeFile(t.at("Contents/Signature/manifest"), manifest));
       }},
      {"the manifest a link to a good copy",
       [](BundleManifestTest& t) {
         // The copy lands beside the bundle, and three steps up from Contents/Signature lead to
         // that same folder. Reading through the link gives the signed bytes unchanged, so being a
         // link is the only thing left to refuse.
         QFile::rename(t.at("Contents/Signature/manifest"), t.at("../manifest-copy"));
         ::symlink("../../../manifest-copy", path8(t.at("Contents/Signature/manifest")).constData());
       }},
  };
  for (const Tamper& tamper : tampers) {
    SCOPED_TRACE(tamper.name);
    ASSERT_TRUE(QDir(bundle).removeRecursively());
    // This copy lies outside the bundle, so removing the bundle leaves it, and QFile::rename would
    // not replace it.
    QFile::remove(dir.filePath(QStringLiteral("manifest-copy")));
    SetUp();
    tamper.change(*this);
    EXPECT_FALSE(verify());
  }
}

// The bundle stays untouched; each check changes one expectation and keeps the other two right.
TEST_F(BundleManifestTest, ForeignIdentityIsRefused) {
  EXPECT_FALSE(verify(QStringLiteral("com.example.other"), team));
  EXPECT_FALSE(verify(identifier, QStringLiteral("OTHERTEAM1")));
  EXPECT_FALSE(verify(identifier, team, "foreign-bundle-key.pem"));
}

// Entries that neither signing nor verifying accepts, whatever the manifest says.
TEST_F(BundleManifestTest, UnsafeEntriesAreRefusedBySigningAndVerifying) {
  // The link through another link shows why targets must be followed rather than read as text. As
  // text, Contents/here/../.. ends at the bundle's root; but here is Contents itself, so the first
  // step up reaches the root and the second leaves the bundle.
  const std::vector<Tamper> unsafe = {
      {"setuid file",
       [](BundleManifestTest& t) { ::chmod(path8(t.at("Contents/bin/glimmora")).constData(), 04755); }},
      {"setgid folder",
       [](BundleManifestTest& t) { ::chmod(path8(t.at("Contents/bin")).constData(), 02755); }},
      {"group-writable file",
       [](BundleManifestTest& t) { ::chmod(path8(t.at("Contents/Info.plist")).constData(), 0664); }},
      {"world-writable folder",
       [](BundleManifestTest& t) { ::chmod(path8(t.at("Contents")).constData(), 0757); }},
      {"world-writable bundle", [](BundleManifestTest& t) { ::chmod(path8(t.bundle).constData(), 0777); }},
      {"FIFO", [](BundleManifestTest& t) { ::mkfifo(path8(t.at("Contents/pipe")).constData(), 0644); }},
      {"link out of the bundle",
       [](BundleManifestTest& t) { ::symlink("../..", path8(t.at("Contents/up")).constData()); }},
      {"absolute link",
       [](BundleManifestTest& t) { ::symlink("/etc", path8(t.at("Contents/etc")).constData()); }},
      {"link out through another link",
       [](BundleManifestTest& t) {
         ::symlink(".", path8(t.at("Contents/here")).constData());
         ::symlink("here/../..", path8(t.at("Contents/away")).constData());
       }},
      {"endless links",
       [](BundleManifestTest& t) {
         ::symlink("b", path8(t.at("Contents/a")).constData());
         ::symlink("a", path8(t.at("Contents/b")).constData());
         ::symlink("a/x", path8(t.at("Contents/c")).constData());
       }},
  };
  for (const Tamper& tamper : unsafe) {
    SCOPED_TRACE(tamper.name);
    ::chmod(path8(bundle).constData(), 0755);
    ASSERT_TRUE(QDir(bundle).removeRecursively());
    SetUp();
    tamper.change(*this);
    EXPECT_FALSE(verify());
    // Verifying alone would prove little, as any change after signing is refused. Signing the
    // spoiled bundle anew shows that the entry itself is unacceptable.
    EXPECT_FALSE(update::signBundle(bundle, identifier, team)) << "signed an unsafe bundle";
  }
}

TEST_F(BundleManifestTest, LinksInsideTheBundleAreFine) {
  ASSERT_EQ(::symlink("bin", path8(at("Contents/lib")).constData()), 0);
  ASSERT_EQ(::symlink("../Contents/lib/glimmora", path8(at("Contents/bin/again")).constData()), 0);
  // A target that does not exist is accepted as long as it would lie inside the bundle.
  ASSERT_EQ(::symlink("missing", path8(at("Contents/dangling")).constData()), 0);
  // The links were added after SetUp had signed, so the bundle needs a new manifest.
  ASSERT_TRUE(update::signBundle(bundle, identifier, team));
  EXPECT_TRUE(verify());
}

TEST_F(BundleManifestTest, BundleThatIsALinkIsRefused) {
  const QString link = dir.filePath(QStringLiteral("Link.app"));
  ASSERT_EQ(::symlink(path8(bundle).constData(), path8(link).constData()), 0);
  // The folder behind the link is still correctly signed, so only the link at the top can cause
  // the refusal.
  bundle = link;
  EXPECT_FALSE(verify());
}

TEST_F(BundleManifestTest, VerifierToolAnswersWithItsExitStatus) {
  const auto run = [&](QStringList args) {
    QProcess tool;
    tool.start(QStringLiteral(GLIMMORA_VERIFY_BUNDLE), args);
    EXPECT_TRUE(tool.waitForFinished(30000));
    // A crash gives -1, which matches none of the expected codes and so cannot pass for a refusal.
    return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
  };
  const QString key = update::bundlePublicKeyHex();
  // The exit codes are 0 for a bundle that verifies, 1 for one that is refused and 2 for unusable
  // arguments, here a missing key or one of a single byte where Ed25519 needs 32.
  EXPECT_EQ(run({QStringLiteral("--identifier"), identifier, QStringLiteral("--team"), team,
                 QStringLiteral("--key"), key, bundle}),
            0);
  EXPECT_EQ(run({QStringLiteral("--identifier"), identifier, QStringLiteral("--team"),
                 QStringLiteral("OTHERTEAM1"), QStringLiteral("--key"), key, bundle}),
            1);
  EXPECT_EQ(run({QStringLiteral("--identifier"), identifier, QStringLiteral("--team"), team,
                 QStringLiteral("--key"), update::bundlePublicKeyHex("foreign-bundle-key.pem"), bundle}),
            1);
  EXPECT_EQ(run({QStringLiteral("--identifier"), identifier, QStringLiteral("--team"), team, bundle}), 2);
  EXPECT_EQ(run({QStringLiteral("--identifier"), identifier, QStringLiteral("--team"), team,
                 QStringLiteral("--key"), QStringLiteral("00"), bundle}),
            2);
}

// The build signs its own bundle with the key whose public half it compiles in.
TEST(BuiltBundleTest, VerifiesWithTheCompiledInKeyAndTeam) {
  // The tool is not run here: its path only serves to find the bundle around it, whose own path
  // and identifier are then verified.
  const auto bundle = platform::Bundle::forExecutable(QStringLiteral(GLIMMORA_VERIFY_BUNDLE));
  ASSERT_TRUE(bundle.has_value());
  bundlesign::PublicKey key{};
  ASSERT_TRUE(bundlesign::publicKeyFromHex(build::bundlePublicKey, key));
  std::string error;
  EXPECT_TRUE(bundlesign::verify(bundle->path.toStdString(), bundle->identifier.toStdString(),
                                 build::teamIdentifier, key, error))
      << error;
}

TEST(BundleSigningKeyTest, ReadsTheKeyOpensslMakesAndWritesPrivateNewOnes) {
  bundlesign::SecretKey key{};
  std::string error;
  ASSERT_TRUE(bundlesign::readSecretKey(update::fixture("bundle-key.pem").toStdString(), key, error))
      << error;
  // openssl's own view of the public half.
  QProcess openssl;
  openssl.start(QStringLiteral("openssl"),
                {QStringLiteral("pkey"), QStringLiteral("-in"), update::fixture("bundle-key.pem"),
                 QStringLiteral("-pubout"), QStringLiteral("-outform"), QStringLiteral("DER")});
  ASSERT_TRUE(openssl.waitForFinished(30000));
  const QByteArray der = openssl.readAllStandardOutput();
  const auto pub = bundlesign::publicKeyOf(key);
  // The DER form of an Ed25519 public key is a fixed header followed by the 32 raw key bytes, so
  // its tail compares directly.
  EXPECT_EQ(der.right(32), QByteArray(reinterpret_cast<const char*>(pub.data()), 32));

  QTemporaryDir dir;
  const std::string file = dir.filePath(QStringLiteral("new.pem")).toStdString();
  bundlesign::SecretKey made{};
  ASSERT_TRUE(bundlesign::writeNewSecretKey(file, made, error)) << error;
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Only the owner may read or write a new secret key.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  bundlesign::SecretKey reread{};
  ASSERT_TRUE(bundlesign::readSecretKey(file, reread, error));
  EXPECT_EQ(reread, made);
  // The file exists by now, and writing must fail rather than destroy a key in use.
  EXPECT_FALSE(bundlesign::writeNewSecretKey(file, made, error)) << "replaced an existing key";
  EXPECT_FALSE(bundlesign::readSecretKey(update::fixture("server-key.pem").toStdString(), reread, error))
      << "an EC key is not an Ed25519 key";
}

}  // namespace
}  // namespace glimmora
