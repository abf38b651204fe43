#include "platform/ApplicationWindows.h"

#include <xcb/xcb.h>

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>
#include <cstdlib>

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

namespace {

xcb_connection_t* applicationConnection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

}  // namespace

void releaseInputGrabs() {
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
    if (QWidget* widget = QWidget::keyboardGrabber()) widget->releaseKeyboard();
    if (QWidget* widget = QWidget::mouseGrabber()) widget->releaseMouse();
  }
  xcb_connection_t* connection = applicationConnection();
  if (!connection) return;
  // Whatever Qt believes: a grab it lost track of must not outlive the wait either.
  xcb_ungrab_keyboard(connection, XCB_CURRENT_TIME);
  xcb_ungrab_pointer(connection, XCB_CURRENT_TIME);
  waitForWindowSystem();
}

void waitForWindowSystem() {
  xcb_connection_t* connection = applicationConnection();
  if (!connection) return;
  // Any request with a reply: the server answers it only after the ones sent before it.
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

}  // namespace glimmora::platform
