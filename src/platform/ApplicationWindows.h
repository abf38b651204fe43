#pragma once

namespace glimmora::platform {

// Whether the application shows a window the user can work in: a visible top-level window, dialog or
// popup that accepts focus. Panels shown without taking focus (thumbnails, the flash) and the tray's
// own icon window do not count. Main thread only.
bool hasVisibleFocusableWindow();

}  // namespace glimmora::platform
