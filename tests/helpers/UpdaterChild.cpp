// Runs the updater as the program would: one check by hand, then the installation of what it found,
// then the quit that the hand-over asks for. Copied into a stand-in bundle by the installation test.
// Usage: glimmora_updater_child FEED_URL CA_CERT UPDATE_KEY_FILE BUNDLE_KEY_HEX TEAM
// Exit status: 0 after the hand-over's quit, 3 when the updater failed, 2 on bad arguments.
// With GLIMMORA_UPDATER_CHILD_LAUNCH naming a log file it starts the updater as the program does at
// launch instead, and logs "run", every state and "exit" with its status to that file; its arguments are kept
// in the environment, so the copy the replacement script relaunches (without arguments) finds them. A fourth
// run stops at once, to end a relaunch loop.
#include <QCoreApplication>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <cstdio>

#include "desktop/updater/AppUpdater.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QStringList args = app.arguments();
  const QString launchLog = qEnvironmentVariable("GLIMMORA_UPDATER_CHILD_LAUNCH");
  QFile log(launchLog);
  if (!launchLog.isEmpty()) {
    if (args.size() == 1)
      args += qEnvironmentVariable("GLIMMORA_UPDATER_CHILD_ARGS").split(u'\n');
    else
      qputenv("GLIMMORA_UPDATER_CHILD_ARGS", args.mid(1).join(u'\n').toLocal8Bit());
    if (!log.open(QIODevice::ReadWrite | QIODevice::Append)) return 2;
    log.seek(0);
    const int runs = static_cast<int>(log.readAll().count("run\n"));
    log.write(runs >= 3 ? "stopped\n" : "run\n");
    log.flush();
    if (runs >= 3) return 4;
  }
  if (args.size() != 6) return 2;
  QFile ca(args[2]), key(args[3]);
  if (!ca.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly)) return 2;

  glimmora::AppUpdater::Configuration config = glimmora::AppUpdater::defaultConfiguration();
  config.manifestURL = QUrl(args[1]);
  config.updateHost = config.manifestURL.host();
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setCaCertificates(QSslCertificate::fromData(ca.readAll(), QSsl::Pem));
  config.tls = tls;
  config.updatePublicKey = QString::fromUtf8(key.readAll());
  config.bundlePublicKey = args[4];
  config.teamIdentifier = args[5];
  if (log.isOpen()) config.launchDelay = std::chrono::milliseconds(0);
  glimmora::AppUpdater updater(config);

  using State = glimmora::AppUpdater::State;
  int exitCode = 0;
  if (log.isOpen()) {
    bool checked = false;
    QObject::connect(&updater, &glimmora::AppUpdater::objectWillChange, &app, [&] {
      QTimer::singleShot(0, &app, [&] {
        log.write(QByteArray::number(static_cast<int>(updater.state())) + '\n');
        log.flush();
        checked = checked || updater.state() == State::checking;
        // The launch check installs a mandatory release itself; a failure seen after it ends the run.
        if (checked && (updater.state() == State::failed || updater.state() == State::upToDate)) {
          exitCode = 3;
          app.exit(3);
        }
      });
    });
    updater.start();
    const int status = exitCode ? exitCode : app.exec();
    log.write("exit " + QByteArray::number(exitCode ? exitCode : status) + '\n');
    return exitCode ? exitCode : status;
  }
  QObject::connect(&updater, &glimmora::AppUpdater::objectWillChange, &app, [&] {
    // The new state is read on the next turn of the event loop.
    QTimer::singleShot(0, &app, [&] {
      if (updater.state() == State::available) updater.installAvailableUpdate();
      if (updater.state() == State::failed || updater.state() == State::upToDate) {
        std::fprintf(stderr, "updater child: state %d, failure %d\n", static_cast<int>(updater.state()),
                     updater.failure() ? static_cast<int>(*updater.failure()) : -1);
        exitCode = 3;
        app.exit(3);
      }
    });
  });
  updater.checkForUpdates(true);
  const int status = app.exec();
  return exitCode ? exitCode : status;
}
