#include "platform/X11ScreenStream.h"

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <QPainter>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "platform/PulseAudioCapture.h"
#include "platform/ThreadName.h"
#include "platform/X11DisplayCapture.h"

namespace glimmora::platform {

namespace {

// The pointer's image and place, from XFixes on a connection of the stream's own.
class CursorSource {
 public:
  CursorSource() {
    connection_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection_)) return;
    auto cookie = xcb_xfixes_query_version(connection_, 4, 0);
    if (auto* reply = xcb_xfixes_query_version_reply(connection_, cookie, nullptr)) {
      usable_ = true;
      std::free(reply);
    }
  }
  ~CursorSource() {
    if (connection_) xcb_disconnect(connection_);
  }

  // Draws the pointer onto a frame whose top-left is `origin` in root-window pixels.
  void draw(QImage& frame, QPoint origin) {
    if (!usable_) return;
    auto* reply =
        xcb_xfixes_get_cursor_image_reply(connection_, xcb_xfixes_get_cursor_image(connection_), nullptr);
    if (!reply) return;
    const uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(reply);
    const int length = xcb_xfixes_get_cursor_image_cursor_image_length(reply);
    if (pixels && length >= reply->width * reply->height && reply->width > 0 && reply->height > 0) {
      // XFixes hands premultiplied ARGB, one 32-bit value per pixel.
      const QImage cursor(reinterpret_cast<const uchar*>(pixels), reply->width, reply->height,
                          reply->width * 4, QImage::Format_ARGB32_Premultiplied);
      QPainter painter(&frame);
      painter.drawImage(QPoint(reply->x - reply->xhot, reply->y - reply->yhot) - origin, cursor);
    }
    std::free(reply);
  }

 private:
  xcb_connection_t* connection_ = nullptr;
  bool usable_ = false;
};

}  // namespace

X11ScreenStream::X11ScreenStream(QRect pixelRect, int frameRate, bool showsCursor,
                                 std::function<void(const MediaSample&)> onFrame,
                                 std::function<void(const QString&)> onStop)
    : rect_(pixelRect.x(), pixelRect.y(), pixelRect.width() & ~1, pixelRect.height() & ~1),
      frameRate_(frameRate >= 1 && frameRate <= 120 ? frameRate : 30),
      showsCursor_(showsCursor),
      onFrame_(std::move(onFrame)),
      onStop_(std::move(onStop)) {}

X11ScreenStream::~X11ScreenStream() { stop(); }

bool X11ScreenStream::start(QString* error) {
  if (running_.load()) return true;
  if (rect_.width() < 2 || rect_.height() < 2) {
    if (error) *error = QStringLiteral("The area to record is empty");
    return false;
  }
  // One probe frame: no display, or a rectangle off the screen, fails the start itself.
  auto capture = std::make_shared<X11DisplayCapture>();
  auto probe = capture->captureDisplay(DisplayDescription{0, rect_}, rect_.size());
  if (auto* failure = std::get_if<PlatformError>(&probe)) {
    if (error) *error = failure->description;
    return false;
  }
  running_ = true;
  thread_ = std::thread([this, capture] {
    setCurrentThreadName("com.glimmora.screenstream");
    CursorSource cursor;
    const auto period = std::chrono::nanoseconds(1'000'000'000 / frameRate_);
    auto deadline = std::chrono::steady_clock::now();
    while (running_.load()) {
      auto shot = capture->captureDisplay(DisplayDescription{0, rect_}, rect_.size());
      const int64_t stamp = monotonicNanoseconds();
      if (auto* failure = std::get_if<PlatformError>(&shot)) {
        running_ = false;
        if (onStop_) onStop_(failure->description);
        return;
      }
      QImage frame = std::get<QImage>(std::move(shot));
      if (frame.size() != rect_.size()) frame = frame.copy(QRect(QPoint(0, 0), rect_.size()));
      if (showsCursor_) cursor.draw(frame, rect_.topLeft());
      MediaSample sample;
      sample.kind = MediaSample::Kind::screen;
      sample.presentationTimeNs = stamp;
      sample.durationNs = period.count();
      sample.frame = std::move(frame);
      if (onFrame_) onFrame_(sample);
      // The next frame is due one period after the last deadline; a late frame skips what it missed.
      deadline += period;
      const auto now = std::chrono::steady_clock::now();
      if (deadline < now) deadline = now + (period - (now - deadline) % period);
      std::this_thread::sleep_until(deadline);
    }
  });
  return true;
}

void X11ScreenStream::stop() {
  running_ = false;
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

}  // namespace glimmora::platform
