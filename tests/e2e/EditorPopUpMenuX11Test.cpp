// A pop-up menu of the editor's text style bar opened and closed while its window holds the keyboard
// and the pointer, as the capture overlay does: the window holds both again once the menu is gone.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QWindow>
#include <memory>

#include "WaitUntil.h"
#include "desktop/editor/EditorControls.h"

namespace glimmora {
namespace {

// Another client's attempt at the keyboard and the pointer: true when both were refused because
// someone holds them. Whatever it gets it lets go of again.
bool heldByAnotherClient() {
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> c(xcb_connect(nullptr, nullptr),
                                                                 xcb_disconnect);
  if (xcb_connection_has_error(c.get())) return false;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c.get())).data->root;
  auto* keyboard = xcb_grab_keyboard_reply(
      c.get(),
      xcb_grab_keyboard(c.get(), 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
      nullptr);
  auto* pointer =
      xcb_grab_pointer_reply(c.get(),
                             xcb_grab_pointer(c.get(), 0, root, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                                              XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
                             nullptr);
  const bool held = keyboard && pointer && keyboard->status == XCB_GRAB_STATUS_ALREADY_GRABBED &&
                    pointer->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
  free(keyboard);
  free(pointer);
  xcb_ungrab_keyboard(c.get(), XCB_CURRENT_TIME);
  xcb_ungrab_pointer(c.get(), XCB_CURRENT_TIME);
  free(xcb_get_input_focus_reply(c.get(), xcb_get_input_focus(c.get()), nullptr));  // a round trip
  return held;
}

// Grabs the keyboard and the pointer of the X server the tests share, so it runs alone.
TEST(EditorPopUpMenuX11Alone, TheWindowHoldsItsGrabsAgainAfterTheMenuCloses) {
  QWidget window(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  window.resize(400, 300);
  auto* menu = new PopUpMenu(&window);
  menu->addItems({QStringLiteral("10pt"), QStringLiteral("12pt"), QStringLiteral("14pt")});
  menu->setGeometry(10, 10, 100, 24);
  window.show();
  window.activateWindow();
  QWindow* handle = window.windowHandle();
  ASSERT_TRUE(test::waitUntil([&] { return handle->isExposed() && handle->isActive(); }, test::kPatience,
                              "the window is shown and active"));
  ASSERT_TRUE(test::waitUntil(
      [&] { return handle->setKeyboardGrabEnabled(true) && handle->setMouseGrabEnabled(true); },
      test::kPatience, "the window grabs the keyboard and the pointer"));
  ASSERT_TRUE(heldByAnotherClient());

  menu->showPopup();
  ASSERT_TRUE(test::waitUntil([&] { return menu->view()->isVisible(); }, test::kPatience, "the menu opens"));
  menu->hidePopup();
  EXPECT_TRUE(test::waitUntil([&] { return !menu->view()->isVisible() && heldByAnotherClient(); },
                              test::kPatience, "the grabs are back after the menu closed"));

  handle->setKeyboardGrabEnabled(false);
  handle->setMouseGrabEnabled(false);
}

}  // namespace
}  // namespace glimmora
