/*
 * Lets the user choose how still images are captured, and turns a stored quality into a slider
 * step and a percentage. Controls write to CaptureSettings as they are used, and a queued refresh
 * reads everything back with signals blocked. Step and percentage are worked out separately from
 * the same quality, so they can differ: 0.3 rests the knob at the 0.5 end while the label reads
 * 30%. The shortcut rows are plain text and take no part in this cycle.
 */
#include "desktop/preferences/ScreenshotTab.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <cmath>
#include <limits>

#include "desktop/preferences/PreferencesForm.h"
#include "desktop/support/SystemFont.h"
#include "shared/models/CaptureSettings.h"

namespace glimmora {

using prefs::FormSection;

ShortcutRow::ShortcutRow(const QString& title, const QString& keys, QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(12, 7, 12, 7);
  title_ = new QLabel(title, this);
  keys_ = new QLabel(keys, this);
  keys_->setFont(monospacedSystemFont(11));
  const QColor secondary = prefs::secondary(palette());
  const QColor fill = prefs::withAlpha(secondary, 0.1);
  // name() gives the colour without its alpha, so the keys are drawn opaque, while the capsule
  // behind them passes its alpha of 0.1 as the fourth rgba number.
  keys_->setStyleSheet(QStringLiteral("QLabel { color: %1; background: rgba(%2,%3,%4,%5); border-radius: 4px;"
                                      " padding: 2px 6px; }")
                           .arg(secondary.name())
                           .arg(fill.red())
                           .arg(fill.green())
                           .arg(fill.blue())
                           .arg(fill.alphaF()));
  layout->addWidget(title_);
  layout->addStretch(1);
  layout->addWidget(keys_);
}

// Cutting instead of rounding means 0.999 reads 99%, so 100% appears only once the product reaches
// 100. The test for not-a-number comes first because such a value fails both range comparisons and
// would reach the cast, which is undefined for it.
QString qualityPercentText(double quality) {
  const double product = quality * 100.0;
  if (std::isnan(product)) return QStringLiteral("—%");
  // 2^63 is exact in a double; anything from there on does not fit a 64-bit integer.
  constexpr double limit = 9223372036854775808.0;
  qint64 value;
  // The two tests differ on purpose: -2^63 itself fits a qint64, but +2^63 is one too many.
  // Infinities end up in these branches too.
  if (product >= limit)
    value = std::numeric_limits<qint64>::max();
  else if (product < -limit)
    value = std::numeric_limits<qint64>::min();
  else
    value = static_cast<qint64>(product);  // cut toward zero
  return QString::number(value) + QLatin1Char('%');
}

int qualitySliderPosition(double quality) {
  if (!(quality >= 0.5)) return ScreenshotTab::sliderMinimum;  // also not a number
  if (quality >= 1.0) return ScreenshotTab::sliderMaximum;
  return static_cast<int>(std::lround(quality * 20.0));
}

ScreenshotTab::ScreenshotTab(CaptureSettings& settings, QWidget* parent)
    : QWidget(parent), settings_(settings) {
  QVBoxLayout* sections = prefs::makePageLayout(this);
  QWidget* content = sections->parentWidget();

  // Kept as a member because refresh hides and shows the quality row through its section.
  formatSection_ = new FormSection(content);
  formatSection_->setHeader(QStringLiteral("Image Format"));
  {
    QWidget* row = prefs::makeRow();
    auto* layout = static_cast<QHBoxLayout*>(row->layout());
    format_ = new QComboBox(row);
    format_->setObjectName(QStringLiteral("prefs.screenshot.format"));
    for (ImageFormat f : allCases<ImageFormat>()) format_->addItem(displayName(f), rawValue(f));
    auto* label = new QLabel(QStringLiteral("Format"), row);
    label->setBuddy(format_);  // screen readers name the picker by it
    layout->addWidget(label);
    layout->addStretch(1);
    layout->addWidget(format_);
    formatSection_->addRow(row);
    connect(format_, &QComboBox::activated, this, [this](int index) {
      if (auto f = fromRawValue<ImageFormat>(format_->itemData(index).toString()))
        settings_.setImageFormat(*f);
    });
  }
  {
    qualityRow_ = prefs::makeRow();
    auto* layout = static_cast<QHBoxLayout*>(qualityRow_->layout());
    quality_ = new QSlider(Qt::Horizontal, qualityRow_);
    quality_->setObjectName(QStringLiteral("prefs.screenshot.quality"));
    // Setting the range moves the slider from its initial 0 to 10 and emits valueChanged. The
    // connection is made further down, after this, or merely building the page would store a
    // quality of 0.5.
    quality_->setRange(sliderMinimum, sliderMaximum);
    quality_->setSingleStep(1);
    // The default page step of 10 would jump across the whole range at once.
    quality_->setPageStep(1);
    percent_ = new QLabel(qualityRow_);
    percent_->setObjectName(QStringLiteral("prefs.screenshot.qualityPercent"));
    percent_->setFont(prefs::tabularFont(13));
    // A fixed width keeps the slider from changing length as the text goes between two and three
    // digits.
    percent_->setFixedWidth(36);
    percent_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    prefs::setTextColor(percent_, prefs::secondary(palette()));
    auto* label = new QLabel(QStringLiteral("Quality"), qualityRow_);
    label->setBuddy(quality_);
    layout->addWidget(label);
    layout->addWidget(quality_, 1);
    layout->addWidget(percent_);
    formatSection_->addRow(qualityRow_);
    // Twentieths divide exactly enough that 17 gives the stored 0.85.
    connect(quality_, &QSlider::valueChanged, this,
            [this](int step) { settings_.setImageQuality(step / 20.0); });
  }
  sections->addWidget(formatSection_);

  auto* resolutionSection = new FormSection(content);
  resolutionSection->setHeader(QStringLiteral("Resolution"));
  {
    QWidget* row = prefs::makeRow();
    auto* layout = static_cast<QHBoxLayout*>(row->layout());
    layout->addWidget(new QLabel(QStringLiteral("Capture Resolution"), row));
    layout->addStretch(1);
    // Two segments side by side.
    auto* segments = new QWidget(row);
    auto* segmentLayout = new QHBoxLayout(segments);
    segmentLayout->setContentsMargins(0, 0, 0, 0);
    segmentLayout->setSpacing(0);
    resolution_ = new QButtonGroup(this);
    resolution_->setExclusive(true);
    const QString titles[] = {QStringLiteral("Standard (1x) — Smaller files"),
                              QStringLiteral("HiDPI (2×) — Sharper, larger files")};
    for (int i = 0; i < 2; ++i) {
      auto* button = new QPushButton(titles[i], segments);
      button->setObjectName(i ? QStringLiteral("prefs.screenshot.retina")
                              : QStringLiteral("prefs.screenshot.standard"));
      button->setCheckable(true);
      button->setFont(systemFont(11));
      // The id carries the meaning: 0 is standard, 1 is retina. The click handler,
      // resolutionButton and refresh all depend on this numbering.
      resolution_->addButton(button, i);
      segmentLayout->addWidget(button);
    }
    layout->addWidget(segments);
    resolutionSection->addRow(row);
    // idClicked comes from clicks, not from setChecked, so refresh does not set it off.
    connect(resolution_, &QButtonGroup::idClicked, this,
            [this](int id) { settings_.setRetinaResolution(id == 1); });
  }
  sections->addWidget(resolutionSection);

  auto* shortcutsSection = new FormSection(content);
  shortcutsSection->setHeader(QStringLiteral("Shortcuts"));
  // Fixed hints of the default combinations, whatever the user records.
  hints_ = {new ShortcutRow(QStringLiteral("Area Screenshot"), QStringLiteral("Ctrl Shift 9")),
            new ShortcutRow(QStringLiteral("Full Screenshot"), QStringLiteral("Ctrl Shift 8"))};
  for (ShortcutRow* hint : hints_) shortcutsSection->addRow(hint);
  sections->addWidget(shortcutsSection);
  sections->addStretch(1);

  connect(&settings_, &CaptureSettings::objectWillChange, this, &ScreenshotTab::refresh,
          Qt::QueuedConnection);
  refresh();
}

QAbstractButton* ScreenshotTab::resolutionButton(bool retina) const {
  return resolution_->button(retina ? 1 : 0);
}

void ScreenshotTab::refresh() {
  // The slider's valueChanged also fires for setValue. Unblocked, a stored 0.87 would be shown at
  // step 17 and at once written back as 0.85.
  const QSignalBlocker b1(format_), b2(quality_), b3(resolution_);
  format_->setCurrentIndex(format_->findData(rawValue(settings_.imageFormat())));
  // A lossless format has no use for the quality, so its row is hidden; the slider and label are
  // still kept up to date below.
  formatSection_->setRowVisible(qualityRow_, isLossy(settings_.imageFormat()));
  // The quality the encoders get; the knob rests at an end for one outside the slider's range. Showing
  // writes nothing.
  const double quality = settings_.effectiveImageQuality();
  quality_->setValue(qualitySliderPosition(quality));
  percent_->setText(qualityPercentText(quality));
  // The group is exclusive, so checking one button unchecks the other.
  resolution_->button(settings_.retinaResolution() ? 1 : 0)->setChecked(true);
}

}  // namespace glimmora
