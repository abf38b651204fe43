/*
 * Builds the content of the capture history window and keeps it in step with a HistoryViewModel,
 * which holds the state. Input goes one way: typing, picking a segment and the clear button call
 * the view model, and the cards get actions bound to it. Changes come back as signals, on which
 * the view shows or hides header controls, refills the grid, moves the picker's highlight or hands
 * a message to the toast. The history is read at the first show event, so the view starts out
 * empty. The toast lies outside the layout and has to be placed again on each resize.
 */
#include "desktop/history/HistoryView.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QToolButton>
#include <QVariantAnimation>

#include "desktop/history/HistoryGrid.h"
#include "desktop/history/HistoryStyle.h"
#include "desktop/support/Symbols.h"
#include "desktop/support/SystemFont.h"

namespace glimmora {
namespace {

namespace style = historystyle;

// The search field's rounded backdrop.
class SearchBox final : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(shape, style::withAlpha(style::primary(palette()), 0.05));
  }
};

// A symbol drawn at a fixed size.
class SymbolLabel final : public QWidget {
 public:
  SymbolLabel(Symbol symbol, int size, QWidget* parent) : QWidget(parent), symbol_(symbol) {
    setFixedSize(size, size);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    paintSymbol(painter, symbol_, QRectF(rect()), style::secondary(palette()));
  }

 private:
  Symbol symbol_;
};

constexpr int kPickerWidth = 240;
constexpr int kPickerHeight = 24;

}  // namespace

// ---- HistoryTypePicker ----

HistoryTypePicker::HistoryTypePicker(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("history.typePicker"));
  setFixedSize(kPickerWidth, kPickerHeight);
  setFont(systemFont(12));
}

const QStringList& HistoryTypePicker::titles() {
  static const QStringList list{QStringLiteral("All"), QStringLiteral("Screenshots"),
                                QStringLiteral("Recordings")};
  return list;
}

// Segment 0 falls to the default along with any index that has no case, and the view model takes
// the missing type as no filter. The case numbers have to follow the order of titles().
std::optional<CaptureItemType> HistoryTypePicker::typeOf(int segment) {
  switch (segment) {
    case 1: return CaptureItemType::screenshot;
    case 2: return CaptureItemType::screenRecording;
    default: return std::nullopt;
  }
}

void HistoryTypePicker::setSelectedType(std::optional<CaptureItemType> type) {
  int segment = -1;  // a type no segment selects highlights none
  // Searches typeOf() backwards: no type finds segment 0, screenshot finds 1 and screenRecording
  // finds 2. Nothing is emitted here, so a change coming from the view model cannot loop back to
  // it.
  for (int i = 0; i < titles().size(); ++i)
    if (typeOf(i) == type) segment = i;
  if (segment == selected_) return;
  selected_ = segment;
  update();
}

QRect HistoryTypePicker::segmentRect(int segment) const {
  const int count = int(titles().size());
  // Both edges use the same formula, so neighbours share a boundary and rounding leaves neither
  // gap nor overlap: 240 points split at 80 and 160, and 100 points would give widths of 33, 33
  // and 34.
  const int left = segment * width() / count, right = (segment + 1) * width() / count;
  return QRect(left, 0, right - left, height());
}

// Only reports the press. The highlight moves when the view model accepts the type and its
// selectedTypeChanged comes back through setSelectedType(), so the picker cannot show a filter
// that is not in force.
void HistoryTypePicker::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  for (int i = 0; i < titles().size(); ++i)
    if (segmentRect(i).contains(event->position().toPoint())) emit segmentChosen(i);
}

void HistoryTypePicker::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath shape;
  shape.addRoundedRect(bounds, 6, 6);
  painter.fillPath(shape, style::withAlpha(style::primary(palette()), 0.08));
  for (int i = 0; i < titles().size(); ++i) {
    const QRectF segment = QRectF(segmentRect(i)).adjusted(2, 2, -2, -2);
    if (i == selected_) {
      QPainterPath pill;
      pill.addRoundedRect(segment, 5, 5);
      // The same pill half a point lower, painted first so that only its lower rim shows as a
      // shadow.
      painter.fillPath(pill.translated(0, 0.5), style::withAlpha(Qt::black, 0.12));
      painter.fillPath(pill, style::controlBackground(palette()));
    } else if (i > 0 && i - 1 != selected_) {
      // A separator stands only between two segments that are both unselected: with segment 0
      // selected just the one at 160 is drawn, with segment 1 selected none.
      painter.setPen(style::withAlpha(style::primary(palette()), 0.15));
      painter.drawLine(QPointF(segmentRect(i).left(), 6), QPointF(segmentRect(i).left(), height() - 6));
    }
    // Set again for each segment, since a separator leaves its faint pen behind.
    painter.setPen(style::primary(palette()));
    painter.drawText(segment, Qt::AlignCenter, titles()[i]);
  }
}

// ---- HistoryToast ----

HistoryToast::HistoryToast(QWidget* parent) : QWidget(parent), animation_(new QVariantAnimation(this)) {
  setObjectName(QStringLiteral("history.toast"));
  // The toast lies over the grid, so clicks have to pass through to the cards below it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFont(systemFont(12, QFont::Medium));
  animation_->setDuration(300);
  // presence_ is 0 when the toast is away and 1 at rest. It drives both the position in place()
  // and the opacity in paintEvent(), so each step needs both.
  connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    presence_ = value.toReal();
    place();
    update();
  });
  connect(animation_, &QVariantAnimation::finished, this, [this] {
    // An animation that brought the toast in ends here too, and that one must leave the widget
    // visible.
    if (!showing_) hide();
  });
  hide();
}

// Pads the text by 14 points left and right and 8 above and below. place() and paintEvent() both
// take the size from here, which keeps the drawn capsule inside the widget.
QSize HistoryToast::capsuleSize() const {
  const QFontMetrics metrics(font());
  return QSize(metrics.horizontalAdvance(text_) + 28, metrics.height() + 16);
}

void HistoryToast::setMessage(const std::optional<QString>& message) {
  const bool show = message.has_value();
  // Without a message the old text stays, because the capsule is still drawn while it fades out.
  if (show) text_ = *message;
  // A message replacing another one does not animate again, but its text may be wider or narrower,
  // so the geometry is worked out anew.
  if (show == showing_) {
    place();
    update();
    return;
  }
  showing_ = show;
  animation_->stop();
  // Starts from where the capsule is now, so a toast reversed halfway turns round without a jump.
  animation_->setStartValue(presence_);
  animation_->setEndValue(show ? 1.0 : 0.0);
  // A spring that settles quickly with a slight overshoot on the way in.
  QEasingCurve curve(show ? QEasingCurve::OutBack : QEasingCurve::InOutQuad);
  curve.setOvershoot(0.6);
  animation_->setEasingCurve(curve);
  // Qualified because the local variable show hides the member function.
  if (show) QWidget::show();
  raise();
  animation_->start();
}

void HistoryToast::place() {
  if (!parentWidget()) return;
  // The capsule plus room for its shadow (8 points, 4 down).
  const QSize capsule = capsuleSize();
  const QSize size = capsule + QSize(24, 28);
  const QRect parent = parentWidget()->rect();
  // Far enough that at presence 0 the capsule starts just below the parent's bottom edge.
  const int travel = capsule.height() + 16;
  // Leaves 16 points under the capsule; the last 8 make up for the capsule being drawn 8 points
  // below the widget's top. In a parent 400 high, a capsule of 32 gives 344, so it spans 352 to
  // 384. At presence 0 the top is 344 + 48 = 392 and the capsule begins at 400.
  const int restingTop = parent.bottom() + 1 - 16 - capsule.height() - 8;
  const int top = restingTop + qRound((1.0 - presence_) * travel);
  setGeometry(parent.center().x() - size.width() / 2, top, size.width(), size.height());
}

void HistoryToast::paintEvent(QPaintEvent*) {
  if (presence_ <= 0) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The overshoot takes presence_ slightly above 1, which may move the capsule but is no valid
  // opacity.
  painter.setOpacity(std::clamp(presence_, 0.0, 1.0));
  const QSize capsule = capsuleSize();
  const QRectF box(12, 8, capsule.width(), capsule.height());
  const qreal radius = box.height() / 2;
  painter.setPen(Qt::NoPen);
  // Shadow: black at 0.2, 8 points of blur, 4 points down.
  constexpr int steps = 8;
  // Stacks faint capsules from the widest, 4 points beyond the box on each side, to the narrowest
  // at half a point. Each has an alpha of int(6.375) = 6, so the shadow darkens towards the
  // middle, where more of them overlap.
  for (int i = steps; i >= 1; --i) {
    const qreal spread = 8.0 * i / steps;
    QPainterPath layer;
    const QRectF r = box.translated(0, 4).adjusted(-spread / 2, -spread / 2, spread / 2, spread / 2);
    layer.addRoundedRect(r, r.height() / 2, r.height() / 2);
    painter.fillPath(layer, QColor(0, 0, 0, int(255 * 0.2 / steps)));
  }
  QPainterPath shape;
  shape.addRoundedRect(box, radius, radius);
  painter.fillPath(shape, QColor(0, 0, 0, int(255 * 0.75)));
  painter.setPen(Qt::white);
  painter.drawText(box, Qt::AlignCenter, text_);
}

// ---- HistoryView ----

HistoryView::HistoryView(std::unique_ptr<HistoryStore> store, QWidget* parent, HistoryPictureLoader* loader)
    : QWidget(parent), viewModel_(std::make_unique<HistoryViewModel>(std::move(store))) {
  setObjectName(QStringLiteral("history.view"));
  setMinimumSize(500, 400);
  HistoryViewModel* model = viewModel_.get();

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(makeHeader());
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Plain);
  divider->setFixedHeight(1);
  divider->setForegroundRole(QPalette::Mid);
  column->addWidget(divider);

  content_ = new QStackedWidget(this);
  emptyState_ = makeEmptyState();
  // Binds a card's four buttons to the view model, each with its own copy of the item. The
  // QPointer turns a call into a no-op once the view model is gone, which happens before the grid
  // is deleted.
  const auto actionsFor = [model = QPointer<HistoryViewModel>(model)](const CaptureItem& item) {
    auto call = [model, item](void (HistoryViewModel::*action)(const CaptureItem&)) {
      return [model, item, action] {
        if (model) (model->*action)(item);
      };
    };
    return HistoryItemCard::Actions{call(&HistoryViewModel::openItem), call(&HistoryViewModel::deleteItem),
                                    call(&HistoryViewModel::copyItem), call(&HistoryViewModel::revealItem)};
  };
  // The grid and the view model's copy action use the same loader. The view model keeps only its
  // address, so a loader passed in has to outlive this view.
  HistoryPictureLoader& pictures = loader ? *loader : HistoryPictureLoader::shared();
  model->setPictureLoader(pictures);
  grid_ = new HistoryGrid(pictures, actionsFor, this);
  content_->addWidget(emptyState_);
  content_->addWidget(grid_);
  column->addWidget(content_, 1);

  // Not in the layout: it floats over the stack, and place() sets its geometry.
  toast_ = new HistoryToast(this);

  connect(model, &HistoryViewModel::itemsChanged, this, &HistoryView::itemsChanged);
  connect(model, &HistoryViewModel::filteredItemsChanged, this, &HistoryView::filteredItemsChanged);
  connect(model, &HistoryViewModel::selectedTypeChanged, this,
          [this, model] { typePicker_->setSelectedType(model->selectedType()); });
  connect(model, &HistoryViewModel::toastMessageChanged, this,
          [this, model] { toast_->setMessage(model->toastMessage()); });
  // Brings the widgets in line with the still empty view model: picker and clear button hidden,
  // empty state shown. Both need the header, the stack and the grid to exist already.
  itemsChanged();
  filteredItemsChanged();
}

// The view model goes first, as a member; the child widgets follow when QWidget's destructor
// deletes them. Widgets must therefore not count on the view model while they are torn down.
HistoryView::~HistoryView() = default;

QWidget* HistoryView::makeHeader() {
  auto* header = new QWidget(this);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(12, 12, 12, 12);
  row->setSpacing(12);

  auto* search = new SearchBox(header);
  search->setObjectName(QStringLiteral("history.search"));
  auto* searchRow = new QHBoxLayout(search);
  searchRow->setContentsMargins(8, 6, 8, 6);
  searchRow->setSpacing(6);
  searchRow->addWidget(new SymbolLabel(Symbol::magnifyingGlass, 14, search));
  searchField_ = new QLineEdit(search);
  searchField_->setObjectName(QStringLiteral("history.searchField"));
  searchField_->setPlaceholderText(QStringLiteral("Search..."));
  searchField_->setFrame(false);
  searchField_->setFont(systemFont(13));
  searchField_->setAttribute(Qt::WA_MacShowFocusRect, false);
  QPalette fieldPalette = searchField_->palette();
  // Lets the SearchBox backdrop show through the field.
  fieldPalette.setColor(QPalette::Base, Qt::transparent);
  searchField_->setPalette(fieldPalette);
  searchRow->addWidget(searchField_, 1);
  row->addWidget(search, 1);
  connect(searchField_, &QLineEdit::textChanged, viewModel_.get(), &HistoryViewModel::setSearchText);

  typePicker_ = new HistoryTypePicker(header);
  row->addWidget(typePicker_);
  // The segment is turned into a type here, so the view model knows nothing of segments. It is
  // also the context object, so the connection ends with it and the raw pointer is not used
  // afterwards.
  connect(typePicker_, &HistoryTypePicker::segmentChosen, viewModel_.get(),
          [model = viewModel_.get()](int segment) {
            model->setSelectedType(HistoryTypePicker::typeOf(segment));
          });

  // Shares the spare width equally with the search box, which has the same stretch of 1, and
  // pushes the clear button to the right edge.
  row->addStretch(1);

  clearButton_ = new QToolButton(header);
  clearButton_->setObjectName(QStringLiteral("history.clearAll"));
  clearButton_->setAutoRaise(true);
  clearButton_->setToolTip(QStringLiteral("Clear All History"));
  clearButton_->setAccessibleName(QStringLiteral("Clear All History"));
  clearButton_->setIconSize(QSize(16, 16));
  clearButton_->setIcon(
      QIcon(symbolPixmap(Symbol::trash, 16, QColor(255, 59, 48), std::max<qreal>(1.0, devicePixelRatioF()))));
  row->addWidget(clearButton_);
  connect(clearButton_, &QToolButton::clicked, this, [this] {
    // The view may be gone once the alert returns; the view model checks for itself.
    viewModel_->clearAll(window());
  });
  return header;
}

QWidget* HistoryView::makeEmptyState() {
  auto* empty = new QWidget(this);
  empty->setObjectName(QStringLiteral("history.empty"));
  auto* stack = new QVBoxLayout(empty);
  stack->setSpacing(12);
  stack->addStretch(1);
  auto* symbol = new SymbolLabel(Symbol::photoOnRectangleAngled, 40, empty);
  stack->addWidget(symbol, 0, Qt::AlignHCenter);
  auto* title = new QLabel(QStringLiteral("No captures yet"), empty);
  title->setObjectName(QStringLiteral("history.empty.title"));
  title->setFont(systemFont(13, QFont::Bold));
  title->setForegroundRole(QPalette::PlaceholderText);
  stack->addWidget(title, 0, Qt::AlignHCenter);
  auto* subtitle = new QLabel(QStringLiteral("Screenshots and recordings will appear here"), empty);
  subtitle->setObjectName(QStringLiteral("history.empty.subtitle"));
  subtitle->setFont(systemFont(11));
  QPalette faded = subtitle->palette();
  // Computed once from the palette at construction, unlike the symbols, which look up their colour
  // at each paint.
  faded.setColor(QPalette::WindowText, style::withAlpha(style::secondary(faded), 0.7));
  subtitle->setPalette(faded);
  stack->addWidget(subtitle, 0, Qt::AlignHCenter);
  stack->addStretch(1);
  return empty;
}

// Depends on the whole history and not on the filtered list, so a search without matches does not
// take away the controls needed to undo it.
void HistoryView::itemsChanged() {
  typePicker_->setVisible(viewModel_->isTypePickerVisible());
  clearButton_->setVisible(viewModel_->isClearButtonVisible());
}

// Also runs when a filter matches nothing, in which case the empty state replaces the grid
// although the history has records.
void HistoryView::filteredItemsChanged() {
  const auto& filtered = viewModel_->filteredItems();
  grid_->setItems(filtered);
  content_->setCurrentWidget(filtered.isEmpty() ? emptyState_ : static_cast<QWidget*>(grid_));
}

bool HistoryView::isShowingGrid() const { return content_->currentWidget() == grid_; }

void HistoryView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A widget gets a show event each time it is shown again, but the history is read and the screen
  // view recorded only for the first.
  if (appeared_) return;
  appeared_ = true;
  viewModel_->appear();
}

void HistoryView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  toast_->place();
}

}  // namespace glimmora
