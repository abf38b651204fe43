#pragma once

#include <QImage>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

namespace glimmora::platform {

// The identity of a display: the RandR monitor's name atom.
using DisplayID = std::uint32_t;

// One screen as the program places windows on it.
struct ScreenDescription {
  QString name;
  QRect frame;             // global, in points (Qt's device-independent pixels), origin top-left
  double scaleFactor = 1;  // device pixels per point
  std::optional<DisplayID> displayNumber;  // absent when no RandR monitor stands for the screen
  QPointer<QScreen> screen;                // the Qt screen; null for screens that tests make up
};

// The screens and the pointer. The real one reads Qt's screens and RandR; tests give their own.
class ScreenSource {
 public:
  virtual ~ScreenSource() = default;
  // In the order the system lists them.
  virtual QList<ScreenDescription> screens() const = 0;
  // The primary screen; absent when there is no screen at all.
  virtual std::optional<ScreenDescription> mainScreen() const = 0;
  // The pointer, in the global coordinates of the screens' frames.
  virtual QPointF pointerLocation() const = 0;
  // The display identifier of the primary screen (0 when it has none).
  virtual DisplayID mainDisplayID() const = 0;

  // Qt's screens (QGuiApplication::screens(), QCursor::pos()) with their RandR monitors.
  static std::shared_ptr<ScreenSource> system();
};

// The pointer's screen: of the screens whose frame holds the point by the half-open rule (left and
// top edges inside, right and bottom edges outside, so a pixel on a seam belongs to the screen that
// shows it), the smallest; the earlier in the list on a tie. When two monitors overlap (a whole-desktop
// monitor and a real one), the real one wins. Else the main screen.
std::optional<ScreenDescription> screenContaining(const QList<ScreenDescription>& screens, QPointF point,
                                                  const std::optional<ScreenDescription>& mainScreen);

// An error reported by the capture facility.
struct PlatformError {
  QString domain;
  int code = 0;
  QString description;
};

// The domain of capture errors, the code for a capture that the system refused on the user's behalf,
// and the code for a Wayland session, which gives X11 clients no other program's pixels: a refusal too,
// but one that only another session lifts.
inline constexpr const char* kCaptureErrorDomain = "org.glimmora.ScreenCapture";
inline constexpr int kCaptureUserDeclined = -3801;
inline constexpr int kCaptureWaylandSession = -3802;

// A display that can be captured, in device pixels of the root window.
struct DisplayDescription {
  DisplayID displayID = 0;
  QRect pixelRect;
};

// Where still images of displays come from. The first three run on a worker thread, the fallback on
// the main thread. The real one is X11DisplayCapture.
class DisplayCaptureSource {
 public:
  virtual ~DisplayCaptureSource() = default;
  virtual std::variant<QList<DisplayDescription>, PlatformError> shareableDisplays() = 0;
  // The image of pixelSize device pixels from the display's top-left corner, without the cursor.
  virtual std::variant<QImage, PlatformError> captureDisplay(const DisplayDescription& display,
                                                             QSize pixelSize) = 0;
  // Whether other programs' pixels can be read at all; never prompts.
  virtual bool preflightScreenCaptureAccess() = 0;
  // The fallback: the screen's own image through the toolkit; a null image when it cannot be made.
  virtual QImage displayImage(const ScreenDescription& screen) = 0;
  // Work a first capture would otherwise do on its way (connecting to the display server), done ahead,
  // off the main thread. Takes no memory worth counting.
  virtual void prepare() {}
  // Called on the capturing worker once a capture has been handed over: makes ready what the next
  // capture needs, while captures are being taken.
  virtual void prepareNext() {}
  // Called on a worker when a capture of the display is about to be asked for (its shortcut went down):
  // has the memory it will be taken into ready and warm, so that the capture does not wait for it.
  virtual void prepareCapture(const DisplayDescription& /*display*/, QSize /*pixelSize*/) {}
};

}  // namespace glimmora::platform
