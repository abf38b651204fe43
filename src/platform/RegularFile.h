#pragma once

#include <sys/stat.h>

#include <QByteArray>
#include <QString>
#include <optional>

namespace glimmora::platform {

// Paths taken from stored data or the user's folders may name anything: opening a FIFO waits for a
// writer that never comes, a device such as /dev/zero reads without end. Only regular files are read.

// Opens path for reading when it is a regular file, without waiting on a FIFO or a device on the way.
// The descriptor is close-on-exec and blocking as usual; st, when given, receives its status. -1 with
// errno set otherwise (EINVAL when it is no regular file); st is then filled whenever the open succeeded.
int openRegularFile(const QString& path, struct stat* st = nullptr);

// The content of path when it is a regular file of at most maxBytes. Absent otherwise, with errno set
// (ENOENT, EACCES..., EINVAL for no regular file, EFBIG for a larger one) and error saying why. st as
// for openRegularFile.
std::optional<QByteArray> readRegularFile(const QString& path, qint64 maxBytes, QString* error = nullptr,
                                          struct stat* st = nullptr);

}  // namespace glimmora::platform
