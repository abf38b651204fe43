/*
 * Shows one CaptureSettings on two pages and writes the user's choices back to it. A choice goes
 * straight to a settings setter; the settings' change signal then leads to refresh, which reads
 * the values into the controls, so a change made elsewhere arrives by the same path. Both
 * constructors fill the pickers before their first refresh, because refresh finds a choice by the
 * data its item carries. The settings are held by reference and must outlive the pages.
 */
#include "desktop/preferences/RecordingTabs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "desktop/preferences/PreferencesForm.h"
#include "desktop/preferences/ScreenshotTab.h"
#include "shared/models/CaptureSettings.h"

namespace glimmora {

using prefs::FormSection;

namespace {

// The section's parent is the widget the layout is installed on, so the layout must already belong
// to a page. Sections appear in the order of the calls.
FormSection* addSection(QVBoxLayout* sections, const QString& header) {
  auto* section = new FormSection(sections->parentWidget());
  section->setHeader(header);
  sections->addWidget(section);
  return section;
}

// The unchecked cast relies on makeRow giving its row a QHBoxLayout. The stretch takes the spare
// width and pushes the picker to the trailing edge.
QComboBox* addPicker(FormSection* section, const QString& label, const QString& objectName) {
  QWidget* row = prefs::makeRow();
  auto* layout = static_cast<QHBoxLayout*>(row->layout());
  auto* picker = new QComboBox(row);
  picker->setObjectName(objectName);
  auto* text = new QLabel(label, row);
  text->setBuddy(picker);  // screen readers name the picker by it
  layout->addWidget(text);
  layout->addStretch(1);
  layout->addWidget(picker);
  section->addRow(row);
  return picker;
}

QCheckBox* addToggle(FormSection* section, const QString& label, const QString& objectName) {
  QCheckBox* toggle = prefs::addToggleRow(section, objectName);
  toggle->setText(label);
  return toggle;
}

// One choice per case in declaration order, each tagged with its raw value.
template <typename E>
void fillChoices(QComboBox* picker) {
  for (E value : allCases<E>()) picker->addItem(displayName(value), rawValue(value));
}

// Uses activated, which fires for a choice by the user and not for setCurrentIndex, so showing a
// value does not store it. Item data that matches no case of E writes nothing. Callers must name
// E, since it cannot be deduced from a lambda passed as a std::function.
template <typename E>
void connectChoices(QComboBox* picker, QObject* context, std::function<void(E)> set) {
  QObject::connect(picker, &QComboBox::activated, context, [picker, set](int index) {
    if (auto value = fromRawValue<E>(picker->itemData(index).toString())) set(*value);
  });
}

// Finds the item by raw value, not by position or label. A value without an item gives -1, which
// leaves nothing selected.
template <typename E>
void showChoice(QComboBox* picker, E value) {
  picker->setCurrentIndex(picker->findData(rawValue(value)));
}

}  // namespace

RecordingTab::RecordingTab(CaptureSettings& settings, QWidget* parent)
    : QWidget(parent), settings_(settings) {
  QVBoxLayout* sections = prefs::makePageLayout(this);
  FormSection* video = addSection(sections, QStringLiteral("Video"));
  format_ = addPicker(video, QStringLiteral("Format"), QStringLiteral("prefs.recording.format"));
  fillChoices<VideoFormat>(format_);
  quality_ = addPicker(video, QStringLiteral("Quality"), QStringLiteral("prefs.recording.quality"));
  fillChoices<VideoQuality>(quality_);
  frameRate_ = addPicker(video, QStringLiteral("Frame Rate"), QStringLiteral("prefs.recording.frameRate"));
  // The item carries the number itself: "30 fps" stores 30, and refresh finds it again by 30.
  for (qint64 fps : {24, 30, 60}) frameRate_->addItem(QStringLiteral("%1 fps").arg(fps), fps);

  FormSection* audio = addSection(sections, QStringLiteral("Audio"));
  systemAudio_ =
      addToggle(audio, QStringLiteral("Capture system audio"), QStringLiteral("prefs.recording.systemAudio"));
  microphone_ =
      addToggle(audio, QStringLiteral("Capture microphone"), QStringLiteral("prefs.recording.microphone"));

  FormSection* shortcuts = addSection(sections, QStringLiteral("Shortcuts"));
  shortcuts->addRow(new ShortcutRow(QStringLiteral("Toggle Recording"), QStringLiteral("Ctrl Shift 7")));
  sections->addStretch(1);

  connectChoices<VideoFormat>(format_, this, [this](VideoFormat v) { settings_.setVideoFormat(v); });
  connectChoices<VideoQuality>(quality_, this, [this](VideoQuality v) { settings_.setVideoQuality(v); });
  connect(frameRate_, &QComboBox::activated, this,
          [this](int index) { settings_.setVideoFrameRate(frameRate_->itemData(index).toLongLong()); });
  // Unlike activated, toggled also fires when code changes the box, so refresh has to block it.
  connect(systemAudio_, &QCheckBox::toggled, this, [this](bool on) { settings_.setCaptureSystemAudio(on); });
  connect(microphone_, &QCheckBox::toggled, this, [this](bool on) { settings_.setCaptureMicrophone(on); });
  // Queued, so refresh runs from the event loop once the setter that emitted the signal has
  // returned. A direct call could read the old value if the signal comes before the store.
  connect(&settings_, &CaptureSettings::objectWillChange, this, &RecordingTab::refresh, Qt::QueuedConnection);
  refresh();
}

void RecordingTab::refresh() {
  // The blockers last until the function returns. Without them a setChecked that flips a box would
  // call the setter with the value just read.
  const QSignalBlocker b1(format_), b2(quality_), b3(frameRate_), b4(systemAudio_), b5(microphone_);
  showChoice(format_, settings_.videoFormat());
  showChoice(quality_, settings_.videoQuality());
  // A stored rate other than the three choices selects none of them.
  frameRate_->setCurrentIndex(frameRate_->findData(settings_.videoFrameRate()));
  systemAudio_->setChecked(settings_.captureSystemAudio());
  microphone_->setChecked(settings_.captureMicrophone());
}

CameraTab::CameraTab(CaptureSettings& settings, QWidget* parent) : QWidget(parent), settings_(settings) {
  QVBoxLayout* sections = prefs::makePageLayout(this);
  FormSection* overlay = addSection(sections, QStringLiteral("Camera Overlay"));
  camera_ =
      addToggle(overlay, QStringLiteral("Enable camera overlay"), QStringLiteral("prefs.camera.enabled"));
  position_ = addPicker(overlay, QStringLiteral("Position"), QStringLiteral("prefs.camera.position"));
  fillChoices<CameraOverlayPosition>(position_);
  size_ = addPicker(overlay, QStringLiteral("Size"), QStringLiteral("prefs.camera.size"));
  fillChoices<CameraOverlaySize>(size_);
  sections->addStretch(1);

  connect(camera_, &QCheckBox::toggled, this, [this](bool on) { settings_.setCaptureCamera(on); });
  connectChoices<CameraOverlayPosition>(position_, this,
                                        [this](CameraOverlayPosition v) { settings_.setCameraPosition(v); });
  connectChoices<CameraOverlaySize>(size_, this, [this](CameraOverlaySize v) { settings_.setCameraSize(v); });
  connect(&settings_, &CaptureSettings::objectWillChange, this, &CameraTab::refresh, Qt::QueuedConnection);
  refresh();
}

void CameraTab::refresh() {
  const QSignalBlocker b1(camera_), b2(position_), b3(size_);
  camera_->setChecked(settings_.captureCamera());
  showChoice(position_, settings_.cameraPosition());
  showChoice(size_, settings_.cameraSize());
  // Position and size can be changed only while the overlay is on, but still show their stored
  // values when it is off. Ticking the box does not enable them directly: it stores the flag, and
  // the refresh that follows the settings' signal does.
  position_->setEnabled(settings_.captureCamera());
  size_->setEnabled(settings_.captureCamera());
}

}  // namespace glimmora
