#pragma once

#include <xcb/xcb.h>

#include <cstdlib>

namespace glimmora::test {

enum class GrabResult { success, alreadyGrabbed, other };

// What another client gets when it tries to take the keyboard or the pointer (let go at once).
inline GrabResult tryGrab(xcb_connection_t* c, bool keyboard) {
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  uint8_t status = 0xff;
  if (keyboard) {
    auto* reply = xcb_grab_keyboard_reply(
        c, xcb_grab_keyboard(c, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
        nullptr);
    if (reply) status = reply->status;
    std::free(reply);
    xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
  } else {
    auto* reply =
        xcb_grab_pointer_reply(c,
                               xcb_grab_pointer(c, 0, root, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                                                XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
                               nullptr);
    if (reply) status = reply->status;
    std::free(reply);
    xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
  }
  xcb_flush(c);
  if (status == XCB_GRAB_STATUS_SUCCESS) return GrabResult::success;
  if (status == XCB_GRAB_STATUS_ALREADY_GRABBED) return GrabResult::alreadyGrabbed;
  return GrabResult::other;
}

}  // namespace glimmora::test
