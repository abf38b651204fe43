#include "TestSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QWidget>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace glimmora::test {

QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& data) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

void deleteReviewWindows() {
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window->objectName() == QLatin1String("recording.review.window")) delete window;
}

namespace {

QByteArray bigEndian32(quint64 value) {
  QByteArray bytes(4, '\0');
  qToBigEndian(static_cast<quint32>(value), bytes.data());
  return bytes;
}

QByteArray bigEndian64(quint64 value) {
  QByteArray bytes(8, '\0');
  qToBigEndian(value, bytes.data());
  return bytes;
}

}  // namespace

QByteArray binaryPlist(const QList<QByteArray>& objects, quint32 top) {
  QByteArray out = "bplist00";
  QByteArray table;
  for (const QByteArray& object : objects) {
    table += bigEndian32(static_cast<quint64>(out.size()));
    out += object;
  }
  const auto tableOffset = static_cast<quint64>(out.size());
  out += table;
  out += QByteArray(6, '\0');  // unused, sort version
  out += '\x04';               // offset size
  out += '\x04';               // reference size
  out += bigEndian64(static_cast<quint64>(objects.size())) + bigEndian64(top) + bigEndian64(tableOffset);
  return out;
}

QByteArray binaryArray(const QList<quint32>& references) {
  QByteArray out;
  if (references.size() < 15) {
    out += static_cast<char>(0xA0 | references.size());
  } else {
    out += "\xAF\x12" + bigEndian32(static_cast<quint64>(references.size()));
  }
  for (const quint32 reference : references) out += bigEndian32(reference);
  return out;
}

QByteArray binaryNestedArrays(int count, const QByteArray& key) {
  QList<QByteArray> objects;
  objects.reserve(count + 2);
  for (int i = 0; i + 1 < count; ++i) objects.append(binaryArray({static_cast<quint32>(i + 1)}));
  objects.append(binaryArray({}));
  if (key.isEmpty()) return binaryPlist(objects);
  Q_ASSERT(key.size() < 15);
  objects.append(static_cast<char>(0x50 | key.size()) + key);  // an ASCII string
  QByteArray dictionary = "\xD1" + bigEndian32(static_cast<quint64>(count)) + bigEndian32(0);
  objects.append(dictionary);
  return binaryPlist(objects, static_cast<quint32>(count + 1));
}

namespace {

std::map<std::string, Child::Function>& childFunctions() {
  static std::map<std::string, Child::Function> functions;
  return functions;
}

constexpr std::string_view kChildSwitch = "--glimmora-child=";
// The command line of a copy: the program, the switch with the name, the test's process id, the end of
// the pipe that tells the test the child runs, the gate's end (-1: none), "1" to cap its memory, then the
// arguments.
constexpr int kFirstArgument = 6;

#if defined(__SANITIZE_ADDRESS__)
#define GLIMMORA_ADDRESS_SANITIZER
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GLIMMORA_ADDRESS_SANITIZER
#endif
#endif
#ifdef GLIMMORA_ADDRESS_SANITIZER
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
// AddressSanitizer reserves its allocator's space at start, so the address-space cap stops only large
// blocks there; its own limit on resident memory stops small ones too. Far above what a child that
// reads a file or two holds.
constexpr const char* kSanitizerMemoryCap = "soft_rss_limit_mb=1536";

void closeIfOpen(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A little above what the process holds now.
void capAddressSpace() {
  char text[64] = {};
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    [[maybe_unused]] const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
  }
  const rlim_t limit =
      rlim_t(std::strtoull(text, nullptr, 10)) * rlim_t(::sysconf(_SC_PAGESIZE)) + (rlim_t(1) << 30);
  const rlimit cap{limit, limit};
  ::setrlimit(RLIMIT_AS, &cap);
}

// This process's environment, with the sanitizer's memory cap added when asked for.
std::vector<std::string> childEnvironment(bool capMemory) {
  std::vector<std::string> variables;
  bool capped = false;
  for (char** e = environ; *e; ++e) {
    std::string variable = *e;
    if (capMemory && kAddressSanitizer && variable.starts_with("ASAN_OPTIONS=")) {
      variable += std::string(":") + kSanitizerMemoryCap;
      capped = true;
    }
    variables.push_back(std::move(variable));
  }
  if (capMemory && kAddressSanitizer && !capped)
    variables.push_back(std::string("ASAN_OPTIONS=") + kSanitizerMemoryCap);
  return variables;
}

std::vector<char*> pointers(std::vector<std::string>& words) {
  std::vector<char*> list;
  for (std::string& word : words) list.push_back(word.data());
  list.push_back(nullptr);
  return list;
}

// Whether fd has something to read (or its end) before the deadline.
bool readableBefore(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd entry{fd, POLLIN, 0};
    const int ready =
        ::poll(&entry, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

int killAndReap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace

Child::Child(const char* name, Function function) : name_(name) {
  if (!childFunctions().emplace(name, function).second) {
    std::fprintf(stderr, "two test children are named %s\n", name);
    std::abort();
  }
}

ChildGate::ChildGate() {
  if (::pipe2(ends_, O_CLOEXEC) != 0) ends_[0] = ends_[1] = -1;
}

ChildGate::~ChildGate() {
  open();
  closeIfOpen(ends_[0]);
}

// The children read their end until it ends.
void ChildGate::open() { closeIfOpen(ends_[1]); }

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : name_(other.name_), pid_(std::exchange(other.pid_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    ChildProcess old(std::move(*this));
    name_ = other.name_;
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (pid_ < 0) return;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == 0) {
    ADD_FAILURE() << "test child " << name_ << " (pid " << pid_
                  << ") still running at the end of its test: killed";
    killAndReap(pid_);
  }
}

int ChildProcess::wait(std::chrono::milliseconds bound) {
  if (pid_ < 0) return -1;
  const pid_t pid = std::exchange(pid_, -1);
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    int status = 0;
    const pid_t waited = ::waitpid(pid, &status, WNOHANG);
    if (waited == pid) return status;
    if (waited < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ADD_FAILURE() << "test child " << name_ << " (pid " << pid << ") still running after " << bound.count()
                << " ms: killed";
  killAndReap(pid);
  return -1;
}

ChildProcess startChild(const Child& child, const QStringList& arguments, const ChildOptions& options) {
  // A child dies with the thread that started it (see endWithParent): the main thread lasts as long as
  // the test process.
  if (::gettid() != ::getpid()) {
    ADD_FAILURE() << "test child " << child.name() << " started off the main thread";
    return {};
  }
  // This very program even when a build has replaced its file meanwhile.
  constexpr const char* program = "/proc/self/exe";
  int running[2];
  if (::pipe2(running, O_CLOEXEC) != 0) return {};
  const int gate = options.gate ? options.gate->childEnd() : -1;
  // The same first word as this run had: Qt names the application after it.
  std::vector<std::string> words = {QFile::encodeName(QCoreApplication::arguments().value(0)).toStdString(),
                                    std::string(kChildSwitch) + child.name(),
                                    std::to_string(::getpid()),
                                    std::to_string(running[1]),
                                    std::to_string(gate),
                                    options.capMemory ? "1" : "0"};
  for (const QString& argument : arguments) words.push_back(QFile::encodeName(argument).toStdString());
  std::vector<char*> argv = pointers(words);
  std::vector<std::string> variables = childEnvironment(options.capMemory);
  std::vector<char*> envp = pointers(variables);
  // Only these two ends reach the copy (a dup2 onto itself clears close-on-exec).
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, running[1], running[1]);
  if (gate >= 0) posix_spawn_file_actions_adddup2(&actions, gate, gate);
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, program, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(running[1]);
  if (error != 0) {
    ::close(running[0]);
    return {};
  }
  // A byte once it runs, or the end when it died before.
  const bool told = readableBefore(running[0], std::chrono::steady_clock::now() + kChildPatience);
  ::close(running[0]);
  if (!told) {
    ADD_FAILURE() << "test child " << child.name() << " (pid " << pid << ") not running after "
                  << kChildPatience.count() << " ms: killed";
    killAndReap(pid);
    return {};
  }
  return ChildProcess(child.name(), pid);
}

bool trueInChild(const Child& child, const QStringList& arguments, std::chrono::milliseconds bound) {
  const int status = startChild(child, arguments).wait(bound);
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool isChildCommandLine(int argc, char** argv) {
  return argc >= kFirstArgument && std::string_view(argv[1]).starts_with(kChildSwitch);
}

void endWithParent(char** argv) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != static_cast<pid_t>(std::atoll(argv[2]))) ::_exit(127);
}

void runChildCommandLine(int argc, char** argv) {
  const std::string name(std::string_view(argv[1]).substr(kChildSwitch.size()));
  const auto found = childFunctions().find(name);
  if (found == childFunctions().end()) {
    std::fprintf(stderr, "no test child is named %s\n", name.c_str());
    ::_exit(127);
  }
  QStringList arguments;
  for (int i = kFirstArgument; i < argc; ++i) arguments << QFile::decodeName(argv[i]);
  int running = std::atoi(argv[3]);
  int gate = std::atoi(argv[4]);
  [[maybe_unused]] const ssize_t told = ::write(running, "r", 1);
  closeIfOpen(running);
  char byte = 0;
  while (gate >= 0 && ::read(gate, &byte, 1) < 0 && errno == EINTR) {
  }
  closeIfOpen(gate);
  if (std::strcmp(argv[5], "1") == 0) capAddressSpace();
  const int code = found->second(arguments);
  // As a forked child ended: without the process's destructors and leak check.
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace glimmora::test
