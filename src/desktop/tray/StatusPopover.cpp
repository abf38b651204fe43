/*
 * Hosts the menu view in a popup, places it by the tray icon and decides whether a click may open
 * it again. Showing picks the screen, settles the size and then asks placement for a position.
 * Each hide starts a timer that justClosed reads, while closePopover clears it afterwards, so only
 * closings from elsewhere hold back the next click.
 */
#include "desktop/tray/StatusPopover.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>

#include "desktop/tray/MenuBarView.h"

namespace glimmora {
namespace {

constexpr int kGap = 4;     // between the icon and the popover
constexpr int kBorder = 1;  // the popover's outline
constexpr qint64 kReopenGuardMs = 250;

}  // namespace

StatusPopover::StatusPopover(MenuBarEnvironment environment, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint) {
  setObjectName(QStringLiteral("glimmora.popover"));
  setWindowTitle(QStringLiteral("Glimmora"));
  // A press outside closes the popover and goes no further: on the tray icon it must not reopen it.
  setAttribute(Qt::WA_NoMouseReplay);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kBorder, kBorder, kBorder, kBorder);
  // Ties the popup's size to the layout's size hint, so it follows the view when its rows change.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  // Must come before the environment is moved into the view below.
  if (!environment.closePopover) environment.closePopover = [this] { closePopover(); };
  view_ = new MenuBarView(std::move(environment), this);
  layout->addWidget(view_);
}

QPoint StatusPopover::placement(const QRect& anchor, const QPoint& pointer, const QSize& size,
                                const QRect& available) {
  QPoint at;
  if (anchor.isEmpty()) {
    at = pointer + QPoint(-size.width() / 2, kGap);
    if (at.y() + size.height() > available.bottom() + 1) at.setY(pointer.y() - kGap - size.height());
  } else {
    // QRect::bottom() is the last row inside, hence the + 1. A 24x24 icon at (100, 0) with a
    // popover 200 wide gives (11, 28), before the clamping.
    at = QPoint(anchor.center().x() - size.width() / 2, anchor.bottom() + 1 + kGap);
    // An icon in the lower half (a bottom panel) opens the popover upwards.
    if (anchor.center().y() > available.center().y() || at.y() + size.height() > available.bottom() + 1)
      at.setY(anchor.top() - kGap - size.height());
  }
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
  // not allow. A popover wider than the area lines up with its left edge.
  at.setX(
      std::clamp(at.x(), available.left(), std::max(available.left(), available.right() + 1 - size.width())));
  at.setY(
      std::clamp(at.y(), available.top(), std::max(available.top(), available.bottom() + 1 - size.height())));
  return at;
}

void StatusPopover::showRelativeTo(const QRect& anchor) {
  const QPoint pointer = QCursor::pos();
  const QPoint reference = anchor.isEmpty() ? pointer : anchor.center();
  QScreen* screen = QGuiApplication::screenAt(reference);
  // screenAt() gives null for a point outside all screens.
  if (!screen) screen = QGuiApplication::primaryScreen();
  // placement needs the final size, so the layout is settled first.
  adjustSize();
  const QRect available = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), size());
  move(placement(anchor, pointer, size(), available));
  show();
  raise();
  activateWindow();
}

void StatusPopover::closePopover() {
  if (!isVisible()) return;
  close();
  // close() runs hideEvent, which starts the timer, so clearing it has to come after.
  closedAt_.invalidate();
}

void StatusPopover::keyPressEvent(QKeyEvent* event) {
  // Esc closes it like a click elsewhere.
  if (event->key() == Qt::Key_Escape) {
    closePopover();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool StatusPopover::justClosed() const { return closedAt_.isValid() && closedAt_.elapsed() < kReopenGuardMs; }

void StatusPopover::hideEvent(QHideEvent* event) {
  closedAt_.start();
  QWidget::hideEvent(event);
}

void StatusPopover::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // The half pixel inset centres the one pixel outline on whole pixels.
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  QColor outline = palette().color(QPalette::WindowText);
  outline.setAlphaF(0.25f);
  // Without a compositor the corners are not transparent: fill the whole rectangle first.
  painter.fillRect(rect(), palette().color(QPalette::Window));
  painter.setPen(QPen(outline, kBorder));
  painter.setBrush(palette().color(QPalette::Window));
  painter.drawPath(shape);
}

}  // namespace glimmora
