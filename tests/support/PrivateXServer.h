#pragma once

// An X server of a test's own (Xvfb), for tests that send keys, grab input or change screens: nothing
// they do reaches the X server that the other tests share.
#include <xcb/xcb.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QStringList>

namespace glimmora::test {

class PrivateXServer {
 public:
  explicit PrivateXServer(QSize size = QSize(1024, 768)) {
    server_.setProgram(QStringLiteral("Xvfb"));
    // -displayfd 1: Xvfb picks a free display and writes its number to standard output.
    server_.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                          QStringLiteral("tcp"), QStringLiteral("-noreset"), QStringLiteral("-screen"),
                          QStringLiteral("0"),
                          QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height())});
    server_.setProcessChannelMode(QProcess::SeparateChannels);
    server_.setStandardErrorFile(QProcess::nullDevice());
    server_.start();
    if (!server_.waitForStarted(10000)) return;
    QByteArray out;
    while (!out.contains('\n') && server_.waitForReadyRead(10000)) out += server_.readAllStandardOutput();
    const QByteArray number = out.trimmed();
    if (!number.isEmpty()) display_ = QLatin1Char(':') + QString::fromLatin1(number);
  }
  ~PrivateXServer() {
    server_.terminate();
    if (!server_.waitForFinished(5000)) server_.kill();
    server_.waitForFinished(5000);
  }
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  bool ok() const { return !display_.isEmpty(); }
  const QString& display() const { return display_; }

  // The calling process's environment pointed at this server (and at no Wayland compositor).
  QProcessEnvironment environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display_);
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return env;
  }

  // Runs a program against this server; its exit code, or -1 when it did not run to its end.
  int run(const QString& program, const QStringList& arguments, int timeoutMs = 20000) const {
    QProcess process;
    process.setProcessEnvironment(environment());
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit) return -1;
    return process.exitCode();
  }

  // A connection of the test's own to this server (another client); null on failure.
  xcb_connection_t* connect() const {
    const QByteArray name = display_.toLatin1();
    xcb_connection_t* c = xcb_connect(name.constData(), nullptr);
    if (c && xcb_connection_has_error(c)) {
      xcb_disconnect(c);
      return nullptr;
    }
    return c;
  }

 private:
  QProcess server_;
  QString display_;
};

}  // namespace glimmora::test
