// Keys of the overlay editor: the key monitor, the key routing, the key-equivalent pass and the Esc ladder.
#include <QKeyEvent>
#include <QWindow>

#include "desktop/editor/OverlayView.h"

namespace glimmora {

// Sees every key press of the overlay's own window before its widgets do (the text field included),
// and nothing of the rest of the program. Letters are matched by key, not by text: Ctrl+Z arrives as
// "\x1a".
class OverlayKeyMonitor : public QObject {
 public:
  explicit OverlayKeyMonitor(OverlayView* view) : QObject(view), view_(view) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress || !view_) return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    QPointer<OverlayView> view = view_;
    if (view->handleKey(key)) return true;
    // Ctrl combinations the handler left alone go through the key-equivalent pass.
    if (view && (key->modifiers() & Qt::ControlModifier) && view->performKeyEquivalent(key)) return true;
    return false;
  }

 private:
  QPointer<OverlayView> view_;
};

void OverlayView::installKeyMonitor() {
  QWidget* top = window();
  top->winId();  // the platform window, whose key events the monitor watches
  QWindow* handle = top->windowHandle();
  if (!handle) return;
  auto* monitor = new OverlayKeyMonitor(this);
  handle->installEventFilter(monitor);
  keyMonitor_ = monitor;
}

void OverlayView::removeKeyMonitor() {
  if (!keyMonitor_) return;
  if (QWidget* top = window(); top && top->windowHandle())
    top->windowHandle()->removeEventFilter(keyMonitor_);
  delete keyMonitor_.data();
  keyMonitor_ = nullptr;
}

bool OverlayView::handleKey(const QKeyEvent* event) {
  const Qt::KeyboardModifiers mods = event->modifiers();
  const bool ctrl = mods.testFlag(Qt::ControlModifier);
  const bool shift = mods.testFlag(Qt::ShiftModifier);
  const int key = event->key();

  if (key == Qt::Key_Escape) {
    overlayLogger().info(std::string("View: ESC pressed, selected=") + (selected ? "true" : "false"));
    if (pressed_) cancelMouseGesture();  // a drag in progress ends here, before the ladder
    if (!handleEscape() && onCancel) {
      const auto cancel = onCancel;  // the owner may drop this view from inside
      cancel();
    }
    return true;
  }
  if (ctrl && shift && key == Qt::Key_Z) {
    performRedo();
    return true;
  }
  if (ctrl && !shift && key == Qt::Key_Z) {
    performUndo();
    return true;
  }
  if (key == Qt::Key_Backspace || key == Qt::Key_Delete) {
    if (activeTextField) return false;  // the field deletes text
    if (const auto index = document_.selectedIndex()) {
      document_.remove(*index);
      removeTextToolbar();  // a deleted text keeps no style bar
      setNeedsDisplay();
    }
    return true;
  }
  if (ctrl && !shift && key == Qt::Key_C) {
    if (activeTextField) return false;  // copying inside the text box
    if (selected) {
      commitTextField();
      saveAndCopyToClipboard(true);
    }
    return true;
  }
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    if (selected) {
      // The text being typed belongs in the image.
      commitTextField();
      saveAndCopyToClipboard(true);
    }
    return true;
  }
  return false;
}

bool OverlayView::performKeyEquivalent(const QKeyEvent* event) {
  const Qt::KeyboardModifiers mods = event->modifiers();
  if (!mods.testFlag(Qt::ControlModifier) || mods.testFlag(Qt::ShiftModifier)) return false;
  if (event->key() == Qt::Key_C) {
    if (activeTextField) return false;
    if (selected) {
      commitTextField();
      saveAndCopyToClipboard(true);
    }
    return true;
  }
  if (event->key() == Qt::Key_S) {
    if (selected) {
      commitTextField();
      saveAndCopyToClipboard(true);
    }
    return true;
  }
  return false;
}

bool OverlayView::handleEscape() {
  if (activeTextField) {
    commitTextField();
    return true;
  }
  if (document_.selectedIndex()) {
    document_.select(std::nullopt);
    removeTextToolbar();
    setNeedsDisplay();
    return true;
  }
  if (selected) {
    commitTextField();
    saveAndCopyToClipboard(false);
    // Saved and copied; the overlay stays for the next selection. The undo history stays too.
    selected = false;
    document_.startOver();
    hideToolbar();
    resetCursorRects();
    setNeedsDisplay();
    return true;
  }
  return false;
}

}  // namespace glimmora
