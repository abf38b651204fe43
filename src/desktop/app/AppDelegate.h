#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/PowerEvents.h"
#include "platform/SystemLog.h"

class QEvent;
class QSessionManager;

namespace glimmora {

class CrashLogger;
namespace platform {
class GlobalShortcuts;
}

// What the shortcuts and the menu ask of the screenshot view model.
class ScreenshotCommands {
 public:
  virtual ~ScreenshotCommands() = default;
  virtual void startAreaCapture() = 0;
  virtual void captureFullScreen() = 0;
  // Abandons an area capture in progress as Esc on its bare overlay does: the overlay closes and nothing
  // is saved. Whether one was in progress.
  virtual bool putAwayAreaCapture() { return false; }
  // A capture's shortcut went down: its release will ask for the capture.
  virtual void prepareCapture() {}
};

// The application's delegate: owns the view models, runs the launch sequence, registers the global
// shortcuts and decides whether the application may quit. It quits only after userRequestedQuit was
// set (the menu's Quit row, power-off, the end of the session, a termination signal, the updater);
// every other quit request is refused and logged. One instance, on the main thread.
class AppDelegate : public QObject {
  Q_OBJECT
 public:
  // The components the launch wires together. Each one left empty is skipped, so the program runs
  // while a component does not exist yet.
  struct Components {
    // Default: SandboxSettingsMigration::runIfNeeded(). Runs before anything reads the settings.
    std::function<bool()> importSandboxSettings;
    // Makes the screenshot view model; the first user of the settings object. Default: none.
    std::function<std::unique_ptr<ScreenshotCommands>()> makeScreenshotViewModel;
    // Makes the recording view model, which brings the recording service into being. Default: none.
    std::function<std::unique_ptr<QObject>()> makeRecordingViewModel;

    // Launch steps of the status item, delivery, analytics and updater, in the order they run.
    std::function<void()> setupStatusItem;
    std::function<void()> requestNotificationPermissionIfNeeded;
    std::function<void()> registerRebuildObserver;
    std::function<void()> registerDisplayChangeObservers;
    std::function<void()> scheduleStatusItemPlacementCheck;
    std::function<void()> startAnalytics;
    std::function<void()> startUpdater;  // queued: the launch does not wait for it

    // Opens the status menu as a click on the status item does.
    std::function<void()> showStatusMenu;

    // The history window, as the history shortcut toggles it.
    std::function<bool()> isHistoryWindowVisible;
    std::function<void()> closeHistoryWindow;
    std::function<void()> showHistoryWindow;

    // Where the rest comes from; null means the process's own.
    CrashLogger* logger = nullptr;                         // CrashLogger::shared()
    platform::GlobalShortcuts* shortcuts = nullptr;        // GlobalShortcuts::shared()
    std::unique_ptr<platform::PowerEventSource> powerOff;  // logind
    std::shared_ptr<platform::SystemLogSink> unifiedLog;   // the default system-log sink
    QString launchLogFolder;                               // empty: the event log's folder
    std::function<void()> quit;                            // QCoreApplication::quit
    // Waits, bounded, for the captures already accepted to be saved and recorded; true when none was
    // left unfinished. Default: StorageService::shared().finishPendingSaves().
    std::function<bool()> finishSaves;
  };

  // The one switch that lets a quit through; set, never cleared, before a quit that must be allowed.
  // Main thread only.
  static inline bool userRequestedQuit = false;

  // Creation: the sandbox import, then the screenshot view model (and so the settings), then the
  // recording view model. Installs the termination decision on the application object.
  explicit AppDelegate(Components components, QObject* parent = nullptr);
  ~AppDelegate() override;

  // The launch sequence, once, on the main thread after the application object exists.
  void applicationDidFinishLaunching();
  // Whether a quit request may proceed; marks the clean shutdown when it may.
  bool applicationShouldTerminate();
  // The application is quitting: marks the clean shutdown.
  void applicationWillTerminate();
  // Every orderly end goes through here before its clean-shutdown mark: the captures already accepted
  // are saved first (bounded, once for the whole end), with no grab held while it waits.
  void finishAcceptedWork();
  // The end's wait gave up on work still running (a save, the log's writer): the process must end
  // without destroying what that work uses.
  bool leftWorkUnfinished() const { return acceptedWorkFinished_ == false || logLeftUnwritten_; }
  // Closing the last window never quits.
  bool applicationShouldTerminateAfterLastWindowClosed();
  void registerShortcuts();
  // The launch's warning about a session that ended without a clean shutdown.
  static std::string previousSessionWarning(const std::optional<std::string>& info);

  // The session manager ends the session (logout, shut-down): the quit that follows is allowed.
  void sessionWillEnd();
  // SIGTERM, SIGINT or SIGHUP: an orderly quit.
  void terminationSignalReceived(int signal);
  // Raises the quit switch, then asks the application to quit: for a quit that code outside the
  // delegate must be allowed (the updater's hand-over).
  void requestQuit();
  // The user started the program again while it runs: show the status menu instead.
  void anotherLaunchAskedToShow();

  bool importedSandboxSettings() const { return importedSandboxSettings_; }
  ScreenshotCommands* screenshotVM() const { return screenshotVM_.get(); }
  QObject* recordingVM() const { return recordingVM_.get(); }
  void toggleHistory();

  // Refuses a quit request that none of the allowed paths preceded.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void keepOutOfSessionRestart(QSessionManager& manager);

  Components components_;
  CrashLogger& logger_;
  platform::SystemLog unifiedLog_;
  bool importedSandboxSettings_ = false;
  std::unique_ptr<ScreenshotCommands> screenshotVM_;
  std::unique_ptr<QObject> recordingVM_;
  bool launched_ = false;
  std::optional<bool> acceptedWorkFinished_;  // once the end has waited for it
  bool logLeftUnwritten_ = false;
};

}  // namespace glimmora
