#include "desktop/updater/CappedGet.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <algorithm>

namespace glimmora {

namespace {
// What one read takes from the reply at most, so that a long body never becomes one buffer.
constexpr qint64 pieceSize = 1 << 20;
}  // namespace

void CappedGet::start(const QNetworkRequest& request, qint64 limit, std::chrono::milliseconds deadline,
                      std::shared_ptr<BodySink> sink, std::function<void(bool)> done, QObject* parent) {
  auto* get = new CappedGet(request, limit, deadline, std::move(sink), std::move(done), parent);
  get->QThread::start();
  // Neither running nor finished: the thread could not be made.
  if (!get->isRunning() && !get->isFinished())
    QMetaObject::invokeMethod(
        get,
        [get] {
          get->done_(false);
          get->deleteLater();
        },
        Qt::QueuedConnection);
}

CappedGet::CappedGet(const QNetworkRequest& request, qint64 limit, std::chrono::milliseconds deadline,
                     std::shared_ptr<BodySink> sink, std::function<void(bool)> done, QObject* parent)
    : QThread(parent),
      request_(request),
      limit_(limit),
      deadline_(deadline),
      sink_(std::move(sink)),
      done_(std::move(done)) {
  setObjectName(QStringLiteral("glimmora-update-get"));
  // The thread must not outlive the application's objects it uses; an abandoned archive is removed.
  if (auto* app = QCoreApplication::instance())
    connect(app, &QCoreApplication::aboutToQuit, this, [this] {
      quit();
      wait();
    });
}

CappedGet::~CappedGet() {
  // Also before the event loop has started: it then returns at once.
  quit();
  wait();
}

void CappedGet::run() {
  const bool kept = sink_->close(sink_->open() && receive());
  // This object lives on the caller's thread: the call is dropped when it is deleted first.
  QMetaObject::invokeMethod(
      this,
      [this, kept] {
        done_(kept);
        deleteLater();
      },
      Qt::QueuedConnection);
}

bool CappedGet::receive() {
  bool refused = false;
  bool complete = false;
  qint64 received = 0;
  QNetworkAccessManager network;
  QNetworkReply* reply = network.get(request_);
  const auto refuse = [&] {
    refused = true;
    reply->abort();
  };
  const auto take = [&] {
    while (!refused && reply->bytesAvailable() > 0) {
      const QByteArray piece = reply->read(std::min(limit_ + 1 - received, pieceSize));
      if (piece.isEmpty()) break;
      received += piece.size();
      if (received > limit_ || !sink_->write(piece)) refuse();
    }
  };
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&] {
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > limit_) refuse();
  });
  QObject::connect(reply, &QNetworkReply::readyRead, reply, take);
  QObject::connect(reply, &QNetworkReply::finished, reply, [&] {
    if (!refused && reply->error() == QNetworkReply::NoError) take();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    complete = !refused && reply->error() == QNetworkReply::NoError && status >= 200 && status <= 299;
    quit();
  });
  QTimer clock;
  clock.setSingleShot(true);
  QObject::connect(&clock, &QTimer::timeout, reply, &QNetworkReply::abort);
  clock.start(deadline_);
  // Ends when the reply has finished, or when the owner is deleted (the reply is then abandoned).
  exec();
  reply->disconnect();
  delete reply;
  return complete;
}

}  // namespace glimmora
