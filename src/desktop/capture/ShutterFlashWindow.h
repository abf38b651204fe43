#pragma once

#include <QWidget>

#include "desktop/capture/ShutterFlash.h"

namespace glimmora {

// The white window of the shutter flash: above everything, over one screen, letting the pointer through.
class ShutterFlashWindow final : public QWidget, public ShutterFlash {
  Q_OBJECT
 public:
  ShutterFlashWindow();

  void flash(const QRect& frame) override;
  void withdraw() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace glimmora
