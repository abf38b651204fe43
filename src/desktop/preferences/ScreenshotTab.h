#pragma once

#include <QLabel>
#include <QWidget>

class QComboBox;
class QSlider;
class QButtonGroup;
class QAbstractButton;

namespace glimmora {

class CaptureSettings;
namespace prefs {
class FormSection;
}

// A fixed title and a fixed key combination, the keys in a small monospaced capsule.
class ShortcutRow : public QWidget {
  Q_OBJECT
 public:
  ShortcutRow(const QString& title, const QString& keys, QWidget* parent = nullptr);
  QString title() const { return title_->text(); }
  QString keys() const { return keys_->text(); }

 private:
  QLabel* title_;
  QLabel* keys_;
};

// The percentage a stored quality reads as: the quality times 100 cut toward zero, then "%". A product
// that is not a number reads "—%"; one beyond the 64-bit range reads as that range's end.
QString qualityPercentText(double quality);
// The slider step (10..20, 0.05 each) that shows a stored quality; values outside sit at an end.
int qualitySliderPosition(double quality);

// The Screenshot page: image format, lossy quality, capture resolution and the fixed shortcut hints.
class ScreenshotTab : public QWidget {
  Q_OBJECT
 public:
  explicit ScreenshotTab(CaptureSettings& settings, QWidget* parent = nullptr);

  static constexpr int sliderMinimum = 10, sliderMaximum = 20;  // in twentieths: 0.5 to 1.0

  QComboBox* formatPicker() const { return format_; }
  QSlider* qualitySlider() const { return quality_; }
  QLabel* percentLabel() const { return percent_; }
  QWidget* qualityRow() const { return qualityRow_; }
  QAbstractButton* resolutionButton(bool retina) const;
  QList<ShortcutRow*> hints() const { return hints_; }

 private:
  void refresh();

  CaptureSettings& settings_;
  prefs::FormSection* formatSection_ = nullptr;
  QComboBox* format_ = nullptr;
  QWidget* qualityRow_ = nullptr;
  QSlider* quality_ = nullptr;
  QLabel* percent_ = nullptr;
  QButtonGroup* resolution_ = nullptr;
  QList<ShortcutRow*> hints_;
};

}  // namespace glimmora
