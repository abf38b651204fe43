/*
 * Stores a window's level as a dynamic property on its widget and, on X11, asks the window manager
 * to apply it or to activate the window. Both requests go through sendToRoot as client messages on
 * Qt's own X connection. Without that connection, setting a level only stores it, and activation
 * stops at Qt's own calls.
 */
#include "platform/WindowLevel.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <cstdlib>
#include <cstring>

#include "platform/DelayedCall.h"

namespace glimmora::platform {
namespace {

constexpr const char* kLevelProperty = "glimmoraWindowLevel";

xcb_connection_t* x11Connection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
  // Waits for the server's reply. The 0 means the atom is created if it does not exist yet; the
  // reply is malloc'ed by xcb, hence the free.
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  if (!reply) return XCB_ATOM_NONE;
  const xcb_atom_t result = reply->atom;
  std::free(reply);
  return result;
}

// A client message to the root window, as the window manager specification asks for state changes.
void sendToRoot(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t type,
                const uint32_t (&data)[5]) {
  const xcb_setup_t* setup = xcb_get_setup(connection);
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
  if (!screens.rem) return;
  xcb_client_message_event_t event;
  std::memset(&event, 0, sizeof event);
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = type;
  for (int i = 0; i < 5; ++i) event.data.data32[i] = data[i];
  // This event mask delivers the message to whoever manages the root window's children, which is
  // the window manager.
  xcb_send_event(connection, 0, screens.data->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
  xcb_flush(connection);
}

xcb_window_t nativeWindow(QWidget* window) {
  // The handle is checked first because winId() would create a native window for a widget that has
  // none.
  return window && window->windowHandle() ? static_cast<xcb_window_t>(window->winId())
                                          : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
}

}  // namespace

void setWindowLevel(QWidget* window, WindowLevel level) {
  if (!window) return;
  // Stored before the early returns, so a hidden window remembers its level although no message is
  // sent.
  window->setProperty(kLevelProperty, static_cast<int>(level));
  xcb_connection_t* connection = x11Connection();
  if (!connection || !window->isVisible()) return;
  const xcb_window_t id = nativeWindow(window);
  if (id == XCB_WINDOW_NONE) return;
  // Floating sends {1, above atom, 0, 1, 0}: add one state, no second one, on behalf of a normal
  // application.
  const uint32_t action = level == WindowLevel::floating ? 1 : 0;  // _NET_WM_STATE_ADD / _REMOVE
  sendToRoot(connection, id, atom(connection, "_NET_WM_STATE"),
             {action, atom(connection, "_NET_WM_STATE_ABOVE"), 0, 1, 0});
}

WindowLevel windowLevel(const QWidget* window) {
  if (!window) return WindowLevel::normal;
  // A widget whose level was never set has no such property; toInt() then gives 0, which is
  // normal.
  return static_cast<WindowLevel>(window->property(kLevelProperty).toInt());
}

void activateWindow(QWidget* window) {
  if (!window) return;
  window->raise();
  window->activateWindow();
  if (!x11Connection()) return;
  QPointer<QWidget> guard(window);
  runOnMainAfter(
      std::chrono::milliseconds(100),
      [guard] {
        // The window may have been destroyed, hidden or activated during the 100 ms, and then
        // nothing is sent.
        if (!guard || !guard->isVisible() || guard->isActiveWindow()) return;
        xcb_connection_t* connection = x11Connection();
        const xcb_window_t id = nativeWindow(guard);
        if (!connection || id == XCB_WINDOW_NONE) return;
        sendToRoot(connection, id, atom(connection, "_NET_ACTIVE_WINDOW"), {2, XCB_CURRENT_TIME, 0, 0, 0});
      },
      window);
}

}  // namespace glimmora::platform
