#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/Screens.h"

struct xcb_connection_t;

namespace glimmora::platform {

// Still images of the X server's root window. Captures run on worker threads over a connection of
// their own (never Qt's), opened on first use and again after it broke: a shared-memory image
// (MIT-SHM) handed over without a copy, or, where the server refuses shared memory (a remote display),
// plain GetImage requests in strips. The cursor is never in a root-window image.
//
// Fresh shared memory costs more than the copy itself (both the server and this process fault in every
// page), so segments whose images were released (up to kKeptSegments) are kept for the next captures,
// and let go after kIdleRelease without one.
//
// A Wayland session gives X11 clients no other program's pixels, so there every capture is refused
// (waylandRefusal) rather than returning a black picture.
class X11DisplayCapture final : public DisplayCaptureSource {
 public:
  // displayName: as for xcb_connect; null takes $DISPLAY.
  explicit X11DisplayCapture(const char* displayName = nullptr);
  ~X11DisplayCapture() override;
  X11DisplayCapture(const X11DisplayCapture&) = delete;
  X11DisplayCapture& operator=(const X11DisplayCapture&) = delete;

  static std::shared_ptr<X11DisplayCapture> system();

  std::variant<QList<DisplayDescription>, PlatformError> shareableDisplays() override;
  std::variant<QImage, PlatformError> captureDisplay(const DisplayDescription& display,
                                                     QSize pixelSize) override;
  bool preflightScreenCaptureAccess() override;
  QImage displayImage(const ScreenDescription& screen) override;
  // Opens the connection.
  void prepare() override;
  // When no kept segment is left for the next capture (the last pictures are still in use: on the
  // clipboard, in the editor), makes one of the last capture's size and has both sides fault its pages
  // in now rather than during that capture. It goes after kIdleReleaseMs unused, like any kept one.
  void prepareNext() override;
  // Readies a segment for a capture of the display (a kept one has its pages touched again on every
  // core, a new one has them mapped here) and has the server read the display into it once: the
  // screen's memory and the segment's, left alone since the last capture, are then warm for the capture
  // at the key's release. A capture asked for meanwhile stops it at the next strip, so it never waits
  // for more than a strip. The segment goes after kIdleReleaseMs unused.
  void prepareCapture(const DisplayDescription& display, QSize pixelSize) override;

  // For tests and benchmarks: never use shared memory.
  void setSharedMemoryAllowed(bool allowed);
  // Whether the last capture went through shared memory.
  bool lastCaptureUsedSharedMemory() const;

  static bool isWaylandSession();
  // The refusal in a Wayland session: kCaptureWaylandSession, with the text that tells the remedy.
  static PlatformError waylandRefusal();

  // Kept shared-memory segments (details of the implementation).
  struct Segment;
  struct Pool;
  static constexpr int kIdleReleaseMs = 10000;
  static constexpr int kKeptSegments = 2;
  // Segments kept for reuse now (tests).
  int pooledSegments() const;
  // Lets go of kept segments unused for at least maxIdleMs.
  void releaseIdleSegments(int maxIdleMs = kIdleReleaseMs);

 private:
  struct Connection;
  // Opens the connection when needed; null when there is no X server. Call with mutex_ held.
  Connection* connection();
  std::variant<QImage, PlatformError> captureShm(Connection& c, const QRect& rect);
  // A segment of at least `size` bytes attached in the server: a kept one (then *kept is set), else a new
  // one. With mutex_ held.
  std::unique_ptr<Segment> acquireSegment(Connection& c, size_t size, bool* kept = nullptr);
  // Whether a kept segment of at least `size` bytes waits for the next capture.
  bool hasKeptSegment(size_t size) const;
  // Has the server read that part of the root window into the segment from `offset` on, and waits.
  static void readInto(Connection& conn, const Segment& segment, const QRect& rect, uint32_t offset = 0);
  // Takes mutex_ for a step of a capture, counted while it waits, so that a capture being readied gives
  // way to it.
  std::unique_lock<std::mutex> lockForCapture();
  // Whether a capture waits for mutex_.
  bool captureWaits() const { return capturesWaiting_.load() > 0; }
  // Keeps a made-ready segment for the next capture; it goes after kIdleReleaseMs unused.
  void keep(std::unique_ptr<Segment> segment);
  // Detaches retired segments from the server and lets them go. With mutex_ held.
  void dropRetired(Connection* c);
  std::variant<QImage, PlatformError> captureGetImage(Connection& c, const QRect& rect);
  // Lets go of kept segments once they have been idle for kIdleReleaseMs (from the main thread).
  static void scheduleIdleRelease(const std::shared_ptr<Pool>& pool);

  std::string displayName_;
  bool hasDisplayName_ = false;
  mutable std::mutex mutex_;
  std::atomic<int> capturesWaiting_{0};
  std::unique_ptr<Connection> connection_;
  bool shmAllowed_ = true;
  bool lastUsedShm_ = false;
  QRect lastShmRect_;  // of the last shared-memory capture
  std::shared_ptr<Pool> pool_;
};

}  // namespace glimmora::platform
