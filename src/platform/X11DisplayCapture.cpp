#include "platform/X11DisplayCapture.h"

#include <malloc.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/ParallelFor.h"

namespace glimmora::platform {

namespace {

constexpr const char* kX11Domain = "org.glimmora.X11";

PlatformError x11Error(int code, const QString& text) {
  return {QString::fromLatin1(kX11Domain), code, text};
}

// Root-window images are kept as Qt's 0xffRRGGBB: X leaves the pad byte at 0, which Qt would read as
// transparent in some conversions.
void setOpaque(uchar* bits, qsizetype bytesPerLine, int width, int height) {
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<quint32*>(bits + y * bytesPerLine);
    for (int x = 0; x < width; ++x) row[x] |= 0xff000000u;
  }
}

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

// Maps the pages of [bits, bits + size) into this process in one call rather than one fault per page
// (the server has given them memory already); a kernel without the call leaves it to the faults.
void mapPages(uchar* bits, size_t size) {
  const auto page = uintptr_t(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = uintptr_t(bits) & ~(page - 1);
  const uintptr_t end = uintptr_t(bits) + size;
  madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

// Reads a byte of every page of [bits, bits + size) on every core. Memory left alone for a few seconds
// can be slow to touch again (the system may have moved it away); many threads take that wait in a
// fraction of the time the server's one thread would, and reading leaves what the memory holds alone.
void touchPages(const uchar* bits, size_t size) {
  const auto page = size_t(sysconf(_SC_PAGESIZE));
  const int parts = parallelWidth() * 2;
  const size_t pagesPerPart = (size / page + size_t(parts)) / size_t(parts);
  parallelFor(parts, [&](int part) {
    const size_t begin = size_t(part) * pagesPerPart * page;
    const size_t end = std::min(size, begin + pagesPerPart * page);
    const volatile uchar* memory = bits;
    for (size_t offset = begin; offset < end; offset += page) (void)memory[offset];
  });
}

// A screen read into fresh shared memory costs the server a fault per page; asked for in strips, each
// strip is made opaque here while the server fills the next.
constexpr int kShmStrips = 8;

using Clock = std::chrono::steady_clock;

}  // namespace

// One shared-memory segment, attached here and (on the connection of `generation`) in the server.
struct X11DisplayCapture::Segment {
  void* address = nullptr;
  size_t size = 0;
  xcb_shm_seg_t seg = 0;
  int generation = 0;
  Clock::time_point returned;

  ~Segment() {
    if (address) shmdt(address);
  }
};

// Segments whose images were released, and those to be detached from the server at the next chance.
struct X11DisplayCapture::Pool {
  std::mutex mutex;
  std::vector<std::unique_ptr<Segment>> free;
  std::vector<std::unique_ptr<Segment>> retired;
  int generation = 0;  // of the current connection
  X11DisplayCapture* owner = nullptr;
};

namespace {

// Held by an image made over a segment; gives the segment back when the image goes.
struct Lease {
  std::weak_ptr<X11DisplayCapture::Pool> pool;
  std::unique_ptr<X11DisplayCapture::Segment> segment;
};

}  // namespace

struct X11DisplayCapture::Connection {
  xcb_connection_t* c = nullptr;
  xcb_window_t root = 0;
  QSize rootSize;
  bool shm = false;
  bool randr = false;
  bool formatSupported = false;  // 32 bits per pixel, x8r8g8b8, least significant byte first

  ~Connection() {
    if (c) xcb_disconnect(c);
  }
};

X11DisplayCapture::X11DisplayCapture(const char* displayName)
    : displayName_(displayName ? displayName : ""),
      hasDisplayName_(displayName != nullptr),
      pool_(std::make_shared<Pool>()) {
  pool_->owner = this;
}

X11DisplayCapture::~X11DisplayCapture() {
  std::lock_guard lock(pool_->mutex);
  pool_->owner = nullptr;
  // Kept segments go with the pool; the server lets go of them when the connection closes.
}

std::shared_ptr<X11DisplayCapture> X11DisplayCapture::system() {
  static const auto capture = std::make_shared<X11DisplayCapture>();
  return capture;
}

PlatformError X11DisplayCapture::waylandRefusal() {
  // Its text is what the user reads and the log keeps, so it names the remedy.
  return {QString::fromLatin1(kCaptureErrorDomain), kCaptureWaylandSession,
          QStringLiteral("Glimmora captures the screen through X11, and this Wayland session does not let "
                         "it read the screen. Log out and log in to an X11 session (such as \"GNOME on "
                         "Xorg\" at the login screen).")};
}

bool X11DisplayCapture::isWaylandSession() {
  return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
         qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland");
}

void X11DisplayCapture::setSharedMemoryAllowed(bool allowed) {
  std::lock_guard lock(mutex_);
  shmAllowed_ = allowed;
}

bool X11DisplayCapture::lastCaptureUsedSharedMemory() const {
  std::lock_guard lock(mutex_);
  return lastUsedShm_;
}

X11DisplayCapture::Connection* X11DisplayCapture::connection() {
  if (connection_ && !xcb_connection_has_error(connection_->c)) return connection_.get();
  if (connection_) {
    // The server forgot our segments with the old connection.
    std::lock_guard lock(pool_->mutex);
    ++pool_->generation;
    pool_->free.clear();
    pool_->retired.clear();
  }
  connection_.reset();
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(hasDisplayName_ ? displayName_.c_str() : nullptr, &screenNumber);
  if (!c || xcb_connection_has_error(c)) {
    if (c) xcb_disconnect(c);
    return nullptr;
  }
  auto conn = std::make_unique<Connection>();
  conn->c = c;
  const xcb_setup_t* setup = xcb_get_setup(c);
  auto roots = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < screenNumber && roots.rem; ++i) xcb_screen_next(&roots);
  if (!roots.rem) return nullptr;
  const xcb_screen_t* screen = roots.data;
  conn->root = screen->root;
  conn->rootSize = QSize(screen->width_in_pixels, screen->height_in_pixels);

  int bitsPerPixel = 0;
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
    if (f.data->depth == screen->root_depth) bitsPerPixel = f.data->bits_per_pixel;
  }
  const xcb_visualtype_t* visual = nullptr;
  for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem && !visual; xcb_depth_next(&d)) {
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
      if (v.data->visual_id == screen->root_visual) {
        visual = v.data;
        break;
      }
    }
  }
  conn->formatSupported = bitsPerPixel == 32 && setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST &&
                          visual && visual->red_mask == 0xff0000 && visual->green_mask == 0xff00 &&
                          visual->blue_mask == 0xff;
  const auto* shmExt = xcb_get_extension_data(c, &xcb_shm_id);
  conn->shm = shmExt && shmExt->present;
  const auto* randrExt = xcb_get_extension_data(c, &xcb_randr_id);
  conn->randr = randrExt && randrExt->present;
  connection_ = std::move(conn);
  return connection_.get();
}

std::variant<QList<DisplayDescription>, PlatformError> X11DisplayCapture::shareableDisplays() {
  if (isWaylandSession()) return waylandRefusal();
  // A capture's first step: a capture being readied gives way from here on.
  const auto lock = lockForCapture();
  Connection* conn = connection();
  if (!conn) return x11Error(1, QStringLiteral("Cannot open the X display"));
  QList<DisplayDescription> displays;
  if (conn->randr) {
    auto* reply =
        xcb_randr_get_monitors_reply(conn->c, xcb_randr_get_monitors(conn->c, conn->root, 1), nullptr);
    if (reply) {
      for (auto it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem;
           xcb_randr_monitor_info_next(&it)) {
        displays.append({it.data->name, QRect(it.data->x, it.data->y, it.data->width, it.data->height)});
      }
      std::free(reply);
    }
  }
  // A server without RandR monitors: the root window is the one display.
  if (displays.isEmpty()) displays.append({0, QRect(QPoint(0, 0), conn->rootSize)});
  return displays;
}

std::variant<QImage, PlatformError> X11DisplayCapture::captureDisplay(const DisplayDescription& display,
                                                                      QSize pixelSize) {
  if (isWaylandSession()) return waylandRefusal();
  const auto lock = lockForCapture();
  Connection* conn = connection();
  if (!conn) return x11Error(1, QStringLiteral("Cannot open the X display"));
  if (!conn->formatSupported)
    return x11Error(2, QStringLiteral("The root window's pixel format is not supported"));
  const QRect rect =
      QRect(display.pixelRect.topLeft(), pixelSize).intersected(QRect(QPoint(0, 0), conn->rootSize));
  if (rect.isEmpty()) return x11Error(3, QStringLiteral("The display lies outside the root window"));
  if (conn->shm && shmAllowed_) {
    auto shot = captureShm(*conn, rect);
    if (std::holds_alternative<QImage>(shot)) {
      lastUsedShm_ = true;
      lastShmRect_ = rect;
      return shot;
    }
    // Refused (a remote server cannot see our segment): plain requests from now on.
    conn->shm = false;
  }
  lastUsedShm_ = false;
  return captureGetImage(*conn, rect);
}

std::unique_ptr<X11DisplayCapture::Segment> X11DisplayCapture::acquireSegment(Connection& conn, size_t size,
                                                                              bool* kept) {
  if (kept) *kept = false;
  {
    std::lock_guard lock(pool_->mutex);
    for (auto it = pool_->free.begin(); it != pool_->free.end(); ++it) {
      if ((*it)->size >= size && (*it)->generation == pool_->generation) {
        std::unique_ptr<Segment> segment = std::move(*it);
        pool_->free.erase(it);
        if (kept) *kept = true;
        return segment;
      }
    }
  }
  const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (id < 0) return nullptr;
  auto segment = std::make_unique<Segment>();
  void* address = shmat(id, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return nullptr;
  }
  segment->address = address;
  segment->size = size;
  segment->seg = xcb_generate_id(conn.c);
  xcb_generic_error_t* error = xcb_request_check(conn.c, xcb_shm_attach_checked(conn.c, segment->seg, id, 0));
  // The memory goes away with its last attachment.
  shmctl(id, IPC_RMID, nullptr);
  if (error) {
    std::free(error);
    return nullptr;
  }
  std::lock_guard lock(pool_->mutex);
  segment->generation = pool_->generation;
  return segment;
}

void X11DisplayCapture::dropRetired(Connection* conn) {
  std::vector<std::unique_ptr<Segment>> retired;
  int generation = 0;
  {
    std::lock_guard lock(pool_->mutex);
    retired.swap(pool_->retired);
    generation = pool_->generation;
  }
  for (const auto& segment : retired) {
    if (conn && segment->generation == generation) xcb_shm_detach(conn->c, segment->seg);
  }
  if (conn && !retired.empty()) xcb_flush(conn->c);
}

std::variant<QImage, PlatformError> X11DisplayCapture::captureShm(Connection& conn, const QRect& rect) {
  dropRetired(&conn);
  const qsizetype bytesPerLine = qsizetype(rect.width()) * 4;
  std::unique_ptr<Segment> segment = acquireSegment(conn, size_t(bytesPerLine) * size_t(rect.height()));
  if (!segment) return x11Error(12, QStringLiteral("The X server refused the shared memory segment"));
  const int rowsPerStrip = (rect.height() + kShmStrips - 1) / kShmStrips;
  std::vector<xcb_shm_get_image_cookie_t> cookies;
  for (int top = 0; top < rect.height(); top += rowsPerStrip) {
    const int rows = std::min(rowsPerStrip, rect.height() - top);
    cookies.push_back(xcb_shm_get_image(
        conn.c, conn.root, int16_t(rect.x()), int16_t(rect.y() + top), uint16_t(rect.width()), uint16_t(rows),
        ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment->seg, uint32_t(top * bytesPerLine)));
  }
  xcb_flush(conn.c);
  auto* bits = static_cast<uchar*>(segment->address);
  int errorCode = -1;
  for (size_t i = 0; i < cookies.size(); ++i) {
    xcb_generic_error_t* error = nullptr;
    auto* reply = xcb_shm_get_image_reply(conn.c, cookies[i], &error);
    if (!reply) {
      if (errorCode < 0) errorCode = error ? error->error_code : 0;
      std::free(error);
      continue;  // every reply is taken, so none is left for the next request
    }
    std::free(reply);
    if (errorCode >= 0) continue;
    const int top = int(i) * rowsPerStrip;
    const int rows = std::min(rowsPerStrip, rect.height() - top);
    uchar* strip = bits + qsizetype(top) * bytesPerLine;
    mapPages(strip, size_t(rows) * size_t(bytesPerLine));
    setOpaque(strip, bytesPerLine, rect.width(), rows);
  }
  if (errorCode >= 0) {
    xcb_shm_detach(conn.c, segment->seg);
    xcb_flush(conn.c);
    return x11Error(100 + errorCode,
                    QStringLiteral("The root window cannot be read (X error %1)").arg(errorCode));
  }
  auto* lease = new Lease{pool_, std::move(segment)};
  return QImage(
      bits, rect.width(), rect.height(), bytesPerLine, QImage::Format_RGB32,
      [](void* info) {
        std::unique_ptr<Lease> lease(static_cast<Lease*>(info));
        auto pool = lease->pool.lock();
        if (!pool) return;  // the capture is gone, and its connection with it
        std::lock_guard lock(pool->mutex);
        lease->segment->returned = Clock::now();
        // A few segments are kept for the next captures (the clipboard and the thumbnails may still
        // hold the last pictures); any other waits to be detached from the server.
        if (pool->free.size() < size_t(kKeptSegments) && lease->segment->generation == pool->generation) {
          pool->free.push_back(std::move(lease->segment));
        } else {
          pool->retired.push_back(std::move(lease->segment));
        }
        scheduleIdleRelease(pool);
      },
      lease);
}

void X11DisplayCapture::scheduleIdleRelease(const std::shared_ptr<Pool>& pool) {
  if (!QCoreApplication::instance()) return;
  std::weak_ptr<Pool> weak = pool;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [weak] {
        QTimer::singleShot(kIdleReleaseMs + 100, QCoreApplication::instance(), [weak] {
          auto pool = weak.lock();
          if (!pool) return;
          X11DisplayCapture* owner = nullptr;
          {
            std::lock_guard lock(pool->mutex);
            owner = pool->owner;
          }
          // Owners live and die on the main thread, where this runs.
          if (owner) owner->releaseIdleSegments();
        });
      },
      Qt::QueuedConnection);
}

void X11DisplayCapture::prepare() {
  if (isWaylandSession()) return;
  std::lock_guard lock(mutex_);
  connection();
}

void X11DisplayCapture::prepareNext() {
  if (isWaylandSession()) return;
  std::lock_guard lock(mutex_);
  if (lastShmRect_.isEmpty() || !connection_ || xcb_connection_has_error(connection_->c) ||
      !connection_->shm || !shmAllowed_)
    return;
  Connection& conn = *connection_;
  const qsizetype bytesPerLine = qsizetype(lastShmRect_.width()) * 4;
  const size_t size = size_t(bytesPerLine) * size_t(lastShmRect_.height());
  if (hasKeptSegment(size)) return;
  std::unique_ptr<Segment> segment = acquireSegment(conn, size);
  if (!segment) return;
  mapPages(static_cast<uchar*>(segment->address), size);
  // The server's side: one read of the screen into it (what it holds does not matter).
  readInto(conn, *segment, lastShmRect_);
  keep(std::move(segment));
}

void X11DisplayCapture::prepareCapture(const DisplayDescription& display, QSize pixelSize) {
  if (isWaylandSession()) return;
  std::lock_guard lock(mutex_);
  Connection* conn = connection();
  if (!conn || !conn->shm || !shmAllowed_ || !conn->formatSupported) return;
  const QRect rect =
      QRect(display.pixelRect.topLeft(), pixelSize).intersected(QRect(QPoint(0, 0), conn->rootSize));
  if (rect.isEmpty()) return;
  const size_t bytes = size_t(rect.width()) * 4 * size_t(rect.height());
  bool kept = false;
  std::unique_ptr<Segment> segment = acquireSegment(*conn, bytes, &kept);
  if (!segment) return;
  // While the key is still down: a kept segment's pages are touched again and a fresh one's mapped,
  // and the server reads the display once. Strip by strip, so that the capture, once asked for, takes
  // what is ready and does the rest itself.
  const qsizetype bytesPerLine = qsizetype(rect.width()) * 4;
  const int rowsPerStrip = (rect.height() + kShmStrips - 1) / kShmStrips;
  auto* bits = static_cast<uchar*>(segment->address);
  if (kept) touchPages(bits, bytes);
  for (int top = 0; !kept && top < rect.height() && !captureWaits(); top += rowsPerStrip) {
    const int rows = std::min(rowsPerStrip, rect.height() - top);
    mapPages(bits + qsizetype(top) * bytesPerLine, size_t(rows) * size_t(bytesPerLine));
  }
  for (int top = 0; top < rect.height() && !captureWaits(); top += rowsPerStrip) {
    const int rows = std::min(rowsPerStrip, rect.height() - top);
    readInto(*conn, *segment, QRect(rect.x(), rect.y() + top, rect.width(), rows),
             uint32_t(top * bytesPerLine));
  }
  keep(std::move(segment));
}

std::unique_lock<std::mutex> X11DisplayCapture::lockForCapture() {
  ++capturesWaiting_;
  std::unique_lock lock(mutex_);
  --capturesWaiting_;
  return lock;
}

void X11DisplayCapture::readInto(Connection& conn, const Segment& segment, const QRect& rect,
                                 uint32_t offset) {
  std::free(xcb_shm_get_image_reply(
      conn.c,
      xcb_shm_get_image(conn.c, conn.root, int16_t(rect.x()), int16_t(rect.y()), uint16_t(rect.width()),
                        uint16_t(rect.height()), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment.seg, offset),
      nullptr));
}

bool X11DisplayCapture::hasKeptSegment(size_t size) const {
  std::lock_guard poolLock(pool_->mutex);
  for (const auto& kept : pool_->free)
    if (kept->size >= size && kept->generation == pool_->generation) return true;
  return false;
}

void X11DisplayCapture::keep(std::unique_ptr<Segment> segment) {
  {
    std::lock_guard poolLock(pool_->mutex);
    segment->returned = Clock::now();
    pool_->free.push_back(std::move(segment));
  }
  scheduleIdleRelease(pool_);
}

int X11DisplayCapture::pooledSegments() const {
  std::lock_guard lock(pool_->mutex);
  return int(pool_->free.size());
}

void X11DisplayCapture::releaseIdleSegments(int maxIdleMs) {
  std::lock_guard lock(mutex_);
  {
    std::lock_guard poolLock(pool_->mutex);
    const auto now = Clock::now();
    for (auto it = pool_->free.begin(); it != pool_->free.end();) {
      if (now - (*it)->returned >= std::chrono::milliseconds(maxIdleMs)) {
        pool_->retired.push_back(std::move(*it));
        it = pool_->free.erase(it);
      } else {
        ++it;
      }
    }
  }
  dropRetired(connection_ && !xcb_connection_has_error(connection_->c) ? connection_.get() : nullptr);
}

std::variant<QImage, PlatformError> X11DisplayCapture::captureGetImage(Connection& conn, const QRect& rect) {
  QImage image(rect.size(), QImage::Format_RGB32);
  if (image.isNull()) return x11Error(20, QStringLiteral("Out of memory for the image"));
  const qsizetype bytesPerLine = qsizetype(rect.width()) * 4;
  // Strips of about 4 MiB keep every reply well inside the server's limits.
  const int rowsPerStrip = std::max(1, int((4 << 20) / bytesPerLine));
  for (int top = 0; top < rect.height(); top += rowsPerStrip) {
    const int rows = std::min(rowsPerStrip, rect.height() - top);
    xcb_generic_error_t* error = nullptr;
    auto* reply = xcb_get_image_reply(
        conn.c,
        xcb_get_image(conn.c, XCB_IMAGE_FORMAT_Z_PIXMAP, conn.root, int16_t(rect.x()),
                      int16_t(rect.y() + top), uint16_t(rect.width()), uint16_t(rows), ~0u),
        &error);
    if (!reply) {
      const int code = error ? error->error_code : 0;
      std::free(error);
      return x11Error(100 + code, QStringLiteral("The root window cannot be read (X error %1)").arg(code));
    }
    const int length = xcb_get_image_data_length(reply);
    if (length < bytesPerLine * rows) {
      std::free(reply);
      return x11Error(21, QStringLiteral("The X server sent a short image"));
    }
    const uint8_t* data = xcb_get_image_data(reply);
    for (int r = 0; r < rows; ++r)
      std::memcpy(image.scanLine(top + r), data + r * bytesPerLine, size_t(bytesPerLine));
    std::free(reply);
  }
  setOpaque(image.bits(), image.bytesPerLine(), image.width(), image.height());
  // The strips' replies were freed into the heap, which would otherwise keep their size for good.
  malloc_trim(0);
  return image;
}

bool X11DisplayCapture::preflightScreenCaptureAccess() {
  if (isWaylandSession()) return false;
  std::lock_guard lock(mutex_);
  Connection* conn = connection();
  if (!conn) return false;
  xcb_generic_error_t* error = nullptr;
  auto* reply = xcb_get_image_reply(
      conn->c, xcb_get_image(conn->c, XCB_IMAGE_FORMAT_Z_PIXMAP, conn->root, 0, 0, 1, 1, ~0u), &error);
  std::free(error);
  if (!reply) return false;
  std::free(reply);
  return true;
}

QImage X11DisplayCapture::displayImage(const ScreenDescription& screen) {
  if (!screen.screen) return {};
  QImage image = screen.screen->grabWindow(0).toImage();
  if (image.isNull()) return {};
  image.setDevicePixelRatio(1);
  return image;
}

}  // namespace glimmora::platform
