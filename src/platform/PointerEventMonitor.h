#pragma once

#include <QPoint>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace glimmora::platform {

// Every mouse-button press and pointer movement on the X server, whichever window gets it, through
// XInput 2 raw events on the root window; positions come from the server (root-window device pixels).
// Events are read on the main thread. Scroll "buttons" (4 to 7) are not clicks.
class PointerEventMonitor {
 public:
  struct Handlers {
    std::function<void(QPoint rootPixel, bool isRight)> click;
    std::function<void(QPoint rootPixel)> move;
  };
  // displayName as for xcb_connect; null takes $DISPLAY.
  explicit PointerEventMonitor(Handlers handlers, const char* displayName = nullptr);
  ~PointerEventMonitor();
  PointerEventMonitor(const PointerEventMonitor&) = delete;
  PointerEventMonitor& operator=(const PointerEventMonitor&) = delete;

  // False when there is no X server or it lacks XInput 2.
  bool isActive() const;

 private:
  void readEvents();
  struct Connection;
  std::unique_ptr<Connection> connection_;
  std::unique_ptr<QSocketNotifier> notifier_;
  Handlers handlers_;
};

}  // namespace glimmora::platform
