#include "desktop/app/AppDelegate.h"

#include <QApplication>
#include <QEvent>
#include <QMetaObject>
#include <QPointer>
#include <QSessionManager>

#include "desktop/app/LaunchDiagnostic.h"
#include "desktop/app/SandboxSettingsMigration.h"
#include "platform/ApplicationWindows.h"
#include "platform/GlobalShortcuts.h"
#include "platform/TerminationSignals.h"
#include "shared/models/GlobalShortcutName.h"
#include "shared/services/CrashLogger.h"
#include "shared/services/StorageService.h"

namespace glimmora {
namespace {

constexpr const char* kCategory = "AppDelegate";
using Level = CrashLogger::Level;

}  // namespace

AppDelegate::AppDelegate(Components components, QObject* parent)
    : QObject(parent),
      components_(std::move(components)),
      logger_(components_.logger ? *components_.logger : CrashLogger::shared()),
      unifiedLog_(CrashLogger::subsystem, kCategory,
                  components_.unifiedLog ? components_.unifiedLog : platform::SystemLog::defaultSink()) {
  // The settings object reads the stored keys when it is made, so the import goes first.
  importedSandboxSettings_ = components_.importSandboxSettings ? components_.importSandboxSettings()
                                                               : SandboxSettingsMigration::runIfNeeded();
  if (components_.makeScreenshotViewModel) screenshotVM_ = components_.makeScreenshotViewModel();
  if (components_.makeRecordingViewModel) recordingVM_ = components_.makeRecordingViewModel();

  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    app->installEventFilter(this);
    connect(app, &QCoreApplication::aboutToQuit, this, &AppDelegate::applicationWillTerminate);
    connect(app, &QGuiApplication::lastWindowClosed, this,
            [this] { applicationShouldTerminateAfterLastWindowClosed(); });
    connect(app, &QGuiApplication::commitDataRequest, this, [this](QSessionManager& manager) {
      keepOutOfSessionRestart(manager);
      sessionWillEnd();
    });
    connect(app, &QGuiApplication::saveStateRequest, this,
            [this](QSessionManager& manager) { keepOutOfSessionRestart(manager); });
  }
}

AppDelegate::~AppDelegate() {
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

void AppDelegate::applicationDidFinishLaunching() {
  if (launched_) return;
  launched_ = true;
  const QString folder = components_.launchLogFolder;
  const QString pidLine =
      QStringLiteral("applicationDidFinishLaunching pid=%1").arg(QCoreApplication::applicationPid());
  if (folder.isEmpty()) {
    writeLaunchDiagnostic(pidLine);
  } else {
    writeLaunchDiagnostic(pidLine, folder);
  }
  logger_.log(Level::info, kCategory, "applicationDidFinishLaunching");
  if (logger_.didPreviousSessionCrash()) {
    logger_.log(Level::warning, kCategory, previousSessionWarning(logger_.previousSessionCrashInfo()));
  }
  // Automatic and sudden termination have no counterpart here; a tray application just never quits
  // with its last window, and the session manager is told not to restart it (see the restart hint).
  QGuiApplication::setQuitOnLastWindowClosed(false);
  logger_.log(Level::info, kCategory, "Auto-termination protections enabled");

  if (components_.setupStatusItem) components_.setupStatusItem();
  registerShortcuts();
  if (components_.requestNotificationPermissionIfNeeded) components_.requestNotificationPermissionIfNeeded();
  if (components_.registerRebuildObserver) components_.registerRebuildObserver();
  if (components_.registerDisplayChangeObservers) components_.registerDisplayChangeObservers();
  if (components_.scheduleStatusItemPlacementCheck) components_.scheduleStatusItemPlacementCheck();
  if (components_.startAnalytics) components_.startAnalytics();
  if (components_.startUpdater) {
    QMetaObject::invokeMethod(
        this, [start = components_.startUpdater] { start(); }, Qt::QueuedConnection);
  }

  // Logout, restart or shut-down: the quit request that follows is allowed.
  if (!components_.powerOff) components_.powerOff = std::make_unique<platform::LogindPowerEvents>();
  components_.powerOff->start({.willPowerOff = [] { userRequestedQuit = true; }});

  logger_.log(Level::info, kCategory, "applicationDidFinishLaunching complete");
}

std::string AppDelegate::previousSessionWarning(const std::optional<std::string>& info) {
  return std::string("⚠️ Previous session crashed! Info: ") + (info ? *info : std::string("unknown"));
}

void AppDelegate::registerShortcuts() {
  platform::GlobalShortcuts& shortcuts =
      components_.shortcuts ? *components_.shortcuts : platform::GlobalShortcuts::shared();
  const GlobalShortcutName* names[] = {&GlobalShortcutName::captureArea(),
                                       &GlobalShortcutName::captureFullScreen(),
                                       &GlobalShortcutName::toggleHistory()};
  // Said while the names are defined, so connected before.
  const QMetaObject::Connection rejected =
      connect(&shortcuts, &platform::GlobalShortcuts::storedShortcutRejected, this,
              [this, &shortcuts](const QString& name, const QString& stored, const QString& reason) {
                logger_.log(Level::warning, kCategory,
                            QStringLiteral("Shortcut setting %1 \"%2\" ignored: %3; %4 is in force")
                                .arg(platform::GlobalShortcuts::defaultsKey(name), stored, reason,
                                     shortcuts.displayText(name)));
              });
  for (const GlobalShortcutName* name : names) shortcuts.define(name->name, name->initialShortcut);
  disconnect(rejected);

  // A combination that another program holds stays recorded but never reaches us: say so.
  connect(&shortcuts, &platform::GlobalShortcuts::registrationRefused, this,
          [this](const QString& name, QKeyCombination combination) {
            logger_.log(Level::warning, kCategory,
                        QStringLiteral("Shortcut %1 (%2) is taken by another application")
                            .arg(name, platform::GlobalShortcuts::displayText(combination)));
          });
  // The other program let go of it and the retry got it.
  connect(&shortcuts, &platform::GlobalShortcuts::registrationRestored, this,
          [this](const QString& name, QKeyCombination combination) {
            logger_.log(Level::info, kCategory,
                        QStringLiteral("Shortcut %1 (%2) is registered now")
                            .arg(name, platform::GlobalShortcuts::displayText(combination)));
          });
  if (!shortcuts.available()) {
    logger_.log(Level::warning, kCategory, "Global shortcuts unavailable: no X11 display");
  } else {
    for (const GlobalShortcutName* name : names) {
      if (shortcuts.status(name->name) == platform::GlobalShortcuts::Status::refused) {
        logger_.log(Level::warning, kCategory,
                    QStringLiteral("Shortcut %1 (%2) is taken by another application")
                        .arg(name->name, shortcuts.displayText(name->name)));
      }
    }
  }

  QPointer<AppDelegate> self(this);
  shortcuts.onKeyUp(GlobalShortcutName::captureArea().name, [self] {
    if (!self) return;
    self->unifiedLog_.info("SHORTCUT: Area Screenshot");
    if (self->screenshotVM_) self->screenshotVM_->startAreaCapture();
  });
  shortcuts.onKeyUp(GlobalShortcutName::captureFullScreen().name, [self] {
    if (!self) return;
    self->unifiedLog_.info("SHORTCUT: Full Screenshot");
    if (self->screenshotVM_) self->screenshotVM_->captureFullScreen();
  });
  // Both captures take the screen at the release; the memory they take it into is made ready while the
  // keys are down.
  for (const GlobalShortcutName* capture :
       {&GlobalShortcutName::captureArea(), &GlobalShortcutName::captureFullScreen()}) {
    shortcuts.onKeyDown(capture->name, [self] {
      if (self && self->screenshotVM_) self->screenshotVM_->prepareCapture();
    });
  }
  shortcuts.onKeyUp(GlobalShortcutName::toggleHistory().name, [self] {
    if (!self) return;
    self->unifiedLog_.info("SHORTCUT: Toggle History");
    // The window may be open under the overlay, out of sight: the user asked to see it, not to close it.
    if (self->screenshotVM_ && self->screenshotVM_->putAwayAreaCapture()) {
      if (self->components_.showHistoryWindow) self->components_.showHistoryWindow();
      return;
    }
    self->toggleHistory();
  });
  unifiedLog_.info("Keyboard shortcuts registered (user-configurable)");
}

void AppDelegate::toggleHistory() {
  if (components_.isHistoryWindowVisible && components_.isHistoryWindowVisible()) {
    if (components_.closeHistoryWindow) components_.closeHistoryWindow();
  } else if (components_.showHistoryWindow) {
    components_.showHistoryWindow();
  }
}

bool AppDelegate::applicationShouldTerminate() {
  if (!userRequestedQuit) {
    logger_.log(Level::warning, kCategory,
                "applicationShouldTerminate: rejecting non-user-initiated terminate (Linux lifecycle)");
    return false;
  }
  logger_.log(Level::info, kCategory, "applicationShouldTerminate → terminateNow");
  finishAcceptedWork();
  if (!logger_.markCleanShutdown("User-initiated quit")) logLeftUnwritten_ = true;
  return true;
}

void AppDelegate::applicationWillTerminate() {
  logger_.log(Level::info, kCategory, "applicationWillTerminate called");
  finishAcceptedWork();
  if (!logger_.markCleanShutdown("applicationWillTerminate")) logLeftUnwritten_ = true;
}

void AppDelegate::finishAcceptedWork() {
  if (acceptedWorkFinished_) return;  // the quit's events come one after another
  // An overlay still up must not keep the desktop's keyboard while the disk is waited for.
  platform::releaseInputGrabs();
  acceptedWorkFinished_ =
      components_.finishSaves ? components_.finishSaves() : StorageService::shared().finishPendingSaves();
}

bool AppDelegate::applicationShouldTerminateAfterLastWindowClosed() {
  logger_.log(Level::info, kCategory, "applicationShouldTerminateAfterLastWindowClosed → false");
  return false;
}

void AppDelegate::sessionWillEnd() { userRequestedQuit = true; }

void AppDelegate::terminationSignalReceived(int signal) {
  logger_.log(Level::info, "Lifecycle",
              std::string("Received ") + platform::TerminationSignals::name(signal) + ", quitting");
  requestQuit();
}

void AppDelegate::requestQuit() {
  userRequestedQuit = true;
  if (components_.quit) {
    components_.quit();
  } else {
    QCoreApplication::quit();
  }
}

void AppDelegate::anotherLaunchAskedToShow() {
  logger_.log(Level::info, kCategory, "Another launch asked to show the running instance");
  if (components_.showStatusMenu) components_.showStatusMenu();
}

void AppDelegate::keepOutOfSessionRestart(QSessionManager& manager) {
  // Started at login through its autostart entry when the user asks; the session must not add a second.
  manager.setRestartHint(QSessionManager::RestartNever);
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
  // Every way of quitting (quit(), the session's end, the window system) reaches the application
  // object as one Quit event; swallowing it keeps the program running.
  if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) {
    return !applicationShouldTerminate();
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace glimmora
