#include "platform/ApplicationWindows.h"

#include <QApplication>
#include <QWidget>

namespace glimmora::platform {

bool hasVisibleFocusableWindow() {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
  for (const QWidget* widget : QApplication::topLevelWidgets()) {
    if (!widget->isVisible()) continue;
    const Qt::WindowType type = widget->windowType();
    if (type != Qt::Window && type != Qt::Dialog && type != Qt::Popup) continue;
    if (widget->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus)) continue;
    if (widget->testAttribute(Qt::WA_ShowWithoutActivating)) continue;
    // The tray icon's own window (QSystemTrayIconSys for the XEmbed tray).
    const QString className = QString::fromLatin1(widget->metaObject()->className());
    if (className.contains(QLatin1String("StatusBar")) || className.contains(QLatin1String("SystemTray")))
      continue;
    return true;
  }
  return false;
}

}  // namespace glimmora::platform
