#pragma once

// An X server of a test's own (Xvfb), for tests that grab input, send input or change screens, so that
// they never share a server with tests running beside them. Stopped when the object goes.
#include <xcb/xcb.h>

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QStringList>

namespace glimmora::test {

class PrivateXServer {
 public:
  explicit PrivateXServer(QSize size) {
    // -displayfd 1: the server picks a free display and writes its number on stdout.
    xvfb_.start(QStringLiteral("Xvfb"),
                {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                 QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height()),
                 QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
    if (!xvfb_.waitForStarted(5000)) return;
    QByteArray out;
    while (!out.contains('\n') && xvfb_.waitForReadyRead(10000)) out += xvfb_.readAllStandardOutput();
    const QByteArray number = out.trimmed();
    if (!number.isEmpty()) display_ = QStringLiteral(":") + QString::fromLatin1(number);
  }
  ~PrivateXServer() {
    xvfb_.terminate();
    if (!xvfb_.waitForFinished(5000)) xvfb_.kill();
    xvfb_.waitForFinished(2000);
  }
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  bool running() const { return !display_.isEmpty(); }
  // ":N"
  const QString& display() const { return display_; }

  // The environment of a program on this server.
  QProcessEnvironment environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display_);
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return env;
  }

  // Runs a tool (xrandr, xdotool...) against this server; true when it exits with 0.
  bool run(const QString& program, const QStringList& arguments) const {
    QProcess p;
    p.setProcessEnvironment(environment());
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, arguments);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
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
  QProcess xvfb_;
  QString display_;
};

}  // namespace glimmora::test
