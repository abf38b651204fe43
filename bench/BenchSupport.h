#pragma once

// What the benchmarks share: a private home, an X server of their own, keys sent through XTEST, the
// program started from its bundle, the process's resident memory, a log sink that drops everything and
// the run of the registered benchmarks.

#include <X11/keysym.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Autostart.h"
#include "platform/Paths.h"
#include "platform/SystemLog.h"

namespace glimmora::bench {

constexpr const char* kXdgFolders[] = {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME",
                                       "XDG_CACHE_HOME"};

// Points HOME and the XDG folders into `home`, so nothing touches the user's files.
inline void usePrivateHome(const QTemporaryDir& home) {
  qputenv("HOME", home.path().toLocal8Bit());
  for (const char* name : kXdgFolders)
    qputenv(name, QDir(home.path()).filePath(QString::fromLatin1(name)).toLocal8Bit());
}

// An Xvfb of the benchmark's own, made the display Qt connects to; stopped when this goes away.
class PrivateXvfb {
 public:
  // `screen` as Xvfb takes it, e.g. "3840x2160x24".
  explicit PrivateXvfb(const char* screen) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp", "-noreset",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    if (pid_ < 0) {
      close(fds[0]);
      return;
    }
    // Xvfb writes its display number once it accepts clients.
    char buffer[32] = {};
    const ssize_t n = read(fds[0], buffer, sizeof buffer - 1);
    close(fds[0]);
    if (n <= 0) return;
    std::string display(1, ':');
    display.append(buffer, size_t(n));
    while (!display.empty() && (display.back() == '\n' || display.back() == ' ')) display.pop_back();
    qunsetenv("WAYLAND_DISPLAY");
    qunsetenv("XDG_SESSION_TYPE");
    qputenv("DISPLAY", QByteArray::fromStdString(display));
    qputenv("QT_QPA_PLATFORM", "xcb");
    display_ = display;
    running_ = true;
  }
  ~PrivateXvfb() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  PrivateXvfb(const PrivateXvfb&) = delete;
  PrivateXvfb& operator=(const PrivateXvfb&) = delete;

  bool running() const { return running_; }
  // ":N", as DISPLAY takes it.
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  bool running_ = false;
  std::string display_;
};

using Clock = std::chrono::steady_clock;

inline double millisecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Median and maximum of a series of figures.
inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}
inline double maximum(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// A keyboard on an X connection of its own, typing through XTEST as a user's keyboard would. Also watches
// the root window's children, so a benchmark can see a window of another process mapped.
class XTestKeyboard {
 public:
  explicit XTestKeyboard(const char* display = nullptr)
      : connection_(xcb_connect(display, nullptr)), symbols_(xcb_key_symbols_alloc(connection_)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    root_ = screen->root;
    rootSize_ = QSize(screen->width_in_pixels, screen->height_in_pixels);
  }
  ~XTestKeyboard() {
    xcb_key_symbols_free(symbols_);
    xcb_disconnect(connection_);
  }
  XTestKeyboard(const XTestKeyboard&) = delete;
  XTestKeyboard& operator=(const XTestKeyboard&) = delete;

  bool connected() const { return !xcb_connection_has_error(connection_); }
  xcb_connection_t* connection() const { return connection_; }
  QSize rootSize() const { return rootSize_; }

  xcb_keycode_t code(xcb_keysym_t keysym) const {
    std::unique_ptr<xcb_keycode_t, decltype(&std::free)> codes(xcb_key_symbols_get_keycode(symbols_, keysym),
                                                               &std::free);
    return codes ? codes.get()[0] : 0;
  }
  void send(uint8_t type, xcb_keycode_t code) const {
    xcb_test_fake_input(connection_, type, code, XCB_CURRENT_TIME, root_, 0, 0, 0);
  }
  void flush() const { xcb_flush(connection_); }

  // How long the last key of a shortcut stays down: the quickest a finger gives, and a usual press
  // (studies of typing put a key's hold at 80 to 120 ms).
  static constexpr std::chrono::milliseconds kQuickestHold{10};
  static constexpr std::chrono::milliseconds kUsualHold{80};

  // Presses Ctrl+Shift+key, holds the key for `hold` and releases it; returns when the release has left
  // for the server. The modifiers stay down until releaseModifiers().
  Clock::time_point ctrlShiftChord(xcb_keysym_t key, std::chrono::milliseconds hold = kQuickestHold) const {
    // A few milliseconds between keys, as fingers give them.
    for (const xcb_keysym_t down : {xcb_keysym_t(XK_Control_L), xcb_keysym_t(XK_Shift_L), key}) {
      send(XCB_KEY_PRESS, code(down));
      sync();
      QThread::msleep(down == key ? static_cast<unsigned long>(hold.count()) : 10);
    }
    send(XCB_KEY_RELEASE, code(key));
    const Clock::time_point released = Clock::now();
    flush();
    return released;
  }
  void releaseModifiers() const {
    QThread::msleep(10);
    send(XCB_KEY_RELEASE, code(XK_Shift_L));
    send(XCB_KEY_RELEASE, code(XK_Control_L));
    sync();
  }
  void tap(xcb_keysym_t key) const {
    send(XCB_KEY_PRESS, code(key));
    sync();
    QThread::msleep(10);
    send(XCB_KEY_RELEASE, code(key));
    sync();
  }
  // Waits until the server has handled every request sent so far.
  void sync() const {
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

  // From now on the root window's children report their mapping to this connection.
  void watchTopLevelWindows() const {
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection_);
  }
  // A top-level window covering the whole root window mapped, and when; absent when none is before the
  // deadline.
  struct Mapped {
    xcb_window_t window;
    Clock::time_point at;
  };
  std::optional<Mapped> waitForFullScreenWindow(Clock::time_point deadline) const {
    std::optional<Mapped> found;
    waitForEvent(deadline, [&](const xcb_generic_event_t* event, Clock::time_point at) {
      if ((event->response_type & 0x7f) != XCB_MAP_NOTIFY) return false;
      const xcb_window_t window = reinterpret_cast<const xcb_map_notify_event_t*>(event)->window;
      if (coversRoot(window)) found = Mapped{window, at};
      return found.has_value();
    });
    return found;
  }
  // False when the window is still mapped at the deadline.
  bool waitForUnmap(xcb_window_t window, Clock::time_point deadline) const {
    return waitForEvent(deadline, [&](const xcb_generic_event_t* event, Clock::time_point) {
      const uint8_t type = event->response_type & 0x7f;
      if (type == XCB_UNMAP_NOTIFY)
        return reinterpret_cast<const xcb_unmap_notify_event_t*>(event)->window == window;
      if (type == XCB_DESTROY_NOTIFY)
        return reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window == window;
      return false;
    });
  }
  // Drops the events received so far.
  void discardEvents() const {
    xcb_flush(connection_);
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) std::free(event);
  }

 private:
  // Runs `done` on each event until it answers true (then true) or the deadline passes (then false).
  template <typename Done>
  bool waitForEvent(Clock::time_point deadline, Done done) const {
    while (true) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        const bool finished = done(event, Clock::now());
        std::free(event);
        if (finished) return true;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd fd{xcb_get_file_descriptor(connection_), POLLIN, 0};
      poll(&fd, 1, int(std::min<long long>(left, 1000)));
    }
  }
  bool coversRoot(xcb_window_t window) const {
    auto* geometry = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
    const bool covers =
        geometry && geometry->width == rootSize_.width() && geometry->height == rootSize_.height();
    std::free(geometry);
    return covers;
  }

  xcb_connection_t* connection_;
  xcb_key_symbols_t* symbols_;
  xcb_window_t root_ = 0;
  QSize rootSize_;
};

// Tells when a file is renamed into a folder under its final name (the program writes a hidden part file
// and renames it when it is complete); names starting with a dot do not count.
class FolderWatch {
 public:
  explicit FolderWatch(const QString& folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    QDir().mkpath(folder);
    if (fd_ >= 0) inotify_add_watch(fd_, QFile::encodeName(folder).constData(), IN_MOVED_TO);
  }
  ~FolderWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  bool watching() const { return fd_ >= 0; }
  // Drops what was reported so far.
  void discardEvents() const {
    char buffer[4096];
    while (::read(fd_, buffer, sizeof buffer) > 0) {
    }
  }
  std::optional<Clock::time_point> waitForFile(Clock::time_point deadline) const {
    alignas(inotify_event) char buffer[4096];
    while (true) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      const Clock::time_point at = Clock::now();
      for (ssize_t i = 0; i < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + i);
        if (event->len > 0 && event->name[0] != '.') return at;
        i += ssize_t(sizeof(inotify_event) + event->len);
      }
      if (n > 0) continue;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd fd{fd_, POLLIN, 0};
      poll(&fd, 1, int(std::min<long long>(left, 1000)));
    }
  }

 private:
  int fd_;
};

// A tray host (trayer, as scripts/x11-harness runs) on a display, so that the program's tray icon finds
// its place there and no prompt about it comes up during a benchmark.
class TrayHost {
 public:
  explicit TrayHost(const std::string& display) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromStdString(display));
    process_.setProcessEnvironment(environment);
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.setStandardErrorFile(QProcess::nullDevice());
    process_.start(QStringLiteral("trayer"),
                   {QStringLiteral("--SetDockType"), QStringLiteral("true"), QStringLiteral("--expand"),
                    QStringLiteral("false"), QStringLiteral("--widthtype"), QStringLiteral("request")});
    process_.waitForStarted(5000);
    QThread::msleep(300);  // until it owns the tray selection
  }
  ~TrayHost() {
    process_.terminate();
    if (!process_.waitForFinished(5000)) process_.kill();
  }
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;

 private:
  QProcess process_;
};

// The program started from its bundle with this process's environment (its home, its display); ended
// with SIGTERM when this goes away.
class LaunchedProgram {
 public:
  // With a home, the program runs in that folder laid out as usePrivateHome() does; else in this
  // process's home.
  LaunchedProgram(const QString& executable, const std::optional<std::string>& display = std::nullopt,
                  const QString& home = {})
      : logPath_((home.isEmpty() ? platform::paths::logsFolder()
                                 : QDir(home).filePath(QStringLiteral("XDG_STATE_HOME/Glimmora"))) +
                 QStringLiteral("/glimmora.log")) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!home.isEmpty()) {
      environment.insert(QStringLiteral("HOME"), home);
      for (const char* name : kXdgFolders)
        environment.insert(QString::fromLatin1(name), QDir(home).filePath(QString::fromLatin1(name)));
    }
    if (display) {
      environment.insert(QStringLiteral("DISPLAY"), QString::fromStdString(*display));
      environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    }
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::ForwardedChannels);
    QFile::remove(logPath_);
    process_.start(executable, {});
  }
  ~LaunchedProgram() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(10000)) process_.kill();
  }
  LaunchedProgram(const LaunchedProgram&) = delete;
  LaunchedProgram& operator=(const LaunchedProgram&) = delete;

  // Waits until the program has finished launching (its event log says so), at most 20 s.
  bool waitUntilLaunched() {
    if (!process_.waitForStarted(10000)) return false;
    for (int i = 0; i < 400; ++i) {
      QFile file(logPath_);
      if (file.open(QIODevice::ReadOnly) && file.readAll().contains("applicationDidFinishLaunching complete"))
        return true;
      if (process_.state() == QProcess::NotRunning) return false;
      QThread::msleep(50);
    }
    return false;
  }
  qint64 processId() const { return process_.processId(); }

 private:
  QString logPath_;
  QProcess process_;
};

// Resident memory of the process in bytes.
inline double residentBytes() {
  QFile f(QStringLiteral("/proc/self/statm"));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> fields = f.readAll().split(' ');
  return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) : 0;
}
inline double residentMiB() { return residentBytes() / (1024.0 * 1024.0); }

struct NullLogSink final : platform::SystemLogSink {
  void write(std::string_view, std::string_view, platform::SystemLogType, std::string_view) override {}
};

// A login item that stays off: the benchmarks never register the program.
struct NoLoginItem final : platform::LoginItemService {
  bool isEnabled() const override { return false; }
  bool registerItem(QString&) override { return false; }
  bool unregisterItem(QString&) override { return false; }
};

// Runs the benchmarks the command line selects; 1 when it holds arguments nobody understood.
inline int runBenchmarks(int& argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace glimmora::bench
