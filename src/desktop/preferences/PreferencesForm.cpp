/*
 * Builds the parts that settings pages are assembled from: a scrolling column, boxed sections of
 * rows, and a stepper over 64-bit values. makePageLayout gives the column that FormSections go
 * into, and addRow puts each row into a section's box with a divider when another row precedes it.
 * takeWheelOnlyWhenFocused works on a finished widget tree, so it belongs after the page is
 * filled. StepperBox gets its next value from steppedValue and reports it through a signal.
 */
#include "desktop/preferences/PreferencesForm.h"

#include <QAbstractSlider>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <limits>

#include "desktop/support/SystemFont.h"

namespace glimmora::prefs {

QFont tabularFont(int pixelSize) {
  // The desktop fonts draw their figures at one width already.
  return systemFont(pixelSize);
}

// Sets both roles because labels draw with WindowText and line edits with Text.
void setTextColor(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  widget->setPalette(palette);
}

namespace {

// The box of a section: rounded, on the control background, with a faint outline.
class SectionBox final : public QFrame {
 public:
  using QFrame::QFrame;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A pen 1 wide is centred on its path, so the half-unit inset keeps the whole outline inside
    // the widget: 100 wide gives a path from 0.5 to 99.5.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(withAlpha(primary(palette()), 0.1), 1));
    p.setBrush(palette().color(QPalette::Base));
    p.drawRoundedRect(r, 8, 8);
  }
};

// The thin line between two rows of a section.
class RowDivider final : public QWidget {
 public:
  explicit RowDivider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // Stops 12 short of each end, in line with the side margins of makeRow: at width 300 it covers
    // x 12 to 287.
    p.fillRect(rect().adjusted(12, 0, -12, 0), withAlpha(primary(palette()), 0.1));
  }
};

}  // namespace

FormSection::FormSection(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  header_ = new QLabel(this);
  header_->setFont(systemFont(12, QFont::DemiBold));
  header_->setContentsMargins(8, 0, 8, 0);
  setTextColor(header_, secondary(palette()));
  // A hidden header takes no room in the layout, so the box starts at the top until setHeader gets
  // a text.
  header_->hide();
  layout->addWidget(header_);
  box_ = new SectionBox(this);
  rows_ = new QVBoxLayout(box_);
  rows_->setContentsMargins(0, 2, 0, 2);
  rows_->setSpacing(0);
  layout->addWidget(box_);
}

void FormSection::setHeader(const QString& text) {
  header_->setText(text);
  header_->setVisible(!text.isEmpty());
}

QString FormSection::header() const { return header_->text(); }

// The divider goes above the new row and the first row has none, so three rows make five layout
// items. The box becomes the row's parent and thereby its owner.
void FormSection::addRow(QWidget* row) {
  if (rows_->count() > 0) {
    auto* divider = new RowDivider(box_);
    rows_->addWidget(divider);
    row->setProperty("prefs.divider", QVariant::fromValue(static_cast<QObject*>(divider)));
  }
  row->setParent(box_);
  rows_->addWidget(row);
}

// The first row carries no divider property; the lookup then yields null and only the row itself
// changes.
void FormSection::setRowVisible(QWidget* row, bool visible) {
  row->setVisible(visible);
  if (auto* divider = qobject_cast<QWidget*>(row->property("prefs.divider").value<QObject*>()))
    divider->setVisible(visible);
}

QWidget* makeRow(QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(12, 7, 12, 7);
  layout->setSpacing(8);
  return row;
}

QCheckBox* addToggleRow(FormSection* section, const QString& objectName) {
  QWidget* row = makeRow();
  auto* toggle = new QCheckBox(row);
  toggle->setObjectName(objectName);
  row->layout()->addWidget(toggle);
  section->addRow(row);
  return toggle;
}

namespace {

class WheelOnlyWhenFocused final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The cast relies on the filter being installed on widgets alone, as takeWheelOnlyWhenFocused
    // does.
    if (event->type() != QEvent::Wheel || static_cast<QWidget*>(watched)->hasFocus()) return false;
    // Ignored and filtered: the application hands it on to the parents, up to the scroll area.
    event->ignore();
    return true;
  }
};

}  // namespace

// Reaches only controls that exist at the time of the call. The one filter they share is a child
// of root and is destroyed with it.
void takeWheelOnlyWhenFocused(QWidget* root) {
  auto* filter = new WheelOnlyWhenFocused(root);
  QList<QWidget*> controls;
  for (QComboBox* w : root->findChildren<QComboBox*>()) controls.append(w);
  for (QAbstractSpinBox* w : root->findChildren<QAbstractSpinBox*>()) controls.append(w);
  for (QAbstractSlider* w : root->findChildren<QAbstractSlider*>())
    if (!qobject_cast<QScrollBar*>(w)) controls.append(w);
  for (QWidget* control : controls) {
    // StrongFocus leaves out focus by wheel. With WheelFocus, Qt would focus the control before
    // the filter asks hasFocus, and the wheel would get through.
    control->setFocusPolicy(Qt::StrongFocus);
    control->installEventFilter(filter);
  }
}

QScrollArea* makeScrollArea(QWidget* content, QWidget* parent) {
  auto* area = new QScrollArea(parent);
  area->setWidget(content);
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->viewport()->setAutoFillBackground(false);
  // Has to follow setWidget, which turns the content's background filling on.
  content->setAutoFillBackground(false);
  return area;
}

// The page must have no layout yet, as a widget takes only one. The page owns the scroll area,
// which owns the content and the returned layout.
QVBoxLayout* makePageLayout(QWidget* page) {
  auto* outer = new QVBoxLayout(page);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* content = new QWidget;
  auto* sections = new QVBoxLayout(content);
  sections->setContentsMargins(20, 16, 20, 16);
  sections->setSpacing(16);
  outer->addWidget(makeScrollArea(content, page));
  return sections;
}

// A result beyond the range ends at its nearer limit: 5 moved by 2 steps of 10 within 0 to 20
// gives 25, then 20. Needs minimum <= maximum for the clamp.
qint64 steppedValue(qint64 value, int steps, qint64 step, qint64 minimum, qint64 maximum) {
  qint64 delta = 0;
  qint64 moved = 0;
  // On overflow the direction of the move picks the extreme: equal signs go up, different ones
  // down. A zero factor gives delta 0 and cannot overflow, so the sign test sees nonzero factors
  // only.
  if (__builtin_mul_overflow(static_cast<qint64>(steps), step, &delta) ||
      __builtin_add_overflow(value, delta, &moved))
    moved =
        (steps > 0) == (step > 0) ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
  return std::clamp(moved, minimum, maximum);
}

StepperBox::StepperBox(qint64 minimum, qint64 maximum, qint64 step, int labelWidth, QWidget* parent)
    : QAbstractSpinBox(parent), minimum_(minimum), maximum_(maximum), step_(step), labelWidth_(labelWidth) {
  lineEdit()->setReadOnly(true);
  lineEdit()->setAlignment(Qt::AlignCenter);
  lineEdit()->setFont(tabularFont(13));
  setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  setFocusPolicy(Qt::StrongFocus);
  setStoredValue(minimum);
}

void StepperBox::setStoredValue(qint64 value) {
  value_ = value;
  lineEdit()->setText(QString::number(value_));
  updateGeometry();
  update();
}

// Stores before emitting, so a slot that reads shownValue sees the new value. It emits even if the
// limit left the value unchanged.
void StepperBox::stepBy(int steps) {
  const qint64 next = steppedValue(value_, steps, step_, minimum_, maximum_);
  setStoredValue(next);
  emit stepped(next);
}

// A stored value outside the range can only step back towards it: 250 with a maximum of 100
// enables down alone.
QAbstractSpinBox::StepEnabled StepperBox::stepEnabled() const {
  StepEnabled result = StepNone;
  if (value_ < maximum_) result |= StepUpEnabled;
  if (value_ > minimum_) result |= StepDownEnabled;
  return result;
}

// The wider of label width and text counts: labelWidth 30 and a text of 52 give max(30, 60) + 34 =
// 94. This is why setStoredValue calls updateGeometry.
QSize StepperBox::sizeHint() const {
  const QSize base = QAbstractSpinBox::sizeHint();
  const int textWidth = lineEdit()->fontMetrics().horizontalAdvance(lineEdit()->text()) + 8;
  return {std::max(labelWidth_, textWidth) + 34, base.height()};
}

}  // namespace glimmora::prefs
