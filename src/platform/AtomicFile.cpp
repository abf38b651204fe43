#include "platform/AtomicFile.h"
#include "platform/WriteAll.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

namespace glimmora::platform {
namespace {

QString lastError() { return QString::fromLocal8Bit(std::strerror(errno)); }

}  // namespace

bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error) {
  QString message;
  auto fail = [&](const QString& text) {
    if (error) *error = text;
    return false;
  };
  const QFileInfo info(path);
  if (!QDir().mkpath(info.absolutePath()))
    return fail(QStringLiteral("cannot create ") + info.absolutePath());
  QByteArray temp = QFile::encodeName(info.absoluteFilePath()) + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail(lastError());
  bool ok = writeAll(fd, data) && ::fsync(fd) == 0;
  if (!ok) message = lastError();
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

bool syncFolder(const QString& folder) {
  const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  const bool ok = ::fsync(dir) == 0;
  ::close(dir);
  return ok;
}

}  // namespace glimmora::platform
