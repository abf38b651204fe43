#pragma once

// An HTTPS server on 127.0.0.1 for tests of network clients. Its certificate (for 127.0.0.1 and
// localhost, valid 2000-2099) is signed by a test authority that no system trusts: a client reaches it
// only by adding that authority to its own request configuration (clientConfiguration()), never by
// ignoring certificate errors. The key below is a throw-away made for these tests and guards nothing.
#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace glimmora::test {

class LoopbackHttpsServer {
 public:
  struct Request {
    QByteArray method;
    QByteArray target;                      // "/api/send"
    QHash<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;
  };
  // The raw HTTP response to a request; absent: never answer (a stalled server).
  using Responder = std::function<std::optional<QByteArray>(const Request&)>;

  static QByteArray response(int status, const QByteArray& reason, const QByteArray& extraHeaders = {}) {
    return "HTTP/1.1 " + QByteArray::number(status) + " " + reason + "\r\n" + extraHeaders +
           "Content-Length: 0\r\nConnection: close\r\n\r\n";
  }

  LoopbackHttpsServer() {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(kCertificate));
    config.setPrivateKey(QSslKey(kPrivateKey, QSsl::Ec));
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    server_.setSslConfiguration(config);
    QObject::connect(&server_, &QSslServer::handshakeInterruptedOnError, &server_,
                     [this](QSslSocket*, const QSslError&) { ++failedHandshakes_; });
    QObject::connect(&server_, &QSslServer::errorOccurred, &server_,
                     [this](QSslSocket*, QAbstractSocket::SocketError) { ++failedHandshakes_; });
    QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, &server_, [this] {
      while (auto* socket = qobject_cast<QSslSocket*>(server_.nextPendingConnection())) accept(socket);
    });
    server_.listen(QHostAddress::LocalHost, 0);
  }

  bool isListening() const { return server_.isListening(); }
  quint16 port() const { return server_.serverPort(); }
  QUrl url(const QString& path) const {
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(port()).arg(path));
  }

  void setResponder(Responder responder) { responder_ = std::move(responder); }

  const QList<Request>& requests() const { return requests_; }
  // Connections that completed the TLS handshake, and those the client has closed since.
  int connections() const { return connections_; }
  int closedConnections() const { return closed_; }
  // Handshakes that failed (a client that did not trust the certificate).
  int failedHandshakes() const { return failedHandshakes_; }

  static QSslCertificate authority() { return QSslCertificate(kAuthority); }
  // The default client configuration with the test authority added to the trusted ones.
  static QSslConfiguration clientConfiguration() {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificate(authority());
    return config;
  }

 private:
  void accept(QSslSocket* socket) {
    ++connections_;
    auto buffer = std::make_shared<QByteArray>();
    QObject::connect(socket, &QSslSocket::disconnected, socket, [this, socket] {
      ++closed_;
      socket->deleteLater();
    });
    QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer] {
      buffer->append(socket->readAll());
      while (auto request = takeRequest(*buffer)) {
        requests_.append(*request);
        const std::optional<QByteArray> reply = responder_ ? responder_(*request) : response(200, "OK");
        if (reply) socket->write(*reply);
      }
    });
  }

  // One whole request from the front of the buffer, when it has arrived.
  static std::optional<Request> takeRequest(QByteArray& buffer) {
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) return std::nullopt;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    Request request;
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.target = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const qsizetype colon = lines[i].indexOf(':');
      if (colon > 0)
        request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    if (buffer.size() < end + 4 + length) return std::nullopt;
    request.body = buffer.mid(end + 4, length);
    buffer.remove(0, end + 4 + length);
    return request;
  }

  static inline const QByteArray kAuthority = R"(-----BEGIN CERTIFICATE-----
MIIBgDCCASWgAwIBAgIUSyy/IqEOBkegw4i8bZcdJOv+488wCgYIKoZIzj0EAwIw
GzEZMBcGA1UEAwwQR2xpbW1vcmEgVGVzdCBDQTAgFw0wMDAxMDEwMDAwMDBaGA8y
MDk5MTIzMTAwMDAwMFowGzEZMBcGA1UEAwwQR2xpbW1vcmEgVGVzdCBDQTBZMBMG
ByqGSM49AgEGCCqGSM49AwEHA0IABEYL020Q4au7pRjpeWiDvOnLvW/WXnhbnhf3
9CwdH8+UpSfFSxM9XIYZQ0xaJOfhVATeYxv/lR2Z08VK26p8c1GjRTBDMBIGA1Ud
EwEB/wQIMAYBAf8CAQAwDgYDVR0PAQH/BAQDAgEGMB0GA1UdDgQWBBT22jJvm2LM
SsUpZcoT952rUEmggTAKBggqhkjOPQQDAgNJADBGAiEA1IhLsYRZhTHxxJkn3ovT
IP2bqgi0H45k15gvA+vo4pACIQCEFoEaEFb22t1oI9BaAD4S8+KVpmDhTMchHOcc
9zQtVg==
-----END CERTIFICATE-----)";
  static inline const QByteArray kCertificate = R"(-----BEGIN CERTIFICATE-----
MIIBpTCCAUugAwIBAgIUCYl9K2+H0bxzPmZ52l3INxLVucowCgYIKoZIzj0EAwIw
GzEZMBcGA1UEAwwQR2xpbW1vcmEgVGVzdCBDQTAgFw0wMDAxMDEwMDAwMDBaGA8y
MDk5MTIzMTAwMDAwMFowFDESMBAGA1UEAwwJbG9jYWxob3N0MFkwEwYHKoZIzj0C
AQYIKoZIzj0DAQcDQgAEHR0aA/EPF3z7NjDcdT/FH3c7Sw63qAiWGuyP8IfMsBPl
nlq1b4FtUVTzXXRepV1hCX0nOGGtvDOszv5KOFEQ8qNyMHAwDAYDVR0TAQH/BAIw
ADAOBgNVHQ8BAf8EBAMCB4AwEwYDVR0lBAwwCgYIKwYBBQUHAwEwGgYDVR0RBBMw
EYcEfwAAAYIJbG9jYWxob3N0MB8GA1UdIwQYMBaAFPbaMm+bYsxKxSllyhP3natQ
SaCBMAoGCCqGSM49BAMCA0gAMEUCIHWSpm9Ud2cF9r18PVvbTakKGPRcvS6tI5RY
V4/MvdwcAiEA5SRKAGQblAIw6GzDmaUTkKi/6WUxuoqjf8a3DDOzLXU=
-----END CERTIFICATE-----)";
  static inline const QByteArray kPrivateKey = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgWcXgr1sCZjXf+9c/
7c5oNbgIBK3aA+fTfX05lfvuvIahRANCAAQdHRoD8Q8XfPs2MNx1P8UfdztLDreo
CJYa7I/wh8ywE+WeWrVvgW1RVPNddF6lXWEJfSc4Ya28M6zO/ko4URDy
-----END PRIVATE KEY-----)";

  QSslServer server_;
  Responder responder_;
  QList<Request> requests_;
  int connections_ = 0;
  int closed_ = 0;
  int failedHandshakes_ = 0;
};

}  // namespace glimmora::test
