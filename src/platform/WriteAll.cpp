/*
 * Repeats write until nothing is left: if 4 of 10 bytes go out, the next call sends the remaining
 * 6.
 */
#include "platform/WriteAll.h"

#include <unistd.h>

#include <cerrno>

namespace glimmora::platform {

bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace glimmora::platform
