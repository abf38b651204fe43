/*
 * Lets the user drag out a rectangle over a screen and reports it in global points and in device
 * pixels. Mouse positions are flipped to y-up and kept as two drag points, from which the
 * selection, its size label and the painting are derived. Releasing a large enough rectangle or
 * pressing Esc calls the view's callback, which closes the window before it passes the result on.
 * The window owns the view, and its deletion is deferred because these callbacks run inside the
 * view's own event handling.
 */
#include "desktop/recording/RecordingAreaSelector.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "desktop/recording/RecordingOverlayPainting.h"
#include "desktop/support/SystemFont.h"
#include "platform/Compositor.h"
#include "platform/OverlayWindow.h"
#include "platform/WindowLevel.h"

namespace glimmora {

using namespace recording_paint;

const QString AreaSelectorView::kInstruction =
    QStringLiteral("Drag to select recording area  \u2022  Esc to cancel");

namespace {
QFont labelFont() { return monospacedSystemFont(12, QFont::Medium); }
QFont instructionFont() { return systemFont(16, QFont::Medium); }
}  // namespace

AreaSelectorWindow::AreaSelectorWindow(QWidget* parent) : QWidget(parent) {}

void AreaSelectorWindow::keyPressEvent(QKeyEvent* event) { event->accept(); }

AreaSelectorView::AreaSelectorView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::CrossCursor);
  setMouseTracking(false);
  // The key monitor: sees every key event of the program, but acts only on those for this window.
  qApp->installEventFilter(this);
  keyMonitor_ = true;
}

AreaSelectorView::~AreaSelectorView() {
  if (keyMonitor_) qApp->removeEventFilter(this);
}

bool AreaSelectorView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  if (static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape) return false;
  // Esc is the selector's only when it is aimed at a widget of the selector's own window.
  auto* target = qobject_cast<QWidget*>(watched);
  // The filter also sees key events on their way to a QWindow; that is no QWidget, so the cast
  // gives null and the event passes on.
  if (!target || target->window() != window()) return false;
  if (onCancel) onCancel();
  return true;
}

std::optional<QRectF> AreaSelectorView::selection() const {
  if (!dragStart_ || !dragEnd_) return std::nullopt;
  // Sorts the corners, so a drag in any direction gives a positive size: from (300, 100) to (100,
  // 250) yields x 100, y 100, 200 by 150.
  return QRectF(std::min(dragStart_->x(), dragEnd_->x()), std::min(dragStart_->y(), dragEnd_->y()),
                std::abs(dragStart_->x() - dragEnd_->x()), std::abs(dragStart_->y() - dragEnd_->y()));
}

QString AreaSelectorView::sizeLabel() const {
  const auto s = selection();
  if (!s) return {};
  // Fractions are cut, not rounded: a width of 200.9 reads 200.
  return QString::number(qint64(s->width())) + QStringLiteral(" \u00D7 ") +
         QString::number(qint64(s->height()));
}

QRectF AreaSelectorView::sizeLabelRect() const {
  const auto s = selection();
  if (!s) return {};
  const QFontMetricsF metrics(labelFont());
  const QString text = sizeLabel();
  const double w = metrics.horizontalAdvance(text), h = metrics.height();
  // In y-up terms, below means a smaller y: the box ends 8 points under the selection's bottom
  // edge.
  return {s->center().x() - w / 2, s->y() - h - 8, w, h};
}

QRectF AreaSelectorView::instructionRect() const {
  const QFontMetricsF metrics(instructionFont());
  const double w = metrics.horizontalAdvance(kInstruction), h = metrics.height();
  return {width() / 2.0 - w / 2, height() / 2.0 - h / 2, w, h};
}

void AreaSelectorView::setBackdrop(QImage backdrop) {
  backdrop_ = std::move(backdrop);
  update();
}

void AreaSelectorView::pressAt(QPointF point) {
  dragStart_ = point;
  // Both ends are set at once, so a selection exists from the press on, 0 by 0 at first, and the
  // instruction disappears.
  dragEnd_ = point;
  update();
}

void AreaSelectorView::dragTo(QPointF point) {
  if (!dragStart_) return;
  dragEnd_ = point;
  update();
}

// Judges the rectangle that the last drag left; the release point is not used. Both sides must
// reach 50: 200 by 49 is dropped and the instruction returns, 50 by 50 is accepted.
void AreaSelectorView::releaseAt(QPointF) {
  const auto s = selection();
  if (!s) return;
  if (s->width() >= kMinimumSide && s->height() >= kMinimumSide) {
    if (onSelected) onSelected(*s);
    return;
  }
  dragStart_.reset();
  dragEnd_.reset();
  update();
}

QPointF AreaSelectorView::toView(QPointF p) const { return {p.x(), height() - p.y()}; }

void AreaSelectorView::mousePressEvent(QMouseEvent* event) { pressAt(toView(event->position())); }
void AreaSelectorView::mouseMoveEvent(QMouseEvent* event) { dragTo(toView(event->position())); }
void AreaSelectorView::mouseReleaseEvent(QMouseEvent* event) { releaseAt(toView(event->position())); }

void AreaSelectorView::drawInstruction(QPainter& painter) {
  const QRectF text = instructionRect();
  painter.setPen(Qt::NoPen);
  painter.setBrush(withAlpha(Qt::black, 0.6));
  painter.drawRoundedRect(text.adjusted(-16, -8, 16, 8), 10, 10);
  drawUprightText(painter, text.topLeft(), kInstruction, instructionFont(), Qt::white);
}

void AreaSelectorView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.fillRect(rect(), Qt::transparent);
  flipToYUp(painter, height());
  const QRectF bounds(0, 0, width(), height());
  // The dimming goes over a still of the screen when there is one, and the selection shows it undimmed.
  const auto s = selection();
  if (!backdrop_.isNull()) {
    painter.save();
    // Undoes the y-up flip, since an image drawn through it would stand on its head.
    painter.scale(1, -1);
    painter.translate(0, -height());
    painter.drawImage(rect(), backdrop_);
    painter.restore();
  }
  // Source mode would replace the still with the translucent black; from here on colours blend
  // over it.
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  QPainterPath dim;
  dim.addRect(bounds);
  if (s) {
    QPainterPath hole;
    hole.addRect(*s);
    dim = dim.subtracted(hole);
  }
  painter.fillPath(dim, withAlpha(Qt::black, 0.15));
  if (!s) {
    drawInstruction(painter);
    return;
  }
  painter.setBrush(Qt::NoBrush);
  painter.setPen(pointPen(Qt::white, 2));
  painter.drawRect(*s);
  painter.setPen(pointPen(systemBlue(), 2, 6, 4, 0));
  painter.drawRect(*s);
  const QRectF label = sizeLabelRect();
  painter.setPen(Qt::NoPen);
  painter.setBrush(withAlpha(Qt::black, 0.7));
  painter.drawRoundedRect(QRectF(label.x() - 6, label.y() - 3, label.width() + 12, label.height() + 6), 4, 4);
  drawUprightText(painter, label.topLeft(), sizeLabel(), labelFont(), Qt::white);
}

RecordingAreaSelector::~RecordingAreaSelector() { close(); }

QRect RecordingAreaSelector::toGlobalPoints(const QRectF& r, const QRect& screen) {
  // On a screen at (1920, 0) of 1920 by 1080, the view rectangle (100, 480, 300, 400) gets x 2020
  // and y 1080 - 480 - 400 = 200. Fractions round outward, so the result covers the whole
  // rectangle.
  return QRectF(screen.x() + r.x(), screen.y() + (screen.height() - r.y() - r.height()), r.width(),
                r.height())
      .toAlignedRect();
}

QRect RecordingAreaSelector::toDevicePixels(const QRect& p, double dpr) {
  // Position and size are rounded separately: at a scale of 1.5, (10, 20, 300, 201) becomes (15,
  // 30, 450, 302).
  return QRect(qRound(p.x() * dpr), qRound(p.y() * dpr), qRound(p.width() * dpr), qRound(p.height() * dpr));
}

void RecordingAreaSelector::show(QScreen* screen, std::function<void(QRect, QRect)> onSelected,
                                 std::function<void()> onCancel) {
  close();
  if (!screen) screen = QGuiApplication::primaryScreen();
  window_ = std::make_unique<AreaSelectorWindow>();
  platform::makeOverlayWindow(window_.get(), /*passThrough=*/false, /*takesKeyboard=*/true);
  auto* layout = new QVBoxLayout(window_.get());
  layout->setContentsMargins(0, 0, 0, 0);
  view_ = new AreaSelectorView(window_.get());
  layout->addWidget(view_);
  const QRect geometry = screen ? screen->geometry() : QRect(0, 0, 800, 600);
  const double dpr = screen ? screen->devicePixelRatio() : 1.0;
  window_->setGeometry(geometry);
  // Grabbed before the window is shown, so the still holds the desktop and not the selector.
  if (screen && QGuiApplication::platformName() == QLatin1String("xcb") && !platform::compositingActive())
    view_->setBackdrop(screen->grabWindow(0).toImage());
  // The window goes away after reporting; a callback may destroy this selector, so close later.
  view_->onSelected = [this, geometry, dpr, onSelected = std::move(onSelected)](QRectF rect) {
    const QRect points = toGlobalPoints(rect, geometry);
    // This lambda lives in the view being closed, so the callback is copied to the stack, and no
    // member is used after the report.
    const auto report = onSelected;
    close();
    if (report) report(points, toDevicePixels(points, dpr));
  };
  view_->onCancel = [this, onCancel = std::move(onCancel)] {
    const auto report = onCancel;
    close();
    if (report) report();
  };
  window_->show();
  platform::activateWindow(window_.get());
  view_->setFocus();
}

// May be called repeatedly or before any show; without a window there is nothing to do. Hiding
// takes effect at once, while the deletion waits for the event loop, after the view's handler has
// returned.
void RecordingAreaSelector::close() {
  view_ = nullptr;
  if (!window_) return;
  window_->hide();
  window_.release()->deleteLater();
}

}  // namespace glimmora
