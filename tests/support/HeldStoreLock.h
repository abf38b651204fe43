#pragma once

// A preferences store that stops answering, as a hung network home or a stuck other instance makes it:
// the test holds the store's writer lock, and every writer of the file waits for it.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <chrono>

namespace glimmora::test {

class HeldStoreLock {
 public:
  // Takes the writer lock of the preferences file at plistPath (its "<file>.lock").
  explicit HeldStoreLock(const QString& plistPath) {
    const QString lockPath = plistPath + QStringLiteral(".lock");
    QDir().mkpath(QFileInfo(lockPath).absolutePath());
    fd_ = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
    watch_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch_ >= 0) ::inotify_add_watch(watch_, QFile::encodeName(lockPath).constData(), IN_OPEN);
  }
  ~HeldStoreLock() {
    release();
    if (watch_ >= 0) ::close(watch_);
  }
  HeldStoreLock(const HeldStoreLock&) = delete;
  HeldStoreLock& operator=(const HeldStoreLock&) = delete;

  bool held() const { return held_; }

  // Waits until someone else opens the lock file: a writer that will now wait for the lock. False when
  // none came within the timeout.
  bool waitForAWriter(std::chrono::milliseconds timeout) {
    if (watch_ < 0) return false;
    pollfd ready{watch_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(timeout.count())) != 1) return false;
    char events[4096];
    while (::read(watch_, events, sizeof events) > 0) {
    }
    return true;
  }

  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    held_ = false;
  }

 private:
  int fd_ = -1;
  int watch_ = -1;
  bool held_ = false;
};

}  // namespace glimmora::test
