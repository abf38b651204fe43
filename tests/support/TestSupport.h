#pragma once

#include <sys/types.h>
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>

#include "platform/SystemLog.h"

namespace glimmora::test {

// The sink that every system-log entry of the test process goes to.
std::shared_ptr<platform::RecordingSink> systemLog();

// The whole content of a file, or an empty array when it cannot be read.
QByteArray readFile(const QString& path);
// Writes a file whole (creating folders), returning false on failure.
bool writeFile(const QString& path, const QByteArray& data);

// Deletes the recording review windows, which outlive their controllers by design. Only those: other
// tests' windows may still be held by calls that are due later.
void deleteReviewWindows();

// Binary property lists written byte by byte, so that no library's writer decides their shape:
// bplist00 made of the given encoded objects, their references 4 bytes wide.
QByteArray binaryPlist(const QList<QByteArray>& objects, quint32 top = 0);
// An array object referring to the objects at these indexes.
QByteArray binaryArray(const QList<quint32>& references);
// Arrays nested count deep, each holding the next and the innermost empty; with a key, under it in a
// dictionary at the top.
QByteArray binaryNestedArrays(int count, const QByteArray& key = {});

// Code that a test runs in another process runs in a new copy of the test program: a fork alone would
// copy the other threads' locks (the allocator's among them) as they stand, and the child could wait on
// one for ever. The copy inherits the environment, so the test's private home, and runs only the
// child's function on its main thread, never a test.
class Child {
 public:
  // The child's part, given the arguments the test started it with; returns its exit code.
  using Function = int (*)(const QStringList& arguments);
  // Made at namespace scope: the copy looks the function up by name before anything else runs.
  Child(const char* name, Function function);
  const char* name() const { return name_; }

 private:
  const char* name_;
};

// Holds the children started with it at the start of their function until open(), so that several
// begin at once.
class ChildGate {
 public:
  ChildGate();
  ~ChildGate();  // opens it
  ChildGate(const ChildGate&) = delete;
  ChildGate& operator=(const ChildGate&) = delete;
  void open();
  int childEnd() const { return ends_[0]; }

 private:
  int ends_[2] = {-1, -1};
};

struct ChildOptions {
  // Caps the child's memory a little above what it holds at its start, so that reading without end
  // fails there at once instead of taking the machine's memory.
  bool capMemory = false;
  const ChildGate* gate = nullptr;
};

// Far above what a slow sanitized child takes to start and do its part, far below the test runner's
// limit: a child that hangs fails its test instead of the whole run.
inline constexpr std::chrono::milliseconds kChildPatience{60000};

// A started child. Going out of scope before it was waited for (an ASSERT that returned early, say), it
// is killed and reaped: no child outlives its test.
class ChildProcess {
 public:
  ChildProcess() = default;
  // Owns `pid`, a child of this process, named `name` in failures.
  ChildProcess(const char* name, pid_t pid) : name_(name), pid_(pid) {}
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ~ChildProcess();

  // -1 when it could not be started, or once it was waited for.
  pid_t pid() const { return pid_; }
  // The wait status once it has ended. One still running after `bound` is killed, and the test fails
  // naming it; that, or no child to wait for, gives -1.
  int wait(std::chrono::milliseconds bound = kChildPatience);

 private:
  const char* name_ = "";
  pid_t pid_ = -1;
};

// Starts the child and returns once it is about to run its function (or has died). It dies with the
// thread that started it, so children are started on the test's main thread only.
ChildProcess startChild(const Child& child, const QStringList& arguments = {},
                        const ChildOptions& options = {});
// Runs the child to its end: true when it exited with 0, false when it exited otherwise or died (a stack
// overflow, say), so that such a fault fails one test rather than the whole run.
bool trueInChild(const Child& child, const QStringList& arguments = {},
                 std::chrono::milliseconds bound = kChildPatience);

// For main: whether the command line is that of a copy made by startChild.
bool isChildCommandLine(int argc, char** argv);
// For main, first thing in such a copy: ends it when the test that started it has ended already, and
// has it killed when that test ends later.
void endWithParent(char** argv);
// Runs the child the command line names and ends the process with its exit code.
[[noreturn]] void runChildCommandLine(int argc, char** argv);

}  // namespace glimmora::test
