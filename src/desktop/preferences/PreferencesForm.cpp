#include "desktop/preferences/PreferencesForm.h"

#include <QAbstractSlider>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <limits>

#include "desktop/tray/MenuSymbols.h"

namespace glimmora::prefs {

QFont font(int pixelSize, QFont::Weight weight, bool monospaced) {
  QFont result =
      QFontDatabase::systemFont(monospaced ? QFontDatabase::FixedFont : QFontDatabase::GeneralFont);
  result.setPixelSize(pixelSize);
  result.setWeight(weight);
  return result;
}

QFont tabularFont(int pixelSize) {
  // The desktop fonts draw their figures at one width already.
  return font(pixelSize);
}

void setTextColor(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  widget->setPalette(palette);
}

namespace {

void drawSymbol(QPainter& p, PrefsSymbol symbol, const QRectF& box, const QColor& color) {
  const qreal s = box.width();
  const qreal line = std::max<qreal>(1.0, s / 12.0);
  QPen pen(color, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  const QRectF inner = box.adjusted(line, line, -line, -line);
  const QPointF c = box.center();
  switch (symbol) {
    case PrefsSymbol::gearshape:
    case PrefsSymbol::gear: drawMenuSymbol(p, MenuSymbol::gearshape, box, color); return;
    case PrefsSymbol::cameraViewfinder: drawMenuSymbol(p, MenuSymbol::cameraViewfinder, box, color); return;
    case PrefsSymbol::keyboard: {
      const QRectF body(box.left() + line, box.top() + s * 0.22, s - 2 * line, s * 0.56);
      p.drawRoundedRect(body, s * 0.08, s * 0.08);
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      const qreal key = s * 0.09;
      for (int row = 0; row < 2; ++row)
        for (int col = 0; col < 5; ++col)
          p.drawRect(QRectF(body.left() + s * 0.1 + col * s * 0.165, body.top() + s * 0.1 + row * s * 0.14,
                            key, key));
      p.drawRect(QRectF(body.left() + s * 0.25, body.bottom() - s * 0.16, s * 0.45, key));
      return;
    }
    case PrefsSymbol::recordCircle:
      p.drawEllipse(inner);
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawEllipse(c, s * 0.2, s * 0.2);
      return;
    case PrefsSymbol::camera: {
      const QRectF body(box.left() + line, box.top() + s * 0.28, s * 0.62, s * 0.44);
      p.drawRoundedRect(body, s * 0.08, s * 0.08);
      QPolygonF lens{QPointF(body.right() + s * 0.04, c.y() - s * 0.04),
                     QPointF(box.right() - line, body.top() + s * 0.04),
                     QPointF(box.right() - line, body.bottom() - s * 0.04),
                     QPointF(body.right() + s * 0.04, c.y() + s * 0.04)};
      p.drawPolygon(lens);
      return;
    }
    case PrefsSymbol::infoCircle:
      p.drawEllipse(inner);
      p.drawLine(QPointF(c.x(), c.y() - s * 0.02), QPointF(c.x(), c.y() + s * 0.24));
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawEllipse(QPointF(c.x(), c.y() - s * 0.2), line * 0.8, line * 0.8);
      return;
    case PrefsSymbol::checkmarkCircleFill:
    case PrefsSymbol::xmarkCircleFill: {
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawEllipse(inner);
      QPen white(Qt::white, s / 9.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
      p.setPen(white);
      if (symbol == PrefsSymbol::checkmarkCircleFill) {
        p.drawPolyline(QPolygonF{QPointF(c.x() - s * 0.2, c.y()), QPointF(c.x() - s * 0.05, c.y() + s * 0.15),
                                 QPointF(c.x() + s * 0.22, c.y() - s * 0.15)});
      } else {
        const qreal d = s * 0.16;
        p.drawLine(QPointF(c.x() - d, c.y() - d), QPointF(c.x() + d, c.y() + d));
        p.drawLine(QPointF(c.x() + d, c.y() - d), QPointF(c.x() - d, c.y() + d));
      }
      return;
    }
    case PrefsSymbol::lightbulbFill: {
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawEllipse(QPointF(c.x(), box.top() + s * 0.38), s * 0.3, s * 0.3);
      p.drawRect(QRectF(c.x() - s * 0.14, box.top() + s * 0.55, s * 0.28, s * 0.2));
      p.drawRoundedRect(QRectF(c.x() - s * 0.12, box.top() + s * 0.8, s * 0.24, s * 0.12), s * 0.04,
                        s * 0.04);
      return;
    }
  }
}

// The box of a section: rounded, on the control background, with a faint outline.
class SectionBox final : public QFrame {
 public:
  using QFrame::QFrame;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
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
    p.fillRect(rect().adjusted(12, 0, -12, 0), withAlpha(primary(palette()), 0.1));
  }
};

}  // namespace

QPixmap symbolPixmap(PrefsSymbol symbol, int points, const QColor& color, qreal devicePixelRatio) {
  QPixmap pixmap(QSize(points, points) * devicePixelRatio);
  pixmap.setDevicePixelRatio(devicePixelRatio);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  drawSymbol(p, symbol, QRectF(0, 0, points, points), color);
  return pixmap;
}

FormSection::FormSection(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  header_ = new QLabel(this);
  header_->setFont(prefs::font(12, QFont::DemiBold));
  header_->setContentsMargins(8, 0, 8, 0);
  setTextColor(header_, secondary(palette()));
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

void FormSection::addRow(QWidget* row) {
  if (rows_->count() > 0) {
    auto* divider = new RowDivider(box_);
    rows_->addWidget(divider);
    row->setProperty("prefs.divider", QVariant::fromValue(static_cast<QObject*>(divider)));
  }
  row->setParent(box_);
  rows_->addWidget(row);
}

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
    if (event->type() != QEvent::Wheel || static_cast<QWidget*>(watched)->hasFocus()) return false;
    // Ignored and filtered: the application hands it on to the parents, up to the scroll area.
    event->ignore();
    return true;
  }
};

}  // namespace

void takeWheelOnlyWhenFocused(QWidget* root) {
  auto* filter = new WheelOnlyWhenFocused(root);
  QList<QWidget*> controls;
  for (QComboBox* w : root->findChildren<QComboBox*>()) controls.append(w);
  for (QAbstractSpinBox* w : root->findChildren<QAbstractSpinBox*>()) controls.append(w);
  for (QAbstractSlider* w : root->findChildren<QAbstractSlider*>())
    if (!qobject_cast<QScrollBar*>(w)) controls.append(w);
  for (QWidget* control : controls) {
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
  content->setAutoFillBackground(false);
  return area;
}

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

qint64 steppedValue(qint64 value, int steps, qint64 step, qint64 minimum, qint64 maximum) {
  qint64 delta = 0;
  qint64 moved = 0;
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

void StepperBox::stepBy(int steps) {
  const qint64 next = steppedValue(value_, steps, step_, minimum_, maximum_);
  setStoredValue(next);
  emit stepped(next);
}

QAbstractSpinBox::StepEnabled StepperBox::stepEnabled() const {
  StepEnabled result = StepNone;
  if (value_ < maximum_) result |= StepUpEnabled;
  if (value_ > minimum_) result |= StepDownEnabled;
  return result;
}

QSize StepperBox::sizeHint() const {
  const QSize base = QAbstractSpinBox::sizeHint();
  const int textWidth = lineEdit()->fontMetrics().horizontalAdvance(lineEdit()->text()) + 8;
  return {std::max(labelWidth_, textWidth) + 34, base.height()};
}

}  // namespace glimmora::prefs
