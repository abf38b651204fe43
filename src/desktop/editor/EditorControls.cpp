/*
 * Draws the editor's dark controls and keeps their input where it belongs. Buttons and panels
 * share paintLayer() for fill and border, then put their own content on top through optional
 * callbacks run at paint time. A panel accepts click focus only to pass it on at once, while the
 * pop-up menu watches its popup's window for the hide event and then restores the input grabs from
 * the event loop.
 */
#include "desktop/editor/EditorControls.h"

#include <QAbstractItemView>
#include <QGraphicsDropShadowEffect>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QWindow>

namespace glimmora {

void paintLayer(QPainter& painter, const QRectF& rect, const LayerStyle& style) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // Capped at half the shorter side, so an oversized radius gives a pill: a radius of 10 on a 30
  // by 12 rectangle becomes 6.
  const qreal radius = std::min({style.cornerRadius, rect.width() / 2, rect.height() / 2});
  if (style.background.alpha() > 0) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(style.background);
    painter.drawRoundedRect(rect, radius, radius);
  }
  if (style.borderWidth > 0 && style.borderColor.alpha() > 0) {
    // The border lies inside the bounds, as a layer's does.
    const qreal half = style.borderWidth / 2;
    // A pen straddles its path, so the path moves in by half the width and its radius shrinks as
    // much. A border of 2 with a radius of 8 is drawn 1 inside with a radius of 7, and its outer
    // edge meets the fill's.
    const QRectF inner = rect.adjusted(half, half, -half, -half);
    const qreal r = std::max<qreal>(0, radius - half);
    painter.setPen(QPen(style.borderColor, style.borderWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(inner, r, r);
  }
  painter.restore();
}

EditorButton::EditorButton(QWidget* parent) : QAbstractButton(parent) {
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::ArrowCursor);
}

void EditorButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF r = rect();
  paintLayer(painter, r, layer);
  if (!image.isNull()) {
    // The size in points, not pixels, so a pixmap made for a high-density screen is still centred:
    // 32 pixels at ratio 2 count as 16, which leaves 12 on either side in a button 40 wide.
    const QSizeF size = image.deviceIndependentSize();
    painter.drawPixmap(QPointF(r.center().x() - size.width() / 2, r.center().y() - size.height() / 2), image);
  }
  if (painting) painting(painter, r);
  if (!text().isEmpty()) {
    painter.setPen(titleColor);
    painter.setFont(font());
    painter.drawText(r, Qt::AlignCenter, text());
  }
  if (isDown()) {
    // Pressed: darkened, as an inline button is.
    LayerStyle pressed;
    pressed.background = QColor(0, 0, 0, 70);
    // At least 4, so the darkening has rounded corners even on a button whose own layer has none.
    pressed.cornerRadius = std::max<qreal>(layer.cornerRadius, 4);
    paintLayer(painter, r, pressed);
  }
}

EditorPanel::EditorPanel(QWidget* parent, const LayerStyle& style, qreal shadowRadius, qreal shadowOffsetDown,
                         const QColor& shadowColor)
    : QWidget(parent), style_(style) {
  setAttribute(Qt::WA_TranslucentBackground);
  setCursor(Qt::ArrowCursor);
  // Click focus, so that a press here stops Qt from handing the focus to the view behind; the focus
  // then goes straight back to its owner.
  setFocusPolicy(Qt::ClickFocus);
  if (shadowRadius > 0) {
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(shadowRadius * 2);  // a layer's radius is about half a blur's extent
    shadow->setOffset(0, shadowOffsetDown);
    shadow->setColor(shadowColor);
    setGraphicsEffect(shadow);
  }
}

void EditorPanel::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  // Asked anew at each press, since the owner can change while the panel is up. Without a callback
  // the parent gets the focus; a null owner leaves it here.
  QWidget* owner = keyboardOwner ? keyboardOwner() : parentWidget();
  if (owner && owner != this) owner->setFocus(Qt::OtherFocusReason);
}

void EditorPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  paintLayer(painter, rect(), style_);
  if (decoration) decoration(painter);
}

PopUpMenu::PopUpMenu(QWidget* parent) : QComboBox(parent) {
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::ArrowCursor);
}

void PopUpMenu::showPopup() {
  QComboBox::showPopup();
  // The filter goes on once, at the first popup that has a window of its own; later popups find
  // watching_ set.
  if (!watching_ && view() && view()->window() != window()) {
    view()->window()->installEventFilter(this);
    watching_ = true;
  }
}

bool PopUpMenu::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Hide && view() && watched == view()->window()) {
    // The menu gives its grabs up as it closes; take them back once it is gone.
    QPointer<PopUpMenu> self(this);
    QTimer::singleShot(0, this, [self] {
      if (self) self->takeBackGrabs();
    });
  }
  // The hide event is only observed, never consumed, so the combo box still handles it.
  return QComboBox::eventFilter(watched, event);
}

void PopUpMenu::takeBackGrabs() {
  QWindow* handle = window()->windowHandle();
  // By the time the timer fires the window may be hidden or inactive, and then it must not seize
  // the keyboard and pointer.
  if (!handle || !handle->isVisible() || !handle->isActive()) return;
  handle->setKeyboardGrabEnabled(true);
  handle->setMouseGrabEnabled(true);
}

void PopUpMenu::paintEvent(QPaintEvent* event) {
  QComboBox::paintEvent(event);
  // The chevrons: a small up and down arrow pair at the right.
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(255, 255, 255, 200), 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  const qreal x = width() - 8;
  const qreal y = height() / 2.0;
  // In a box 60 by 20, x is 52 and y is 10: this chevron peaks at (52, 6), and the next one
  // mirrors it down to (52, 14).
  painter.drawPolyline(QPolygonF{QPointF(x - 2.5, y - 1.5), QPointF(x, y - 4), QPointF(x + 2.5, y - 1.5)});
  painter.drawPolyline(QPolygonF{QPointF(x - 2.5, y + 1.5), QPointF(x, y + 4), QPointF(x + 2.5, y + 1.5)});
}

}  // namespace glimmora
