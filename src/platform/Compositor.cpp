/*
 * Asks the X server whether the selection _NET_WM_CM_S<n> has an owner, where n is the screen
 * number taken from DISPLAY. Each call makes up to two blocking round trips over Qt's own
 * connection and caches nothing, and a failure at either one reads as no compositor.
 */
#include "platform/Compositor.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <cstdlib>
#include <string>

namespace glimmora::platform {

bool compositingActive() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  if (!connection) return false;
  // Qt opens the default screen of $DISPLAY.
  int screen = 0;
  const char* display = std::getenv("DISPLAY");
  if (display) {
    const std::string text(display);
    const auto dot = text.rfind('.');
    // The dot counts only after the colon: ":0.1" gives screen 1, while "my.host:0" keeps 0.
    if (dot != std::string::npos && text.find(':') < dot) screen = std::atoi(text.c_str() + dot + 1);
  }
  const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 1, uint16_t(name.size()), name.c_str()), nullptr);
  if (!atom) return false;
  const xcb_atom_t selection = atom->atom;
  free(atom);
  if (selection == XCB_ATOM_NONE) return false;
  xcb_get_selection_owner_reply_t* owner =
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
  const bool owned = owner && owner->owner != XCB_NONE;
  free(owner);
  return owned;
}

}  // namespace glimmora::platform
