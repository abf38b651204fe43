#pragma once

namespace glimmora::platform {

// Whether a compositing manager runs on the application's X screen (it owns _NET_WM_CM_S<screen>).
// Only then do translucent windows, rounded corners and window opacity show; without one, windows are
// drawn as plain opaque rectangles. False off X11.
bool compositingActive();

}  // namespace glimmora::platform
