#pragma once

// A private D-Bus daemon for one test, where one client can own a system service's name and another
// can try to pass for it.
#include <QDBusConnection>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

namespace glimmora::test {

class PrivateBus {
 public:
  // With a services folder, the bus can start (or offers to start) the services described there.
  explicit PrivateBus(const QString& servicesFolder = {}) {
    // The stock session policy: any client may own any name and send to anyone.
    QString config = QStringLiteral("--session");
    if (!servicesFolder.isEmpty()) {
      QFile file(dir_.filePath(QStringLiteral("bus.conf")));
      if (file.open(QIODevice::WriteOnly)) {
        file.write("<busconfig><include>/usr/share/dbus-1/session.conf</include><servicedir>" +
                   servicesFolder.toUtf8() + "</servicedir></busconfig>");
      }
      config = QStringLiteral("--config-file=") + file.fileName();
    }
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {config, QStringLiteral("--address=unix:dir=") + dir_.path(), QStringLiteral("--nofork"),
                   QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    if (daemon_.waitForStarted(5000)) {
      for (int i = 0; i < 100 && !daemon_.canReadLine(); ++i) daemon_.waitForReadyRead(100);
      address_ = QString::fromUtf8(daemon_.readLine().trimmed());
    }
  }

  ~PrivateBus() {
    for (const QString& name : names_) QDBusConnection::disconnectFromBus(name);
    daemon_.terminate();
    daemon_.waitForFinished(5000);
  }

  bool isRunning() const { return !address_.isEmpty(); }

  // A new client connection of its own.
  QDBusConnection connect() {
    const QString name = QStringLiteral("private-bus-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    names_.append(name);
    return QDBusConnection::connectToBus(address_, name);
  }

 private:
  QTemporaryDir dir_;
  QProcess daemon_;
  QString address_;
  QStringList names_;
};

}  // namespace glimmora::test
