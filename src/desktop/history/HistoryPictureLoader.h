#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QThreadPool>
#include <atomic>
#include <functional>
#include <list>
#include <memory>

namespace glimmora {

// Reads the pictures of the history cards off the main thread, each decoded at the size it is drawn
// (a JPEG decodes at a reduced scale), and keeps the most recent ones in a small cache keyed by path,
// modification time and size, so that a card scrolled away and back shows its picture at once. Whole
// pictures (a copy to the clipboard) are read off the main thread too, and not kept.
// Main thread only, except for the decoding itself.
class HistoryPictureLoader : public QObject {
  Q_OBJECT

 public:
  // A pending read; dropping it (or calling cancel) tells a read that has not started not to run.
  class Request {
   public:
    void cancel() { cancelled_->store(true); }

   private:
    friend class HistoryPictureLoader;
    std::shared_ptr<std::atomic_bool> cancelled_ = std::make_shared<std::atomic_bool>(false);
  };

  explicit HistoryPictureLoader(qsizetype cacheBytes = 24 * 1024 * 1024, QObject* parent = nullptr);
  ~HistoryPictureLoader() override;

  // The picture of path covering pixelSize is handed to done on the main thread: at once from the cache,
  // else after a background read (a null image when the file cannot be read as an image). Nothing is
  // delivered once receiver is gone or the request was cancelled.
  std::shared_ptr<Request> load(const QString& path, QSize pixelSize, QObject* receiver,
                                std::function<void(const QImage&)> done);

  // The whole picture of path is handed to done on the main thread after a background read: a null image
  // and the reason when the file cannot be read as an image. Nothing is delivered once receiver is gone.
  void loadWhole(const QString& path, QObject* receiver,
                 std::function<void(const QImage&, const QString& error)> done);

  // How a file is decoded (by default platform::readImage); runs on the loader's threads. For tests.
  using Reader = std::function<QImage(const QString& path, QSize coverSize, QString* error)>;
  void setReader(Reader reader);

  // The process-wide loader of the history window.
  static HistoryPictureLoader& shared();

  qsizetype cachedBytes() const { return cachedBytes_; }
  // Waits for the reads in flight (tests and benchmarks).
  void waitForIdle();

 private:
  struct Entry {
    QString key;
    QImage image;
  };
  void insert(const QString& key, const QImage& image);
  // Reads on the pool unless cancelled first; arrived runs on the main thread while the loader lives.
  void read(const QString& path, QSize coverSize, std::shared_ptr<std::atomic_bool> cancelled,
            std::function<void(const QImage&, const QString& error)> arrived);

  QThreadPool pool_;
  Reader reader_;
  qsizetype cacheLimit_;
  qsizetype cachedBytes_ = 0;
  std::list<Entry> lru_;  // most recent first
  QHash<QString, std::list<Entry>::iterator> index_;
};

}  // namespace glimmora
