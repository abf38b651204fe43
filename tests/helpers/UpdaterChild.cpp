// Runs the updater as the program would: one check by hand, then the installation of what it found,
// then the quit that the hand-over asks for. Copied into a stand-in bundle by the installation test.
// Usage: glimmora_updater_child FEED_URL CA_CERT UPDATE_KEY_FILE BUNDLE_KEY_HEX TEAM
// Exit status: 0 after the hand-over's quit, 3 when the updater failed, 2 on bad arguments.
#include <QCoreApplication>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <cstdio>

#include "desktop/services/AppUpdater.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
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
  glimmora::AppUpdater updater(config);

  using State = glimmora::AppUpdater::State;
  int exitCode = 0;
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
