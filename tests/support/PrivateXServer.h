#pragma once

// An X server of a test's own (Xvfb), for tests that send keys, grab input or change screens: nothing
// they do reaches the X server that the other tests share. On request a compositing manager (xcompmgr)
// runs on it, so translucent windows show what is below them.
#include <xcb/xcb.h>

#include <QDeadlineTimer>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QThread>
#include <cstdlib>
#include <cstring>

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
    if (grabber_) xcb_disconnect(grabber_);
    // The compositor goes first: it would only complain about the server going away.
    for (QProcess* process : {&compositor_, &server_}) {
      if (process->state() == QProcess::NotRunning) continue;
      process->terminate();
      if (!process->waitForFinished(5000)) process->kill();
      process->waitForFinished(5000);
    }
  }
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  bool ok() const { return !display_.isEmpty(); }

  // Ends the server under its clients: asked to end (SIGTERM, as at a logout) or killed (SIGKILL, as a
  // crash). True once it has gone.
  bool end(bool kill) {
    if (grabber_) xcb_disconnect(grabber_);
    grabber_ = nullptr;
    if (kill) {
      server_.kill();
    } else {
      server_.terminate();
    }
    return server_.waitForFinished(10000);
  }
  const QString& display() const { return display_; }

  // Starts xcompmgr on this server and waits until it owns _NET_WM_CM_S0. False, with the reason in
  // `error`, when it does not get there.
  bool startCompositor(QString* error = nullptr) {
    auto fail = [error](const QString& why) {
      if (error) *error = why;
      return false;
    };
    if (!ok()) return fail(QStringLiteral("the X server did not start"));
    compositor_.setProcessEnvironment(environment());
    compositor_.setProcessChannelMode(QProcess::MergedChannels);
    compositor_.start(QStringLiteral("xcompmgr"), {});
    if (!compositor_.waitForStarted(10000))
      return fail(QStringLiteral("xcompmgr did not start (scripts/install-deps installs it)"));
    const QDeadlineTimer deadline(10000);
    while (!compositorRunning()) {
      if (compositor_.state() == QProcess::NotRunning)
        return fail(QStringLiteral("xcompmgr quit: ") + QString::fromLocal8Bit(compositor_.readAll()));
      if (deadline.hasExpired()) return fail(QStringLiteral("xcompmgr did not take _NET_WM_CM_S0"));
      QThread::msleep(10);
    }
    return true;
  }

  // Whether a compositing manager owns _NET_WM_CM_S0 of this server, or of the server `display` names.
  bool compositorRunning() const { return compositorRunningOn(display_); }
  static bool compositorRunningOn(const QString& display) {
    const QByteArray name = display.toLatin1();
    xcb_connection_t* c = xcb_connect(name.constData(), nullptr);
    if (!c || xcb_connection_has_error(c)) {
      if (c) xcb_disconnect(c);
      return false;
    }
    const char* selection = "_NET_WM_CM_S0";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(selection)), selection), nullptr);
    bool owned = false;
    if (atom) {
      xcb_get_selection_owner_reply_t* owner =
          xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
      owned = owner && owner->owner != XCB_NONE;
      std::free(owner);
      std::free(atom);
    }
    xcb_disconnect(c);
    return owned;
  }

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

  // What the screen shows in `rect` (root window pixels, whole screen when empty), as the server
  // composes it: the compositor's output when one runs. A null image on failure.
  QImage grab(QRect rect = {}) {
    if (!grabber_) grabber_ = connect();
    if (!grabber_) return {};
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(grabber_)).data;
    if (rect.isEmpty()) rect = QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels);
    xcb_get_image_reply_t* reply = xcb_get_image_reply(
        grabber_,
        xcb_get_image(grabber_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, int16_t(rect.x()), int16_t(rect.y()),
                      uint16_t(rect.width()), uint16_t(rect.height()), ~0u),
        nullptr);
    if (!reply) return {};
    QImage image;
    // Depth 24 on a little-endian server: 32 bits a pixel, blue first, as Format_RGB32.
    if (reply->depth == 24 && xcb_get_image_data_length(reply) >= int(rect.width() * rect.height() * 4)) {
      image = QImage(xcb_get_image_data(reply), rect.width(), rect.height(), rect.width() * 4,
                     QImage::Format_RGB32)
                  .copy();
    }
    std::free(reply);
    return image;
  }

 private:
  QProcess server_;
  QProcess compositor_;
  QString display_;
  xcb_connection_t* grabber_ = nullptr;
};

}  // namespace glimmora::test
