#pragma once

// What a stored path may name besides a regular file, for tests of the readers that must read only
// regular files: a FIFO (opening it waits for a writer), a link to /dev/zero (reads without end) and a
// folder.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "TestSupport.h"

namespace glimmora::test {

enum class PathKind { regular, fifo, devZero, folder };

inline const char* name(PathKind kind) {
  switch (kind) {
    case PathKind::regular: return "regular file";
    case PathKind::fifo: return "FIFO";
    case PathKind::devZero: return "link to /dev/zero";
    case PathKind::folder: return "folder";
  }
  return "?";
}

inline constexpr PathKind kPathKinds[] = {PathKind::regular, PathKind::fifo, PathKind::devZero,
                                          PathKind::folder};

// Stands at the far end of a FIFO while it lives: whoever opens the FIFO for reading is given content
// and then the end of the file. A reader that should refuse the FIFO but opens it all the same thus
// reads content (which the test sees) instead of waiting for good, so a regression fails, not hangs.
class FifoFeeder {
 public:
  FifoFeeder(QString path, QByteArray content)
      : path_(QFile::encodeName(path)), content_(std::move(content)), thread_([this] { run(); }) {}
  ~FifoFeeder() {
    stop_ = true;
    thread_.join();
  }
  FifoFeeder(const FifoFeeder&) = delete;
  FifoFeeder& operator=(const FifoFeeder&) = delete;

 private:
  void run() {
    // A reader that only looked (code that refuses a fifo opens it and lets go) may be gone by the write:
    // that write fails with EPIPE here rather than raising SIGPIPE, which would end the test process.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    while (!stop_) {
      // Opens only while a reader is there (ENXIO otherwise), and never blocks.
      const int fd = ::open(path_.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) {
        ::usleep(2000);
        continue;
      }
      struct stat st {};
      // The path may meanwhile name a file the code under test wrote: leave that alone.
      if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
        // The pipe is empty when its first reader arrives, so content under 64 KiB goes in whole.
        [[maybe_unused]] const ssize_t written = ::write(fd, content_.constData(), content_.size());
        // Closing only once the reader has taken it all (or gone) gives it the end of the file right
        // after the content, not a second helping from the next round.
        for (;;) {
          pollfd ends{fd, POLLOUT, 0};
          int pending = 0;
          if (stop_ || ::poll(&ends, 1, 0) < 0 || (ends.revents & POLLERR) ||
              ::ioctl(fd, FIONREAD, &pending) != 0 || pending == 0)
            break;
          ::usleep(1000);
        }
      }
      ::close(fd);
      ::usleep(2000);
    }
  }

  const QByteArray path_;
  const QByteArray content_;
  std::atomic_bool stop_{false};
  std::thread thread_;
};

// Makes path name a thing of that kind; a regular file or a FIFO gives content (the FIFO through the
// returned feeder, which must outlive the read).
inline std::unique_ptr<FifoFeeder> makePath(PathKind kind, const QString& path, const QByteArray& content) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  const QByteArray name = QFile::encodeName(path);
  switch (kind) {
    case PathKind::regular: writeFile(path, content); break;
    case PathKind::fifo:
      if (::mkfifo(name.constData(), 0600) == 0) return std::make_unique<FifoFeeder>(path, content);
      break;
    case PathKind::devZero:
      if (::symlink("/dev/zero", name.constData()) != 0) ADD_FAILURE() << "cannot link " << name.constData();
      break;
    case PathKind::folder: QDir().mkpath(path); break;
  }
  return nullptr;
}

// Runs the child with its memory capped a little above what it holds, so that reading without end fails
// there at once instead of taking the machine's memory (or the test process down). The child's wait
// status: its function's result as its exit code, or how it died; -1 when it had to be killed.
inline int statusOfCappedChild(const Child& child, const QStringList& arguments) {
  return startChild(child, arguments, {.capMemory = true}).wait();
}

// "exit 3", "signal 6".
inline std::string describeStatus(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

}  // namespace glimmora::test
