/*
 * Writes, cleans up and renames files so that the final name does not show a half-written file. A
 * write goes to a hidden temporary sibling, which is flushed, closed and only then renamed over
 * the target. temporaryPattern() sets the sibling's name and removeLeftoverTemporaryFiles() looks
 * for the same shape, so the two must change together.
 */
#include "platform/AtomicFile.h"
#include "platform/WriteAll.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <cstring>

namespace glimmora::platform {
namespace {

QString lastError() { return QString::fromLocal8Bit(std::strerror(errno)); }

}  // namespace

QString temporaryPattern(const QString& path) {
  const QFileInfo info(path);
  // For /a/b.json this gives /a/.b.json.XXXXXX.tmp. The folder has to be the target's own, since
  // rename() does not cross file systems.
  return info.absoluteDir().filePath(QLatin1Char('.') + info.fileName() + QStringLiteral(".XXXXXX.tmp"));
}

bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error) {
  QString message;
  auto fail = [&](const QString& text) {
    if (error) *error = text;
    return false;
  };
  const QFileInfo info(path);
  if (!QDir().mkpath(info.absolutePath()))
    return fail(QStringLiteral("cannot create ") + info.absolutePath());
  QByteArray temp = QFile::encodeName(temporaryPattern(path));
  // The six X are replaced inside this buffer, so temp then holds the real name for rename and
  // unlink. The 4 is the length of ".tmp" and must follow the pattern.
  const int fd = ::mkostemps(temp.data(), 4, O_CLOEXEC);
  if (fd < 0) return fail(lastError());
  bool ok = writeAll(fd, data) && ::fsync(fd) == 0;
  // Taken now because the close() below may change errno.
  if (!ok) message = lastError();
  // A failed close can be the first report of a write error, so it too prevents the rename; the
  // message of an earlier failure is kept.
  if (::close(fd) != 0 && ok) {
    ok = false;
    message = lastError();
  }
  if (ok && ::rename(temp.constData(), QFile::encodeName(info.absoluteFilePath()).constData()) != 0) {
    ok = false;
    message = lastError();
  }
  if (!ok) {
    ::unlink(temp.constData());
    return fail(message);
  }
  // The rename itself has to reach the disk as well.
  syncFolder(info.absolutePath());
  return true;
}

int removeLeftoverTemporaryFiles(const QString& path) {
  const QFileInfo info(path);
  // Escaped so that the dots of the name match only dots: for b.json, ".b.json.aB3x9Z.tmp" matches
  // and ".b.json.bak" does not.
  const QRegularExpression pattern(QStringLiteral("^\\.") + QRegularExpression::escape(info.fileName()) +
                                   QStringLiteral("\\.[A-Za-z0-9]{6}\\.tmp$"));
  const QDir dir = info.absoluteDir();
  int removed = 0;
  for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
    if (!pattern.match(name).hasMatch()) continue;
    const QByteArray file = QFile::encodeName(dir.filePath(name));
    struct stat st {};
    if (::lstat(file.constData(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(file.constData()) == 0)
      ++removed;
  }
  return removed;
}

bool renameWithoutReplacing(const QString& from, const QString& to, int* error) {
  const QByteArray source = QFile::encodeName(from), target = QFile::encodeName(to);
  // Reads errno when it is called, so nothing that could change it may come between the failed
  // call and fail().
  const auto fail = [error] {
    if (error) *error = errno;
    return false;
  };
  if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
    return true;
  // Some network and FUSE file systems refuse the flag; a new link never replaces anything either.
  if (errno != EINVAL && errno != ENOSYS) return fail();
  if (::link(source.constData(), target.constData()) == 0) {
    ::unlink(source.constData());
    return true;
  }
  // Only a refusal to make links leads on to the check below; a name already taken ends here with
  // EEXIST.
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return fail();
  struct stat st {};
  if (::lstat(target.constData(), &st) == 0) {
    errno = EEXIST;
    return fail();
  }
  // Any other error leaves open whether the name is free, so no rename is tried.
  if (errno != ENOENT) return fail();
  return ::rename(source.constData(), target.constData()) == 0 || fail();
}

bool syncFolder(const QString& folder) {
  const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  const bool ok = ::fsync(dir) == 0;
  ::close(dir);
  return ok;
}

}  // namespace glimmora::platform
