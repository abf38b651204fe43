/*
 * Builds the General page in two stages: build() makes the widgets and connections without most of
 * their texts, and refresh() fills in texts, values and section order from the current settings,
 * permission state and defaults. A user's change goes from a control to a setter of the settings
 * object, or to the defaults for usage data. Announcements from the settings and the permission
 * manager queue a refresh(), which blocks the controls' signals while it writes to them. Choosing
 * a save folder takes a path of its own, since its dialog may outlast the page.
 */
#include "desktop/preferences/GeneralTab.h"

#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "desktop/preferences/PreferencesForm.h"
#include "desktop/preferences/PreferencesText.h"
#include "desktop/support/SettingsText.h"
#include "desktop/support/Symbols.h"
#include "desktop/support/SystemFont.h"
#include "platform/AlertPresenter.h"
#include "platform/UserDefaults.h"
#include "shared/models/CaptureSettings.h"
#include "shared/utils/PermissionManager.h"

namespace glimmora {

using prefs::FormSection;
using prefs::StepperBox;
namespace texts = prefs::texts;

namespace {
// Read by sendUsageData() and written by the checkbox in build().
const QString kSendUsageData = QStringLiteral("sendUsageData");
}

// Makes both the "granted" label and the button; the row has no texts or symbol until the first
// setState(), which also decides which of the two is seen.
PermissionRow::PermissionRow(std::function<void()> onOpenSettings, QWidget* parent)
    : QWidget(parent), onOpenSettings_(std::move(onOpenSettings)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(12, 2 + 6, 12, 2 + 6);
  layout->setSpacing(10);
  symbol_ = new QLabel(this);
  symbol_->setFixedSize(16, 16);
  layout->addWidget(symbol_, 0, Qt::AlignVCenter);
  auto* lines = new QVBoxLayout;
  lines->setSpacing(1);
  title_ = new QLabel(this);
  title_->setFont(systemFont(13));
  description_ = new QLabel(this);
  description_->setFont(systemFont(11));
  prefs::setTextColor(description_, prefs::secondary(palette()));
  lines->addWidget(title_);
  lines->addWidget(description_);
  layout->addLayout(lines);
  layout->addStretch(1);
  grantedLabel_ = new QLabel(this);
  grantedLabel_->setFont(systemFont(11));
  prefs::setTextColor(grantedLabel_, prefs::systemGreen);
  layout->addWidget(grantedLabel_, 0, Qt::AlignVCenter);
  button_ = new QPushButton(this);
  button_->setObjectName(QStringLiteral("prefs.permission.openSettings"));
  button_->setFont(systemFont(11));
  layout->addWidget(button_, 0, Qt::AlignVCenter);
  connect(button_, &QPushButton::clicked, this, [this] {
    // The handler may outlive the row (an alert runs inside it): work on a copy.
    const std::function<void()> action = onOpenSettings_;
    // Calling an empty std::function would throw, so a row made without a handler ignores the
    // press.
    if (action) action();
  });
}

void PermissionRow::setState(const QString& title, const QString& description, bool granted,
                             AppLanguage language) {
  granted_ = granted;
  title_->setText(title);
  description_->setText(description);
  symbol_->setPixmap(symbolPixmap(granted ? Symbol::checkmarkCircleFill : Symbol::xmarkCircleFill, 16,
                                  granted ? prefs::systemGreen : prefs::systemRed, devicePixelRatioF(),
                                  kMenuSymbolLine));
  grantedLabel_->setText(prefs::text(texts::granted, language));
  button_->setText(prefs::text(texts::openSettings, language));
  // Label and button share the trailing place, and exactly one of them is visible for either
  // state.
  grantedLabel_->setVisible(granted);
  button_->setVisible(!granted);
}

ElidedPathLabel::ElidedPathLabel(QWidget* parent) : QLabel(parent) {
  setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  setMaximumWidth(220);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  prefs::setTextColor(this, prefs::secondary(palette()));
}

// Keeps the full path in path_ and the tooltip, while the label's own text holds only the
// shortened form. updateGeometry() is needed because the size hint follows the full path, which
// can change while the shortened text stays the same.
void ElidedPathLabel::setPath(const QString& path) {
  path_ = path;
  setToolTip(path);
  setText(shownText());
  updateGeometry();
}

// Shortens to the current width, at most 220: a label 100 wide elides to 100, one still reported
// as 300 wide before layout elides to 220.
QString ElidedPathLabel::shownText() const {
  return fontMetrics().elidedText(path_, Qt::ElideMiddle, std::min(width(), 220));
}

// Measured from the full path, not from the shown text; otherwise a label once shortened would ask
// only for its short width and not grow back. A path 150 wide asks for 152, one 400 wide for 220.
QSize ElidedPathLabel::sizeHint() const {
  return {std::min(fontMetrics().horizontalAdvance(path_) + 2, 220), fontMetrics().height()};
}

// Lets the layout squeeze the path well below its hint before the other widgets of the row have to
// give way.
QSize ElidedPathLabel::minimumSizeHint() const { return {40, fontMetrics().height()}; }

// Each new width needs a new shortening. Setting the text here does not set off a chain of
// resizes, because neither size hint depends on the shown text.
void ElidedPathLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  setText(shownText());
}

GeneralTab::GeneralTab(CaptureSettings& settings, PermissionManager& permissions,
                       platform::UserDefaults& defaults, QWidget* parent)
    : QWidget(parent), settings_(settings), permissions_(permissions), defaults_(defaults) {
  // Must come before the connections' first delivery and before refresh(), which uses the widgets
  // without checking them for null.
  build();
  // Queued, so refresh() reads the settings after the announcing setter has returned; the same
  // holds for the permission manager below.
  connect(&settings_, &CaptureSettings::objectWillChange, this, &GeneralTab::refresh, Qt::QueuedConnection);
  connect(&permissions_, &PermissionManager::objectWillChange, this, &GeneralTab::refresh,
          Qt::QueuedConnection);
  refresh();
}

GeneralTab::~GeneralTab() = default;

// Without a stored value, or with one that is not a bool, the answer is true; only a stored false
// turns it off.
bool GeneralTab::sendUsageData() const {
  const auto stored = defaults_.object(kSendUsageData);
  return stored && stored->typeId() == QMetaType::Bool ? stored->toBool() : true;
}

// Creates each section as a child of the page's content but puts none into the layout. refresh()
// does that, because the order depends on the permission.
void GeneralTab::build() {
  sectionsLayout_ = prefs::makePageLayout(this);
  // The widget that carries the layout, which is the parent the sections need in order to be laid
  // out by it.
  QWidget* content = sectionsLayout_->parentWidget();

  CaptureSettings* settings = &settings_;
  // Adds a checkbox row whose toggled signal calls the given setter of the settings. The label is
  // set later by refresh(), so the name passed here is only the object name.
  auto toggle = [this, settings](FormSection* section, const char* name,
                                 void (CaptureSettings::*setter)(bool)) {
    QCheckBox* box = prefs::addToggleRow(section, QString::fromLatin1(name));
    // Holds copies of the two pointers, as the helper's parameters are gone by the time the box is
    // toggled.
    const std::function<void(bool)> set = [settings, setter](bool on) { (settings->*setter)(on); };
    connect(box, &QCheckBox::toggled, this, set);
    return box;
  };

  // Permissions: the action holds only the manager, so it may outlive the page.
  permissionsSection_ = new FormSection(content);
  permissionsSection_->setObjectName(QStringLiteral("prefs.general.permissions"));
  PermissionManager* manager = &permissions_;
  permissionRow_ = new PermissionRow([manager] {
    manager->requestScreenRecording();
    manager->openScreenRecordingSettings();
  });
  permissionsSection_->addRow(permissionRow_);

  systemSection_ = new FormSection(content);
  systemSection_->setObjectName(QStringLiteral("prefs.general.system"));
  launchAtLogin_ = toggle(systemSection_, "prefs.general.launchAtLogin", &CaptureSettings::setLaunchAtLogin);

  languageSection_ = new FormSection(content);
  languageSection_->setObjectName(QStringLiteral("prefs.general.language"));
  {
    QWidget* row = prefs::makeRow();
    languageLabel_ = new QLabel(row);
    language_ = new QComboBox(row);
    language_->setObjectName(QStringLiteral("prefs.general.appLanguage"));
    languageLabel_->setBuddy(language_);
    // Items start without text and carry the language's raw value as data. refresh() names them by
    // position, so they must stay in the order of allCases().
    for (AppLanguage case_ : allCases<AppLanguage>()) language_->addItem(QString(), rawValue(case_));
    row->layout()->addWidget(languageLabel_);
    // QLayout itself has no addStretch(), hence the cast; it relies on makeRow() giving its row a
    // QHBoxLayout.
    static_cast<QHBoxLayout*>(row->layout())->addStretch(1);
    row->layout()->addWidget(language_);
    languageSection_->addRow(row);
    // activated comes only from a user's choice, not from setCurrentIndex(). Item data that
    // matches no language leaves the setting as it is.
    connect(language_, &QComboBox::activated, this, [this](int index) {
      if (auto language = fromRawValue<AppLanguage>(language_->itemData(index).toString()))
        settings_.setAppLanguage(*language);
    });
  }

  storageSection_ = new FormSection(content);
  storageSection_->setObjectName(QStringLiteral("prefs.general.storage"));
  {
    QWidget* row = prefs::makeRow();
    auto* layout = static_cast<QHBoxLayout*>(row->layout());
    saveLocationLabel_ = new QLabel(row);
    savePath_ = new ElidedPathLabel(row);
    savePath_->setObjectName(QStringLiteral("prefs.general.savePath"));
    change_ = new QPushButton(row);
    change_->setObjectName(QStringLiteral("prefs.general.change"));
    change_->setFont(systemFont(11));
    layout->addWidget(saveLocationLabel_);
    layout->addStretch(1);
    layout->addWidget(savePath_);
    layout->addWidget(change_);
    storageSection_->addRow(row);
    connect(change_, &QPushButton::clicked, this, &GeneralTab::chooseSaveDir);
  }
  limitEnabled_ =
      toggle(storageSection_, "prefs.general.limitEnabled", &CaptureSettings::setScreenshotLimitEnabled);
  {
    // Kept in a member so that refresh() can hide the whole row, label and suffix included, while
    // the limit is off.
    limitRow_ = prefs::makeRow();
    auto* layout = static_cast<QHBoxLayout*>(limitRow_->layout());
    keepLast_ = new QLabel(limitRow_);
    limit_ = new StepperBox(historyLimitMinimum, historyLimitMaximum, historyLimitStep, 36, limitRow_);
    limit_->setObjectName(QStringLiteral("prefs.general.historyLimit"));
    keepLast_->setBuddy(limit_);
    screenshotsSuffix_ = new QLabel(limitRow_);
    prefs::setTextColor(screenshotsSuffix_, prefs::secondary(palette()));
    layout->addWidget(keepLast_);
    layout->addWidget(limit_);
    layout->addWidget(screenshotsSuffix_);
    layout->addStretch(1);
    storageSection_->addRow(limitRow_);
    connect(limit_, &StepperBox::stepped, this,
            [this](qint64 value) { settings_.setScreenshotLimit(value); });
  }

  behaviorSection_ = new FormSection(content);
  behaviorSection_->setObjectName(QStringLiteral("prefs.general.behavior"));
  notification_ = toggle(behaviorSection_, "prefs.general.showNotification",
                         &CaptureSettings::setShowNotificationAfterCapture);
  thumbnail_ =
      toggle(behaviorSection_, "prefs.general.showThumbnail", &CaptureSettings::setShowThumbnailPreview);
  {
    // Like the limit row, shown only while its feature, here the thumbnail preview, is turned on.
    stackRow_ = prefs::makeRow();
    auto* layout = static_cast<QHBoxLayout*>(stackRow_->layout());
    maxStacked_ = new QLabel(stackRow_);
    stack_ = new StepperBox(stackLimitMinimum, stackLimitMaximum, stackLimitStep, 20, stackRow_);
    stack_->setObjectName(QStringLiteral("prefs.general.stackLimit"));
    maxStacked_->setBuddy(stack_);
    layout->addWidget(maxStacked_);
    layout->addStretch(1);
    layout->addWidget(stack_);
    behaviorSection_->addRow(stackRow_);
    connect(stack_, &StepperBox::stepped, this,
            [this](qint64 value) { settings_.setThumbnailMaxStack(value); });
  }
  clipboard_ = toggle(behaviorSection_, "prefs.general.copyToClipboard",
                      &CaptureSettings::setCopyToClipboardAfterScreenshot);
  sound_ = toggle(behaviorSection_, "prefs.general.playSound", &CaptureSettings::setPlaySound);

  usageDataSection_ = new FormSection(content);
  usageDataSection_->setObjectName(QStringLiteral("prefs.general.usageData"));
  {
    // Put together by hand rather than with the toggle helper, since the checkbox has a caption
    // below it and writes to the defaults instead of the settings.
    auto* row = new QWidget;
    auto* layout = new QVBoxLayout(row);
    layout->setContentsMargins(12, 7, 12, 8);
    layout->setSpacing(2);
    usageData_ = new QCheckBox(row);
    usageData_->setObjectName(QStringLiteral("prefs.general.sendUsageData"));
    usageCaption_ = new QLabel(row);
    usageCaption_->setWordWrap(true);
    usageCaption_->setFont(systemFont(11));
    prefs::setTextColor(usageCaption_, prefs::secondary(palette()));
    layout->addWidget(usageData_);
    layout->addWidget(usageCaption_);
    usageDataSection_->addRow(row);
    // Not a setting of the settings object: the analytics read the key before every event.
    connect(usageData_, &QCheckBox::toggled, this, [this](bool on) { defaults_.set(kSendUsageData, on); });
  }
  // Takes up spare height so the sections stay at the top. refresh() inserts the sections from
  // index 0, which keeps this stretch behind them.
  sectionsLayout_->addStretch(1);
}

// Reads the order from the layout itself, so it cannot differ from what is shown. The stretch has
// no widget; the cast then gives null and the item is skipped.
QList<FormSection*> GeneralTab::sectionsInOrder() const {
  QList<FormSection*> result;
  for (int i = 0; i < sectionsLayout_->count(); ++i)
    if (auto* section = qobject_cast<FormSection*>(sectionsLayout_->itemAt(i)->widget()))
      result.append(section);
  return result;
}

// Brings the whole page up to date whatever the change was, so it can run any number of times.
// Sections are moved only when the permission's place is wrong.
void GeneralTab::refresh() {
  const AppLanguage lang = settings_.appLanguage();
  const bool granted = permissions_.screenRecordingGranted();

  // A missing permission comes first; a granted one moves to the end.
  if (!placed_ || permissionAtTop_ == granted) {
    // The place is wrong when the section is on top though granted, or at the end though missing.
    // If the permission is granted at the first run, both flags differ and nothing would be
    // placed, which is why placed_ forces that run.
    permissionAtTop_ = !granted;
    const QList<FormSection*> order = {systemSection_, languageSection_, storageSection_, behaviorSection_,
                                       usageDataSection_};
    // Taking a widget out of the layout does not delete it; it remains a child of the content. On
    // the first run the sections are not in the layout yet, and the calls do nothing.
    sectionsLayout_->removeWidget(permissionsSection_);
    for (FormSection* section : order) sectionsLayout_->removeWidget(section);
    // With the permission missing, its section gets index 0 and the others 1 to 5; once granted,
    // the others get 0 to 4 and it gets 5.
    int index = 0;
    if (!granted) sectionsLayout_->insertWidget(index++, permissionsSection_);
    for (FormSection* section : order) sectionsLayout_->insertWidget(index++, section);
    if (granted) sectionsLayout_->insertWidget(index++, permissionsSection_);
    placed_ = true;
  }

  permissionsSection_->setHeader(prefs::text(texts::permissionsHeader, lang));
  systemSection_->setHeader(prefs::text(texts::systemHeader, lang));
  languageSection_->setHeader(prefs::text(texts::languageHeader, lang));
  storageSection_->setHeader(prefs::text(texts::storageHeader, lang));
  behaviorSection_->setHeader(prefs::text(texts::behaviorHeader, lang));
  permissionRow_->setState(prefs::text(texts::screenRecordingTitle, lang),
                           prefs::text(texts::screenRecordingDescription, lang), granted, lang);

  // Shown values never write back: only a user's change reaches the settings.
  const QSignalBlocker b1(launchAtLogin_), b2(language_), b3(limitEnabled_), b4(notification_),
      b5(thumbnail_), b6(clipboard_), b7(sound_), b8(usageData_), b9(limit_), b10(stack_);

  launchAtLogin_->setText(prefs::text(texts::launchAtStartup, lang));
  // Without the blockers above, this would emit toggled on a difference and call the setter as if
  // the user had clicked.
  launchAtLogin_->setChecked(settings_.launchAtLogin());

  languageLabel_->setText(prefs::text(texts::appLanguage, lang));
  const auto cases = allCases<AppLanguage>();
  // Item i stands for cases[i] because build() added the items in this same order. The names are
  // set again each time as they depend on the current language.
  for (int i = 0; i < int(cases.size()); ++i)
    language_->setItemText(i, SettingsText::languageName(cases[i], lang));
  // Looks the item up by the raw value stored as its data, so the selection does not depend on the
  // translated names.
  language_->setCurrentIndex(language_->findData(rawValue(lang)));

  saveLocationLabel_->setText(prefs::text(texts::saveLocation, lang));
  savePath_->setPath(settings_.saveDirectory());
  change_->setText(prefs::text(texts::change, lang));
  limitEnabled_->setText(prefs::text(texts::limitScreenshots, lang));
  limitEnabled_->setChecked(settings_.screenshotLimitEnabled());
  keepLast_->setText(prefs::text(texts::keepLast, lang));
  limit_->setStoredValue(settings_.effectiveScreenshotLimit());
  screenshotsSuffix_->setText(prefs::text(texts::screenshotsSuffix, lang));
  storageSection_->setRowVisible(limitRow_, settings_.screenshotLimitEnabled());

  notification_->setText(prefs::text(texts::showNotification, lang));
  notification_->setChecked(settings_.showNotificationAfterCapture());
  thumbnail_->setText(prefs::text(texts::showThumbnail, lang));
  thumbnail_->setChecked(settings_.showThumbnailPreview());
  maxStacked_->setText(prefs::text(texts::maxStacked, lang));
  stack_->setStoredValue(settings_.effectiveThumbnailMaxStack());
  behaviorSection_->setRowVisible(stackRow_, settings_.showThumbnailPreview());
  clipboard_->setText(prefs::text(texts::copyToClipboard, lang));
  clipboard_->setChecked(settings_.copyToClipboardAfterScreenshot());
  sound_->setText(prefs::text(texts::playSound, lang));
  sound_->setChecked(settings_.playSound());

  usageData_->setText(prefs::text(texts::sendUsageData, lang));
  usageData_->setChecked(sendUsageData());
  usageCaption_->setText(prefs::text(texts::usageDataCaption, lang));
}

// Has a lasting effect: a folder created here stays, even if the caller then drops the choice. It
// uses no page state, so chooseSaveDir() can call it after the page is gone.
bool GeneralTab::prepareSaveFolder(const QString& path) {
  if (path.isEmpty()) return false;
  const QString absolute = QFileInfo(path).absoluteFilePath();
  // Creates missing parent folders as well and also succeeds when the folder already exists.
  if (!QDir().mkpath(absolute)) return false;
  const QFileInfo info(absolute);
  // Adding a file to a directory takes both write and search permission, so both are asked for.
  // encodeName() turns the path into the bytes the system call expects.
  return info.isDir() && ::access(QFile::encodeName(absolute).constData(), W_OK | X_OK) == 0;
}

void GeneralTab::chooseSaveDir() {
  // The dialog runs its own event loop: the page (or the whole window) may be gone when it returns,
  // so nothing below touches the page, and the dialog has no parent that could delete it.
  QPointer<CaptureSettings> settings(&settings_);
  // Read before the dialog opens, because settings_ is a member of the page and may not be used
  // afterwards; the message below reuses it.
  const AppLanguage lang = settings_.appLanguage();
  const std::optional<QString> chosen =
      platform::AlertPresenter::chooseFolder(QString(), prefs::text(texts::select, lang), QString());
  // Leaves everything unchanged on a cancelled dialog, an empty answer, or a settings object
  // deleted in the meantime, which the QPointer then reports as null.
  if (!chosen || chosen->isEmpty() || !settings) return;
  if (!prepareSaveFolder(*chosen)) {
    // Shows the refused path under the message; the previously set folder stays in force.
    platform::AlertPresenter::run(
        {prefs::text(texts::folderRefusedTitle, lang),
         prefs::text(texts::folderRefusedMessage, lang) + QStringLiteral("\n\n") + *chosen,
         {},
         platform::AlertRequest::Style::warning});
    return;
  }
  // Stored as an absolute path so that it keeps its meaning if the working directory changes:
  // "shots" chosen under /home/user becomes /home/user/shots.
  settings->setSaveDirectory(QFileInfo(*chosen).absoluteFilePath());
  // Saved at once, as the window that saves the other changes may have gone while the dialog was
  // open.
  settings->saveToDefaults();
}

}  // namespace glimmora
