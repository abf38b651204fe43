#pragma once

#include <functional>

#include "desktop/app/AppDelegate.h"

namespace glimmora {

// Fills the delegate's status-item launch steps (making the item and popover, the rebuild and display
// observers, the placement check) and the history toggle's window calls. The status bar itself is made
// at the first step, after the delegate made the view models (and so the settings); delegate() answers
// the application delegate by then. It lives as long as the components do. The components' shortcuts
// and launch-log folder, when set, must be set before this call.
void wireStatusBar(AppDelegate::Components& components, std::function<AppDelegate*()> delegate);

}  // namespace glimmora
