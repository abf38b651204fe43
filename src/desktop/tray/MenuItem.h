#pragma once

#include <QAbstractButton>
#include <QColor>
#include <functional>
#include <optional>

#include "desktop/support/Symbols.h"

namespace glimmora {

// One row of the status menu: a full-width flat button with an icon, a one-line title, an optional
// shortcut hint at the right and a rounded highlight while the pointer is over it. The whole row
// takes clicks. Its object name is "menu." followed by the title.
class MenuItem : public QAbstractButton {
  Q_OBJECT

 public:
  MenuItem(Symbol icon, const QString& title, const QString& shortcut, std::optional<QColor> tint,
           std::function<void()> action, QWidget* parent = nullptr);

  Symbol icon() const { return icon_; }
  QString title() const { return text(); }
  QString shortcut() const { return shortcut_; }
  bool isHovered() const { return isHovered_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  Symbol icon_;
  QString shortcut_;
  std::optional<QColor> tint_;
  std::function<void()> action_;
  bool isHovered_ = false;
};

}  // namespace glimmora
