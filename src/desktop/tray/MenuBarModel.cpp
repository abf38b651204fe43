/*
 * Turns the functions and objects in the environment into the menu's rows, each carrying its text,
 * hint and action. Announcements from the settings, the updater and the shortcuts all end in
 * changed(), which tells the owner to fetch the rows again, since none are stored here. Capture
 * and window actions close the popover first and start their command on the main thread after a
 * delay. The update and quit actions leave the popover alone. Capture and window actions hold a
 * plain pointer to the model, so they may run only while it lives.
 */
#include "desktop/tray/MenuBarModel.h"

#include <QCoreApplication>
#include <QKeySequence>
#include <chrono>

#include "platform/Bundle.h"
#include "platform/DelayedCall.h"
#include "platform/GlobalShortcuts.h"
#include "platform/MainThread.h"
#include "shared/models/CaptureSettings.h"
#include "shared/models/GlobalShortcutName.h"

namespace glimmora {

using std::chrono::milliseconds;

MenuBarModel::MenuBarModel(MenuBarEnvironment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)) {
  // The settings announce before they change: read them on a later turn.
  if (environment_.settings)
    connect(environment_.settings, &CaptureSettings::objectWillChange, this, &MenuBarModel::changed,
            Qt::QueuedConnection);
  // Also queued, so a listener that rebuilds its rows does not do so inside the updater's own
  // signal.
  if (environment_.updater)
    connect(environment_.updater, &MenuUpdater::stateChanged, this, &MenuBarModel::changed,
            Qt::QueuedConnection);
  if (environment_.shortcuts)
    connect(environment_.shortcuts, &platform::GlobalShortcuts::shortcutChanged, this, &MenuBarModel::changed,
            Qt::QueuedConnection);
}

QString MenuBarModel::appVersionNumber() {
  const auto& bundle = platform::Bundle::main();
  return bundle ? bundle->shortVersion : QString();
}

// Without settings the answer is false, which makes updateRow() use the English title.
bool MenuBarModel::turkish() const {
  return environment_.settings &&
         localeIdentifier(environment_.settings->appLanguage()) == QLatin1String("tr");
}

// The text for the right side of a row. An absent or empty text returns the initial combination
// before the status is looked at, so only a text that came from shortcutText can carry the warning
// sign.
QString MenuBarModel::hint(const GlobalShortcutName& name) const {
  std::optional<QString> text;
  if (environment_.shortcutText) text = environment_.shortcutText(name);
  if (!text || text->isEmpty()) {
    // The fixed fallback is the name's initial combination, as the desktop writes key sequences.
    return QKeySequence(name.initialShortcut).toString(QKeySequence::NativeText);
  }
  // The user would press it and nothing would happen: say so where the combination is shown.
  if (environment_.shortcuts &&
      environment_.shortcuts->status(name.name) == platform::GlobalShortcuts::Status::refused)
    return QStringLiteral("⚠ ") + *text;
  return *text;
}

void MenuBarModel::closePopover() const {
  if (environment_.closePopover) environment_.closePopover();
}

void MenuBarModel::openHistory() const {
  closePopover();
  // The delayed call owns a copy of the function and does not touch the model, so the model may be
  // gone by the time it runs.
  platform::runOnMainAfter(milliseconds(historyDelayMs), [toggle = environment_.toggleHistory] {
    if (toggle) toggle();
  });
}

void MenuBarModel::openPreferences() const {
  closePopover();
  // The settings travel as a QPointer: if they are deleted during the 150 ms, the call receives
  // null, not a dangling pointer.
  platform::runOnMainAfter(milliseconds(preferencesDelayMs),
                           [show = environment_.showPreferences, settings = environment_.settings] {
                             if (show) show(settings);
                           });
}

std::vector<MenuRow> MenuBarModel::captureRows() const {
  const MenuBarEnvironment env = environment_;
  return {
      {Symbol::crop, QStringLiteral("Area Screenshot"), hint(GlobalShortcutName::captureArea()), false,
       [this, start = env.startAreaCapture] {
         closePopover();
         platform::runOnMainAfter(milliseconds(areaDelayMs), [start] {
           if (start) start();
         });
       }},
      {Symbol::rectangleDashed, QStringLiteral("Full Screenshot"),
       hint(GlobalShortcutName::captureFullScreen()), false,
       [this, capture = env.captureFullScreen] {
         closePopover();
         platform::runOnMainAfter(milliseconds(fullScreenDelayMs), [capture] {
           if (capture) capture();
         });
       }},
  };
}

// Absent without an updater or without a version on offer. Version 1.4.2 gives "Update available ·
// v1.4.2", tinted and with no shortcut hint.
std::optional<MenuRow> MenuBarModel::updateRow() const {
  if (!environment_.updater) return std::nullopt;
  const std::optional<QString> version = environment_.updater->availableVersion();
  if (!version) return std::nullopt;
  const QString title =
      (turkish() ? QStringLiteral("Güncelleme mevcut") : QStringLiteral("Update available")) +
      QStringLiteral(" · v") + *version;
  // The popover stays open while the update installs. The install starts on a later turn, like a
  // task: whatever it shows must not run inside the row's click handler.
  return MenuRow{Symbol::arrowDownCircle, title, QString(), true, [updater = environment_.updater] {
                   // The QPointer is tested when the later turn comes, so an updater deleted after
                   // the click is skipped.
                   platform::runOnMain([updater] {
                     if (updater) updater->installAvailableUpdate();
                   });
                 }};
}

// History's hint follows the user's shortcut through hint(). The one for Preferences is a fixed
// Ctrl+comma and so never shows the warning sign.
std::vector<MenuRow> MenuBarModel::windowRows() const {
  return {
      {Symbol::clockArrowCirclepath, QStringLiteral("History"), hint(GlobalShortcutName::toggleHistory()),
       false, [this] { openHistory(); }},
      {Symbol::gearshape, QStringLiteral("Preferences…"),
       QKeySequence(Qt::CTRL | Qt::Key_Comma).toString(QKeySequence::NativeText), false,
       [this] { openPreferences(); }},
  };
}

MenuRow MenuBarModel::quitRow() const {
  // Quit does not close the popover first: the application goes away with it.
  return {Symbol::power, QStringLiteral("Quit Glimmora"),
          QKeySequence(Qt::CTRL | Qt::Key_Q).toString(QKeySequence::NativeText), false,
          [quit = environment_.quit] {
            if (quit) quit();
          }};
}

std::vector<MenuRow> MenuBarModel::rows() const {
  std::vector<MenuRow> all = captureRows();
  if (auto update = updateRow()) all.push_back(*update);
  // The temporary vector lives until the loop ends, so its rows can be moved out. The result has
  // five rows, or six with the update row.
  for (MenuRow& row : windowRows()) all.push_back(std::move(row));
  all.push_back(quitRow());
  return all;
}

}  // namespace glimmora
