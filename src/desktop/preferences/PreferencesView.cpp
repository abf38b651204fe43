/*
 * Shows a bar of tab buttons above one page and swaps that page when a tab is chosen. A click
 * reaches selectTab, which marks the button, builds a fresh page through makePage and retires the
 * old one. Pages work on the settings and services of PreferencesEnvironment, which falls back to
 * shared instances for the services. Each change the settings announce leads, through queued
 * calls, to a save and to new button titles.
 */
#include "desktop/preferences/PreferencesView.h"

#include <QEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "desktop/preferences/AboutTab.h"
#include "desktop/preferences/GeneralTab.h"
#include "desktop/preferences/PreferencesForm.h"
#include "desktop/preferences/RecordingTabs.h"
#include "desktop/preferences/ScreenshotTab.h"
#include "desktop/preferences/ShortcutsTab.h"
#include "desktop/support/Symbols.h"
#include "desktop/support/SystemFont.h"
#include "platform/GlobalShortcuts.h"
#include "platform/UserDefaults.h"
#include "shared/models/CaptureSettings.h"
#include "shared/services/UmamiAnalytics.h"
#include "shared/utils/PermissionManager.h"

namespace glimmora {

// The switch has no default, so compilers can warn about a tab added without a title. The return
// after it serves only values outside the enum.
QString label(PrefsTab tab, AppLanguage language) {
  switch (tab) {
    case PrefsTab::general: return prefs::text(prefs::texts::tabGeneral, language);
    case PrefsTab::screenshot: return prefs::text(prefs::texts::tabScreenshot, language);
    case PrefsTab::shortcuts: return prefs::text(prefs::texts::tabShortcuts, language);
    case PrefsTab::recording: return prefs::text(prefs::texts::tabRecording, language);
    case PrefsTab::camera: return prefs::text(prefs::texts::tabCamera, language);
    case PrefsTab::about: return prefs::text(prefs::texts::tabAbout, language);
  }
  return {};
}

namespace {

// Gives the symbol that TabButton paints; symbolName gives its name as text, so a change to one
// needs the same change in the other.
Symbol symbolOf(PrefsTab tab) {
  switch (tab) {
    case PrefsTab::general: return Symbol::gearshape;
    case PrefsTab::screenshot: return Symbol::cameraViewfinder;
    case PrefsTab::shortcuts: return Symbol::keyboard;
    case PrefsTab::recording: return Symbol::recordCircle;
    case PrefsTab::camera: return Symbol::camera;
    case PrefsTab::about: return Symbol::infoCircle;
  }
  return Symbol::gearshape;
}

}  // namespace

QString symbolName(PrefsTab tab) {
  switch (tab) {
    case PrefsTab::general: return QStringLiteral("gearshape");
    case PrefsTab::screenshot: return QStringLiteral("camera.viewfinder");
    case PrefsTab::shortcuts: return QStringLiteral("keyboard");
    case PrefsTab::recording: return QStringLiteral("record.circle");
    case PrefsTab::camera: return QStringLiteral("camera");
    case PrefsTab::about: return QStringLiteral("info.circle");
  }
  return {};
}

// This and the three accessors below return a reference to the given object if there is one. Such
// an object is not owned here and has to outlive the pages that hold it.
PermissionManager& PreferencesEnvironment::permissionManager() const {
  return permissions ? *permissions : PermissionManager::shared();
}

platform::UserDefaults& PreferencesEnvironment::userDefaults() const {
  return defaults ? *defaults : platform::UserDefaults::standard();
}

platform::GlobalShortcuts& PreferencesEnvironment::globalShortcuts() const {
  return shortcuts ? *shortcuts : platform::GlobalShortcuts::shared();
}

UpdateStatusSource& PreferencesEnvironment::updateStatus() const {
  return updater ? *updater : UpdateStatusSource::shared();
}

TabButton::TabButton(PrefsTab tab, QWidget* parent) : QAbstractButton(parent), tab_(tab) {
  setObjectName(QStringLiteral("prefs.tab.") + rawValue(tab));
  // Not auto-exclusive: a page the bar does not offer leaves every button unselected.
  setCheckable(true);
  // Makes Qt repaint the button when the pointer enters or leaves it.
  setAttribute(Qt::WA_Hover);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // The button can be reached with the Tab key, but a click does not take the focus from
  // elsewhere.
  setFocusPolicy(Qt::TabFocus);
  // Gives the button a text from the start; PreferencesView replaces it through relabel with the
  // language of the settings.
  setLanguage(AppLanguage::english);
}

void TabButton::setLanguage(AppLanguage language) {
  language_ = language;
  setText(label(tab_, language));
  // Screen readers say what the bar shows; the identifier stays in the object name.
  setAccessibleName(text());
  update();
}

// The checked state is tested first, so a selected tab looks the same with the pointer over it.
// Transparent has alpha 0, which tells paintEvent to skip the fill.
QColor TabButton::backgroundColor() const {
  if (isChecked()) return prefs::withAlpha(prefs::accent(palette()), 0.12);
  if (hovered_) return prefs::withAlpha(prefs::primary(palette()), 0.05);
  return Qt::transparent;
}

QSize TabButton::sizeHint() const {
  // 6 above, the 16 pt symbol, 3 between, a 10 pt title, 6 below.
  const int titleHeight = QFontMetrics(systemFont(10)).height();
  // With a title 40 wide and 13 high this gives 52 by 44.
  return {QFontMetrics(systemFont(10)).horizontalAdvance(text()) + 12, 6 + 16 + 3 + titleHeight + 6};
}

void TabButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor background = backgroundColor();
  if (background.alpha() > 0) {
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 6, 6);
    p.fillPath(path, background);
  }
  const QColor symbolColor = isChecked() ? prefs::accent(palette()) : prefs::secondary(palette());
  const QColor titleColor = isChecked() ? prefs::primary(palette()) : prefs::secondary(palette());
  const QFont titleFont = systemFont(10);
  const int titleHeight = QFontMetrics(titleFont).height();
  const int contentHeight = 16 + 3 + titleHeight;
  // Centres symbol and title as one block: at height 44 with a title 13 high the content is 32, so
  // the symbol starts at 6 and the title 19 lower (16 + 3), at 25.
  const int top = (height() - contentHeight) / 2;
  p.drawPixmap(QPoint((width() - 16) / 2, top),
               symbolPixmap(symbolOf(tab_), 16, symbolColor, devicePixelRatioF(), kMenuSymbolLine));
  p.setFont(titleFont);
  p.setPen(titleColor);
  p.drawText(QRect(0, top + 19, width(), titleHeight), Qt::AlignHCenter | Qt::AlignTop, text());
}

// backgroundColor reads the flag, so each change of it needs an update to become visible.
void TabButton::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void TabButton::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

// The bar is filled before relabel and selectTab run, because both go through buttons_, whose
// entries are null until then.
PreferencesView::PreferencesView(PreferencesEnvironment environment, QWidget* parent)
    : QWidget(parent), env_(std::move(environment)) {
  // The settings have no shared fallback, unlike the services, and are dereferenced from here on.
  Q_ASSERT(env_.settings);
  setObjectName(QStringLiteral("prefs.view"));
  setMinimumSize(560, 480);
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);

  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("prefs.tabBar"));
  bar->setAutoFillBackground(true);
  bar->setBackgroundRole(QPalette::Window);
  auto* barLayout = new QHBoxLayout(bar);
  barLayout->setContentsMargins(8, 8, 8, 4);
  barLayout->setSpacing(0);
  for (std::size_t i = 0; i < tabBarTabs.size(); ++i) {
    auto* button = new TabButton(tabBarTabs[i], bar);
    // A checkable button has already toggled itself when clicked arrives. selectTab sets every
    // button again, so clicking the selected tab leaves it selected, though with a new page.
    connect(button, &QAbstractButton::clicked, this, [this, tab = tabBarTabs[i]] { selectTab(tab); });
    // Equal stretch shares the width of the bar evenly among the buttons.
    barLayout->addWidget(button, 1, Qt::AlignVCenter);
    buttons_[i] = button;
  }
  layout_->addWidget(bar);

  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Plain);
  divider->setFixedHeight(1);
  divider->setStyleSheet(QStringLiteral("color: rgba(128,128,128,0.35);"));
  layout_->addWidget(divider);

  // One save per announcement, a turn later: the announcement comes before the value is stored.
  connect(
      env_.settings, &CaptureSettings::objectWillChange, this, [this] { env_.settings->saveToDefaults(); },
      Qt::QueuedConnection);
  // Queued for the same reason as the save: called directly, relabel would still read the old
  // language.
  connect(env_.settings, &CaptureSettings::objectWillChange, this, &PreferencesView::relabel,
          Qt::QueuedConnection);

  relabel();
  selectTab(PrefsTab::general);
}

PreferencesView::~PreferencesView() = default;

// Null for a tab outside tabBarTabs, such as recording or camera.
TabButton* PreferencesView::tabButton(PrefsTab tab) const {
  for (TabButton* button : buttons_)
    if (button->tab() == tab) return button;
  return nullptr;
}

void PreferencesView::relabel() {
  const AppLanguage language = env_.settings->appLanguage();
  for (TabButton* button : buttons_) button->setLanguage(language);
}

// Builds a new page even if the tab is already selected, so whatever a page keeps only in its
// widgets is lost. A tab without a button works too and leaves the whole bar unchecked.
void PreferencesView::selectTab(PrefsTab tab) {
  selectedTab_ = tab;
  for (TabButton* button : buttons_) button->setChecked(button->tab() == tab);
  QWidget* next = makePage(tab);
  next->setObjectName(QStringLiteral("prefs.page.") + rawValue(tab));
  // Runs once the page is constructed, because it finds only controls that already exist.
  prefs::takeWheelOnlyWhenFocused(next);
  if (page_) {
    // replaceWidget puts the new page in the old one's place and hands back the old layout item,
    // which the caller has to delete. The old page itself is not deleted by this.
    delete layout_->replaceWidget(page_, next);
    // Deletion waits for the event loop, so the old page is hidden now to keep it from showing
    // along with the new one.
    page_->hide();
    page_->deleteLater();  // a page may be inside one of its own handlers
  } else {
    // The stretch gives the page all the height that the bar and the divider leave.
    layout_->addWidget(next, 1);
  }
  page_ = next;
}

// The services are fetched inside the cases, so the global shortcuts, for instance, are not
// touched until their tab is opened. The view is the parent of each page and owns it.
QWidget* PreferencesView::makePage(PrefsTab tab) {
  switch (tab) {
    case PrefsTab::general:
      return new GeneralTab(*env_.settings, env_.permissionManager(), env_.userDefaults(), this);
    case PrefsTab::screenshot: return new ScreenshotTab(*env_.settings, this);
    case PrefsTab::shortcuts: return new ShortcutsTab(env_.globalShortcuts(), *env_.settings, this);
    case PrefsTab::recording: return new RecordingTab(*env_.settings, this);
    case PrefsTab::camera: return new CameraTab(*env_.settings, this);
    case PrefsTab::about: return new AboutTab(*env_.settings, env_.updateStatus(), env_.userDefaults(), this);
  }
  // A value outside the enum gets an empty page, so selectTab can use the result without a null
  // check.
  return new QWidget(this);
}

void PreferencesView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous show events come from the window system, such as on restoring a minimized window.
  // Skipping them counts only the times the program shows the view.
  if (event->spontaneous()) return;
  // The callback takes the place of the analytics call; the two never run for the same event.
  if (env_.screenShown)
    env_.screenShown();
  else
    UmamiAnalytics::shared().trackScreen(UmamiAnalytics::Screen::settings);
}

}  // namespace glimmora
