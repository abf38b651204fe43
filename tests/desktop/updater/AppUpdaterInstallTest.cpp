#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "HttpsTestServer.h"
#include "ScopedEnvironment.h"
#include "SpinUntil.h"
#include "SystemCallPause.h"
#include "TestSupport.h"
#include "UpdateFixtures.h"
#include "desktop/updater/AppUpdater.h"
#include "platform/Bundle.h"
#include "platform/UserDefaults.h"

namespace glimmora {
namespace {

namespace update = test::update;
using State = AppUpdater::State;
using Failure = AppUpdater::Failure;
using Response = test::HttpsTestServer::Response;
using update::TarEntry;

const QString identifier = QStringLiteral("com.quendry.glimmora");
const QString team = QStringLiteral("TESTTEAM01");
const QString feedPath = QStringLiteral("/glimmora/releases/latest.json");
const QString archivePath = QStringLiteral("/glimmora/releases/2.0/Glimmora.app.tar.gz");

// Every entry below a folder with its mode and its bytes or link target, to compare trees.
std::map<QString, QByteArray> snapshot(const QString& folder) {
  std::map<QString, QByteArray> tree;
  for (const TarEntry& e : update::entriesOf(folder, "."))
    tree[QString::fromUtf8(e.path)] =
        QByteArray::number(e.type) + ':' + QByteArray::number(e.mode, 8) + ':' + e.data + e.target;
  return tree;
}

QStringList namesIn(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// The real work folders below folder (no links).
QStringList workFoldersIn(const QString& folder) {
  return QDir(folder).entryList({QStringLiteral("glimmora-update-*")},
                                QDir::Dirs | QDir::NoSymLinks | QDir::Hidden | QDir::NoDotAndDotDot);
}

// A work folder in use by another instance: it holds the folder's lock for as long as this lives.
class FolderInUse {
 public:
  explicit FolderInUse(const QString& folder)
      : fd_(::open(QFile::encodeName(folder + QStringLiteral("/work.lock")).constData(),
                   O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
  }
  ~FolderInUse() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderInUse(const FolderInUse&) = delete;
  FolderInUse& operator=(const FolderInUse&) = delete;

 private:
  int fd_;
};

// Exchanges two entries again and again until it ends, as another user who can write into their folder
// would.
class Swapper {
 public:
  Swapper(const QString& a, const QString& b) : a_(QFile::encodeName(a)), b_(QFile::encodeName(b)) {}
  ~Swapper() {
    stop_ = true;
    thread_.join();
  }
  Swapper(const Swapper&) = delete;
  Swapper& operator=(const Swapper&) = delete;

 private:
  void run() {
    const QByteArray aside = a_ + ".aside";
    while (!stop_) {
      if (::renameat2(AT_FDCWD, a_.constData(), AT_FDCWD, b_.constData(), RENAME_EXCHANGE) == 0 ||
          errno != EINVAL)
        continue;
      // A file system that cannot exchange: three renames do it too.
      if (::rename(a_.constData(), aside.constData()) != 0) continue;
      ::rename(b_.constData(), a_.constData());
      ::rename(aside.constData(), b_.constData());
    }
  }

  const QByteArray a_, b_;
  std::atomic<bool> stop_ = false;
  std::thread thread_{[this] { run(); }};
};

// The update server on a thread of its own: it answers while a test holds the main thread.
class ServerThread {
 public:
  ServerThread() {
    context_.moveToThread(&thread_);
    thread_.start();
    run([this] {
      server_ = std::make_unique<test::HttpsTestServer>(update::fixture("server-cert.pem"),
                                                        update::fixture("server-key.pem"));
    });
  }
  ~ServerThread() {
    run([this] { server_.reset(); });
    thread_.quit();
    thread_.wait();
  }
  // Runs fn on the server's thread and waits for it: the only way to reach the server's routes.
  void run(const std::function<void()>& fn) {
    QMetaObject::invokeMethod(&context_, fn, Qt::BlockingQueuedConnection);
  }
  // Its address and certificate, fixed once it listens.
  test::HttpsTestServer& server() { return *server_; }

 private:
  QThread thread_;
  QObject context_;
  std::unique_ptr<test::HttpsTestServer> server_;
};

// What the archive of one case holds and how the installation meets it.
struct Delivery {
  QList<TarEntry> entries;            // the archive, starting from the good new bundle's entries
  std::optional<QByteArray> archive;  // replaces the archive made from entries
  std::function<QString(const QByteArray&)> signature;  // default: legacy signature by the trusted key
  std::function<void(test::HttpsTestServer&, const QByteArray&)> serve;  // default: 200 with the archive
};

class AppUpdaterInstallTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(server.listening());
    ASSERT_TRUE(root.isValid());
    apps = root.filePath(QStringLiteral("Applications"));
    work = root.filePath(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(apps) && QDir().mkpath(work));
    current = apps + QStringLiteral("/Glimmora.app");
    ASSERT_TRUE(update::makeStandInBundle(current, identifier, QStringLiteral("1.0"), "echo old"));
    before = snapshot(current);
    shellMarker = root.filePath(QStringLiteral("shell-started"));
    // The stand-in also records what its descriptor 9 is: the work folder's lock, which it holds.
    ASSERT_TRUE(test::writeFile(root.filePath(QStringLiteral("shell.sh")),
                                "#!/bin/sh\nreadlink /proc/$$/fd/9 > '" +
                                    QFile::encodeName(root.filePath(QStringLiteral("shell-fd9"))) +
                                    "'\necho \"$1\" > '" + QFile::encodeName(shellMarker) + "'\n"));
    ::chmod(QFile::encodeName(root.filePath(QStringLiteral("shell.sh"))).constData(), 0755);
  }

  // The stand-in shell of a hand-over writes into root on its own time: it is done before root goes.
  void TearDown() override {
    if (terminations > 0) {
      EXPECT_TRUE(test::spinUntil([&] { return QFile::exists(shellMarker); }));
    }
  }

  // The good new bundle, signed; variant lets a case change it before signing.
  QList<TarEntry> newBundle(const QString& version = QStringLiteral("2.0"), const QString& id = identifier,
                            const QString& withTeam = team, const char* key = "bundle-key.pem") {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Glimmora.app"));
    EXPECT_TRUE(update::makeStandInBundle(path, id, version, "echo new"));
    if (!bundlePayload.isEmpty()) {
      const QString payload = path + QStringLiteral("/Contents/payload");
      EXPECT_TRUE(test::writeFile(payload, bundlePayload));
      // A signed bundle holds no file others can write into, whatever the umask.
      EXPECT_EQ(::chmod(QFile::encodeName(payload).constData(), 0644), 0);
    }
    EXPECT_EQ(
        ::symlink("glimmora", QFile::encodeName(path + QStringLiteral("/Contents/bin/launcher")).constData()),
        0);
    EXPECT_TRUE(update::signBundle(path, id, withTeam, key));
    return update::entriesOf(path, "Glimmora.app");
  }

  // The first launch after an update to 2.0, with background work held: the removal of the old work
  // folders that it starts, to be run by the test (empty when it starts none).
  std::function<void()> removalAtTheFirstLaunchAfterAnUpdate(std::unique_ptr<AppUpdater>& updater) {
    holdBackgroundWork = true;
    defaults.set(QStringLiteral("installingUpdateVersion"), QStringLiteral("2.0"));
    runningVersion = QStringLiteral("2.0");
    updater = makeUpdater();
    updater->start();
    return heldWork.size() == 1 ? heldWork.front() : std::function<void()>();
  }

  std::unique_ptr<AppUpdater> makeUpdater() {
    AppUpdater::Configuration config;
    config.updateHost = QStringLiteral("localhost");
    config.manifestURL = serving->url(feedPath);
    config.platformKey = QStringLiteral("linux-x86_64");
    config.tls = server.trustingConfiguration();
    config.defaults = &defaults;
    config.currentVersion = [this] { return runningVersion; };
    config.updatePublicKey = QString::fromUtf8(test::readFile(update::fixture("trusted.pub")));
    config.bundlePublicKey = update::bundlePublicKeyHex();
    config.teamIdentifier = team;
    config.downloadLimit = downloadLimit;
    config.downloadDeadline = downloadDeadline;
    config.currentBundle = [this]() -> std::optional<platform::Bundle> {
      if (outsideBundle) return std::nullopt;
      return platform::Bundle{
          current, current + QStringLiteral("/Contents/bin/glimmora"), identifier, QStringLiteral("1.0"), {}};
    };
    config.canWrite = [this](const QString& folder) {
      EXPECT_EQ(folder, apps);
      return parentWritable;
    };
    config.verifier = QStringLiteral(GLIMMORA_VERIFY_BUNDLE);
    config.workRoot = ownWorkRoot ? work : QString();
    config.shell = root.filePath(QStringLiteral("shell.sh"));
    if (holdBackgroundWork)
      config.runInBackground = [this](std::function<void()> job) { heldWork.push_back(std::move(job)); };
    config.terminate = [this] {
      ++terminations;
      // The hand-over is complete before the quit: the whole script is written and its shell started.
      const QStringList folders = namesIn(work);
      const QString folder = folders.size() == 1 ? work + u'/' + folders.front() : QString();
      scriptReadyAtTermination =
          !folder.isEmpty() &&
          test::readFile(folder + QStringLiteral("/replace.sh")) ==
              AppUpdater::replacementScript(folder + QStringLiteral("/running.lock"), current,
                                            folder + QStringLiteral("/unpacked/Glimmora.app"), folder);
    };
    return std::make_unique<AppUpdater>(std::move(config));
  }

  // The feed of release 2.0 with the given archive signature.
  Response feed(const QString& signature) const {
    EXPECT_FALSE(signature.isEmpty());
    return Response{200,
                    R"({"version":"2.0","platforms":{"linux-x86_64":{"url":")" +
                        serving->url(archivePath).toEncoded() + R"(","signature":")" +
                        signature.toUtf8().replace("\n", "\\n") + R"("}}})",
                    {},
                    true,
                    false};
  }
  void routeFeed(const QString& signature) { server.route(feedPath, feed(signature)); }

  // Serves the case's feed and archive, lets a check find the release and installs it.
  std::unique_ptr<AppUpdater> install(const Delivery& setup) {
    const QByteArray archive = setup.archive.value_or(update::tarGz(setup.entries));
    routeFeed(setup.signature ? setup.signature(archive) : update::minisignSignature(archive));
    if (setup.serve)
      setup.serve(server, archive);
    else
      server.route(archivePath, Response{200, archive, {}, true, false});
    auto updater = makeUpdater();
    updater->checkForUpdates(true);
    EXPECT_TRUE(test::spinUntil([&] { return updater->state() != State::checking; }));
    EXPECT_EQ(updater->state(), State::available);
    updater->installAvailableUpdate();
    EXPECT_TRUE(
        test::spinUntil([&] { return updater->state() != State::installing || terminations > 0; }, 30000));
    return updater;
  }

  test::HttpsTestServer server{update::fixture("server-cert.pem"), update::fixture("server-key.pem")};
  test::HttpsTestServer* serving = &server;  // the server the updater asks
  QTemporaryDir root;
  QString apps, work, current, shellMarker;
  std::map<QString, QByteArray> before;
  platform::UserDefaults defaults{root.filePath(QStringLiteral("defaults.plist"))};
  QString runningVersion = QStringLiteral("1.0");
  qint64 downloadLimit = 4 << 20;
  std::chrono::milliseconds downloadDeadline{60'000};
  QByteArray bundlePayload;  // a file of the new bundle, to make the archive as large as wanted
  bool parentWritable = true;
  bool outsideBundle = false;
  bool ownWorkRoot = true;          // false: the work folder goes to the user's temporary folder
  bool holdBackgroundWork = false;  // true: the installation's disk work waits in heldWork
  std::vector<std::function<void()>> heldWork;
  int terminations = 0;
  bool scriptReadyAtTermination = false;
};

struct HostileCase {
  const char* name;
  std::function<Delivery(AppUpdaterInstallTest&)> setup;
  Failure failure;
  bool downloads = true;  // false: refused before any download
  bool unpacks = true;    // false: refused before a work folder exists
};

// Random bytes, so that the archive stays as large as its content.
QByteArray incompressible(qsizetype size) {
  QByteArray bytes(size, '\0');
  QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
  return bytes;
}

TarEntry file(const QByteArray& path, const QByteArray& data = "x", mode_t mode = 0644) {
  return TarEntry{path, AE_IFREG, mode, data, {}};
}

std::vector<HostileCase> hostileCases() {
  const auto withExtra = [](TarEntry extra) {
    return [extra](AppUpdaterInstallTest& t) {
      Delivery s{t.newBundle(), {}, {}, {}};
      s.entries.append(extra);
      return s;
    };
  };
  const auto changed = [](const QByteArray& path, const std::function<void(TarEntry&)>& change) {
    return [path, change](AppUpdaterInstallTest& t) {
      Delivery s{t.newBundle(), {}, {}, {}};
      for (TarEntry& e : s.entries)
        if (e.path == path) change(e);
      return s;
    };
  };
  return {
      // Unpacking refusals.
      {"absolute path", withExtra(file("/tmp/glimmora-escape")), Failure::install},
      {"dot-dot path", withExtra(file("Glimmora.app/../../escape")), Failure::install},
      {"link out of the tree",
       withExtra(TarEntry{"Glimmora.app/Contents/up", AE_IFLNK, 0777, {}, "../../.."}), Failure::install},
      {"link out through other links",
       [](AppUpdaterInstallTest& t) {
         Delivery s{t.newBundle(), {}, {}, {}};
         s.entries.append(TarEntry{"Glimmora.app/Contents/away", AE_IFLNK, 0777, {}, "here/../../.."});
         s.entries.append(TarEntry{"Glimmora.app/Contents/here", AE_IFLNK, 0777, {}, "."});
         return s;
       },
       Failure::install},
      // up is the bundle folder, so x, placed through it, points at the folder that holds the work
      // folder; the file would land there.
      {"link placed through another link, and a file through both",
       [](AppUpdaterInstallTest& t) {
         Delivery s{t.newBundle(), {}, {}, {}};
         s.entries.append(TarEntry{"Glimmora.app/Contents/bin/up", AE_IFLNK, 0777, {}, "../.."});
         s.entries.append(TarEntry{"Glimmora.app/Contents/bin/up/x", AE_IFLNK, 0777, {}, "../../.."});
         s.entries.append(file("Glimmora.app/Contents/bin/up/x/escape"));
         return s;
       },
       Failure::install},
      {"hard link",
       withExtra(TarEntry{
           "Glimmora.app/Contents/again", AE_IFREG, 0644, {}, {}, "Glimmora.app/Contents/Info.plist"}),
       Failure::install},
      // Read as a regular file, and libarchive would make the link: only our own refusal stops it.
      {"hard link to a file outside the tree, typed as a file",
       [](AppUpdaterInstallTest& t) {
         const QString outside = t.root.filePath(QStringLiteral("outside"));
         EXPECT_TRUE(test::writeFile(outside, "not for the bundle"));
         Delivery s{t.newBundle(), {}, {}, {}};
         s.entries.append(TarEntry{
             "Glimmora.app/Contents/again", AE_IFREG, 0644, {}, {}, QFile::encodeName(outside), true});
         return s;
       },
       Failure::install},
      {"absolute link", withExtra(TarEntry{"Glimmora.app/Contents/etc", AE_IFLNK, 0777, {}, "/etc"}),
       Failure::install},
      // A second copy of a signed file: the unpacker would keep one silently and the bundle install.
      {"the same path twice",
       [](AppUpdaterInstallTest& t) {
         Delivery s{t.newBundle(), {}, {}, {}};
         for (const TarEntry& e : QList<TarEntry>(s.entries))
           if (e.path == "Glimmora.app/Contents/Info.plist") s.entries.append(e);
         return s;
       },
       Failure::install},
      {"FIFO", withExtra(TarEntry{"Glimmora.app/Contents/pipe", AE_IFIFO, 0644, {}, {}}), Failure::install},
      {"device", withExtra(TarEntry{"Glimmora.app/Contents/null", AE_IFCHR, 0666, {}, {}}), Failure::install},
      {"setuid file", withExtra(file("Glimmora.app/Contents/bin/su", "x", 04755)), Failure::install},
      {"setgid folder", withExtra(TarEntry{"Glimmora.app/Contents/share", AE_IFDIR, 02755, {}, {}}),
       Failure::install},
      {"not an archive",
       [](AppUpdaterInstallTest&) {
         return Delivery{{}, QByteArray("this is not gzip at all"), {}, {}};
       },
       Failure::install},
      // The new bundle's place in the archive.
      {"bundle one folder deep",
       [](AppUpdaterInstallTest& t) {
         Delivery s{{TarEntry{"nested", AE_IFDIR, 0755, {}, {}}}, {}, {}, {}};
         for (TarEntry e : t.newBundle()) {
           e.path.prepend("nested/");
           s.entries.append(e);
         }
         return s;
       },
       Failure::verification},
      {"no bundle",
       [](AppUpdaterInstallTest& t) {
         Delivery s;
         for (TarEntry e : t.newBundle()) {
           e.path.replace("Glimmora.app", "Glimmora");
           s.entries.append(e);
         }
         return s;
       },
       Failure::verification},
      {"two bundles",
       [](AppUpdaterInstallTest& t) {
         Delivery s{t.newBundle(), {}, {}, {}};
         for (TarEntry e : t.newBundle()) {
           e.path.replace("Glimmora.app", "Second.app");
           s.entries.append(e);
         }
         return s;
       },
       Failure::verification},
      {"bundle is a link",
       [](AppUpdaterInstallTest& t) {
         Delivery s;
         for (TarEntry e : t.newBundle()) {
           e.path.replace("Glimmora.app", "real");
           s.entries.append(e);
         }
         s.entries.append(TarEntry{"Glimmora.app", AE_IFLNK, 0777, {}, "real"});
         return s;
       },
       Failure::verification},
      {"bundle is a file",
       [](AppUpdaterInstallTest&) {
         return Delivery{{file("Glimmora.app")}, {}, {}, {}};
       },
       Failure::verification},
      // The new bundle against its signed manifest.
      {"one byte changed",
       changed("Glimmora.app/Contents/bin/glimmora", [](TarEntry& e) { e.data[12] = 'X'; }),
       Failure::verification},
      {"file added", withExtra(file("Glimmora.app/Contents/extra")), Failure::verification},
      {"file missing",
       [](AppUpdaterInstallTest& t) {
         Delivery s{t.newBundle(), {}, {}, {}};
         s.entries.removeIf([](const TarEntry& e) { return e.path == "Glimmora.app/Contents/bin/glimmora"; });
         return s;
       },
       Failure::verification},
      {"mode changed", changed("Glimmora.app/Contents/bin/glimmora", [](TarEntry& e) { e.mode = 0700; }),
       Failure::verification},
      {"link target changed",
       changed("Glimmora.app/Contents/bin/launcher", [](TarEntry& e) { e.target = "../Info.plist"; }),
       Failure::verification},
      {"another identifier",
       [](AppUpdaterInstallTest& t) {
         return Delivery{t.newBundle(QStringLiteral("2.0"), QStringLiteral("com.example.other")), {}, {}, {}};
       },
       Failure::verification},
      {"another team",
       [](AppUpdaterInstallTest& t) {
         return Delivery{
             t.newBundle(QStringLiteral("2.0"), identifier, QStringLiteral("OTHERTEAM1")), {}, {}, {}};
       },
       Failure::verification},
      {"another signing key",
       [](AppUpdaterInstallTest& t) {
         return Delivery{
             t.newBundle(QStringLiteral("2.0"), identifier, team, "foreign-bundle-key.pem"), {}, {}, {}};
       },
       Failure::verification},
      {"bundle version differs from the feed's",
       [](AppUpdaterInstallTest& t) {
         return Delivery{t.newBundle(QStringLiteral("2.0.0")), {}, {}, {}};
       },
       Failure::verification},
      // The archive's signature: refused before anything is written.
      {"archive signed by a foreign key",
       [](AppUpdaterInstallTest& t) {
         return Delivery{t.newBundle(),
                         {},
                         [](const QByteArray& a) { return update::minisignSignature(a, "foreign"); },
                         {}};
       },
       Failure::verification, true, false},
      {"archive signed pre-hashed",
       [](AppUpdaterInstallTest& t) {
         return Delivery{t.newBundle(),
                         {},
                         [](const QByteArray& a) { return update::minisignSignature(a, "trusted", false); },
                         {}};
       },
       Failure::verification, true, false},
      {"archive changed after signing",
       [](AppUpdaterInstallTest& t) {
         return Delivery{t.newBundle(),
                         {},
                         [](const QByteArray& a) {
                           QByteArray other = a;
                           other[other.size() / 2] = static_cast<char>(other[other.size() / 2] ^ 1);
                           return update::minisignSignature(other);
                         },
                         {}};
       },
       Failure::verification, true, false},
      // The download.
      {"status 404",
       [](AppUpdaterInstallTest& t) {
         return Delivery{t.newBundle(), {}, {}, [](test::HttpsTestServer& s, const QByteArray&) {
                           s.route(archivePath, Response{404, "gone", {}, true, false});
                         }};
       },
       Failure::install, true, false},
      {"download redirected off the update host",
       [](AppUpdaterInstallTest& t) {
         return Delivery{
             t.newBundle(), {}, {}, [](test::HttpsTestServer& s, const QByteArray& archive) {
               const QByteArray away =
                   s.url(QStringLiteral("/elsewhere.tar.gz"), QStringLiteral("127.0.0.1")).toEncoded();
               s.route(archivePath, Response{302, {}, {{"Location", away}}, true, false});
               s.route(QStringLiteral("/elsewhere.tar.gz"), Response{200, archive, {}, true, false});
             }};
       },
       Failure::install, true, false},
      {"over the size limit",
       [](AppUpdaterInstallTest& t) {
         Delivery s{t.newBundle(), {}, {}, {}};
         QByteArray big = incompressible(5 << 20);
         s.entries.append(file("Glimmora.app/Contents/big", big));
         return s;
       },
       Failure::install, true, false},
      {"over the size limit, length unannounced",
       [](AppUpdaterInstallTest& t) {
         Delivery s{t.newBundle(), {}, {}, {}};
         QByteArray big = incompressible(5 << 20);
         s.entries.append(file("Glimmora.app/Contents/big", big));
         s.serve = [](test::HttpsTestServer& server, const QByteArray& archive) {
           server.route(archivePath, Response{200, archive, {}, false, false});
         };
         return s;
       },
       Failure::install, true, false},
  };
}

TEST_F(AppUpdaterInstallTest, HostileUpdatesFailAndLeaveTheBundleAlone) {
  for (const HostileCase& row : hostileCases()) {
    SCOPED_TRACE(row.name);
    const Delivery delivery = row.setup(*this);
    const qsizetype downloadsBefore = server.requestCount(archivePath);
    auto updater = install(delivery);
    EXPECT_EQ(updater->state(), State::failed);
    EXPECT_EQ(updater->failure(), row.failure);
    EXPECT_EQ(terminations, 0);
    EXPECT_FALSE(QFile::exists(shellMarker));
    EXPECT_EQ(server.requestCount(archivePath) - downloadsBefore, row.downloads ? 1 : 0);
    EXPECT_EQ(server.requestCount(QStringLiteral("/elsewhere.tar.gz")), 0);
    EXPECT_FALSE(QFile::exists(work + QStringLiteral("/escape")));
    // The old bundle byte for byte, nothing beside it, nothing outside a work folder.
    EXPECT_EQ(snapshot(current), before);
    EXPECT_EQ(namesIn(apps), QStringList{QStringLiteral("Glimmora.app")});
    EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/glimmora-escape")));
    const QStringList folders = namesIn(work);
    EXPECT_EQ(folders.size(), row.unpacks ? 1 : 0) << folders.join(u' ').toStdString();
    for (const QString& name : folders) {
      EXPECT_TRUE(name.startsWith(QLatin1String("glimmora-update-"))) << name.toStdString();
      struct stat st {};
      ::lstat(QFile::encodeName(work + u'/' + name).constData(), &st);
      EXPECT_EQ(st.st_mode & 0777, 0700u);
      EXPECT_FALSE(QFile::exists(work + u'/' + name + QStringLiteral("/replace.sh")));
      EXPECT_FALSE(QFile::exists(work + u'/' + name + QStringLiteral("/escape")));
      EXPECT_TRUE(QDir(work + u'/' + name).removeRecursively());
    }
  }
}

TEST_F(AppUpdaterInstallTest, RefusalsBeforeAnyDownload) {
  struct Row {
    const char* name;
    std::function<void(AppUpdaterInstallTest&)> arrange;
    Failure failure;
  };
  const Row rows[] = {
      {"release not newer than the running version",
       [](AppUpdaterInstallTest& t) { t.runningVersion = "2.0"; }, Failure::verification},
      {"parent folder not writable", [](AppUpdaterInstallTest& t) { t.parentWritable = false; },
       Failure::notWritable},
      {"running outside a bundle", [](AppUpdaterInstallTest& t) { t.outsideBundle = true; },
       Failure::install},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    runningVersion = QStringLiteral("1.0");
    parentWritable = true;
    outsideBundle = false;
    server.route(feedPath, Response{200,
                                    R"({"version":"2.0","platforms":{"linux-x86_64":{"url":")" +
                                        server.url(archivePath).toEncoded() + R"(","signature":"s"}}})",
                                    {},
                                    true,
                                    false});
    auto updater = makeUpdater();
    updater->checkForUpdates(true);
    ASSERT_TRUE(test::spinUntil([&] { return updater->state() == State::available; }));
    row.arrange(*this);
    updater->installAvailableUpdate();
    EXPECT_EQ(updater->state(), State::installing);
    ASSERT_TRUE(test::spinUntil([&] { return updater->state() != State::installing; }));
    EXPECT_EQ(updater->failure(), row.failure);
    EXPECT_EQ(server.requestCount(archivePath), 0);
    EXPECT_TRUE(namesIn(work).isEmpty());
  }
}

// Work folders go where no other user can write, so that no one can swap one for a link while it is
// removed: TMPDIR only when it is a folder of the user's own that others cannot write into, else a
// folder of the user's cache; never the shared temporary folder, nor the root when TMPDIR names no
// folder. Nor the runtime folder: it is memory that the whole session shares, which a download and its
// unpacked bundle would fill.
TEST_F(AppUpdaterInstallTest, WorkFolderGoesToAFolderOnDiskNoOtherUserCanWriteInto) {
  const QString shared = root.filePath(QStringLiteral("shared-tmp"));
  const QString runtime = root.filePath(QStringLiteral("runtime"));
  const QString cacheHome = root.filePath(QStringLiteral("cache"));
  const QString cache = cacheHome + QStringLiteral("/Glimmora");
  ASSERT_EQ(::mkdir(QFile::encodeName(shared).constData(), 0700), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
  ASSERT_EQ(::mkdir(QFile::encodeName(runtime).constData(), 0700), 0);
  struct Row {
    const char* name;
    QString tmpdir;  // empty: unset
  };
  const Row rows[] = {
      {"no TMPDIR", {}},
      {"TMPDIR names no folder", root.filePath(QStringLiteral("missing"))},
      {"TMPDIR is a folder others can write into", shared},
  };
  ownWorkRoot = false;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    terminations = 0;
    QFile::remove(shellMarker);
    const QByteArray tmpdir = QFile::encodeName(row.tmpdir);
    const QByteArray runtimeBytes = QFile::encodeName(runtime), cacheBytes = QFile::encodeName(cacheHome);
    const test::ScopedEnvironment env({{"TMPDIR", row.tmpdir.isEmpty() ? nullptr : tmpdir.constData()},
                                       {"XDG_RUNTIME_DIR", runtimeBytes.constData()},
                                       {"XDG_CACHE_HOME", cacheBytes.constData()}});
    auto updater = install(Delivery{newBundle(), {}, {}, {}});
    EXPECT_EQ(terminations, 1);
    ASSERT_TRUE(test::spinUntil([&] { return QFile::exists(shellMarker); }));
    const QString folder = QFileInfo(QString::fromUtf8(test::readFile(shellMarker).trimmed())).path();
    updater.reset();
    EXPECT_EQ(QFileInfo(folder).path().toStdString(), cache.toStdString());
    EXPECT_TRUE(QFileInfo(folder).fileName().startsWith(QLatin1String("glimmora-update-")));
    EXPECT_TRUE(namesIn(shared).isEmpty()) << namesIn(shared).join(u' ').toStdString();
    EXPECT_TRUE(namesIn(runtime).isEmpty()) << namesIn(runtime).join(u' ').toStdString();
    for (const QString& name : namesIn(runtime)) QDir(runtime + u'/' + name).removeRecursively();
    for (const QString& name : namesIn(cache)) QDir(cache + u'/' + name).removeRecursively();
  }
}

// Repeated failures must not fill the disk (a work folder holds the archive and the unpacked bundle):
// after failures only the newest one's work folder is left, and a successful installation leaves none of
// them (its own the replacement script removes). Other folders and links stay.
TEST_F(AppUpdaterInstallTest, OnlyTheNewestFailureKeepsItsWorkFolder) {
  const QString outside = root.filePath(QStringLiteral("outside"));
  ASSERT_TRUE(QDir().mkpath(outside) && test::writeFile(outside + QStringLiteral("/keep"), "x"));
  ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(),
                      QFile::encodeName(work + QStringLiteral("/glimmora-update-link")).constData()),
            0);
  ASSERT_TRUE(QDir().mkpath(work + QStringLiteral("/unrelated")));
  // Another instance's installation, still under way.
  const QString inUse = work + QStringLiteral("/glimmora-update-INUSE");
  ASSERT_TRUE(test::writeFile(inUse + QStringLiteral("/Glimmora.app.tar.gz"), "arriving"));
  const FolderInUse held(inUse);
  QStringList earlier = {QStringLiteral("glimmora-update-AAAAAA"), QStringLiteral("glimmora-update-CCCCCC"),
                         QStringLiteral("glimmora-update-BBBBBB")};
  for (qsizetype i = 0; i < earlier.size(); ++i) {
    const QString folder = work + u'/' + earlier[i];
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/unpacked")));
    const struct timeval times[2] = {{1'000'000 + 100 * i, 0}, {1'000'000 + 100 * i, 0}};
    ASSERT_EQ(::utimes(QFile::encodeName(folder).constData(), times), 0);
  }
  const auto expectOthersKept = [&] {
    EXPECT_TRUE(QFileInfo(work + QStringLiteral("/glimmora-update-link")).isSymLink());
    EXPECT_TRUE(QFileInfo(work + QStringLiteral("/unrelated")).isDir());
    EXPECT_TRUE(QFile::exists(outside + QStringLiteral("/keep")));
    EXPECT_TRUE(QFile::exists(inUse + QStringLiteral("/Glimmora.app.tar.gz")));
  };
  for (int attempt = 1; attempt <= 4; ++attempt) {
    SCOPED_TRACE(attempt);
    auto updater = install(Delivery{{}, QByteArray("this is not gzip at all"), {}, {}});
    EXPECT_EQ(updater->failure(), Failure::install);
    const QStringList folders = workFoldersIn(work);
    ASSERT_EQ(folders.size(), 2) << folders.join(u' ').toStdString();
    ASSERT_TRUE(folders.contains(QFileInfo(inUse).fileName()));
    const QString own = folders.at(folders.front() == QFileInfo(inUse).fileName() ? 1 : 0);
    EXPECT_FALSE(earlier.contains(own)) << "only this failure's own";
    EXPECT_TRUE(update::workFolderFree(work + u'/' + own))
        << "a failed installation's folder is no longer in use";
    earlier.append(own);
    expectOthersKept();
  }
  auto updater = install(Delivery{newBundle(), {}, {}, {}});
  ASSERT_EQ(terminations, 1);
  const QStringList folders = workFoldersIn(work);
  ASSERT_EQ(folders.size(), 2) << folders.join(u' ').toStdString();
  for (const QString& name : folders)
    EXPECT_TRUE(name == QFileInfo(inUse).fileName() || !earlier.contains(name))
        << "only the successful installation's own";
  expectOthersKept();
}

// The replacement script removes the work folder once it has relaunched the program; when it was
// stopped before that, the new version removes it at launch (away from the main thread). An old version
// relaunched after a failed replacement keeps the folder of that failure.
TEST_F(AppUpdaterInstallTest, NewVersionRemovesTheWorkFolderItCameFrom) {
  struct Row {
    const char* name;
    const char* versionAtRelaunch;
    bool removed;
    State state;
  };
  const Row rows[] = {
      {"new version running", "2.0", true, State::idle},
      {"old version relaunched", "1.0", false, State::failed},
  };
  holdBackgroundWork = true;
  const QString folder = work + QStringLiteral("/glimmora-update-HANDED");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    heldWork.clear();
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/unpacked/Glimmora.app/Contents")));
    ASSERT_TRUE(test::writeFile(folder + QStringLiteral("/Glimmora.app.tar.gz"), "archive"));
    defaults.set(QStringLiteral("installingUpdateVersion"), QStringLiteral("2.0"));
    runningVersion = QString::fromLatin1(row.versionAtRelaunch);
    auto updater = makeUpdater();
    updater->start();
    EXPECT_TRUE(QFileInfo::exists(folder)) << "nothing removed on the main thread";
    for (const auto& job : heldWork) job();
    EXPECT_EQ(QFileInfo::exists(folder), !row.removed);
    EXPECT_EQ(updater->state(), row.state);
    QDir(folder).removeRecursively();
  }
}

// One instance runs per user and display, so one user may run two. A work folder that another instance
// is downloading into, unpacking or handing over from is never removed; one that nobody uses goes.
TEST_F(AppUpdaterInstallTest, WorkFoldersInUseStay) {
  holdBackgroundWork = true;
  const QString inUse = work + QStringLiteral("/glimmora-update-INUSE");
  const QString stale = work + QStringLiteral("/glimmora-update-STALE");
  for (const QString& folder : {inUse, stale}) {
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/unpacked/Glimmora.app/Contents")));
    ASSERT_TRUE(test::writeFile(folder + QStringLiteral("/Glimmora.app.tar.gz"), "archive"));
  }
  auto held = std::make_optional<FolderInUse>(inUse);
  std::unique_ptr<AppUpdater> updater;
  const std::function<void()> removal = removalAtTheFirstLaunchAfterAnUpdate(updater);
  ASSERT_TRUE(removal);
  removal();
  EXPECT_TRUE(QFile::exists(inUse + QStringLiteral("/Glimmora.app.tar.gz")));
  EXPECT_TRUE(QFileInfo(inUse + QStringLiteral("/unpacked/Glimmora.app/Contents")).isDir());
  EXPECT_FALSE(QFileInfo::exists(stale));
  // Once its instance let go of it, it is of no more use.
  held.reset();
  removal();
  EXPECT_FALSE(QFileInfo::exists(inUse));
}

// The work folders on NFS, in a child (the filter stays for the life of the process): an flock there is
// a lock on the server, which takes an exclusive one only on a file open for writing; without its lock
// service, none at all. Writes what the installation left to the file at the first argument.
struct InstallOnNfs : AppUpdaterInstallTest {
  void TestBody() override {}

  static int run(const QStringList& arguments) {
    const bool lockService = arguments[1] == QLatin1String("lock service");
    InstallOnNfs t;
    t.SetUp();
    const QString earlier = t.work + QStringLiteral("/glimmora-update-EARLIER");
    if (!QDir().mkpath(earlier + QStringLiteral("/unpacked"))) return 1;
    const Delivery delivery{t.newBundle(), {}, {}, {}};
    const QString root = QDir(t.work).canonicalPath() + u'/';
    const test::SystemCallPause pause({SYS_flock}, [&](const seccomp_data& call) {
      const QString fd = QStringLiteral("/proc/self/fd/%1").arg(call.args[0]);
      if (!QFile::symLinkTarget(fd).startsWith(root)) return 0;  // not on NFS
      if (!lockService) return ENOLCK;
      if ((call.args[1] & LOCK_EX) == 0) return 0;
      const QByteArray info = test::readFile(QStringLiteral("/proc/self/fdinfo/%1").arg(call.args[0]));
      const qsizetype flags = info.indexOf("flags:");
      bool read = false;
      const int mode = info.mid(flags + 6).trimmed().split('\n').front().toInt(&read, 8);
      return flags < 0 || !read || (mode & O_ACCMODE) == O_RDONLY ? EBADF : 0;
    });
    if (!pause.unsupported().isEmpty())
      return test::writeFile(arguments[0], "unsupported: " + pause.unsupported().toUtf8()) ? 0 : 1;
    const auto updater = t.install(delivery);
    // The stand-in shell writes into the fixture's folder: done before the folder goes.
    if (t.terminations > 0 && !test::spinUntil([&] { return QFile::exists(t.shellMarker); })) return 1;
    const bool kept = QFileInfo::exists(earlier);
    const QString report = QStringLiteral("handed over %1, new work folders %2, the earlier failure's %3")
                               .arg(t.terminations)
                               .arg(workFoldersIn(t.work).size() - (kept ? 1 : 0))
                               .arg(kept ? QStringLiteral("kept") : QStringLiteral("gone"));
    return test::writeFile(arguments[0], report.toUtf8()) ? 0 : 1;
  }
};
const test::Child kInstallOnNfs{"AppUpdaterInstallTest.installOnNfs", &InstallOnNfs::run};

// Where the work folders are on NFS, the installation still takes its lock and removes the folders of
// earlier ones; without NFS's lock service it fails, and leaves no empty folder behind.
TEST_F(AppUpdaterInstallTest, WorkFoldersOnNfs) {
  struct Row {
    const char* locks;
    const char* left;
  };
  const Row rows[] = {
      {"lock service", "handed over 1, new work folders 1, the earlier failure's gone"},
      {"no lock service", "handed over 0, new work folders 0, the earlier failure's kept"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.locks);
    const QString report = root.filePath(QStringLiteral("report"));
    ASSERT_TRUE(test::trueInChild(kInstallOnNfs, {report, QString::fromLatin1(row.locks)}));
    const std::string left = test::readFile(report).toStdString();
    if (left.starts_with("unsupported")) GTEST_SKIP() << left;
    EXPECT_EQ(left, row.left);
  }
}

// Should another user be able to write into the folder of the work folders, they could swap a work
// folder, or a folder inside one, for a link to a folder of ours while the removal runs. The removal
// runs again and again while a thread swaps the entry to and fro; the linked folder keeps its files.
TEST_F(AppUpdaterInstallTest, RemovalNeverFollowsALinkSwappedInWhileItRuns) {
  std::unique_ptr<AppUpdater> updater;
  const std::function<void()> removal = removalAtTheFirstLaunchAfterAnUpdate(updater);
  ASSERT_TRUE(removal);

  const QString victim = root.filePath(QStringLiteral("victim"));
  const QStringList victimFiles = {victim + QStringLiteral("/keep"), victim + QStringLiteral("/inner/keep")};
  const auto victimWhole = [&] {
    return std::all_of(victimFiles.begin(), victimFiles.end(),
                       [](const QString& f) { return QFile::exists(f); });
  };
  const QString folder = work + QStringLiteral("/glimmora-update-SWAP");
  struct Row {
    const char* name;
    QString entry;  // swapped with a link to the victim beside it
  };
  const Row rows[] = {
      {"a work folder", folder},
      {"a folder inside a work folder", folder + QStringLiteral("/unpacked")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const QString& file : victimFiles) ASSERT_TRUE(test::writeFile(file, "ours"));
    const QString parked = QFileInfo(row.entry).path() + QStringLiteral("/parked");
    const QString staging = work + QStringLiteral("/staging");
    int rounds = 0;
    {
      const Swapper swapper(row.entry, parked);
      const QDeadlineTimer deadline(10000);
      for (; rounds < 500 && !deadline.hasExpired() && victimWhole(); ++rounds) {
        // Whatever the last removal took comes back: the work folder, the entry (a folder with a file,
        // moved in whole) and the link.
        if (row.entry != folder) ::mkdir(QFile::encodeName(folder).constData(), 0700);
        struct stat st {};
        if (::lstat(QFile::encodeName(row.entry).constData(), &st) != 0) {
          ASSERT_TRUE(test::writeFile(staging + QStringLiteral("/file"), "work"));
          ::renameat2(AT_FDCWD, QFile::encodeName(staging).constData(), AT_FDCWD,
                      QFile::encodeName(row.entry).constData(), RENAME_NOREPLACE);
        }
        ::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(parked).constData());
        removal();
      }
    }
    EXPECT_TRUE(victimWhole()) << "after " << rounds << " removals";
    // Left alone, the removal takes what is a work folder of ours, never the link.
    removal();
    EXPECT_TRUE(workFoldersIn(work).isEmpty()) << workFoldersIn(work).join(u' ').toStdString();
    for (const QString& name : namesIn(work)) {
      const QString path = work + u'/' + name;
      if (QFileInfo(path).isSymLink())
        QFile::remove(path);
      else
        QDir(path).removeRecursively();
    }
    EXPECT_TRUE(victimWhole());
  }
}

// A full disk while the archive is written: the partial archive and its work folder are removed.
TEST_F(AppUpdaterInstallTest, ArchiveThatCannotBeWrittenIsRemoved) {
  Delivery delivery{newBundle(), {}, {}, {}};
  delivery.entries.append(file("Glimmora.app/Contents/big", incompressible(1 << 20)));
  // Writes past 256 KiB fail with EFBIG instead of raising SIGXFSZ, for this process only; set once
  // the archive is signed, as that writes it too.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto savedSignal = ::signal(SIGXFSZ, SIG_IGN);
  delivery.serve = [saved](test::HttpsTestServer& server, const QByteArray& archive) {
    server.route(archivePath, Response{200, archive, {}, true, false});
    rlimit small = saved;
    small.rlim_cur = 256 << 10;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  };
  auto updater = install(delivery);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, savedSignal);
  EXPECT_EQ(updater->failure(), Failure::install);
  EXPECT_TRUE(namesIn(work).isEmpty()) << namesIn(work).join(u' ').toStdString();
}

// An archive that trickles never trips the transfer time-out; the deadline ends the installation.
TEST_F(AppUpdaterInstallTest, TricklingDownloadEndsAtTheDeadline) {
  downloadDeadline = std::chrono::milliseconds(300);
  auto updater =
      install(Delivery{newBundle(), {}, {}, [](test::HttpsTestServer& s, const QByteArray& archive) {
                         s.route(archivePath, Response{200, archive, {}, true, false, 20});
                       }});
  EXPECT_EQ(updater->state(), State::failed);
  EXPECT_EQ(updater->failure(), Failure::install);
  EXPECT_EQ(terminations, 0);
  EXPECT_TRUE(namesIn(work).isEmpty()) << "nothing written";
}

// A large release must not stop the main thread (the capture shortcuts, the window manager's ping): the
// archive is received and written elsewhere, so it arrives whole while the main thread does not turn at
// all, and the installation goes on from there.
TEST_F(AppUpdaterInstallTest, ArchiveArrivesWhileTheMainThreadIsHeld) {
  ServerThread remote;
  serving = &remote.server();
  bundlePayload = incompressible(4 << 20);
  downloadLimit = 8 << 20;
  const QByteArray archive = update::tarGz(newBundle());
  const Response feedResponse = feed(update::minisignSignature(archive));
  remote.run([&] {
    remote.server().route(feedPath, feedResponse);
    remote.server().route(archivePath, Response{200, archive, {}, true, false});
  });
  auto updater = makeUpdater();
  updater->checkForUpdates(true);
  ASSERT_TRUE(test::spinUntil([&] { return updater->state() != State::checking; }));
  ASSERT_EQ(updater->state(), State::available);

  updater->installAvailableUpdate();
  const auto arrived = [&] {
    const QStringList folders = workFoldersIn(work);
    return folders.size() == 1 &&
           QFileInfo(work + u'/' + folders.front() + QStringLiteral("/Glimmora.app.tar.gz")).size() ==
               archive.size();
  };
  // Held: not one event of this thread is handled until the whole archive is on disk.
  const QDeadlineTimer deadline(30000);
  while (!arrived() && !deadline.hasExpired()) QThread::msleep(5);
  EXPECT_TRUE(arrived()) << "the archive did not arrive while the main thread was held";

  ASSERT_TRUE(
      test::spinUntil([&] { return terminations > 0 || updater->state() != State::installing; }, 30000));
  EXPECT_EQ(terminations, 1);
  EXPECT_TRUE(scriptReadyAtTermination);
  qsizetype downloads = 0;
  remote.run([&] { downloads = remote.server().requestCount(archivePath); });
  EXPECT_EQ(downloads, 1);
}

TEST_F(AppUpdaterInstallTest, HandOverStartsTheScriptThenAsksToQuitOnce) {
  auto updater = install(Delivery{newBundle(), {}, {}, {}});
  ASSERT_EQ(terminations, 1);
  EXPECT_TRUE(scriptReadyAtTermination);
  // The quit may be refused: the state stays installing and nothing else happens.
  test::spinFor(100);
  EXPECT_EQ(terminations, 1);
  EXPECT_EQ(updater->state(), State::installing);
  ASSERT_TRUE(test::spinUntil([&] { return QFile::exists(shellMarker); }));

  const QStringList folders = namesIn(work);
  ASSERT_EQ(folders.size(), 1);
  const QString folder = work + u'/' + folders.front();
  const QString script = folder + QStringLiteral("/replace.sh");
  EXPECT_EQ(test::readFile(shellMarker).trimmed(), QFile::encodeName(script));
  EXPECT_EQ(test::readFile(script),
            AppUpdater::replacementScript(folder + QStringLiteral("/running.lock"), current,
                                          folder + QStringLiteral("/unpacked/Glimmora.app"), folder));
  EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/Glimmora.app.tar.gz")));
  // The script is given the work folder's lock, which it holds until it ends.
  EXPECT_EQ(test::readFile(root.filePath(QStringLiteral("shell-fd9"))).trimmed().toStdString(),
            QFile::encodeName(folder + QStringLiteral("/work.lock")).toStdString());
  EXPECT_FALSE(update::workFolderFree(folder));
  // The script waits on a lock this process holds until it ends.
  const int probe =
      ::open(QFile::encodeName(folder + QStringLiteral("/running.lock")).constData(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0);
  updater.reset();
  EXPECT_EQ(::flock(probe, LOCK_EX | LOCK_NB), 0);
  ::close(probe);
  EXPECT_EQ(snapshot(current), before) << "the program itself never touches the running bundle";
}

// The signature check and the unpacking (seconds for a large archive) leave the main thread free; the
// updater may even be gone by the time they end.
TEST_F(AppUpdaterInstallTest, DiskWorkRunsOffTheMainThread) {
  holdBackgroundWork = true;
  const QByteArray archive = update::tarGz(newBundle());
  server.route(archivePath, Response{200, archive, {}, true, false});
  routeFeed(update::minisignSignature(archive));

  for (const bool keepUpdater : {true, false}) {
    SCOPED_TRACE(keepUpdater ? "updater kept" : "updater gone");
    heldWork.clear();
    auto updater = makeUpdater();
    updater->checkForUpdates(true);
    ASSERT_TRUE(test::spinUntil([&] { return updater->state() == State::available; }));
    updater->installAvailableUpdate();
    ASSERT_TRUE(test::spinUntil([&] { return !heldWork.empty(); }, 30000));
    EXPECT_EQ(updater->state(), State::installing);
    const QStringList folders = workFoldersIn(work);
    ASSERT_EQ(folders.size(), 1);
    EXPECT_EQ(namesIn(work + u'/' + folders.front()).join(u' ').toStdString(),
              "Glimmora.app.tar.gz work.lock")
        << "nothing unpacked before the background work runs";
    EXPECT_FALSE(update::workFolderFree(work + u'/' + folders.front()))
        << "the installation holds its work folder";
    if (!keepUpdater) updater.reset();
    std::thread worker(heldWork.front());
    worker.join();
    if (keepUpdater) {
      ASSERT_TRUE(test::spinUntil([&] { return terminations > 0; }, 30000));
      EXPECT_TRUE(scriptReadyAtTermination);
      EXPECT_EQ(updater->state(), State::installing);
    } else {
      test::spinFor(100);
      EXPECT_EQ(terminations, 1) << "only the kept updater hands over";
    }
    for (const QString& name : namesIn(work)) QDir(work + u'/' + name).removeRecursively();
  }
}

}  // namespace
}  // namespace glimmora
