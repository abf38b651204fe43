#include "platform/Paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace glimmora::platform::paths {
namespace {

bool isUtf8(const QByteArray& bytes) { return QFile::encodeName(QFile::decodeName(bytes)) == bytes; }

// Where the links of reachableFolder() live: a folder of this user's alone, under the runtime folder.
QByteArray linkFolder() {
  QByteArray base = qgetenv("XDG_RUNTIME_DIR");
  if (!base.startsWith('/') || !isUtf8(base)) base = QFile::encodeName(QDir::tempPath());
  const QByteArray folder = base + "/glimmora-" + QByteArray::number(::getuid()) + "-folders";
  ::mkdir(folder.constData(), 0700);
  // Anyone else who could write into it could point our files elsewhere.
  struct stat st {};
  if (::lstat(folder.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 022) != 0)
    return {};
  return folder;
}

// The folder an absolute path of bytes names, as a path Qt can use. Qt keeps file names as UTF-8 text:
// a byte that is not UTF-8 turns into U+FFFD, which names another folder beside the real one. Such a
// folder is reached through a link with a plain name that holds its real bytes.
QString reachableFolder(const QByteArray& bytes) {
  if (isUtf8(bytes)) return QDir::cleanPath(QFile::decodeName(bytes));
  const QByteArray links = linkFolder();
  if (links.isEmpty()) return QDir::cleanPath(QFile::decodeName(bytes));
  const QByteArray link =
      links + '/' + QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(16);
  QByteArray target(4096, '\0');
  const ssize_t length = ::readlink(link.constData(), target.data(), static_cast<size_t>(target.size()));
  // A link must not dangle: the folder is made as it would be on first use (0700, as XDG asks).
  for (qsizetype slash = bytes.indexOf('/', 1); slash != -1; slash = bytes.indexOf('/', slash + 1))
    ::mkdir(bytes.left(slash).constData(), 0700);
  ::mkdir(bytes.constData(), 0700);
  if (length < 0 || target.left(length) != bytes) {
    // Made beside it and renamed over it: a reader never finds the name missing or half made.
    const QByteArray made = link + ".new" + QByteArray::number(::getpid());
    ::unlink(made.constData());
    if (::symlink(bytes.constData(), made.constData()) != 0 ||
        ::rename(made.constData(), link.constData()) != 0) {
      ::unlink(made.constData());
      return QDir::cleanPath(QFile::decodeName(bytes));
    }
  }
  return QFile::decodeName(link);
}

// A folder itself, not a link to one, of the current user's, with none of the mode bits in others.
bool isOwnFolder(const QByteArray& path, mode_t others) {
  struct stat st {};
  return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & others) == 0;
}

// The variable's absolute path when Qt can name it, cleaned (a trailing slash would make lstat follow
// a link); empty otherwise.
QByteArray cleanAbsolutePath(const char* name) {
  const QByteArray value = qgetenv(name);
  if (!value.startsWith('/') || !isUtf8(value)) return {};
  return QFile::encodeName(QDir::cleanPath(QFile::decodeName(value)));
}

QString envPath(const char* name) {
  const QByteArray value = qgetenv(name);
  // XDG says relative values are invalid and must be ignored.
  return value.startsWith('/') ? reachableFolder(value) : QString();
}

}  // namespace

QString home() {
  const QString value = envPath("HOME");
  if (!value.isEmpty()) return value;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
    return reachableFolder(QByteArray(pw->pw_dir));
  return QStringLiteral("/");
}

QString configHome() {
  const QString value = envPath("XDG_CONFIG_HOME");
  return value.isEmpty() ? home() + QStringLiteral("/.config") : value;
}

QString stateHome() {
  const QString value = envPath("XDG_STATE_HOME");
  return value.isEmpty() ? home() + QStringLiteral("/.local/state") : value;
}

QString cacheHome() {
  const QString value = envPath("XDG_CACHE_HOME");
  return value.isEmpty() ? home() + QStringLiteral("/.cache") : value;
}

QString logsFolder() { return stateHome() + QStringLiteral("/Glimmora"); }

QString picturesFolder() {
  // Qt reads $XDG_CONFIG_HOME/user-dirs.dirs; it falls back to ~/Pictures itself. Without a
  // QCoreApplication it still works, only without caching.
  QString value = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  // Qt puts its own idea of the home in place of $HOME, without the bytes that are not UTF-8.
  const QString qtHome = QDir::cleanPath(QDir::homePath());
  if (qtHome != home() && (value == qtHome || value.startsWith(qtHome + u'/')))
    value = home() + value.mid(qtHome.size());
  if (!value.isEmpty() && value != home()) return QDir::cleanPath(value);
  return home() + QStringLiteral("/Pictures");
}

QString tempFolder() {
  // Qt gives the canonical path, which is empty when TMPDIR names no folder; "" would put our files
  // at the root.
  const QString path = QDir::tempPath();
  if (QDir::isAbsolutePath(path) && QFileInfo(path).isDir()) return QDir::cleanPath(path);
  return QStringLiteral("/tmp");
}

QString privateTempFolder() {
  if (const QByteArray tmp = cleanAbsolutePath("TMPDIR");
      !tmp.isEmpty() && isOwnFolder(tmp, S_IWGRP | S_IWOTH))
    return QFile::decodeName(tmp);
  // On disk rather than in the runtime folder, which is memory, small and shared by the whole session.
  const QString cache = cacheHome();
  QDir().mkpath(cache);
  const QByteArray folder = QFile::encodeName(cache + QStringLiteral("/Glimmora"));
  ::mkdir(folder.constData(), 0700);
  // One of ours made with a wider mode is narrowed through a descriptor: a link swapped in for it by
  // name is not followed.
  if (const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); fd >= 0) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_uid == ::getuid() && (st.st_mode & 077) != 0) ::fchmod(fd, 0700);
    ::close(fd);
  }
  if (isOwnFolder(folder, 077)) return QFile::decodeName(folder);
  if (const QByteArray runtime = cleanAbsolutePath("XDG_RUNTIME_DIR");
      !runtime.isEmpty() && isOwnFolder(runtime, 077))
    return QFile::decodeName(runtime);
  return {};
}

}  // namespace glimmora::platform::paths
