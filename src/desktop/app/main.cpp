#include <QApplication>

#include "desktop/services/SandboxSettingsMigration.h"
#include "platform/Bundle.h"
#include "platform/TerminationSignals.h"
#include "platform/UserDefaults.h"
#include "shared/services/CrashLogger.h"

using glimmora::CrashLogger;

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Glimmora"));
  QApplication::setQuitOnLastWindowClosed(false);

  const auto& bundle = glimmora::platform::Bundle::main();
  if (bundle) QApplication::setApplicationVersion(bundle->shortVersion);

  CrashLogger& logger = CrashLogger::shared();
  // No recording service exists yet, so nothing is ever recording or paused.
  logger.install([] {
    return std::map<std::string, std::string>{{"Is Recording", "NO"}, {"Is Paused", "NO"}};
  });
  // Lost or unwritable preferences belong in the event log the user can send in.
  glimmora::platform::UserDefaults::setReporter([](std::string_view message) {
    CrashLogger::shared().log(CrashLogger::Level::warning, "Storage", message);
  });
  QObject::connect(&app, &QCoreApplication::aboutToQuit,
                   [&logger] { logger.markCleanShutdown("applicationWillTerminate"); });
  // A session ending at logout, a service manager or a terminal asks with a signal: quit in order.
  const glimmora::platform::TerminationSignals termination([&logger](int signal) {
    logger.log(
        CrashLogger::Level::info, "Lifecycle",
        std::string("Received ") + glimmora::platform::TerminationSignals::name(signal) + ", quitting");
    QCoreApplication::quit();
  });

  // Old preferences come over before anything reads the settings.
  glimmora::SandboxSettingsMigration::runIfNeeded();

  logger.log(CrashLogger::Level::info, "Lifecycle",
             QStringLiteral("Glimmora %1 started (pid %2)")
                 .arg(bundle ? bundle->shortVersion : QStringLiteral("(no bundle)"))
                 .arg(QCoreApplication::applicationPid()));
  return QApplication::exec();
}
