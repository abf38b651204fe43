#pragma once

#include <sys/types.h>
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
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
  // Caps the child's address space a little above what it holds at its start, so that reading without
  // end fails there at once instead of taking the machine's memory.
  bool capAddressSpace = false;
  const ChildGate* gate = nullptr;
};

// Starts the child and returns once it is about to run its function (or has died): its process id, or
// -1 when it cannot be started.
pid_t startChild(const Child& child, const QStringList& arguments = {}, const ChildOptions& options = {});
// The child's wait status once it has ended; -1 when it cannot be waited for.
int waitForChild(pid_t pid);
// Runs the child to its end: true when it exited with 0, false when it exited otherwise or died (a stack
// overflow, say), so that such a fault fails one test rather than the whole run.
bool trueInChild(const Child& child, const QStringList& arguments = {});

// For main: whether the command line is that of a copy made by startChild.
bool isChildCommandLine(int argc, char** argv);
// Runs the child the command line names and ends the process with its exit code.
[[noreturn]] void runChildCommandLine(int argc, char** argv);

}  // namespace glimmora::test
