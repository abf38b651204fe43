// Test children: none can hang the run, outlive its test or the test process, or take the machine's memory.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QFile>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "PathKinds.h"
#include "TestSupport.h"

#if defined(__SANITIZE_ADDRESS__)
#define GLIMMORA_TEST_ADDRESS_SANITIZER
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GLIMMORA_TEST_ADDRESS_SANITIZER
#endif
#endif
#ifdef GLIMMORA_TEST_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

namespace glimmora::test {
namespace {

using namespace std::chrono_literals;

const Child kPauses{"TestChildren.pauses", [](const QStringList&) {
                      for (;;) ::pause();
                      return 0;
                    }};

// Starts a child that pauses, writes its process id to the descriptor the first argument names, and
// ends at once without seeing to it.
const Child kLeavesAChild{"TestChildren.leavesAChild", [](const QStringList& arguments) -> int {
                            const ChildProcess grandchild = startChild(kPauses);
                            const pid_t pid = grandchild.pid();
                            const bool told = ::write(arguments[0].toInt(), &pid, sizeof pid) == sizeof pid;
                            ::_exit(told && pid > 0 ? 0 : 1);  // without the destructor, which would kill it
                          }};

// How a capped child ends when its cap stopped it, and only then: a signal might be the kernel's
// out-of-memory killer, the very thing the cap is there to keep away.
constexpr int kStoppedByTheCap = 3;

#ifdef GLIMMORA_TEST_ADDRESS_SANITIZER
// The sanitizer's allocator never throws: it reports that memory ran out (the address-space cap) or
// passed its resident limit (its own cap), then ends the process. Such a report ends it here instead.
void endWhenOutOfMemory(const char* report) {
  for (const char* cap : {"AddressSanitizer: out-of-memory", "AddressSanitizer: rss-limit-exceeded"})
    if (std::strstr(report, cap)) ::_exit(kStoppedByTheCap);
}
#endif

// Reads /dev/zero into one growing buffer or into many small blocks; returns 0 if it read 3 GiB, far
// past any cap, without being stopped, and kStoppedByTheCap when an allocation failed.
const Child kReadsWithoutEnd{"TestChildren.readsWithoutEnd", [](const QStringList& arguments) {
#ifdef GLIMMORA_TEST_ADDRESS_SANITIZER
                               __asan_set_error_report_callback(endWhenOutOfMemory);
#endif
                               QFile zero(QStringLiteral("/dev/zero"));
                               if (!zero.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return 2;
                               constexpr qint64 kBlock = 64 * 1024, kFar = qint64(3) << 30;
                               std::string buffer;
                               std::vector<std::unique_ptr<char[]>> blocks;
                               try {
                                 for (qint64 total = 0; total < kFar; total += kBlock) {
                                   char* into = nullptr;
                                   if (arguments[0] == QLatin1String("growing")) {
                                     buffer.resize(buffer.size() + kBlock);
                                     into = buffer.data() + buffer.size() - kBlock;
                                   } else {
                                     blocks.push_back(std::make_unique<char[]>(kBlock));
                                     into = blocks.back().get();
                                   }
                                   if (zero.read(into, kBlock) != kBlock) return 2;
                                 }
                               } catch (const std::bad_alloc&) {
                                 return kStoppedByTheCap;
                               }
                               return 0;
                             }};

// Whether no process has the id any more (the child was reaped).
bool gone(pid_t pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

TEST(TestChildren, AChildThatHangsFailsItsTestNamingItAndIsKilled) {
  ChildProcess child = startChild(kPauses);
  const pid_t pid = child.pid();
  ASSERT_GT(pid, 0);
  int status = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_NONFATAL_FAILURE(
      status = child.wait(300ms),
      "test child TestChildren.pauses (pid " + std::to_string(pid) + ") still running after 300 ms: killed");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_EQ(status, -1) << describeStatus(status);
  EXPECT_TRUE(gone(pid));

  bool result = true;
  EXPECT_NONFATAL_FAILURE(result = trueInChild(kPauses, {}, 300ms), "test child TestChildren.pauses (pid ");
  EXPECT_FALSE(result);
}

// As when an ASSERT returns before the wait.
TEST(TestChildren, AChildNotWaitedForIsKilledAtTheEndOfItsScopeAndFailsTheTest) {
  pid_t pid = -1;
  EXPECT_NONFATAL_FAILURE(
      {
        const ChildProcess child = startChild(kPauses);
        pid = child.pid();
      },
      "still running at the end of its test: killed");
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(gone(pid));
}

// Orphans of this process's children become its own children while it lives, so that the test can reap
// the grandchild.
class Subreaper {
 public:
  Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
  Subreaper(const Subreaper&) = delete;
  Subreaper& operator=(const Subreaper&) = delete;
};

TEST(TestChildren, AChildDiesWithTheProcessThatStartedIt) {
  const Subreaper subreaper;
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ::fcntl(ends[1], F_SETFD, 0);  // to the child
  ChildProcess child = startChild(kLeavesAChild, {QString::number(ends[1])});
  ::close(ends[1]);
  const int status = child.wait();
  // The child has ended, so what it wrote is in the pipe. The grandchild holds the write end too: a
  // blocking read would wait for it, and for ever should it outlive the child.
  ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
  pid_t grandchild = -1;
  const bool told = ::read(ends[0], &grandchild, sizeof grandchild) == sizeof grandchild;
  ::close(ends[0]);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0 && told) << describeStatus(status);
  const int grandchildStatus = ChildProcess(kPauses.name(), grandchild).wait();
  EXPECT_TRUE(WIFSIGNALED(grandchildStatus) && WTERMSIG(grandchildStatus) == SIGKILL)
      << describeStatus(grandchildStatus);
}

TEST(TestChildren, ACappedChildReadingWithoutEndStopsAtItsCap) {
  for (const char* how : {"growing", "blocks"}) {
    SCOPED_TRACE(how);
    const int status = startChild(kReadsWithoutEnd, {QString::fromLatin1(how)}, {.capMemory = true}).wait();
    EXPECT_EQ(describeStatus(status), "exit " + std::to_string(kStoppedByTheCap));
  }
}

}  // namespace
}  // namespace glimmora::test
