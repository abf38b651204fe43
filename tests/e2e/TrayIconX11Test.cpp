// The platform's tray icon and display-change source against the harness's X server and tray (trayer).
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QScreen>
#include <cstdlib>
#include <cstring>

#include "WaitUntil.h"
#include "desktop/tray/StatusBarController.h"
#include "platform/DisplayChanges.h"
#include "platform/TrayIcon.h"

namespace glimmora::platform {
namespace {

using std::chrono::milliseconds;

// The icon's state is checked before showing, after embedding and after hiding, so a constant
// answer from isPlaced() cannot pass.
TEST(TrayIconX11, TheTrayEmbedsTheIconWhichThenCountsAsPlaced) {
  std::unique_ptr<TrayIcon> icon = makeSystemTrayIcon();
  icon->setIcon(statusItemIcon());
  icon->setToolTip(QStringLiteral("Glimmora"));
  EXPECT_FALSE(icon->isPlaced());  // not shown yet
  icon->setVisible(true);
  // Embedding takes another process, the tray, so the state is waited for; the geometry checks
  // below need it and the test stops here without it.
  ASSERT_TRUE(
      test::waitUntil([&] { return icon->isPlaced(); }, milliseconds(10000), "the tray embedded the icon"));
  const QRect where = icon->geometry();
  EXPECT_FALSE(where.isEmpty());
  EXPECT_TRUE(QGuiApplication::primaryScreen()->geometry().intersects(where));
  icon->setVisible(false);
  EXPECT_FALSE(icon->isPlaced());
}

TEST(DisplayChangesX11, ACurrentDesktopChangeOnTheRootWindowIsReported) {
  // Exists and is connected before the property is written, so that the change cannot come too
  // early to be counted.
  DisplayChanges changes;
  int spaces = 0;
  QObject::connect(&changes, &DisplayChanges::activeSpaceChanged, [&] { ++spaces; });
  // Another client (a window manager or pager) switches the desktop.
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  // xcb_connect never returns null; a failed connection shows only here.
  ASSERT_EQ(xcb_connection_has_error(connection), 0);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  static const char kName[] = "_NET_CURRENT_DESKTOP";
  // The length leaves out the terminating zero: 21 - 1 = 20. The 0 before it creates the atom if
  // no client has yet.
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof kName - 1, kName), nullptr);
  ASSERT_NE(atom, nullptr);
  const uint32_t desktop = 1;
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, root, atom->atom, XCB_ATOM_CARDINAL, 32, 1,
                      &desktop);
  std::free(atom);
  // Requests sit in xcb's buffer until flushed; unsent, the change would never reach the server
  // during the wait.
  xcb_flush(connection);
  EXPECT_TRUE(test::waitUntil([&] { return spaces == 1; }, milliseconds(5000), "the desktop change arrived"));
  xcb_disconnect(connection);
}

}  // namespace
}  // namespace glimmora::platform
