#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

class QThread;

namespace glimmora::platform {

// Fire-and-forget HTTP requests.
class UrlSession {
 public:
  virtual ~UrlSession() = default;
  // Sends a POST of the body and returns at once; the response and any error are dropped.
  virtual void post(const QNetworkRequest& request, const QByteArray& body) = 0;
};

// A QNetworkAccessManager on a thread of its own, so that no caller waits on the network. Like an
// ephemeral session it keeps nothing on disk (no cache, cookies only in memory), and every request
// ends after the time-out: no data for that long, or the whole exchange taking longer. Redirects are
// followed only within the same origin (scheme, host and port).
class NetworkUrlSession final : public UrlSession {
 public:
  struct Configuration {
    std::chrono::milliseconds timeout{5000};
    // Laid over each request's own: tests trust their loopback server's certificate authority here.
    std::optional<QSslConfiguration> sslConfiguration;
  };

  // threadName: the worker thread's name, as the system shows it.
  NetworkUrlSession(const QString& threadName, Configuration configuration);
  // Stops the worker; requests still under way are aborted.
  ~NetworkUrlSession() override;
  NetworkUrlSession(const NetworkUrlSession&) = delete;
  NetworkUrlSession& operator=(const NetworkUrlSession&) = delete;

  void post(const QNetworkRequest& request, const QByteArray& body) override;

  // Stops the worker now (at the application's end); later posts are dropped. Idempotent.
  void shutdown();

 private:
  class Worker;
  Configuration configuration_;
  std::unique_ptr<QThread> thread_;
  Worker* worker_ = nullptr;  // lives on thread_
};

}  // namespace glimmora::platform
