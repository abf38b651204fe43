#pragma once

#include <QIcon>
#include <QObject>
#include <QRect>
#include <QString>
#include <memory>

class QMenu;

namespace glimmora::platform {

// One icon in the desktop's tray: a StatusNotifierItem when a host is registered on the session bus,
// else an XEmbed icon in the tray that owns _NET_SYSTEM_TRAY_S<n>.
class TrayIcon : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  ~TrayIcon() override = default;

  virtual void setIcon(const QIcon& icon) = 0;
  virtual void setToolTip(const QString& text) = 0;
  virtual void setVisible(bool visible) = 0;
  virtual bool isVisible() const = 0;
  // Where the host shows the icon, in global coordinates; empty when it reports nothing (no host, or
  // a StatusNotifier host, which never tells).
  virtual QRect geometry() const = 0;
  // Whether a host really shows the icon: an XEmbed tray exists and the icon has a size there, or a
  // StatusNotifier host is registered and the watcher lists this item.
  virtual bool isPlaced() const = 0;
  // The menu for hosts that only offer a context menu; the icon does not own it.
  virtual void setContextMenu(QMenu* menu) = 0;

 signals:
  // A primary (left) click on the icon.
  void triggered();
};

// The desktop's own tray through QSystemTrayIcon. The placement test asks the StatusNotifier watcher on
// the given bus (empty: the session bus).
std::unique_ptr<TrayIcon> makeSystemTrayIcon(const QString& busName = {});

}  // namespace glimmora::platform
