#pragma once

#include <QRect>
#include <QString>
#include <atomic>
#include <functional>
#include <thread>

#include "platform/MediaSample.h"

namespace glimmora::platform {

// Frames of a rectangle of the root window (a screen, or an area of one, in device pixels, cut to even
// sizes) at a steady rate, with the pointer drawn in, on a thread and X connection of their own. Frames
// are paced by absolute deadlines, so a slow capture does not shift the ones after it.
class X11ScreenStream {
 public:
  X11ScreenStream(QRect pixelRect, int frameRate, bool showsCursor,
                  std::function<void(const MediaSample&)> onFrame,
                  std::function<void(const QString&)> onStop);
  ~X11ScreenStream();
  X11ScreenStream(const X11ScreenStream&) = delete;
  X11ScreenStream& operator=(const X11ScreenStream&) = delete;

  // False with the reason when there is no X display or the rectangle cannot be read.
  bool start(QString* error);
  void stop();

  QRect pixelRect() const { return rect_; }

 private:
  void run();

  QRect rect_;
  int frameRate_;
  bool showsCursor_;
  std::function<void(const MediaSample&)> onFrame_;
  std::function<void(const QString&)> onStop_;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

}  // namespace glimmora::platform
