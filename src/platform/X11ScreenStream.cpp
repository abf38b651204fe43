#include "platform/X11ScreenStream.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <QPainter>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <list>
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

// One shared-memory segment of the rectangle's size, reused for every frame; each frame is copied out
// into an image of a small pool, so that a steady stream allocates (and faults in) no new memory.
class ShmFrames {
 public:
  explicit ShmFrames(QRect rect) : rect_(rect) {
    connection_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection_)) return;
    auto* reply = xcb_shm_query_version_reply(connection_, xcb_shm_query_version(connection_), nullptr);
    if (!reply) return;
    std::free(reply);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    const size_t size = size_t(rect.width()) * size_t(rect.height()) * 4;
    id_ = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id_ < 0) return;
    address_ = shmat(id_, nullptr, 0);
    shmctl(id_, IPC_RMID, nullptr);  // gone with the last attachment
    if (address_ == reinterpret_cast<void*>(-1)) {
      address_ = nullptr;
      return;
    }
    segment_ = xcb_generate_id(connection_);
    if (xcb_generic_error_t* error =
            xcb_request_check(connection_, xcb_shm_attach_checked(connection_, segment_, id_, 0))) {
      std::free(error);
      segment_ = 0;
    }
  }
  ~ShmFrames() {
    if (segment_) xcb_shm_detach(connection_, segment_);
    if (address_) shmdt(address_);
    if (connection_) xcb_disconnect(connection_);
  }
  bool usable() const { return segment_ != 0; }

  // A null image when the server refused.
  QImage grab() {
    auto cookie =
        xcb_shm_get_image(connection_, root_, int16_t(rect_.x()), int16_t(rect_.y()), uint16_t(rect_.width()),
                          uint16_t(rect_.height()), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, 0);
    auto* reply = xcb_shm_get_image_reply(connection_, cookie, nullptr);
    if (!reply) return {};
    std::free(reply);
    QImage* frame = nullptr;
    for (QImage& pooled : pool_)
      if (pooled.isDetached()) frame = &pooled;  // no frame of the writer's queue holds it any more
    if (!frame) {
      pool_.emplace_back(rect_.size(), QImage::Format_RGB32);
      frame = &pool_.back();
    }
    std::memcpy(frame->bits(), address_, size_t(frame->sizeInBytes()));
    return *frame;
  }

 private:
  QRect rect_;
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  int id_ = -1;
  void* address_ = nullptr;
  xcb_shm_seg_t segment_ = 0;
  std::list<QImage> pool_;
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
    ShmFrames shm(rect_);
    const auto period = std::chrono::nanoseconds(1'000'000'000 / frameRate_);
    auto deadline = std::chrono::steady_clock::now();
    while (running_.load()) {
      QImage pooled = shm.usable() ? shm.grab() : QImage();
      auto shot = pooled.isNull() ? capture->captureDisplay(DisplayDescription{0, rect_}, rect_.size())
                                  : std::variant<QImage, PlatformError>(std::move(pooled));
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
