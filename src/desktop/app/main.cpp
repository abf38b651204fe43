#include <QApplication>

#include "platform/Bundle.h"
#include "shared/services/CrashLogger.h"

using glimmora::CrashLogger;

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Glimmora"));
  QApplication::setQuitOnLastWindowClosed(false);

  const auto& bundle = glimmora::platform::Bundle::main();
  if (bundle) QApplication::setApplicationVersion(bundle->shortVersion);

  CrashLogger::shared().log(CrashLogger::Level::info, "Lifecycle",
                            QStringLiteral("Glimmora %1 started (pid %2)")
                                .arg(bundle ? bundle->shortVersion : QStringLiteral("(no bundle)"))
                                .arg(QCoreApplication::applicationPid()));
  return QApplication::exec();
}
