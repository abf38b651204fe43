#pragma once

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <memory>

namespace glimmora::test {

// A loopback HTTPS/1.1 server for the updater tests. It answers each path with a set response and
// records the paths asked for. Clients trust it through trustingConfiguration(), never by ignoring
// certificate errors.
class HttpsTestServer {
 public:
  struct Response {
    int status = 200;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    bool announceLength = true;  // false: no Content-Length, the connection's end ends the body
    bool hold = false;           // answered only by releaseHeld()
    int trickleMs = 0;           // > 0: the body goes out one byte per this many milliseconds
  };

  // certificate and key: PEM files; the certificate names localhost and 127.0.0.1.
  HttpsTestServer(const QString& certificateFile, const QString& keyFile) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    certificate_ = QSslCertificate(readAll(certificateFile), QSsl::Pem);
    tls.setLocalCertificate(certificate_);
    tls.setPrivateKey(QSslKey(readAll(keyFile), QSsl::Ec, QSsl::Pem));
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    server_.setSslConfiguration(tls);
    QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, &server_, [this] {
      while (auto* socket = qobject_cast<QSslSocket*>(server_.nextPendingConnection())) serve(socket);
    });
    server_.listen(QHostAddress::LocalHost, 0);
  }

  bool listening() const { return server_.isListening(); }
  quint16 port() const { return server_.serverPort(); }
  const QSslCertificate& certificate() const { return certificate_; }

  // A TLS configuration that trusts this server's certificate and nothing else.
  QSslConfiguration trustingConfiguration() const {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates({certificate_});
    return tls;
  }

  QUrl url(const QString& path, const QString& host = QStringLiteral("localhost")) const {
    return QUrl(QStringLiteral("https://%1:%2%3").arg(host).arg(port()).arg(path));
  }

  void route(const QString& path, Response response) { routes_.insert(path, std::move(response)); }
  QStringList requests() const { return requests_; }
  qsizetype requestCount(const QString& path) const { return requests_.count(path); }

  // Sends the answers of held routes that were asked for.
  void releaseHeld() {
    const auto held = std::exchange(held_, {});
    for (const auto& [socket, response] : held)
      if (socket) answer(socket, response);
  }

 private:
  static QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  void serve(QSslSocket* socket) {
    auto received = std::make_shared<QByteArray>();
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket, received] {
      received->append(socket->readAll());
      const qsizetype end = received->indexOf("\r\n\r\n");
      if (end < 0) return;
      const QList<QByteArray> requestLine = received->left(received->indexOf("\r\n")).split(' ');
      received->clear();
      const QString path = requestLine.size() >= 2 ? QString::fromLatin1(requestLine[1]) : QString();
      requests_.append(path);
      Response response = routes_.value(path, Response{404, "not found", {}, true, false});
      if (response.hold)
        held_.append({QPointer<QSslSocket>(socket), response});
      else
        answer(socket, response);
    });
  }

  static void answer(QSslSocket* socket, const Response& response) {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " Test\r\n";
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    if (response.announceLength)
      head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    if (response.trickleMs <= 0 || response.body.isEmpty()) {
      socket->write(head + response.body);
      socket->disconnectFromHost();
      return;
    }
    socket->write(head);
    auto* timer = new QTimer(socket);
    auto sent = std::make_shared<qsizetype>(0);
    QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, sent, body = response.body] {
      socket->write(body.mid((*sent)++, 1));
      if (*sent < body.size()) return;
      timer->stop();
      socket->disconnectFromHost();
    });
    timer->start(response.trickleMs);
  }

  QSslServer server_;
  QSslCertificate certificate_;
  QHash<QString, Response> routes_;
  QStringList requests_;
  QList<std::pair<QPointer<QSslSocket>, Response>> held_;
};

}  // namespace glimmora::test
