// The installation of a release: download, signature, unpacking, bundle checks and the hand-over to
// the replacement script.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QNetworkRequest>
#include <QProcess>
#include <QPromise>
#include <QThreadPool>
#include <memory>

#include "desktop/updater/AppUpdater.h"
#include "desktop/updater/CappedGet.h"
#include "desktop/updater/Minisign.h"
#include "desktop/updater/UpdateArchivePaths.h"
#include "desktop/updater/UpdateVersion.h"
#include "platform/Bundle.h"
#include "platform/MainThread.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/RemoveTree.h"
#include "platform/WriteAll.h"

namespace glimmora {

namespace {

using Failure = AppUpdater::Failure;

// Unpacks a gzip-compressed tar into folder. Refuses absolute paths, "..", entries placed through a
// link, links that lead out of the tree (also by way of other links), hard links, anything but files, folders
// and symbolic links, and setuid or setgid entries. Owners are not restored.
bool unpack(QByteArrayView data, const QString& folder) {
  std::unique_ptr<archive, decltype(&archive_read_free)> in(archive_read_new(), archive_read_free);
  std::unique_ptr<archive, decltype(&archive_write_free)> out(archive_write_disk_new(), archive_write_free);
  if (!in || !out) return false;
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // Entry paths are checked to be relative below and then put under the unpack folder, so libarchive
  // sees absolute paths; its own checks refuse ".." and writing through links.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_NO_OVERWRITE);
  if (archive_read_open_memory(in.get(), data.constData(), static_cast<size_t>(data.size())) != ARCHIVE_OK)
    return false;
  const QByteArray root = QFile::encodeName(folder);
  archive_entry* entry = nullptr;
  int status = ARCHIVE_OK;
  UpdateArchivePaths paths;
  while ((status = archive_read_next_header(in.get(), &entry)) == ARCHIVE_OK) {
    const char* rawPath = archive_entry_pathname(entry);
    const QByteArray path = rawPath ? QByteArray(rawPath) : QByteArray();
    const mode_t type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) return false;
    if ((archive_entry_perm(entry) & (S_ISUID | S_ISGID)) != 0) return false;
    // A hard link could name a file through a symbolic link; a bundle has no use for one.
    if (archive_entry_hardlink(entry)) return false;
    const char* target = type == AE_IFLNK ? archive_entry_symlink(entry) : nullptr;
    if (!paths.accept(path, type == AE_IFLNK, target ? QByteArray(target) : QByteArray())) return false;
    // The unpack folder itself ("." or "./") keeps its own mode.
    if (UpdateArchivePaths::isRoot(path)) continue;
    archive_entry_copy_pathname(entry, (root + '/' + path).constData());
    archive_entry_set_uid(entry, getuid());
    archive_entry_set_gid(entry, getgid());
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) return false;
    if (archive_entry_size(entry) > 0) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      int r = ARCHIVE_OK;
      while ((r = archive_read_data_block(in.get(), &block, &size, &offset)) == ARCHIVE_OK)
        if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK) return false;
      if (r != ARCHIVE_EOF) return false;
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) return false;
  }
  return status == ARCHIVE_EOF && archive_write_close(out.get()) == ARCHIVE_OK;
}

// The one top-level ".app" of the unpack folder, when it is a real folder.
std::optional<QString> findNewBundle(const QString& folder) {
  const QStringList names =
      QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  QStringList bundles;
  for (const QString& name : names)
    if (name.endsWith(QLatin1String(".app")) && name.size() > 4) bundles.append(name);
  if (bundles.size() != 1) return std::nullopt;
  const QString path = folder + u'/' + bundles.front();
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return path;
}

QByteArray shellQuoted(const QString& path) {
  QByteArray bytes = QFile::encodeName(path);
  bytes.replace("'", "'\\''");
  return "'" + bytes + "'";
}

int openNewFile(const QString& path, mode_t mode) {
  return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                mode);
}

// Synced and given its mode before it counts as written.
bool finishFile(int fd, mode_t mode) {
  const bool ok = ::fsync(fd) == 0 && ::fchmod(fd, mode) == 0;
  return ::close(fd) == 0 && ok;
}

bool writeNewFile(const QString& path, const QByteArray& data, mode_t mode) {
  const int fd = openNewFile(path, mode);
  if (fd < 0) return false;
  if (!platform::writeAll(fd, data)) {
    ::close(fd);
    return false;
  }
  return finishFile(fd, mode);
}

// A work folder holds its lock (an flock on the file work.lock inside it) for as long as it is in use:
// from its making, through the download, the unpacking and the checks, to the end of the replacement
// script, which is given the lock as its descriptor 9. Another instance of the same user removes only
// folders whose lock it can take. A file open for writing, not the folder: on NFS an flock is a lock on
// the server, which takes an exclusive one only on such a file.
const char* const workLockName = "work.lock";

// Takes the lock of the open work folder, making its file when missing (earlier versions made none):
// the lock's descriptor, or -1. busy tells whether another holds it, or held it and has removed it, so
// that the folder is theirs to remove.
int lockWorkFolder(int folder, bool& busy) {
  busy = false;
  const int fd = ::openat(folder, workLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    busy = errno == EWOULDBLOCK;
  } else if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    if (st.st_nlink > 0) return fd;
    busy = true;
  }
  ::close(fd);
  return -1;
}

// Makes a new work folder (mode 0700) in root and takes its lock; the lock's descriptor, or -1.
int makeWorkFolder(const QString& root, QString& path) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    QByteArray pattern = QFile::encodeName(root + QStringLiteral("/glimmora-update-XXXXXX"));
    if (!::mkdtemp(pattern.data())) return -1;
    const int folder = ::open(pattern.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    bool busy = false;
    const int lock = folder >= 0 ? lockWorkFolder(folder, busy) : -1;
    if (lock >= 0) {
      ::close(folder);
      path = QFile::decodeName(pattern);
      return lock;
    }
    // Another instance removing old folders may take a new one before its lock is held: then that one
    // removes it, and another is made. One whose lock cannot be had at all is not left behind.
    if (!busy && folder >= 0) {
      ::unlinkat(folder, workLockName, 0);
      ::rmdir(pattern.constData());
    }
    if (folder >= 0) ::close(folder);
  }
  return -1;
}

// A failed installation leaves its work folder for diagnosis until the next installation starts; a
// successful one leaves none, so that failures and updates do not fill the disk (each holds the archive
// and the unpacked bundle). Only our own real folders whose lock is free are removed, and never through
// a link: each is opened beneath the root's descriptor without following one, its owner asked of the
// open descriptor, its lock taken there and held while its contents go; the lock goes last.
void removeWorkFolders(const QString& root) {
  const int rootFd =
      ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (rootFd < 0) return;
  const QStringList names = QDir(root).entryList({QStringLiteral("glimmora-update-*")},
                                                 QDir::AllEntries | QDir::Hidden | QDir::System);
  for (const QString& name : names) {
    const QByteArray bytes = QFile::encodeName(name);
    const int folder = platform::openOwnFolderAt(rootFd, bytes.constData());
    if (folder < 0) continue;
    bool busy = false;
    if (const int lock = lockWorkFolder(folder, busy); lock >= 0) {
      if (platform::removeTreeContents(folder, workLockName) && ::unlinkat(folder, workLockName, 0) == 0)
        // Only an empty folder goes by name.
        ::unlinkat(rootFd, bytes.constData(), AT_REMOVEDIR);
      ::close(lock);
    }
    ::close(folder);
  }
  ::close(rootFd);
}

const QString archiveName = QStringLiteral("Glimmora.app.tar.gz");

// The archive as it arrives, written into a new work folder on the download's thread; the folder goes
// again unless the whole archive was written.
class ArchiveFile final : public BodySink {
 public:
  explicit ArchiveFile(QString root) : root_(std::move(root)) {}
  ~ArchiveFile() override {
    if (fd_ >= 0) ::close(fd_);
    if (lock_ >= 0) ::close(lock_);
  }

  bool open() override {
    // Never a work folder at the root or beside the working directory.
    if (!QDir::isAbsolutePath(root_) || QDir::cleanPath(root_) == QStringLiteral("/")) return false;
    lock_ = makeWorkFolder(root_, work_);
    if (lock_ < 0) return false;
    // Earlier installations' folders are of no more use once this one starts; this one is in use.
    removeWorkFolders(root_);
    fd_ = openNewFile(work_ + u'/' + archiveName, 0600);
    return fd_ >= 0;
  }

  bool write(QByteArrayView piece) override {
    return platform::writeAll(fd_, piece.data(), static_cast<std::size_t>(piece.size()));
  }

  bool close(bool complete) override {
    const int fd = std::exchange(fd_, -1);
    bool kept = false;
    if (fd >= 0 && complete)
      kept = finishFile(fd, 0600);
    else if (fd >= 0)
      ::close(fd);
    // A partial archive (a full disk, a broken download) is of no use for diagnosis.
    if (!kept && !work_.isEmpty()) QDir(std::exchange(work_, {})).removeRecursively();
    if (!kept && lock_ >= 0) ::close(std::exchange(lock_, -1));
    return kept;
  }

  // The work folder with the whole archive; empty unless close() kept it.
  QString work() const { return work_; }
  // The descriptor of the work folder's lock, for the caller to hold from now on; -1 unless close()
  // kept it.
  int takeLock() { return std::exchange(lock_, -1); }

 private:
  QString root_;
  QString work_;
  int fd_ = -1;
  int lock_ = -1;
};

struct Staged {
  std::optional<Failure> failure;
  QString work;    // the work folder
  QString bundle;  // the unpacked new bundle
};

// Everything between the download and the bundle verifier, in the order the checks must run: the
// downloaded archive's signature, the unpacking, the new bundle and its Info.plist. Only disk and
// arithmetic, so it runs away from the main thread.
Staged stage(const QString& work, const QString& signature, const QString& updatePublicKey,
             const QString& identifier, const QString& version) {
  // Mapped, not read: the signature covers the whole archive, which may be large.
  QFile file(work + u'/' + archiveName);
  if (!file.open(QIODevice::ReadOnly)) return {Failure::install, work, {}};
  const qint64 size = file.size();
  const uchar* mapped = size > 0 ? file.map(0, size) : nullptr;
  if (size > 0 && !mapped) return {Failure::install, work, {}};
  const QByteArrayView archive(mapped, size);
  if (Minisign::verify(archive, signature, updatePublicKey)) {
    // Nothing of an archive we did not sign stays on disk.
    file.close();
    QDir(work).removeRecursively();
    return {Failure::verification, {}, {}};
  }
  const QString unpacked = work + QStringLiteral("/unpacked");
  if (::mkdir(QFile::encodeName(unpacked).constData(), 0700) != 0) return {Failure::install, work, {}};
  if (!unpack(archive, unpacked)) return {Failure::install, work, {}};

  const std::optional<QString> newBundle = findNewBundle(unpacked);
  if (!newBundle) return {Failure::verification, work, {}};
  const QString infoPath = *newBundle + QStringLiteral("/Contents/Info.plist");
  struct stat st {};
  if (::lstat(QFile::encodeName(infoPath).constData(), &st) != 0 || !S_ISREG(st.st_mode))
    return {Failure::verification, work, {}};
  const auto info = platform::plist::readFile(infoPath);
  if (!info || info->typeId() != QMetaType::QVariantMap) return {Failure::verification, work, {}};
  const QVariantMap keys = info->toMap();
  const QVariant bundleIdentifier = keys.value(QStringLiteral("CFBundleIdentifier"));
  if (bundleIdentifier.typeId() != QMetaType::QString || bundleIdentifier.toString() != identifier)
    return {Failure::verification, work, {}};
  const QVariant bundleVersion = keys.value(QStringLiteral("CFBundleShortVersionString"));
  if (bundleVersion.typeId() != QMetaType::QString || bundleVersion.toString() != version)
    return {Failure::verification, work, {}};
  return {std::nullopt, work, *newBundle};
}

}  // namespace

QByteArray AppUpdater::replacementScript(const QString& lockFile, const QString& target,
                                         const QString& newBundle, const QString& workFolder) {
  // The relaunched program is not given the work folder's lock (descriptor 9), which the script holds
  // until it ends.
  const QByteArray relaunch =
      R"(cd / && setsid -f "$target/Contents/bin/glimmora" </dev/null >/dev/null 2>&1 9<&-)";
  QList<QByteArray> lines = {
      "#!/bin/sh",
      "set -u",
      // The program holds this lock until it has ended; a lock cannot be mistaken for a later process.
      "flock " + shellQuoted(lockFile) + " true",
      "target=" + shellQuoted(target),
      R"(staged="$target.update")",
      R"(previous="$target.previous")",
      // An earlier run that lost the bundle between its two moves: put the old one back first.
      R"(if [ ! -e "$target" ] && [ ! -L "$target" ] && [ -d "$previous" ]; then)",
      R"(  mv -T "$previous" "$target" || exit 1)",
      "fi",
      R"(rm -rf "$staged" "$previous")",
      "if ! cp -a -T " + shellQuoted(newBundle) + R"( "$staged"; then)",
      R"(  rm -rf "$staged")",
      "  " + relaunch,
      "  exit 1",
      "fi",
      R"(if ! mv -T "$target" "$previous"; then)",
      R"(  rm -rf "$staged")",
      "  " + relaunch,
      "  exit 1",
      "fi",
      R"(if mv -T "$staged" "$target"; then)",
      R"(  rm -rf "$previous")",
      "else",
      R"(  mv -T "$previous" "$target")",
      "fi",
      relaunch,
      "rm -rf " + shellQuoted(workFolder),
  };
  return lines.join('\n');
}

void AppUpdater::install(const Release& release, InstallDone done) {
  // A failed installation lets go of its work folder, which the next one removes.
  done = [self = QPointer<AppUpdater>(this), done = std::move(done)](std::optional<Failure> failure) {
    if (failure && self) self->releaseWorkFolder();
    done(failure);
  };
  const auto fail = [this, done](Failure failure) {
    platform::runOnMain([done, failure] { done(failure); }, this);
  };
  if (!UpdateVersion::isNewer(release.version, runningVersion())) return fail(Failure::verification);
  const std::optional<platform::Bundle> current =
      config_.currentBundle ? config_.currentBundle() : platform::Bundle::main();
  // Outside a bundle there is nothing to replace.
  if (!current) return fail(Failure::install);
  const QString parent = QFileInfo(current->path).absolutePath();
  const bool writable = config_.canWrite ? config_.canWrite(parent)
                                         : ::access(QFile::encodeName(parent).constData(), W_OK) == 0;
  if (!writable) return fail(Failure::notWritable);
  const QPointer<AppUpdater> self(this);
  download(release.archiveURL, [self, release, bundle = *current, done](std::optional<QString> work) {
    if (!self) return;
    if (!work) return done(Failure::install);
    self->prepare(release, bundle, *work, done);
  });
}

void AppUpdater::download(const QUrl& url, std::function<void(std::optional<QString>)> done) {
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
  request.setTransferTimeout(static_cast<int>(config_.downloadTimeout.count()));
  if (config_.tls) request.setSslConfiguration(*config_.tls);
  auto archive = std::make_shared<ArchiveFile>(workRoot());
  const QPointer<AppUpdater> self(this);
  getCapped(request, config_.downloadLimit, config_.downloadDeadline, archive,
            [self, archive, done](bool kept) {
              if (kept && self) {
                self->releaseWorkFolder();
                self->workLock_ = archive->takeLock();
              }
              done(kept ? std::optional(archive->work()) : std::nullopt);
            });
}

QString AppUpdater::workRoot() const {
  return config_.workRoot.isEmpty() ? platform::paths::privateTempFolder() : config_.workRoot;
}

void AppUpdater::releaseWorkFolder() {
  if (workLock_ >= 0) ::close(std::exchange(workLock_, -1));
}

void AppUpdater::runInBackground(std::function<void()> job) {
  if (config_.runInBackground)
    config_.runInBackground(std::move(job));
  else
    QThreadPool::globalInstance()->start(std::move(job));
}

void AppUpdater::removeWorkFolders() {
  runInBackground([root = workRoot()] { glimmora::removeWorkFolders(root); });
}

void AppUpdater::prepare(const Release& release, const platform::Bundle& current, const QString& work,
                         InstallDone done) {
  // The work goes to the background with copies of what it needs; its result comes back only while
  // the updater exists.
  auto promise = std::make_shared<QPromise<Staged>>();
  auto* watcher = new QFutureWatcher<Staged>(this);
  connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, current, done] {
    watcher->deleteLater();
    const Staged staged = watcher->future().result();
    if (staged.failure) return done(*staged.failure);
    verifyAndHandOver(current, staged.bundle, staged.work, done);
  });
  watcher->setFuture(promise->future());
  promise->start();
  runInBackground([promise, work, signature = release.signature, key = config_.updatePublicKey,
                   identifier = current.identifier, version = release.version] {
    promise->addResult(stage(work, signature, key, identifier, version));
    promise->finish();
  });
}

void AppUpdater::verifyAndHandOver(const platform::Bundle& current, const QString& newBundle,
                                   const QString& work, InstallDone done) {
  // The verifier of the running bundle, never one that came with the download.
  const QString verifier = config_.verifier.isEmpty()
                               ? current.path + QStringLiteral("/Contents/bin/glimmora-verify-bundle")
                               : config_.verifier;
  auto* process = new QProcess(this);
  process->setStandardInputFile(QProcess::nullDevice());
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());
  auto finished = std::make_shared<bool>(false);
  const QString target = current.path;
  const auto conclude = [this, process, finished, done, target, bundle = newBundle, work](bool verified) {
    if (std::exchange(*finished, true)) return;
    process->deleteLater();
    if (!verified) return done(Failure::verification);
    if (const auto failure = handOver(bundle, target, work)) return done(failure);
    done(std::nullopt);
    if (config_.terminate) {
      config_.terminate();
    } else {
      QCoreApplication::quit();
    }
  };
  connect(process, &QProcess::finished, this, [process, conclude](int code, QProcess::ExitStatus status) {
    Q_UNUSED(process);
    conclude(status == QProcess::NormalExit && code == 0);
  });
  connect(process, &QProcess::errorOccurred, this, [conclude](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) conclude(false);
  });
  process->start(verifier,
                 {QStringLiteral("--identifier"), current.identifier, QStringLiteral("--team"),
                  config_.teamIdentifier, QStringLiteral("--key"), config_.bundlePublicKey, newBundle});
}

std::optional<AppUpdater::Failure> AppUpdater::handOver(const QString& newBundle, const QString& target,
                                                        const QString& workFolder) {
  const QString lockFile = workFolder + QStringLiteral("/running.lock");
  const int lock = ::open(QFile::encodeName(lockFile).constData(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock < 0) return Failure::install;
  if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock);
    return Failure::install;
  }
  const QString script = workFolder + QStringLiteral("/replace.sh");
  if (!writeNewFile(script, replacementScript(lockFile, target, newBundle, workFolder), 0755)) {
    ::close(lock);
    return Failure::install;
  }
  const QString shell = config_.shell.isEmpty() ? QStringLiteral("/bin/sh") : config_.shell;
  // setsid -f starts the shell in a session of its own and ends at once, so that the script outlives
  // this process; unlike a detached start, it lets the child be given the work folder's lock as its
  // descriptor 9. It cannot tell whether the shell started, hence the look at the shell first.
  if (workLock_ < 0 || !QFileInfo(shell).isExecutable()) {
    ::close(lock);
    return Failure::install;
  }
  QProcess process;
  process.setProgram(QStringLiteral("setsid"));
  process.setArguments({QStringLiteral("-f"), shell, script});
  process.setWorkingDirectory(QStringLiteral("/"));
  process.setStandardInputFile(QProcess::nullDevice());
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
  const int folderLock = workLock_;
  process.setChildProcessModifier([folderLock] {
    if (folderLock == 9)
      ::fcntl(9, F_SETFD, 0);
    else
      ::dup2(folderLock, 9);
  });
  process.start();
  if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit ||
      process.exitCode() != 0) {
    ::close(lock);
    return Failure::install;
  }
  if (handOverLock_ >= 0) ::close(handOverLock_);
  handOverLock_ = lock;
  return std::nullopt;
}

}  // namespace glimmora
