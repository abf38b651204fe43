#pragma once

// What the child programs of the x11 tests share: the application they run, their one-line answers on
// stdout and quitting when the test says so.
#include <QApplication>
#include <QByteArray>
#include <QSocketNotifier>
#include <QString>
#include <cstdio>
#include <functional>
#include <memory>

#include "platform/MediaBackend.h"
#include "platform/SystemLog.h"

namespace glimmora::test {

// One line on stdout, flushed at once: the test waits for it.
inline void say(const QString& line) {
  std::fprintf(stdout, "%s\n", line.toUtf8().constData());
  std::fflush(stdout);
}

// Qt on the X server DISPLAY names, logs kept in memory instead of the journal, the program's media
// backend, and the program alive while it shows no window.
class ChildApplication : public QApplication {
 public:
  ChildApplication(int& argc, char** argv) : QApplication(prepared(argc), argv) {
    setQuitOnLastWindowClosed(false);
  }

 private:
  static int& prepared(int& argc) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    platform::SystemLog::setDefaultSink(std::make_shared<platform::RecordingSink>());
    platform::selectMediaBackend();
    return argc;
  }
};

// Ends the event loop when a line starting with "quit" comes on stdin, or stdin closes. Any other line goes
// to `other`, when given, without its line end.
class QuitOnRequest {
 public:
  explicit QuitOnRequest(std::function<void(const QByteArray& line)> other = {}) {
    QObject::connect(&input_, &QSocketNotifier::activated, [other = std::move(other)] {
      char buffer[64];
      if (std::fgets(buffer, sizeof buffer, stdin) == nullptr || QByteArray(buffer).startsWith("quit")) {
        QCoreApplication::exit(0);
      } else if (other) {
        other(QByteArray(buffer).trimmed());
      }
    });
  }

 private:
  QSocketNotifier input_{0, QSocketNotifier::Read};
};

}  // namespace glimmora::test
