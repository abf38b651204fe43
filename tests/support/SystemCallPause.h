#pragma once

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QString>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>
#include <future>
#include <initializer_list>
#include <thread>
#include <vector>

namespace glimmora::test {

// Stops the thread that makes it at each of the given system calls until `at` has run, on a thread of its
// own, with the call's number and arguments: what another process or the file system does just then
// happens at that very moment, not whenever a race lets it. `at` returns 0 to let the call go on, or the
// errno it fails with. The filter stays on the thread, and on the threads and processes it starts, to
// their end (once this is gone their calls fail): for test children only.
class SystemCallPause {
 public:
  using At = std::function<int(const seccomp_data& call)>;
  SystemCallPause(std::initializer_list<int> calls, At at) : at_(std::move(at)) {
    if (::pipe2(stop_, O_CLOEXEC) != 0) {
      error_ = errno;
      return;
    }
    std::promise<int> listener;
    // Started before the filter: its own calls go through.
    supervisor_ = std::thread([this, ready = listener.get_future()]() mutable { supervise(ready.get()); });
    std::vector<sock_filter> program = {BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
    const auto count = static_cast<unsigned>(calls.size());
    unsigned index = 0;
    for (const int call : calls) {
      program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(call),
                                 static_cast<__u8>(count - index++), 0));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    int fd = -1;
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0)
      fd = static_cast<int>(
          ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &filter));
    if (fd < 0) error_ = errno;
    listener.set_value(fd);
  }
  ~SystemCallPause() {
    if (supervisor_.joinable()) {
      [[maybe_unused]] const ssize_t told = ::write(stop_[1], "s", 1);
      supervisor_.join();
    }
    for (const int fd : stop_)
      if (fd >= 0) ::close(fd);
  }
  SystemCallPause(const SystemCallPause&) = delete;
  SystemCallPause& operator=(const SystemCallPause&) = delete;

  // Why the calls cannot be stopped here (a kernel or sandbox without seccomp's user notification); empty
  // when they are.
  QString unsupported() const {
    return error_ == 0 ? QString() : QString::fromLocal8Bit(std::strerror(error_));
  }

  // Inside `at`: the thread stopped at the call, as gettid() names it there.
  static pid_t caller() { return caller_; }

 private:
  void supervise(int listener) {
    if (listener < 0) return;
    pollfd ready[] = {{listener, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    for (;;) {
      if (::poll(ready, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (ready[1].revents != 0 || (ready[0].revents & (POLLHUP | POLLERR)) != 0) break;
      seccomp_notif call{};
      if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0) continue;
      caller_ = static_cast<pid_t>(call.pid);
      const int error = at_(call.data);
      seccomp_notif_resp answer{};
      answer.id = call.id;
      if (error == 0) {
        answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
      } else {
        answer.error = -error;
      }
      ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &answer);
    }
    ::close(listener);
  }

  static inline thread_local pid_t caller_ = 0;  // the supervisor's own
  At at_;
  int stop_[2] = {-1, -1};
  int error_ = 0;
  std::thread supervisor_;
};

}  // namespace glimmora::test
