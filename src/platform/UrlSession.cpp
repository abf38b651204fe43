/*
 * Sends POST requests from a worker object that lives on its own thread. post() queues a copy of
 * the request and body to the worker, which starts the transfer; each reply deletes itself when
 * finished. A null worker_ marks the session as shut down.
 */
#include "platform/UrlSession.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>
#include <QTimer>

namespace glimmora::platform {

class NetworkUrlSession::Worker : public QObject {
 public:
  explicit Worker(Configuration configuration) : configuration_(std::move(configuration)) {}

  void post(QNetworkRequest request, const QByteArray& body) {
    // Made on the first post, which runs on the worker's thread; the constructor runs on the
    // creator's, where the manager must not live.
    if (!manager_) {
      manager_ = new QNetworkAccessManager(this);
      manager_->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    }
    const int timeout = static_cast<int>(configuration_.timeout.count());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setTransferTimeout(timeout);
    if (configuration_.sslConfiguration) request.setSslConfiguration(*configuration_.sslConfiguration);
    QNetworkReply* reply = manager_->post(request, body);
    // The transfer time-out covers silence only; this bounds the whole exchange.
    auto* deadline = new QTimer(reply);
    // At 5000 ms, a server sending one byte a second never trips the transfer time-out but is cut
    // off here after 5 seconds. The timer is the reply's child, so it cannot fire after the reply
    // is gone.
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, reply, &QNetworkReply::abort);
    deadline->start(timeout);
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
  }

 private:
  Configuration configuration_;
  QNetworkAccessManager* manager_ = nullptr;
};

NetworkUrlSession::NetworkUrlSession(const QString& threadName, Configuration configuration)
    : configuration_(std::move(configuration)), thread_(std::make_unique<QThread>()) {
  thread_->setObjectName(threadName);
  worker_ = new Worker(configuration_);
  worker_->moveToThread(thread_.get());
  thread_->start();
}

NetworkUrlSession::~NetworkUrlSession() { shutdown(); }

void NetworkUrlSession::post(const QNetworkRequest& request, const QByteArray& body) {
  if (!worker_) return;
  Worker* worker = worker_;
  QMetaObject::invokeMethod(
      worker, [worker, request, body] { worker->post(request, body); }, Qt::QueuedConnection);
}

void NetworkUrlSession::shutdown() {
  if (!worker_) return;
  Worker* worker = worker_;
  // Posts queued earlier still run before the deletion, because events for one object keep their
  // order.
  worker_ = nullptr;
  // Deleted on its own thread, with its manager and replies, before the thread ends.
  QMetaObject::invokeMethod(
      worker, [worker] { delete worker; }, Qt::BlockingQueuedConnection);
  // Only now may the event loop end: the blocking call above needs it running.
  thread_->quit();
  thread_->wait();
}

}  // namespace glimmora::platform
