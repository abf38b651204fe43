/*
 * Draws one history record as a card with picture, text and hover buttons, and turns mouse input
 * into opening, dragging or a button's action. setItem() binds a record and requests its
 * thumbnail, which arrives later through a callback; clearItem() unbinds it so the widget can be
 * reused. A single value, hoverProgress_, drives the card's scale, shadow, dimming and border and
 * the opacity of its buttons, and setHovering() is where it is animated or set directly. The card
 * is painted inside a margin of the widget, so hit tests go through cardRect() and not rect().
 */
#include "desktop/history/HistoryItemCard.h"

#include <QApplication>
#include <QDrag>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <QWindow>

#include "desktop/history/HistoryStyle.h"
#include "desktop/support/Symbols.h"
#include "desktop/support/SystemFont.h"

namespace glimmora {
namespace {

namespace style = historystyle;

constexpr int kButtonSize = 30;
constexpr int kButtonSpacing = 10;
// The button widget leaves room for its 1.1 hover scale.
constexpr int kButtonWidget = 34;

// Made once: asking the platform for its font on every paint costs more than the paint.
const QFont& nameFont() {
  static const QFont font = systemFont(11, QFont::Medium);
  return font;
}
const QFont& detailFont() {
  static const QFont font = systemFont(10);
  return font;
}
const QFont& durationFont() {
  static const QFont font = monospacedSystemFont(10);
  return font;
}

// The part of an image of the given size that fills a target of another aspect ratio (centred crop).
QRectF fillSource(QSizeF image, QSizeF target) {
  if (image.isEmpty() || target.isEmpty()) return {};
  // The larger ratio makes the image cover the target in both directions. For 1920 x 1080 into 120
  // x 80 the scale is 80 / 1080, so 1620 x 1080 of the image is used, starting 150 from its left
  // edge.
  const qreal scale = std::max(target.width() / image.width(), target.height() / image.height());
  const QSizeF shown(target.width() / scale, target.height() / scale);
  return QRectF(QPointF((image.width() - shown.width()) / 2, (image.height() - shown.height()) / 2), shown);
}

// The picture area: it paints nothing itself (the card does) but is the accessible element of the card
// and opens the file on a double-click. Presses fall through to the card, which starts drags.
class PictureArea final : public QWidget {
 public:
  PictureArea(std::function<void()> open, QWidget* parent) : QWidget(parent), open_(std::move(open)) {
    setObjectName(QStringLiteral("history.card"));
    setAccessibleName(QStringLiteral("history.card"));
    // Moves are passed on to the card, which tracks the hover.
    setMouseTracking(true);
  }

 protected:
  // Ignored mouse events go on to the parent, with the position translated into the card's
  // coordinates.
  void mousePressEvent(QMouseEvent* event) override { event->ignore(); }
  void mouseReleaseEvent(QMouseEvent* event) override { event->ignore(); }
  void mouseMoveEvent(QMouseEvent* event) override { event->ignore(); }
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return event->ignore();
    open_();
  }

 private:
  std::function<void()> open_;
};

}  // namespace

// ---- ActionButton ----

ActionButton::ActionButton(const HistoryCardButton& button, std::function<void()> action, QWidget* parent)
    : QWidget(parent), button_(button), action_(std::move(action)), animation_(new QVariantAnimation(this)) {
  setObjectName(button.id);
  setAccessibleName(button.tooltip);
  setToolTip(button.tooltip);
  setFixedSize(kButtonWidget, kButtonWidget);
  setCursor(Qt::ArrowCursor);
  animation_->setDuration(120);
  animation_->setEasingCurve(QEasingCurve::InOutQuad);
  connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    hoverProgress_ = value.toReal();
    update();
  });
}

void ActionButton::setOpacity(qreal opacity) {
  opacity_ = opacity;
  update();
}

// An inactive button also forgets a press in progress, so a release that arrives after the card
// has lost its hover cannot count as a click.
void ActionButton::setActive(bool active) {
  setAttribute(Qt::WA_TransparentForMouseEvents, !active);
  if (!active) {
    pressed_ = false;
    setHovered(false);
  }
}

void ActionButton::setHovered(bool hovered) {
  if (hovered == hovered_) return;
  hovered_ = hovered;
  animation_->stop();
  // Starts from the value reached so far, so a pointer that turns back halfway reverses the growth
  // without a jump.
  animation_->setStartValue(hoverProgress_);
  animation_->setEndValue(hovered ? 1.0 : 0.0);
  animation_->start();
}

void ActionButton::enterEvent(QEnterEvent*) { setHovered(true); }
void ActionButton::leaveEvent(QEvent*) { setHovered(false); }

void ActionButton::mousePressEvent(QMouseEvent* event) {
  pressed_ = event->button() == Qt::LeftButton;
  // Accepting the left press keeps it from the card, which would otherwise take it for the start
  // of a drag. Other buttons are passed on.
  event->setAccepted(pressed_);
}

void ActionButton::mouseReleaseEvent(QMouseEvent* event) {
  // A click needs both press and release on the button; dragging off it before letting go cancels
  // the action.
  const bool click =
      pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  pressed_ = false;
  if (!click) return;
  // The action may rebind the card that owns this button: run a copy.
  const auto action = action_;
  if (action) action();
}

void ActionButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(opacity_);
  const qreal scale = 1.0 + 0.1 * hoverProgress_;
  // With the origin in the middle, the button grows evenly to all sides. At full hover the
  // 30-point box measures 33 and still fits the 34-point widget.
  painter.translate(width() / 2.0, height() / 2.0);
  painter.scale(scale, scale);
  const QRectF box(-kButtonSize / 2.0, -kButtonSize / 2.0, kButtonSize, kButtonSize);
  QPainterPath shape;
  shape.addRoundedRect(box, 6, 6);
  painter.fillPath(shape, style::withAlpha(Qt::white, 0.1 + 0.15 * hoverProgress_));
  paintSymbol(painter, button_.icon, QRectF(-7.5, -7.5, 15, 15), button_.tint, 1.8);
}

// ---- HistoryItemCard ----

HistoryItemCard::HistoryItemCard(HistoryPictureLoader& loader, QWidget* parent)
    : QWidget(parent), loader_(loader), animation_(new QVariantAnimation(this)) {
  // Without tracking, moves would arrive only while a mouse button is held, and the hover could
  // not follow the pointer from the margin into the card.
  setMouseTracking(true);
  setAttribute(Qt::WA_Hover, false);
  pictureArea_ = new PictureArea([this] { run(&Actions::onOpen); }, this);
  const auto& table = historyCardButtons();
  // Matched by position with the rows of historyCardButtons(): the order must agree, and the table
  // must not have more rows than there are handlers here.
  const std::array<std::function<void()> Actions::*, 3> handlers{&Actions::onCopy, &Actions::onReveal,
                                                                 &Actions::onDelete};
  for (int i = 0; i < table.size(); ++i) {
    auto* button = new ActionButton(
        table[i], [this, which = handlers[size_t(i)]] { run(which); }, this);
    // Hidden buttons stay in place, drawn transparent and letting the mouse through: hiding a widget
    // under the pointer would send the card enter and leave events of its own.
    button->setOpacity(0);
    button->setActive(false);
    buttons_.append(button);
  }
  animation_->setDuration(150);
  animation_->setEasingCurve(QEasingCurve::InOutQuad);
  connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    hoverProgress_ = value.toReal();
    for (ActionButton* button : buttons_) button->setOpacity(hoverProgress_);
    update();
  });
  // Any window giving up the keyboard focus (another window or application taking it) ends the hover.
  connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this] {
    if (hovering_) setHovering(false);
  });
}

HistoryItemCard::~HistoryItemCard() {
  // The callback of a running load uses this card, so the load is cancelled before the card goes
  // away.
  if (request_) request_->cancel();
}

// The handler is looked up in actions_ at the moment of the click, so the buttons made in the
// constructor follow whatever record is bound. An empty handler does nothing.
void HistoryItemCard::run(std::function<void()> Actions::*which) {
  // The action may rebind this card (a delete reloads the grid): call a copy.
  const auto action = actions_.*which;
  if (action) action();
}

void HistoryItemCard::setItem(const CaptureItem& item, Actions actions) {
  // The grid calls this for every placed card at each scroll step. An unchanged record keeps its
  // thumbnail and hover state, but the actions are always replaced because the caller builds them
  // anew.
  const bool same = item_ && *item_ == item;
  actions_ = std::move(actions);
  if (same) return;
  item_ = item;
  dateText_ = item.formattedDate();
  sizeText_ = item.formattedFileSize();
  durationText_ = item.formattedDuration();
  // A reused card must not show the new record with the hover of the old one, so the state drops
  // at once instead of fading.
  setHovering(false, false);
  thumbnail_ = QImage();
  update();
  loadThumbnail();
}

void HistoryItemCard::clearItem() {
  if (request_) request_->cancel();
  request_.reset();
  // Without a record the next setItem() never counts as unchanged, so even the same record loads
  // its thumbnail again after this.
  item_.reset();
  actions_ = {};
  thumbnail_ = QImage();
  setHovering(false, false);
}

void HistoryItemCard::loadThumbnail() {
  if (!item_) return;
  if (request_) request_->cancel();
  // Asks for device pixels, not points, so that the picture stays sharp on a dense screen: at a
  // ratio of 2 both sides are doubled.
  const qreal dpr = std::max<qreal>(1.0, devicePixelRatioF());
  const QSize pixels = (QSizeF(pictureCoverSize) * dpr).toSize();
  const QUuid id = item_->id();
  request_ = loader_.load(item_->filePath(), pixels, this, [this, id](const QImage& image) {
    // The card may have been bound to another record or cleared since the request; a picture for
    // an earlier id is dropped.
    if (!item_ || item_->id() != id) return;
    thumbnail_ = image;
    update();
  });
}

// Makes the widget larger than its grid cell by the margin on each side, which leaves room for the
// shadow and the hover scale. cardRect() takes the same margin off again.
void HistoryItemCard::setCell(const QRect& cell) {
  setGeometry(cell.adjusted(-margin, -margin, margin, margin));
}

QRect HistoryItemCard::cardRect() const { return rect().adjusted(margin, margin, -margin, -margin); }

// Static, so the grid can size its rows before any card exists. The sum has to follow the steps of
// paintInfo(): with line heights of 14, 13 and 13 the text adds 4 + 14 + 2 + 13 + 4 = 37 below the
// picture, or 52 with a duration.
int HistoryItemCard::heightFor(const CaptureItem& item) {
  static const int name = QFontMetrics(nameFont()).height();
  static const int detail = QFontMetrics(detailFont()).height();
  static const int duration = QFontMetrics(durationFont()).height();
  int height = pictureHeight + 4 + name + 2 + detail + 4;
  if (item.formattedDuration()) height += 2 + duration;
  return height;
}

QString HistoryItemCard::shownFileName() const {
  if (!item_) return {};
  // Shortening in the middle keeps the extension readable. The 12 is the inset of 6 that
  // paintInfo() leaves on both sides.
  return QFontMetrics(nameFont())
      .elidedText(historyFileName(*item_), Qt::ElideMiddle, cardRect().width() - 12);
}

void HistoryItemCard::layoutChildren() {
  const QRect card = cardRect();
  const QRect picture(card.left(), card.top(), card.width(), pictureHeight);
  pictureArea_->setGeometry(picture);
  // Measures the visible boxes, not the larger widgets: three buttons take 3 * 30 + 2 * 10 = 110.
  // QRect's centre rounds down, hence the + 1. In a picture 200 wide starting at 0 the centre is
  // 99, the first box begins at 99 - 55 + 1 = 45, and 45 remain on the right.
  const int total = int(buttons_.size()) * kButtonSize + int(buttons_.size() - 1) * kButtonSpacing;
  int x = picture.center().x() - total / 2 + 1;
  for (ActionButton* button : buttons_) {
    const int extra = (kButtonWidget - kButtonSize) / 2;
    button->move(x - extra, picture.center().y() - kButtonWidget / 2 + 1);
    button->raise();
    x += kButtonSize + kButtonSpacing;
  }
}

void HistoryItemCard::resizeEvent(QResizeEvent*) { layoutChildren(); }

void HistoryItemCard::setHovering(bool hovering, bool animated) {
  // A repeated state is normally ignored, so a running fade is not restarted. A call without
  // animation still goes through while the progress is in between: with the hover ending at 0.4,
  // it snaps to 0.
  if (hovering == hovering_ && (animated || hoverProgress_ == (hovering ? 1.0 : 0.0))) return;
  hovering_ = hovering;
  // Brings the enlarged card and its shadow in front of its neighbours in the grid.
  if (hovering) raise();
  for (ActionButton* button : buttons_) button->setActive(hovering);
  animation_->stop();
  if (!animated) {
    hoverProgress_ = hovering ? 1.0 : 0.0;
    for (ActionButton* button : buttons_) button->setOpacity(hoverProgress_);
    update();
    return;
  }
  animation_->setStartValue(hoverProgress_);
  animation_->setEndValue(hovering ? 1.0 : 0.0);
  animation_->start();
}

void HistoryItemCard::enterEvent(QEnterEvent* event) {
  // Entering the widget is not enough: the pointer may be in the margin, where the card does not
  // count as hovered.
  setHovering(item_ && cardRect().contains(event->position().toPoint()));
}

// Qt sends no leave event when the pointer passes from a widget into its own child, so moving onto
// the buttons does not end the hover.
void HistoryItemCard::leaveEvent(QEvent*) { setHovering(false); }

void HistoryItemCard::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange || event->type() == QEvent::PaletteChange) update();
  QWidget::changeEvent(event);
}

void HistoryItemCard::mouseMoveEvent(QMouseEvent* event) {
  const QPoint position = event->position().toPoint();
  // A drag begins once the horizontal and vertical distances from the press add up to the
  // platform's threshold; with a threshold of 10, a move of 6 across and 4 down is enough. The
  // press is forgotten first, because the drag runs its own event loop and the release may never
  // reach the card.
  if (pressPosition_ && (event->buttons() & Qt::LeftButton) &&
      (position - *pressPosition_).manhattanLength() >= QApplication::startDragDistance()) {
    pressPosition_.reset();
    startDrag();
    return;
  }
  setHovering(item_ && cardRect().contains(position));
}

void HistoryItemCard::mousePressEvent(QMouseEvent* event) {
  // Presses in the margin or on a card without a record are not remembered, so no drag can grow
  // out of them.
  if (event->button() == Qt::LeftButton && item_ && cardRect().contains(event->position().toPoint()))
    pressPosition_ = event->position().toPoint();
}

void HistoryItemCard::mouseReleaseEvent(QMouseEvent*) { pressPosition_.reset(); }

QPixmap HistoryItemCard::dragPreview() const {
  const qreal dpr = std::max<qreal>(1.0, devicePixelRatioF());
  if (!thumbnail_.isNull()) {
    const QSize size(120, 80);
    QPixmap pixmap(size * dpr);
    // With the ratio set, the painter works in points while the pixmap holds device pixels: at a
    // ratio of 2 the 120 x 80 preview has 240 x 160 pixels.
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), 6, 6);
    painter.setClipPath(clip);
    painter.drawImage(QRectF(QPointF(0, 0), QSizeF(size)), thumbnail_,
                      fillSource(thumbnail_.size(), QSizeF(size)));
    return pixmap;
  }
  // Until a thumbnail has arrived, the preview is a document symbol with the file name beside it,
  // as wide as the name requires.
  const QString name = item_ ? historyFileName(*item_) : QString();
  const QFont font = systemFont(13);
  const QFontMetrics metrics(font);
  const int icon = metrics.height();
  const QSize size(8 + icon + 6 + metrics.horizontalAdvance(name) + 8, 8 + icon + 8);
  QPixmap pixmap(size * dpr);
  pixmap.setDevicePixelRatio(dpr);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor text = style::primary(palette());
  paintSymbol(painter, Symbol::doc, QRectF(8, 8, icon, icon), text);
  painter.setFont(font);
  painter.setPen(text);
  painter.drawText(QRectF(8 + icon + 6, 8, size.width(), icon), Qt::AlignLeft | Qt::AlignVCenter, name);
  return pixmap;
}

void HistoryItemCard::startDrag() {
  if (!item_) return;
  auto* data = new QMimeData;
  // The file is offered as a URL, and exec() below allows copying only, so a drop target is not
  // offered a move of the stored file.
  data->setUrls({item_->fileURL()});
  QPointer<HistoryItemCard> self(this);
  auto* drag = new QDrag(this);
  drag->setMimeData(data);
  const QPixmap preview = dragPreview();
  drag->setPixmap(preview);
  // The hot spot is in points and the pixmap's size in pixels, so the ratio is divided out as
  // well: 240 pixels at a ratio of 2 give 60, the middle of a 120-point preview.
  drag->setHotSpot(QPoint(preview.width(), preview.height()) / (2 * preview.devicePixelRatio()));
  // Blocks in a nested event loop until the drop. Enter and leave events may be missed meanwhile,
  // so the hover is worked out afresh from the pointer's position.
  drag->exec(Qt::CopyAction, Qt::CopyAction);
  // The window may have closed during the drag.
  if (self) setHovering(self->underMouse() && cardRect().contains(mapFromGlobal(QCursor::pos())));
}

// Needs a bound record, which paintEvent() checks. The rounded clip is undone by restore() at the
// end; otherwise it would cut off the text and the border drawn later.
void HistoryItemCard::paintPicture(QPainter& painter, const QRectF& area) const {
  painter.save();
  QPainterPath clip;
  clip.addRoundedRect(area, 8, 8);
  painter.setClipPath(clip, Qt::IntersectClip);
  const HistoryCardAppearance look = historyCardAppearance(item_->type());
  if (!thumbnail_.isNull()) {
    painter.drawImage(area, thumbnail_, fillSource(thumbnail_.size(), area.size()));
  } else {
    painter.fillRect(area, style::withAlpha(style::secondary(palette()), 0.1));
    paintSymbol(painter, look.placeholder, QRectF(area.center() - QPointF(12, 12), QSizeF(24, 24)),
                style::secondary(palette()));
  }
  // The badge: a 10-point bold symbol, padded by 4 on a circle, 6 in from the top-right corner.
  const QRectF badge(area.right() - 6 - 18, area.top() + 6, 18, 18);
  painter.setPen(Qt::NoPen);
  painter.setBrush(look.badgeColor);
  painter.drawEllipse(badge);
  paintSymbol(painter, look.badge, badge.adjusted(4, 4, -4, -4), Qt::white, 2.0);
  // Drawn last so that it darkens the badge along with the picture, reaching an alpha of 102 at
  // full hover. The buttons are child widgets and are painted on top of it.
  if (hoverProgress_ > 0) painter.fillRect(area, QColor(0, 0, 0, int(0.4 * 255 * hoverProgress_)));
  painter.restore();
}

void HistoryItemCard::paintInfo(QPainter& painter, const QRectF& card) const {
  const QColor secondary = style::secondary(palette());
  qreal y = card.top() + pictureHeight + 4;
  const qreal left = card.left() + 6, width = card.width() - 12;
  const QFontMetrics name(nameFont()), detail(detailFont()), mono(durationFont());
  painter.setFont(nameFont());
  painter.setPen(style::primary(palette()));
  painter.drawText(QRectF(left, y, width, name.height()), Qt::AlignLeft | Qt::AlignVCenter, shownFileName());
  y += name.height() + 2;
  painter.setFont(detailFont());
  painter.setPen(secondary);
  const QString& size = sizeText_;
  // The size is measured first and shown in full, and the date gets what is left less a gap of 8.
  // A card 180 wide has 168 for text; a size of 50 leaves 110 for the date, which is shortened at
  // its end if longer.
  const qreal sizeWidth = detail.horizontalAdvance(size);
  painter.drawText(QRectF(left + width - sizeWidth, y, sizeWidth, detail.height()),
                   Qt::AlignRight | Qt::AlignVCenter, size);
  painter.drawText(QRectF(left, y, std::max<qreal>(0, width - sizeWidth - 8), detail.height()),
                   Qt::AlignLeft | Qt::AlignVCenter,
                   detail.elidedText(dateText_, Qt::ElideRight, int(width - sizeWidth - 8)));
  y += detail.height();
  if (const auto& duration = durationText_) {
    y += 2;
    painter.setFont(durationFont());
    painter.drawText(QRectF(left, y, width, mono.height()), Qt::AlignLeft | Qt::AlignVCenter, *duration);
  }
}

void HistoryItemCard::paintEvent(QPaintEvent*) {
  if (!item_) return;
  QPainter painter(this);
  painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform |
                         QPainter::TextAntialiasing);
  const QRectF card = QRectF(cardRect());
  const qreal h = hoverProgress_;
  const QColor accent = style::accent(palette());
  // Moves the origin to the card's centre and back around the scaling, so the card grows from its
  // middle by up to 2 percent. The child widgets are not affected by this painter and keep their
  // size.
  painter.translate(card.center());
  const qreal scale = 1.0 + 0.02 * h;
  painter.scale(scale, scale);
  painter.translate(-card.center());
  // Shadow: the accent colour, blurred over 8 points, 2 points down.
  if (h > 0) {
    painter.setPen(Qt::NoPen);
    constexpr int steps = 8;
    // Imitates a blur with eight stacked translucent shapes, the widest first. At full hover the
    // widest reaches 4 points beyond the card and the narrowest half a point, so the colour is
    // densest where all overlap and thins outward.
    for (int i = steps; i >= 1; --i) {
      const qreal spread = 8.0 * h * i / steps;
      QPainterPath layer;
      layer.addRoundedRect(
          card.translated(0, 2 * h).adjusted(-spread / 2, -spread / 2, spread / 2, spread / 2),
          10 + spread / 2, 10 + spread / 2);
      painter.fillPath(layer, style::withAlpha(accent, 0.3 * h / steps));
    }
  }
  QPainterPath shape;
  shape.addRoundedRect(card, 10, 10);
  // Covers the middle of the shadow layers, leaving only their outer rim in view.
  painter.fillPath(shape, style::controlBackground(palette()));
  paintPicture(painter, QRectF(card.left(), card.top(), card.width(), pictureHeight));
  paintInfo(painter, card);
  // The border comes last, over the edges of picture and background, and fades in with the hover.
  if (h > 0) {
    painter.setPen(QPen(style::withAlpha(accent, 0.6 * h), 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
  }
}

}  // namespace glimmora
