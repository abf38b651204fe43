/*
 * Opens a path without blocking, checks the open descriptor rather than the name, and reads the
 * content up to a limit. Failures travel through errno, which is saved before each close() that
 * could overwrite it.
 */
#include "platform/RegularFile.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>

namespace glimmora::platform {

int openRegularFile(const QString& path, struct stat* st) {
  struct stat own {};
  struct stat& status = st ? *st : own;
  // Non-blocking so that a FIFO opens at once; no controlling terminal from a tty either.
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  int error = 0;
  if (::fstat(fd, &status) != 0) {
    error = errno;
  } else if (!S_ISREG(status.st_mode)) {
    error = EINVAL;
  }
  if (error != 0) {
    ::close(fd);
    errno = error;
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  // Non-blocking mode served the open alone; callers get ordinary blocking reads.
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

std::optional<QByteArray> readRegularFile(const QString& path, qint64 maxBytes, QString* error,
                                          struct stat* status) {
  const auto fail = [&](int code, const QString& why) -> std::optional<QByteArray> {
    if (error) *error = why;
    errno = code;
    return std::nullopt;
  };
  struct stat own {};
  struct stat& st = status ? *status : own;
  const int fd = openRegularFile(path, &st);
  if (fd < 0) {
    const int code = errno;
    return fail(
        code, code == EINVAL ? QStringLiteral("not a regular file") : QString::fromLocal8Bit(strerror(code)));
  }
  const auto tooLarge = [&] {
    ::close(fd);
    return fail(EFBIG, QStringLiteral("larger than %1 bytes").arg(maxBytes));
  };
  if (st.st_size > maxBytes) return tooLarge();
  QByteArray data;
  // The reported size is only a first guess; the loop reads until end of file, whatever it was.
  data.resize(static_cast<qsizetype>(st.st_size));
  qsizetype done = 0;
  for (;;) {
    // The file grew meanwhile: room for one byte past the limit tells a larger file from one of maxBytes.
    if (done == data.size()) data.resize(std::min<qint64>(maxBytes + 1, done + 4096 + done / 2));
    // For a 10,000-byte file and a high limit, the first read may fill the buffer; it then grows
    // to 10,000 + 4,096 + 5,000 = 19,096, the next read returns 0, and truncate() cuts it back to
    // 10,000.
    const ssize_t n = ::read(fd, data.data() + done, static_cast<size_t>(data.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int code = errno;
      ::close(fd);
      return fail(code, QString::fromLocal8Bit(strerror(code)));
    }
    if (n == 0) break;
    done += n;
    if (done > maxBytes) return tooLarge();
  }
  ::close(fd);
  data.truncate(done);
  if (error) error->clear();
  return data;
}

}  // namespace glimmora::platform
