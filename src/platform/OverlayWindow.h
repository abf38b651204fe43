#pragma once

class QWidget;

namespace glimmora::platform {

// A frameless window above normal windows and out of the taskbar. passThrough: clicks go to the window
// below. takesKeyboard: false keeps the focus where it was.
void makeOverlayWindow(QWidget* window, bool passThrough, bool takesKeyboard);

}  // namespace glimmora::platform
