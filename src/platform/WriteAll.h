#pragma once

#include <QByteArray>
#include <cstddef>

namespace glimmora::platform {

// Writes every byte to fd, going on after short writes and interruptions. Async-signal-safe, so the
// crash handlers use it too.
bool writeAll(int fd, const char* data, std::size_t size);

inline bool writeAll(int fd, const QByteArray& data) {
  return writeAll(fd, data.constData(), static_cast<std::size_t>(data.size()));
}

}  // namespace glimmora::platform
