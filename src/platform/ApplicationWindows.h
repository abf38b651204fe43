#pragma once

namespace glimmora::platform {

// Whether the application shows a window the user can work in: a visible top-level window, dialog or
// popup that accepts focus. Panels shown without taking focus (thumbnails, the flash) and the tray's
// own icon window do not count. Main thread only.
bool hasVisibleFocusableWindow();

// Returns once the X server has carried out every request the application sent it so far (a window just
// hidden is off the screen for every other client); at once without X11. Main thread only.
void waitForWindowSystem();

// Lets go of every keyboard and pointer grab the application holds and returns once the X server has
// carried that out: for a program about to wait for something that may block. Main thread only.
void releaseInputGrabs();

}  // namespace glimmora::platform
