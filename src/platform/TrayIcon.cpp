/*
 * Wraps QSystemTrayIcon and adds a test of whether a tray really shows the icon, which its visible
 * flag alone does not tell. The test first asks the StatusNotifier watcher over D-Bus; only
 * without a registered host does it look for an XEmbed tray through X11. Nothing is cached, so
 * each test makes blocking round trips on the calling thread.
 */
#include "platform/TrayIcon.h"

#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QGuiApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <cstdlib>

namespace glimmora::platform {
namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");

xcb_connection_t* x11Connection() {
  // Null without an application object or on a platform other than X11, such as Wayland; no XEmbed
  // tray is then reported.
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

// Whether some client owns the XEmbed tray selection of the default screen.
bool xembedTrayExists() {
  xcb_connection_t* connection = x11Connection();
  if (!connection) return false;
  int screen = 0;
  const QByteArray display = qgetenv("DISPLAY");
  char* host = nullptr;
  int number = 0;
  // Only the screen number matters here: DISPLAY ":0.1" gives screen 1 and so
  // "_NET_SYSTEM_TRAY_S1". The host string is allocated by xcb and has to be freed.
  if (xcb_parse_display(display.isEmpty() ? nullptr : display.constData(), &host, &number, &screen) != 0)
    std::free(host);
  const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(screen);
  // The 1 asks for the atom only if it already exists. No atom means that no client has used the
  // name, so there can be no tray.
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 1, static_cast<uint16_t>(name.size()), name.constData()),
      nullptr);
  if (!atom) return false;
  const xcb_atom_t selection = atom->atom;
  std::free(atom);
  if (selection == XCB_ATOM_NONE) return false;
  xcb_get_selection_owner_reply_t* owner =
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
  if (!owner) return false;
  const bool exists = owner->owner != XCB_WINDOW_NONE;
  std::free(owner);
  return exists;
}

QDBusConnection busNamed(const QString& name) {
  // The constructor taking a name looks up a connection already made under it; an unknown name
  // gives a disconnected one, which the isConnected() test catches.
  return name.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(name);
}

// The watcher's answer, or false when there is no watcher or no host.
bool statusNotifierHostRegistered(QDBusConnection bus) {
  if (!bus.isConnected() || !bus.interface()->isServiceRegistered(kWatcherService)) return false;
  QDBusInterface watcher(kWatcherService, QStringLiteral("/StatusNotifierWatcher"), kWatcherService, bus);
  // Bounds the wait on a watcher that hangs, since the property read blocks.
  watcher.setTimeout(500);
  const QVariant host = watcher.property("IsStatusNotifierHostRegistered");
  return host.isValid() && host.toBool();
}

// Whether the watcher lists an item of this process: by its well-known name (Qt registers
// "org.kde.StatusNotifierItem-<pid>-<n>") or by this connection's unique name.
bool watcherListsOurItem(QDBusConnection bus) {
  QDBusInterface watcher(kWatcherService, QStringLiteral("/StatusNotifierWatcher"), kWatcherService, bus);
  watcher.setTimeout(500);
  const QStringList items = watcher.property("RegisteredStatusNotifierItems").toStringList();
  // The closing dash keeps process 12 from matching an item of process 123.
  const QString byPid =
      QStringLiteral("org.kde.StatusNotifierItem-%1-").arg(QCoreApplication::applicationPid());
  const QString unique = bus.baseService();
  for (const QString& item : items) {
    if (item.startsWith(byPid)) return true;
    // The slash does the same for unique names: ":1.5" matches ":1.5/Item" but not ":1.52/Item".
    // An empty unique name is skipped because it would match any entry that starts with a slash.
    if (!unique.isEmpty() && (item == unique || item.startsWith(unique + QLatin1Char('/')))) return true;
  }
  return false;
}

class SystemTrayIcon final : public TrayIcon {
 public:
  explicit SystemTrayIcon(QString busName) : busName_(std::move(busName)) {
    connect(&icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      // Other reasons, such as a double click or a context-menu request, are not passed on.
      if (reason == QSystemTrayIcon::Trigger) emit triggered();
    });
  }

  void setIcon(const QIcon& icon) override { icon_.setIcon(icon); }
  void setToolTip(const QString& text) override { icon_.setToolTip(text); }
  void setVisible(bool visible) override { icon_.setVisible(visible); }
  bool isVisible() const override { return icon_.isVisible(); }
  QRect geometry() const override { return icon_.geometry(); }
  bool isPlaced() const override {
    if (!icon_.isVisible()) return false;
    const QDBusConnection bus = busNamed(busName_);
    // With a host registered the watcher's list decides alone; geometry is no help there, as such
    // hosts do not report it.
    if (statusNotifierHostRegistered(bus)) return watcherListsOurItem(bus);
    return xembedTrayExists() && !icon_.geometry().isEmpty();
  }
  void setContextMenu(QMenu* menu) override { icon_.setContextMenu(menu); }

 private:
  QString busName_;
  QSystemTrayIcon icon_;
};

}  // namespace

std::unique_ptr<TrayIcon> makeSystemTrayIcon(const QString& busName) {
  return std::make_unique<SystemTrayIcon>(busName);
}

}  // namespace glimmora::platform
