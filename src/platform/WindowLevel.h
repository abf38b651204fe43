#pragma once

class QWidget;

namespace glimmora::platform {

enum class WindowLevel { normal, floating };

// Puts a top-level window above ordinary windows (floating) or back among them. On X11 this is the
// window manager's _NET_WM_STATE_ABOVE, asked for with a client message once the window is mapped.
// The level is remembered on the widget, so level() answers on every platform.
void setWindowLevel(QWidget* window, WindowLevel level);
WindowLevel windowLevel(const QWidget* window);

// Raises and activates a shown top-level window. When the window manager does not make it active
// after a plain request, asks again as a pager would (_NET_ACTIVE_WINDOW, source indication 2), which
// focus-stealing prevention lets through.
void activateWindow(QWidget* window);

}  // namespace glimmora::platform
