#pragma once

#include <QElapsedTimer>
#include <QRect>
#include <QWidget>

#include "desktop/tray/MenuBarModel.h"

namespace glimmora {

class MenuBarView;

// The popover that shows the status menu: a frameless popup that closes itself when the user clicks
// elsewhere, placed under the tray icon (above it when the icon sits at the screen's bottom), or at
// the pointer when the tray reports no place, and always kept inside the screen's available area.
class StatusPopover : public QWidget {
  Q_OBJECT

 public:
  explicit StatusPopover(MenuBarEnvironment environment, QWidget* parent = nullptr);

  MenuBarView* view() const { return view_; }
  bool isShown() const { return isVisible(); }
  // Shows the popover next to anchor (global coordinates; empty: at the pointer).
  void showRelativeTo(const QRect& anchor);
  // Closes it; a no-op when it is not shown. Closing on purpose (the status item's own click, a menu
  // command) leaves no reopen guard behind.
  void closePopover();
  // Whether it closed within the last moment: the press on the tray icon that closed it must not
  // open it again.
  bool justClosed() const;

  // Where a popover of size would go for anchor on a screen whose available area is available.
  static QPoint placement(const QRect& anchor, const QPoint& pointer, const QSize& size,
                          const QRect& available);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  MenuBarView* view_;
  QElapsedTimer closedAt_;
};

}  // namespace glimmora
