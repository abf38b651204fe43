/*
 * Draws one menu row by hand and works out the size it needs. Construction sets the button's text,
 * names and click handler, while the enter and leave events keep the hover flag that painting
 * reads. sizeHint() and paintEvent() share the padding constants and the font sizes 13 and 11, so
 * a change in one must be made in the other or titles get cut short.
 */
#include "desktop/tray/MenuItem.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include "desktop/support/SystemFont.h"

namespace glimmora {
namespace {

constexpr int kHorizontalPadding = 12;
constexpr int kVerticalPadding = 5;
constexpr int kIconFrame = 16;
constexpr int kIconSize = 12;
constexpr int kSpacing = 8;

}  // namespace

MenuItem::MenuItem(Symbol icon, const QString& title, const QString& shortcut, std::optional<QColor> tint,
                   std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), icon_(icon), shortcut_(shortcut), tint_(tint), action_(std::move(action)) {
  setText(title);
  setObjectName(QStringLiteral("menu.") + title);
  setAccessibleName(title);
  // Clicking or tabbing never moves the keyboard focus to a row.
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_Hover);
  setMouseTracking(true);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (action_) action_();
  });
}

// A title 100 wide with a hint 30 wide needs 24 + 16 + 8 + 100 + 8 + 30 = 186; without the hint it
// is 148.
QSize MenuItem::sizeHint() const {
  const QFontMetrics title(systemFont(13));
  const QFontMetrics hint(systemFont(11));
  const int line = std::max({title.height(), hint.height(), kIconSize});
  int width = kHorizontalPadding * 2 + kIconFrame + kSpacing + title.horizontalAdvance(text());
  if (!shortcut_.isEmpty()) width += kSpacing + hint.horizontalAdvance(shortcut_);
  return {width, line + kVerticalPadding * 2};
}

void MenuItem::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPalette& pal = palette();
  if (isHovered_) {
    QColor fill = pal.color(QPalette::Highlight);
    fill.setAlphaF(0.15f);
    QPainterPath background;
    background.addRoundedRect(QRectF(rect()), 5, 5);
    painter.fillPath(background, fill);
  }
  const QColor ink = tint_.value_or(pal.color(QPalette::WindowText));
  const QRect content =
      rect().adjusted(kHorizontalPadding, kVerticalPadding, -kHorizontalPadding, -kVerticalPadding);
  // The icon sits centred in its fixed-width frame.
  const QRectF iconBox(content.left() + (kIconFrame - kIconSize) / 2.0,
                       content.center().y() - kIconSize / 2.0 + 0.5, kIconSize, kIconSize);
  paintSymbol(painter, icon_, iconBox, ink, kMenuSymbolLine);

  // QRect::right() is the last pixel inside, so one is added to get the edge. In a row 242 wide
  // the edge is 230; a hint 30 wide starts at 200, and the title may run from 36 to 192.
  int right = content.right() + 1;
  if (!shortcut_.isEmpty()) {
    painter.setFont(systemFont(11));
    painter.setPen(pal.color(QPalette::PlaceholderText));
    const int width = painter.fontMetrics().horizontalAdvance(shortcut_);
    painter.drawText(QRect(right - width, content.top(), width, content.height()),
                     Qt::AlignRight | Qt::AlignVCenter, shortcut_);
    right -= width + kSpacing;
  }
  painter.setFont(systemFont(13));
  painter.setPen(ink);
  const int left = content.left() + kIconFrame + kSpacing;
  // The hint keeps its full width and the title gives way, ending in an ellipsis. The lower bound
  // of zero covers a row too narrow for both.
  const QString title = painter.fontMetrics().elidedText(text(), Qt::ElideRight, std::max(0, right - left));
  painter.drawText(QRect(left, content.top(), std::max(0, right - left), content.height()),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title);
}

void MenuItem::enterEvent(QEnterEvent* event) {
  isHovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void MenuItem::leaveEvent(QEvent* event) {
  isHovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

}  // namespace glimmora
