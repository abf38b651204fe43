#pragma once

#include <QtGlobal>
#include <functional>

class QMessageLogContext;
class QString;

namespace glimmora::platform {

// Qt's X11 plugin ends the process with exit(1) as soon as it finds its connection to the X server
// broken: a logout that sends no signal, or a server that crashed. That is the end of the session, not
// a crash of ours. While a watch lives, `ended` is called once on the main thread when Qt reports the
// connection broken, before its exit runs and takes down the process's static objects; should that
// report not come, an exit handler calls it when the process exits with the connection broken. `ended`
// may end the process itself. Without an X connection (another platform) it does nothing. One instance
// at a time; it must not outlive the application object, whose destruction closes the connection.
class DisplayConnectionWatch {
 public:
  explicit DisplayConnectionWatch(std::function<void()> ended);
  ~DisplayConnectionWatch();
  DisplayConnectionWatch(const DisplayConnectionWatch&) = delete;
  DisplayConnectionWatch& operator=(const DisplayConnectionWatch&) = delete;

  // Whether an X connection is being watched.
  bool active() const { return connection_ != nullptr; }

 private:
  static void onMessage(QtMsgType type, const QMessageLogContext& context, const QString& message);
  static void atExit();
  static void endIfBroken();

  std::function<void()> ended_;
  void* connection_ = nullptr;  // xcb_connection_t, owned by Qt
};

}  // namespace glimmora::platform
