#include <csignal>
#include <cstdlib>

#include <QApplication>
#include <QMetaObject>

#include "desktop/app/AppDelegate.h"
#include "desktop/capture/CaptureDelivery.h"
#include "desktop/capture/ScreenshotViewModel.h"
#include "desktop/recording/RecordingViewModel.h"
#include "desktop/recording/ScreenRecordingService.h"
#include "desktop/support/QtTextsLanguage.h"
#include "desktop/tray/StatusBarWiring.h"
#include "desktop/updater/AppUpdater.h"
#include "platform/Bundle.h"
#include "platform/DisplayConnectionWatch.h"
#include "platform/MediaBackend.h"
#include "platform/SingleInstance.h"
#include "platform/TerminationSignals.h"
#include "platform/UserDefaults.h"
#include "shared/models/CaptureSettings.h"
#include "shared/services/CrashLogger.h"
#include "shared/services/StorageService.h"
#include "shared/services/UmamiAnalytics.h"

using glimmora::AppDelegate;
using glimmora::CrashLogger;

int main(int argc, char** argv) {
  // A file-size limit (a session's ulimit) must fail the write that passes it, which is then reported
  // and cleaned up, rather than kill the program in the middle of a capture.
  ::signal(SIGXFSZ, SIG_IGN);
  // The review window plays through FFmpeg, even when the environment names another backend.
  glimmora::platform::selectMediaBackend();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Glimmora"));
  QApplication::setQuitOnLastWindowClosed(false);

  const auto& bundle = glimmora::platform::Bundle::main();
  if (bundle) QApplication::setApplicationVersion(bundle->shortVersion);

  // Lost or unwritable preferences belong in the event log the user can send in.
  glimmora::platform::UserDefaults::setReporter([](std::string_view message) {
    CrashLogger::shared().log(CrashLogger::Level::warning, "Storage", message);
  });

  // The crash reports, the session marker and the orderly quit on SIGTERM are in place before the
  // delegate reads stored files: a crash or a signal while the preferences load must not go unrecorded.
  CrashLogger& logger = CrashLogger::shared();
  logger.install([] {
    const auto& recording = glimmora::ScreenRecordingService::shared();
    return std::map<std::string, std::string>{{"Is Recording", recording.isRecording ? "YES" : "NO"},
                                              {"Is Paused", recording.isPaused ? "YES" : "NO"}};
  });
  // A session ending at logout, a service manager or a terminal asks with a signal: quit in order. The
  // signal is handled once the event loop runs; one that comes earlier waits for the delegate.
  AppDelegate* running = nullptr;
  int signalBeforeDelegate = 0;
  const glimmora::platform::TerminationSignals termination([&running, &signalBeforeDelegate](int signal) {
    if (running) {
      running->terminationSignalReceived(signal);
    } else {
      signalBeforeDelegate = signal;
    }
  });
  // The X server going away (a logout without signals, a crashed server) makes Qt exit on the spot:
  // an end of the session, so the next launch must not take it for a crash. The captures accepted
  // are saved first, and the process ends without destroying what workers may still use.
  const glimmora::platform::DisplayConnectionWatch displayEnd([&running] {
    if (running) {
      running->finishAcceptedWork();
    } else {
      glimmora::StorageService::shared().finishPendingSaves();
    }
    CrashLogger::shared().markCleanShutdown("display connection closed");
    std::_Exit(1);
  });

  logger.log(CrashLogger::Level::info, "Lifecycle",
             QStringLiteral("Glimmora %1 started (pid %2)")
                 .arg(bundle ? bundle->shortVersion : QStringLiteral("(no bundle)"))
                 .arg(QCoreApplication::applicationPid()));

  // One instance per user and display: a second one would add a tray icon and find its shortcuts
  // taken. It asks the first to show itself and ends before it reads the settings or grabs a key.
  glimmora::platform::SingleInstance instance;
  if (instance.role() == glimmora::platform::SingleInstance::Role::secondary) {
    logger.log(CrashLogger::Level::info, "Lifecycle",
               instance.primaryAnswered()
                   ? QStringLiteral("Glimmora is already running on this display: asked it to show itself")
                   : QStringLiteral("Glimmora is already running on this display and did not answer"));
    // A log writer stuck on the disk still uses what the end would destroy.
    if (!logger.markCleanShutdown("another instance is running")) std::_Exit(0);
    return 0;
  }
  if (!instance.problem().isEmpty()) {
    logger.log(CrashLogger::Level::warning, "Lifecycle",
               QStringLiteral("Single-instance check: ") + instance.problem());
  }

  AppDelegate::Components components;
  components.makeScreenshotViewModel = []() -> std::unique_ptr<glimmora::ScreenshotCommands> {
    return std::make_unique<glimmora::ScreenshotViewModel>();
  };
  components.makeRecordingViewModel = [] { return std::make_unique<glimmora::RecordingViewModel>(); };
  components.requestNotificationPermissionIfNeeded = [] {
    glimmora::CaptureDelivery::requestNotificationPermissionIfNeeded(glimmora::CaptureSettings::shared());
  };
  components.startAnalytics = [] { glimmora::UmamiAnalytics::shared().start(); };
  components.startUpdater = [] { glimmora::AppUpdater::shared().start(); };
  glimmora::wireStatusBar(components, [&running] { return running; });
  AppDelegate delegate(std::move(components));
  running = &delegate;
  // The updater's quit after its hand-over goes through the delegate's switch. Made before the event
  // loop runs, so before the menu or the preferences ask for it.
  glimmora::AppUpdater::Configuration updater = glimmora::AppUpdater::defaultConfiguration();
  updater.terminate = [&delegate] { delegate.requestQuit(); };
  glimmora::AppUpdater::makeShared(std::move(updater));
  QObject::connect(&instance, &glimmora::platform::SingleInstance::activationRequested, &delegate,
                   &AppDelegate::anotherLaunchAskedToShow);
  // After the delegate: the settings are made once any old settings have been imported.
  const glimmora::QtTextsLanguage qtTexts(glimmora::CaptureSettings::shared());
  if (signalBeforeDelegate != 0) {
    QMetaObject::invokeMethod(
        &delegate,
        [&delegate, signalBeforeDelegate] { delegate.terminationSignalReceived(signalBeforeDelegate); },
        Qt::QueuedConnection);
  }

  // Launching has finished once the event loop runs.
  QMetaObject::invokeMethod(
      &delegate, [&delegate] { delegate.applicationDidFinishLaunching(); }, Qt::QueuedConnection);
  const int status = QApplication::exec();
  // A save the end gave up waiting for still runs: destroying the objects it uses would crash it.
  if (delegate.leftWorkUnfinished()) std::_Exit(status);
  return status;
}
