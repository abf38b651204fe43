#pragma once

#include <QRect>
#include <memory>

namespace glimmora {

// The white flash over the screen a full-screen capture was taken of, as the view model sees it.
class ShutterFlash {
 public:
  virtual ~ShutterFlash() = default;

  // Lays the flash over the frame at 0.35 and fades it out in 0.15 s; a fade still running starts over.
  virtual void flash(const QRect& frame) = 0;
  // Takes the flash off the screen at once.
  virtual void withdraw() = 0;

  // The program's own: a ShutterFlashWindow.
  static std::unique_ptr<ShutterFlash> makeWindow();
};

}  // namespace glimmora
