#pragma once

#include <QByteArrayView>
#include <QNetworkRequest>
#include <QThread>
#include <chrono>
#include <functional>
#include <memory>

namespace glimmora {

// Where the body of a CappedGet goes. Every call comes on the request's own thread, in this order.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // Before the request is sent; false abandons it.
  virtual bool open() { return true; }
  // Each piece as it arrives; false abandons the request.
  virtual bool write(QByteArrayView piece) = 0;
  // The request has ended, with the whole body of an accepted answer (complete) or not; returns
  // whether the body is kept.
  virtual bool close(bool complete) { return complete; }
};

// One GET on a thread of its own, so that a long body (a release archive) never holds the thread that
// asked for it: the answer is received and handed piece by piece to the sink there. The answer counts
// when its status is 2xx and its whole body, at most limit bytes (cut off by its announced length or as
// it arrives), reached the sink before the deadline; the transfer time-out of the request only notices
// silence, and a server that trickles a byte now and then would keep the request for ever.
class CappedGet final : public QThread {
 public:
  // done runs on the caller's thread with the sink's close() result, unless parent is gone by then.
  static void start(const QNetworkRequest& request, qint64 limit, std::chrono::milliseconds deadline,
                    std::shared_ptr<BodySink> sink, std::function<void(bool kept)> done, QObject* parent);
  // Abandons a request still running and waits for its thread; done is not called then.
  ~CappedGet() override;

 private:
  CappedGet(const QNetworkRequest& request, qint64 limit, std::chrono::milliseconds deadline,
            std::shared_ptr<BodySink> sink, std::function<void(bool)> done, QObject* parent);
  void run() override;
  // Whether the sink holds the whole body of an accepted answer.
  bool receive();

  const QNetworkRequest request_;
  const qint64 limit_;
  const std::chrono::milliseconds deadline_;
  const std::shared_ptr<BodySink> sink_;
  const std::function<void(bool)> done_;
};

}  // namespace glimmora
