/*
 * Makes, centres and raises top-level windows held through shared pointers, whose deleter decides
 * whether a released window goes now or when the user closes it. Centring uses the window's
 * current size, so it belongs after any resize.
 */
#include "desktop/support/WindowManagerSupport.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include "platform/DelayedCall.h"
#include "platform/WindowLevel.h"

namespace glimmora::windowmanager {

bool isVisible(const QWidget* window) {
  // Qt still reports a minimized window as visible, so the state is checked as well.
  return window && window->isVisible() && !(window->windowState() & Qt::WindowMinimized);
}

std::shared_ptr<QWidget> makeWindow(const QSize& contentSize, const QString& title, Qt::WindowFlags buttons,
                                    QWidget* content) {
  auto* window = new QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | buttons);
  window->setWindowTitle(title);
  window->resize(contentSize);
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (!content) content = new QWidget;
  layout->addWidget(content);
  // The last owner may let go inside one of the window's own event handlers, so the deletion waits
  // for the event loop.
  return std::shared_ptr<QWidget>(window, [](QWidget* w) {
    // A window the user still has (minimized, say) stays until they close it.
    if (w->isVisible())
      w->setAttribute(Qt::WA_DeleteOnClose);
    else
      w->deleteLater();
  });
}

void centre(QWidget* window) {
  // Null when the pointer is on no screen; the primary screen stands in, and without one the
  // window keeps its place.
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect frame(QPoint(0, 0), window->size());
  frame.moveCenter(screen->availableGeometry().center());
  window->move(frame.topLeft());
}

void bringToFront(const std::shared_ptr<QWidget>& window) {
  if (!window) return;
  platform::setWindowLevel(window.get(), platform::WindowLevel::floating);
  // Clears only the minimized bit, so a maximized window comes back maximized.
  if (window->windowState() & Qt::WindowMinimized)
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  window->show();
  // Mapped now: the window manager hears of the level too.
  platform::setWindowLevel(window.get(), platform::WindowLevel::floating);
  platform::activateWindow(window.get());
  platform::runOnMainAfter(std::chrono::milliseconds(floatingDurationMs), [window] {
    platform::setWindowLevel(window.get(), platform::WindowLevel::normal);
  });
}

}  // namespace glimmora::windowmanager
