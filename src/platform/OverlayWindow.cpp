/*
 * Builds a widget's overlay flags from two choices, then sets the matching attributes.
 */
#include "platform/OverlayWindow.h"

#include <QWidget>

namespace glimmora::platform {

void makeOverlayWindow(QWidget* window, bool passThrough, bool takesKeyboard) {
  Qt::WindowFlags flags =
      Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool | Qt::NoDropShadowWindowHint;
  if (passThrough) flags |= Qt::WindowTransparentForInput;
  if (!takesKeyboard) flags |= Qt::WindowDoesNotAcceptFocus;
  // Replaces all earlier flags and hides a visible widget, so show() must come after this call.
  window->setWindowFlags(flags);
  window->setAttribute(Qt::WA_TranslucentBackground);
  window->setAttribute(Qt::WA_ShowWithoutActivating, !takesKeyboard);
}

}  // namespace glimmora::platform
