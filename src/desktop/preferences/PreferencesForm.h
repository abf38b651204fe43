#pragma once

#include <QAbstractSpinBox>
#include <QColor>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

#include <QScrollArea>

class QCheckBox;

namespace glimmora::prefs {

// Named colours of the preferences on the desktop's palette.
inline QColor primary(const QPalette& p) { return p.color(QPalette::WindowText); }
inline QColor secondary(const QPalette& p) { return p.color(QPalette::PlaceholderText); }
inline QColor accent(const QPalette& p) { return p.color(QPalette::Highlight); }
inline QColor withAlpha(QColor color, qreal alpha) {
  color.setAlphaF(float(color.alphaF() * alpha));
  return color;
}
inline const QColor systemGreen{52, 199, 89};
inline const QColor systemRed{255, 59, 48};
inline const QColor systemYellow{255, 204, 0};

// Figures of equal width, for the values of steppers and the quality.
QFont tabularFont(int pixelSize);
void setTextColor(QWidget* widget, const QColor& color);

// One section of a grouped form: an optional header above a rounded box whose rows are divided by
// thin lines.
class FormSection : public QWidget {
  Q_OBJECT
 public:
  explicit FormSection(QWidget* parent = nullptr);
  // Empty: no header.
  void setHeader(const QString& text);
  QString header() const;
  void addRow(QWidget* row);
  // Shown or hidden with its divider.
  void setRowVisible(QWidget* row, bool visible);

 private:
  QLabel* header_;
  QFrame* box_;
  QVBoxLayout* rows_;
};

// A row of a form: a horizontal layout with the form's insets.
QWidget* makeRow(QWidget* parent = nullptr);
// A check box in a row of its own (the form's insets), added to the section.
QCheckBox* addToggleRow(FormSection* section, const QString& objectName);
// A vertical scroll area over a page's content, with the page's background.
QScrollArea* makeScrollArea(QWidget* content, QWidget* parent = nullptr);
// Pickers, steppers and sliders under root take the wheel only while focused: a wheel turned while the
// pointer passes over one scrolls the page instead of changing a setting. Gives them no focus by wheel.
void takeWheelOnlyWhenFocused(QWidget* root);
// A page's scrolling column of sections: the layout the sections go into (its widget is their parent).
QVBoxLayout* makePageLayout(QWidget* page);

// A stepper over a 64-bit value: shows the value it is given whole, even outside the range (the stepper
// widens for a long one), and only a step writes a value: the shown one moved by the step, kept within
// the range.
class StepperBox : public QAbstractSpinBox {
  Q_OBJECT
 public:
  StepperBox(qint64 minimum, qint64 maximum, qint64 step, int labelWidth, QWidget* parent = nullptr);
  // Shows a value; emits nothing.
  void setStoredValue(qint64 value);
  qint64 shownValue() const { return value_; }
  qint64 minimum() const { return minimum_; }
  qint64 maximum() const { return maximum_; }
  qint64 step() const { return step_; }

  void stepBy(int steps) override;
  QSize sizeHint() const override;

 signals:
  void stepped(qint64 value);

 protected:
  StepEnabled stepEnabled() const override;

 private:
  qint64 minimum_, maximum_, step_;
  int labelWidth_;
  qint64 value_ = 0;
};

// The value one step takes a stored value to, within the range, without overflow.
qint64 steppedValue(qint64 value, int steps, qint64 step, qint64 minimum, qint64 maximum);

}  // namespace glimmora::prefs
