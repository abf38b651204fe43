/*
 * Shows a small picture of each capture at the lower right of the primary screen's available area,
 * or of a provided frame, with the newest at the bottom of the stack. show() has the picture
 * scaled on a worker during a delay; showInternal then makes room, slides a panel in and starts
 * its dismissal timer. The content view turns mouse input into callbacks that pause or restart
 * that timer, slide the panel out or remove it at once. Entries in panels_ run from oldest to
 * newest, and animate keeps a pending removal alive when one move replaces another.
 */
#include "desktop/thumbnails/ThumbnailPreviewWindow.h"

#include <QAbstractButton>
#include <QCursor>
#include <QDrag>
#include <QEnterEvent>
#include <QFutureWatcher>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScreen>
#include <QtConcurrent/QtConcurrentRun>
#include <QtMath>
#include <algorithm>
#include <cmath>

#include "desktop/thumbnails/ThumbnailStack.h"
#include "platform/Compositor.h"
#include "platform/SystemLog.h"
#include "platform/Workspace.h"

namespace glimmora {

void showCaptureThumbnail(const QImage& image, const std::optional<QUrl>& fileURL, qint64 maxStack) {
  ThumbnailPreviewWindow::shared().show(image, fileURL, maxStack);
}

namespace {

const platform::SystemLog& thumbnailLogger() {
  static const platform::SystemLog log("com.glimmora", "ThumbnailPreview");
  return log;
}

// How often a hovered panel checks that the pointer is still on it.
constexpr int kPointerCheckMs = 200;

// An animation with what has to happen once it has run to its end.
class Move final : public QPropertyAnimation {
 public:
  using QPropertyAnimation::QPropertyAnimation;
  // Called from the finished connection made in animate; empty when nothing has to follow. It is a
  // field so that a replacing animation can take it over.
  std::function<void()> then;
};

// The name carries the property, so a widget can run one geometry and one opacity animation side
// by side while a second one on the same property is found and replaced.
QString animationName(const QByteArray& property) {
  return QStringLiteral("animation.") + QString::fromLatin1(property);
}

// Gives null for an animation that has ended but still waits for its deferred deletion, so its old
// end value is not taken for a destination.
QPropertyAnimation* runningAnimation(const QWidget* widget, const QByteArray& property) {
  auto* animation =
      widget->findChild<QPropertyAnimation*>(animationName(property), Qt::FindDirectChildrenOnly);
  return animation && animation->state() == QAbstractAnimation::Running ? animation : nullptr;
}

// Where a panel is headed: the end of its running move, else where it is.
QRect destination(const QWidget* panel) {
  // Stacking sums build on this instead of geometry(): a panel halfway through a move up from y
  // 700 to y 600 counts as being at 600, so the next shift adds to the full move.
  const QPropertyAnimation* move = runningAnimation(panel, "geometry");
  return move ? move->endValue().toRect() : panel->geometry();
}

// Runs one animation of a widget's property, replacing one still running on the same property. The
// replacement takes over the end action of the one it replaces when it has none of its own: a panel
// sliding out still leaves when the stack moves under it.
void animate(QWidget* widget, const QByteArray& property, const QVariant& to, int ms,
             QEasingCurve::Type curve, std::function<void()> finished = {}) {
  const QString name = animationName(property);
  if (auto* previous = widget->findChild<QPropertyAnimation*>(name, Qt::FindDirectChildrenOnly)) {
    if (auto* move = dynamic_cast<Move*>(previous);
        move && move->state() == QAbstractAnimation::Running && !finished)
      finished = move->then;
    // Stopping midway does not emit finished, so the old end action does not run here. The delete
    // follows at once because deferred deletion would leave two children with the same name for
    // findChild.
    previous->stop();
    delete previous;
  }
  // No start value is set, so the move begins from the property's current value and a replaced
  // animation goes on from where it was without a jump.
  auto* animation = new Move(widget, property, widget);
  animation->setObjectName(name);
  animation->setDuration(ms);
  animation->setEndValue(to);
  animation->setEasingCurve(curve);
  animation->then = std::move(finished);
  QObject::connect(animation, &QPropertyAnimation::finished, widget, [animation] {
    // Runs a copy, since the action may lead to this animation being replaced and deleted while it
    // is still executing.
    if (const auto then = animation->then) then();
  });
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// One runner for the whole process, kept in a function static. While it is empty, startFileDrag
// runs a real QDrag.
std::function<void(QWidget*, const QUrl&, const QImage&)>& fileDragRunner() {
  static std::function<void(QWidget*, const QUrl&, const QImage&)> runner;
  return runner;
}

// The close button: a white disc with a cross, on a soft shadow.
class CloseButton final : public QAbstractButton {
 public:
  explicit CloseButton(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(18, 18);
    setAccessibleName(QStringLiteral("Close"));
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Leaves a circle of 15 by 15 in the 18 by 18 button, with more room below than above because
    // the shadow is shifted down by one and grown by half a unit.
    const QRectF disc = QRectF(rect()).adjusted(1.5, 1, -1.5, -2);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 150));
    p.drawEllipse(disc.translated(0, 1).adjusted(-0.5, -0.5, 0.5, 0.5));
    p.setBrush(Qt::white);
    p.drawEllipse(disc);
    QPen cross(QColor(60, 60, 60), 1.6);
    cross.setCapStyle(Qt::RoundCap);
    p.setPen(cross);
    const QPointF c = disc.center();
    // Half the cross's extent: 15 * 0.18 = 2.7 to each side of the centre.
    const qreal k = disc.width() * 0.18;
    p.drawLine(c + QPointF(-k, -k), c + QPointF(k, k));
    p.drawLine(c + QPointF(-k, k), c + QPointF(k, -k));
  }
};

}  // namespace

// ---- ThumbnailPanel ----

ThumbnailPanel::ThumbnailPanel(QSize size)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::BypassWindowManagerHint) {
  setObjectName(QStringLiteral("capture.thumbnail"));
  setAccessibleName(QStringLiteral("capture.thumbnail"));
  setWindowTitle(QStringLiteral("capture.thumbnail"));  // how X clients (and tests) find the panels
  // A new capture's panel must not take the keyboard focus from the window the user is working in.
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_QuitOnClose, false);
  // Transparent corners need a compositor. The answer is taken once, here, and the content view
  // reads it back through rounded() to choose round or square painting.
  rounded_ = platform::compositingActive();
  if (rounded_) setAttribute(Qt::WA_TranslucentBackground);
  resize(size);
}

// ---- ThumbnailContentView ----

ThumbnailContentView::ThumbnailContentView(QImage image, std::optional<QUrl> fileURL, qreal radius,
                                           std::function<void()> onDismiss,
                                           std::function<void()> onSwipeRight,
                                           std::function<void()> onHoverStart,
                                           std::function<void()> onHoverEnd, QWidget* parent)
    : QWidget(parent),
      image_(std::move(image)),
      fileURL_(std::move(fileURL)),
      radius_(radius),
      onDismiss_(std::move(onDismiss)),
      onSwipeRight_(std::move(onSwipeRight)),
      onHoverStart_(std::move(onHoverStart)),
      onHoverEnd_(std::move(onHoverEnd)) {
  setMouseTracking(true);
  auto* button = new CloseButton(this);
  closeButton_ = button;
  closeOpacity_ = new QGraphicsOpacityEffect(button);
  // Opacity changes only how the button looks; it takes clicks at 0 too. The effect belongs to the
  // button once it is set on it.
  closeOpacity_->setOpacity(0);
  button->setGraphicsEffect(closeOpacity_);
  connect(button, &QAbstractButton::clicked, this, &ThumbnailContentView::closeTapped);
  // The watch backs up the leave event: when the pointer goes without one, hoverEnded still runs
  // at the next check and the dismissal countdown starts again.
  pointerWatch_.setInterval(kPointerCheckMs);
  connect(&pointerWatch_, &QTimer::timeout, this, &ThumbnailContentView::checkPointer);
}

qreal ThumbnailContentView::closeButtonOpacity() const { return closeOpacity_->opacity(); }

void ThumbnailContentView::setFileDragRunner(
    std::function<void(QWidget*, const QUrl&, const QImage&)> runner) {
  fileDragRunner() = std::move(runner);
}

void ThumbnailContentView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // The view may sit in a window that is not a ThumbnailPanel; it then paints square corners.
  const bool rounded = window() && qobject_cast<ThumbnailPanel*>(window()) &&
                       static_cast<ThumbnailPanel*>(window())->rounded();
  const QRectF bounds = rect();
  if (rounded) {
    QPainterPath clip;
    clip.addRoundedRect(bounds, radius_, radius_);
    p.setClipPath(clip);
  }
  // Aspect fill, centred: the excess is cut equally on both sides.
  if (!image_.isNull() && image_.height() > 0 && bounds.height() > 0) {
    // In a 100 by 100 view a 200 by 100 picture has ratio 2 against 1, so it is drawn 200 wide
    // from x -50 and loses 50 on each side. A taller picture is treated the same way vertically.
    const qreal imageRatio = qreal(image_.width()) / qreal(image_.height());
    const qreal viewRatio = bounds.width() / bounds.height();
    QRectF target;
    if (imageRatio > viewRatio) {
      const qreal w = bounds.height() * imageRatio;
      target = QRectF((bounds.width() - w) / 2, 0, w, bounds.height());
    } else {
      const qreal h = bounds.width() / imageRatio;
      target = QRectF(0, (bounds.height() - h) / 2, bounds.width(), h);
    }
    p.drawImage(target, image_);
  }
  // The border is drawn without the clip, which would cut into its outer edge at the corners. The
  // half-unit inset keeps the one-unit line wholly inside the view.
  p.setClipping(false);
  p.setPen(QPen(QColor(255, 255, 255, 51), 1));
  p.setBrush(Qt::NoBrush);
  const QRectF edge = bounds.adjusted(0.5, 0.5, -0.5, -0.5);
  if (rounded)
    p.drawRoundedRect(edge, radius_, radius_);
  else
    p.drawRect(edge);
}

void ThumbnailContentView::fadeCloseButton(qreal to) {
  // With no start value the fade begins at the present opacity, so a pointer that leaves early
  // turns it round from there.
  auto* animation = new QPropertyAnimation(closeOpacity_, "opacity", closeOpacity_);
  animation->setDuration(150);
  animation->setEndValue(to);
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void ThumbnailContentView::enterEvent(QEnterEvent* event) {
  isHovered_ = true;
  pointerWatch_.start();
  if (onHoverStart_) onHoverStart_();
  setCursor(Qt::PointingHandCursor);
  fadeCloseButton(1);
  QWidget::enterEvent(event);
}

void ThumbnailContentView::leaveEvent(QEvent* event) {
  hoverEnded();
  QWidget::leaveEvent(event);
}

// Reached from both the leave event and the pointer watch. isHovered_ lets only the first of them
// through, so one hover restarts the dismissal timer once.
void ThumbnailContentView::hoverEnded() {
  pointerWatch_.stop();
  if (!isHovered_) return;  // the watch saw the pointer go before the leave came
  isHovered_ = false;
  if (onHoverEnd_) onHoverEnd_();
  unsetCursor();
  fadeCloseButton(0);
}

void ThumbnailContentView::checkPointer() {
  if (fileDragRunning_) return;  // the timer stays paused for the drag
  if (!rect().contains(mapFromGlobal(QCursor::pos()))) hoverEnded();
}

void ThumbnailContentView::mousePressEvent(QMouseEvent* event) {
  // Global coordinates are needed because a swipe moves the window under the pointer, which would
  // shift local positions along with it. The panel's x is kept for the swipe and for sliding back.
  dragStartPoint_ = event->globalPosition();
  isDragging_ = false;
  dragDirection_ = DragDirection::undecided;
  panelOriginalX_ = window()->x();
}

void ThumbnailContentView::mouseMoveEvent(QMouseEvent* event) {
  if (!dragStartPoint_ || !(event->buttons() & Qt::LeftButton)) return;
  const QPointF d = event->globalPosition() - *dragStartPoint_;
  if (dragDirection_ == DragDirection::undecided) {
    // Below 12 units the press still counts as a click. Beyond that the direction is decided once
    // per press: (15, 5) gives 10.5 > 5 and is a swipe, while (10, 10) gives 7 against 10 and is a
    // file drag, as is any movement to the left.
    if (std::hypot(d.x(), d.y()) < 12) return;
    dragDirection_ =
        d.x() > 0 && 0.7 * d.x() > std::abs(d.y()) ? DragDirection::swipeRight : DragDirection::fileDrag;
  }
  switch (dragDirection_) {
    case DragDirection::fileDrag:
      // Starts the drag once per press. Without a file nothing is dragged, but the flag still
      // keeps the release from counting as a click.
      if (isDragging_) return;
      isDragging_ = true;
      if (fileURL_) startFileDrag();
      return;
    case DragDirection::swipeRight: {
      const qreal dx = std::max(d.x(), 0.0);
      QWidget* panel = window();
      panel->move(panelOriginalX_ + qRound(dx), panel->y());
      // The panel fades with distance, 30 units giving 0.7, and never goes below 0.2, so one large
      // jump of the pointer cannot make it vanish.
      panel->setWindowOpacity(std::max(1.0 - dx / 100.0, 0.2));
      // Past 40 units the swipe is final. The dismissed state makes further moves do nothing, so
      // they neither fight the slide-out nor request it twice.
      if (d.x() > 40) {
        dragDirection_ = DragDirection::dismissed;
        unsetCursor();
        if (onSwipeRight_) onSwipeRight_();
      }
      return;
    }
    case DragDirection::undecided:
    case DragDirection::dismissed: return;
  }
}

void ThumbnailContentView::startFileDrag() {
  if (onHoverStart_) onHoverStart_();  // the timer stays paused for the drag
  // The drag runs its own event loop until the drop, and this view may be deleted meanwhile. No
  // member may be touched afterwards before self is checked.
  QPointer<ThumbnailContentView> self(this);
  // Keeps the pointer watch from ending the hover while the pointer is away from the panel with
  // the file.
  fileDragRunning_ = true;
  if (fileDragRunner()) {
    fileDragRunner()(this, *fileURL_, image_);
  } else {
    auto* drag = new QDrag(this);
    auto* data = new QMimeData;
    data->setUrls({*fileURL_});
    drag->setMimeData(data);
    drag->setPixmap(QPixmap::fromImage(image_.scaled(80, 80, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    // Only a copy is offered, so the target is not asked to move the capture's file. The result is
    // not looked at: the panel is dismissed after a cancelled drag too.
    drag->exec(Qt::CopyAction, Qt::CopyAction);
  }
  if (!self) return;
  fileDragRunning_ = false;
  dragDirection_ = DragDirection::undecided;
  unsetCursor();
  if (onDismiss_) onDismiss_();
}

void ThumbnailContentView::mouseReleaseEvent(QMouseEvent*) {
  if (!dragStartPoint_) return;
  // Still in this state means the swipe ended at 40 units or less, so the panel returns and
  // regains full opacity.
  if (dragDirection_ == DragDirection::swipeRight) {
    QWidget* panel = window();
    // Back to where it was, at the height the stack may be moving it to.
    animate(panel, "geometry", QRect(QPoint(panelOriginalX_, destination(panel).y()), panel->size()), 200,
            QEasingCurve::OutCubic);
    animate(panel, "windowOpacity", 1.0, 200, QEasingCurve::OutCubic);
    dragDirection_ = DragDirection::undecided;
    return;
  }
  // The slide-out is already running, so the release must not count as a click and open the file.
  if (dragDirection_ == DragDirection::dismissed) {
    dragDirection_ = DragDirection::undecided;
    return;
  }
  // A plain click opens the file and removes the panel. A capture without a file ignores the click
  // and stays until its timer, a swipe or the close button ends it.
  if (!isDragging_ && fileURL_) {
    unsetCursor();
    platform::workspace::openFile(fileURL_->toLocalFile());
    if (onDismiss_) {
      const auto dismiss = onDismiss_;  // the owner drops this view from inside
      dismiss();
    }
  }
  dragDirection_ = DragDirection::undecided;
}

void ThumbnailContentView::closeTapped() {
  if (onDismiss_) {
    // A local copy keeps the callable alive even if dismissing destroys this view and its member.
    const auto dismiss = onDismiss_;
    dismiss();
  }
}

// ---- ThumbnailPreviewWindow ----

ThumbnailPreviewWindow& ThumbnailPreviewWindow::shared() {
  static auto* instance = new ThumbnailPreviewWindow();  // lives as long as the process
  return *instance;
}

ThumbnailPreviewWindow::ThumbnailPreviewWindow() : ThumbnailPreviewWindow(Timing{}) {}

ThumbnailPreviewWindow::ThumbnailPreviewWindow(Timing timing, QObject* parent)
    : QObject(parent), timing_(timing) {}

ThumbnailPreviewWindow::~ThumbnailPreviewWindow() {
  // Panels are top-level windows without a parent, so this object has to delete those in its list.
  for (Entry& entry : panels_) {
    if (entry.panel) entry.panel->deleteLater();
  }
}

void ThumbnailPreviewWindow::setVisibleFrameProvider(std::function<std::optional<QRect>()> provider) {
  visibleFrameProvider_ = std::move(provider);
}

std::optional<QRect> ThumbnailPreviewWindow::visibleFrame() const {
  // A provider replaces the screen lookup entirely; its empty answer means there is nowhere to
  // show panels.
  if (visibleFrameProvider_) return visibleFrameProvider_();
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return std::nullopt;
  return screen->availableGeometry();
}

QList<ThumbnailPanel*> ThumbnailPreviewWindow::panels() const {
  QList<ThumbnailPanel*> list;
  for (const Entry& entry : panels_) {
    if (entry.panel) list.append(entry.panel);
  }
  return list;
}

ThumbnailContentView* ThumbnailPreviewWindow::contentView(const QWidget* panel) {
  // Finds the view because showInternal creates it as a direct child of its panel.
  return panel ? panel->findChild<ThumbnailContentView*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

bool ThumbnailPreviewWindow::timerActive(const QWidget* panel) const {
  for (const Entry& entry : panels_) {
    // A hovered panel has no timer object at all, which counts as inactive.
    if (entry.panel == panel) return entry.timer && entry.timer->isActive();
  }
  return false;
}

// The longer side gets kMaxDim and the shorter follows the ratio, but not below kMinDim: a 2:1
// picture is half as high as wide unless kMinDim is more. A very long picture therefore gets a
// panel of another ratio, and painting cuts its ends. An empty size gives a square.
QSize ThumbnailPreviewWindow::panelSize(QSize imageSize) {
  if (imageSize.width() <= 0 || imageSize.height() <= 0) return {int(kMaxDim), int(kMaxDim)};
  const qreal r = qreal(imageSize.width()) / qreal(imageSize.height());
  if (r >= 1) return {int(kMaxDim), qRound(std::max(kMaxDim / r, kMinDim))};
  return {qRound(std::max(r * kMaxDim, kMinDim)), int(kMaxDim)};
}

QImage ThumbnailPreviewWindow::panelPicture(const QImage& image, qreal devicePixelRatio) {
  if (image.isNull()) return image;
  const QSize panel = panelSize(image.size());
  // The panel fills itself with the image (aspect fill): the shorter scaled side must still cover it.
  const QSize fill =
      image.size().scaled(panel * std::max<qreal>(devicePixelRatio, 1), Qt::KeepAspectRatioByExpanding);
  // Always a copy of its own: the picture's memory may be its capture's to reuse.
  if (fill.width() >= image.width() || fill.height() >= image.height()) return image.copy();
  return image.scaled(fill, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void ThumbnailPreviewWindow::show(const QImage& image, const std::optional<QUrl>& fileURL, qint64 maxStack) {
  const qint64 limit = std::max<qint64>(maxStack, 1);
  // Panels keep a small copy, made on a worker while the delay runs: scaling a screen-sized picture
  // would hold the main thread (and the next capture's shortcut), and a panel holding the whole
  // picture would keep its capture's memory for the panel's whole life.
  const QScreen* screen = QGuiApplication::primaryScreen();
  const qreal ratio = screen ? screen->devicePixelRatio() : 1;
  // The lambda holds its own QImage, so the pixels stay available to the worker after the caller's
  // image is gone.
  QFuture<QImage> picture = QtConcurrent::run([image, ratio] { return panelPicture(image, ratio); });
  // The panel is sized from the full picture, since the scaled copy's rounded sides could give a
  // slightly different ratio.
  const QSize imageSize = image.size();
  QPointer<ThumbnailPreviewWindow> self(this);
  QTimer::singleShot(timing_.showDelayMs, this, [self, picture, imageSize, fileURL, limit] {
    if (!self) return;
    // result() would block the main thread on an unfinished future, so a late picture is awaited
    // through a watcher instead.
    if (picture.isFinished()) {
      self->showInternal(picture.result(), imageSize, fileURL, limit);
      return;
    }
    auto* watcher = new QFutureWatcher<QImage>(self);
    QObject::connect(watcher, &QFutureWatcherBase::finished, self,
                     [self, watcher, imageSize, fileURL, limit] {
                       watcher->deleteLater();
                       if (self) self->showInternal(watcher->result(), imageSize, fileURL, limit);
                     });
    // Set after connecting, so that a picture finishing just now is not missed.
    watcher->setFuture(picture);
  });
}

void ThumbnailPreviewWindow::showInternal(const QImage& image, QSize imageSize,
                                          const std::optional<QUrl>& fileURL, qint64 maxStack) {
  // Every panel beyond the limit leaves, not only one: the limit may have been lowered since the last
  // capture.
  while (!panels_.empty() && qint64(panels_.size()) >= maxStack) {
    Entry oldest = std::move(panels_.front());
    panels_.erase(panels_.begin());
    if (oldest.timer) oldest.timer->stop();
    if (oldest.panel) animateDismissPanel(oldest.panel);
  }
  const std::optional<QRect> frame = visibleFrame();
  if (!frame) return;

  const QSize size = panelSize(imageSize);
  // QRect::right() is one less than x + width, so the edges are summed by hand.
  const int right = frame->x() + frame->width();
  const int bottom = frame->y() + frame->height();
  const QPoint target(right - size.width() - kMargin, bottom - kMargin - size.height());
  const QPoint start(right + 10, target.y());

  auto* panel = new ThumbnailPanel(size);
  panel->move(start);
  // The callbacks can outlive this object or the panel, so both are held weakly. Closing removes
  // the panel at once, a swipe slides it out, and hovering pauses and restarts its countdown.
  QPointer<ThumbnailPreviewWindow> self(this);
  QPointer<ThumbnailPanel> weakPanel(panel);
  auto* content = new ThumbnailContentView(
      image, fileURL, kRadius,
      [self, weakPanel] {
        if (self) self->dismissPanel(weakPanel);
      },
      [self, weakPanel] {
        if (self) self->animateDismissPanel(weakPanel);
      },
      [self, weakPanel] {
        if (self) self->pauseTimer(weakPanel);
      },
      [self, weakPanel] {
        if (self) self->resumeTimer(weakPanel);
      },
      panel);
  content->setGeometry(0, 0, size.width(), size.height());
  // The button is 18 wide, so an offset of 22 leaves 4 units to the right edge, the same as above
  // it.
  content->closeButton()->move(size.width() - 22, 4);

  // The older panels move up by the new panel's height; the oldest dims once three or more are shown.
  // A panel still on its way (sliding in, moving up) moves up from where it was going, not from where
  // it happens to be.
  const std::size_t existing = panels_.size();
  for (std::size_t i = 0; i < existing; ++i) {
    ThumbnailPanel* older = panels_[i].panel;
    if (!older) continue;
    const QRect from = destination(older);
    const QRect to(from.x(), from.y() - size.height() - kStackGap, older->width(), older->height());
    animate(older, "geometry", to, timing_.moveUpMs, QEasingCurve::InOutCubic);
    if (i == 0 && existing >= 2) older->setWindowOpacity(0.7);
  }

  // Added after the loop, so the new panel does not shift itself. Its countdown starts here and
  // includes the time of the slide-in.
  panels_.push_back(Entry{panel, dismissalTimer(panel)});
  panel->show();
  panel->raise();
  animate(panel, "geometry", QRect(target, size), timing_.slideInMs, QEasingCurve::OutCubic);

  const QString name = fileURL ? fileURL->fileName() : QStringLiteral("clipboard");
  thumbnailLogger().info(
      QStringLiteral("Thumbnail shown for %1, stack=%2").arg(name).arg(panels_.size()).toStdString());
}

// Returns a running timer without a parent. The panel's entry owns it, so dropping the pointer
// cancels the countdown.
std::unique_ptr<QTimer> ThumbnailPreviewWindow::dismissalTimer(QWidget* panel) {
  auto timer = std::make_unique<QTimer>();
  timer->setSingleShot(true);
  timer->setInterval(timing_.autoDismissDelayMs);
  QPointer<ThumbnailPreviewWindow> self(this);
  QPointer<QWidget> weakPanel(panel);
  connect(timer.get(), &QTimer::timeout, this, [self, weakPanel] {
    if (self) self->animateDismissPanel(weakPanel);
  });
  timer->start();
  return timer;
}

void ThumbnailPreviewWindow::animateDismissPanel(QWidget* panel) {
  if (!panel) return;
  const std::optional<QRect> frame = visibleFrame();
  if (!frame) {
    dismissPanel(panel);
    return;
  }
  // The panel keeps its entry, and so its place in the stack, until the slide ends. The mark tells
  // repositionPanels not to pull it back on screen meanwhile.
  for (Entry& entry : panels_) {
    if (entry.panel == panel) entry.leaving = true;
  }
  // Ends 10 units past the right edge, at the height the panel is headed for, so a move up in
  // progress is not lost.
  const QRect to(frame->x() + frame->width() + 10, destination(panel).y(), panel->width(), panel->height());
  QPointer<ThumbnailPreviewWindow> self(this);
  QPointer<QWidget> weakPanel(panel);
  animate(panel, "geometry", to, timing_.slideOutMs, QEasingCurve::InCubic, [self, weakPanel] {
    if (self) self->dismissPanel(weakPanel);
  });
}

void ThumbnailPreviewWindow::dismissPanel(QWidget* panel) {
  // A panel pushed out by the limit has no entry any more; it is still hidden and deleted below.
  const auto found =
      std::find_if(panels_.begin(), panels_.end(), [panel](const Entry& e) { return e.panel == panel; });
  if (found != panels_.end()) {
    if (found->timer) found->timer->stop();
    // Erased before hiding, so a hover ending from here on finds no entry and starts no timer.
    panels_.erase(found);
  }
  if (panel) {
    panel->hide();
    panel->deleteLater();  // often called from inside the panel's own mouse handling
  }
  repositionPanels();
}

void ThumbnailPreviewWindow::pauseTimer(QWidget* panel) {
  for (Entry& entry : panels_) {
    if (entry.panel != panel) continue;
    // Destroys the timer instead of stopping it, so leaving the panel grants the full delay again,
    // not the rest of it.
    entry.timer.reset();
    return;
  }
}

void ThumbnailPreviewWindow::resumeTimer(QWidget* panel) {
  for (Entry& entry : panels_) {
    if (entry.panel != panel) continue;
    entry.timer = dismissalTimer(panel);
    return;
  }
}

void ThumbnailPreviewWindow::repositionPanels() {
  const std::optional<QRect> frame = visibleFrame();
  if (!frame) return;
  const int right = frame->x() + frame->width();
  int bottomEdge = frame->y() + frame->height() - kMargin;
  const bool several = panels_.size() >= 2;
  // Goes from the newest panel at the bottom up to the oldest. With bottomEdge at 900, a panel 120
  // high is sent to y 780, and the next one ends kStackGap above that.
  for (auto it = panels_.rbegin(); it != panels_.rend(); ++it) {
    ThumbnailPanel* panel = it->panel;
    if (!panel) continue;
    // One sliding out keeps going out, only at its new height.
    const int x = it->leaving ? destination(panel).x() : right - panel->width() - kMargin;
    const QRect to(x, bottomEdge - panel->height(), panel->width(), panel->height());
    // Passes no end action, so a panel that is sliding out keeps its pending removal through
    // animate.
    animate(panel, "geometry", to, timing_.restackMs, QEasingCurve::InOutCubic);
    // The newest panel, or a single one, is fully opaque; those above it are dimmed. This also
    // lifts the stronger dimming set when a panel was added.
    panel->setWindowOpacity(!several || it == panels_.rbegin() ? 1.0 : 0.8);
    bottomEdge = to.y() - kStackGap;
  }
}

}  // namespace glimmora
