#pragma once

class QWidget;

namespace glimmora::platform {

// Whether a compositing manager owns _NET_WM_CM_S<n> for the default screen: only then do translucent
// windows show what lies below them. False off X11 (offscreen tests).
bool compositorRunning();

// A frameless window above normal windows and out of the taskbar. passThrough: clicks go to the window
// below. takesKeyboard: false keeps the focus where it was.
void makeOverlayWindow(QWidget* window, bool passThrough, bool takesKeyboard);

}  // namespace glimmora::platform
