/*
 * Serves decoded pictures from a least-recently-used cache or from a thread pool. load builds a
 * key from the file's state, answers at once on a hit and otherwise queues a read; the decoded
 * image comes back through runOnMain, is stored by insert and then handed to the caller. loadWhole
 * takes the same route without key, cache or cancel flag. The list, the index and the byte count
 * are touched only outside the pool jobs, so they need no lock, but they must change together.
 */
#include "desktop/history/HistoryPictureLoader.h"

#include <sys/stat.h>

#include <QFile>
#include <QPointer>

#include "platform/ImageReader.h"
#include "platform/MainThread.h"

namespace glimmora {
namespace {

// Path, modification time and size of the file, and the size asked for: a file replaced in place is
// read again. Empty when the file cannot be examined.
QString cacheKey(const QString& path, QSize pixelSize) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return {};
  return path + u'\n' + QString::number(st.st_mtim.tv_sec) + u'.' + QString::number(st.st_mtim.tv_nsec) +
         u'\n' + QString::number(st.st_size) + u'\n' + QString::number(pixelSize.width()) + u'x' +
         QString::number(pixelSize.height());
}

}  // namespace

HistoryPictureLoader::HistoryPictureLoader(qsizetype cacheBytes, QObject* parent)
    : QObject(parent), cacheLimit_(cacheBytes) {
  pool_.setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
  pool_.setObjectName(QStringLiteral("history-pictures"));
}

HistoryPictureLoader::~HistoryPictureLoader() {
  // Queued reads are dropped and running ones waited for, because the jobs use this and must end
  // before the members go.
  pool_.clear();
  pool_.waitForDone();
}

HistoryPictureLoader& HistoryPictureLoader::shared() {
  // Never deleted, so the destructor's wait does not run at exit.
  static auto* loader = new HistoryPictureLoader();
  return *loader;
}

void HistoryPictureLoader::waitForIdle() { pool_.waitForDone(); }

void HistoryPictureLoader::setReader(Reader reader) { reader_ = std::move(reader); }

void HistoryPictureLoader::read(const QString& path, QSize coverSize,
                                std::shared_ptr<std::atomic_bool> cancelled,
                                std::function<void(const QImage&, const QString&)> arrived) {
  // The reader is copied here, so a later setReader leaves reads already queued alone.
  pool_.start([this, reader = reader_, path, coverSize, cancelled, arrived = std::move(arrived)]() mutable {
    if (cancelled && cancelled->load()) return;
    QString error;
    QImage image = reader ? reader(path, coverSize, &error) : platform::readImage(path, coverSize, &error);
    // Dropped when the loader is gone by then.
    platform::runOnMain(
        [image = std::move(image), error, arrived = std::move(arrived)] { arrived(image, error); }, this);
  });
}

std::shared_ptr<HistoryPictureLoader::Request> HistoryPictureLoader::load(
    const QString& path, QSize pixelSize, QObject* receiver, std::function<void(const QImage&)> done) {
  auto request = std::make_shared<Request>();
  const QString key = cacheKey(path, pixelSize);
  if (!key.isEmpty()) {
    if (const auto found = index_.find(key); found != index_.end()) {
      // splice moves the node without invalidating the iterator held in index_.
      lru_.splice(lru_.begin(), lru_, found.value());
      // Runs before load returns, when the caller does not hold the request yet.
      done(found.value()->image);
      return request;
    }
  }
  QPointer<QObject> target(receiver);
  auto cancelled = request->cancelled_;
  read(path, pixelSize, cancelled,
       [this, key, cancelled, target, done = std::move(done)](const QImage& image, const QString&) {
         // A read cancelled after it started still fills the cache.
         if (!key.isEmpty() && !image.isNull()) insert(key, image);
         if (!cancelled->load() && target) done(image);
       });
  return request;
}

void HistoryPictureLoader::loadWhole(const QString& path, QObject* receiver,
                                     std::function<void(const QImage&, const QString&)> done) {
  QPointer<QObject> target(receiver);
  read(path, QSize(), nullptr, [target, done = std::move(done)](const QImage& image, const QString& error) {
    if (target) done(image, error);
  });
}

void HistoryPictureLoader::insert(const QString& key, const QImage& image) {
  // Two loads of one key can both miss; the first to arrive is kept.
  if (index_.contains(key)) return;
  const qsizetype bytes = image.sizeInBytes();
  if (bytes > cacheLimit_) return;
  lru_.push_front({key, image});
  index_.insert(key, lru_.begin());
  cachedBytes_ += bytes;
  // With a limit of 24 MiB, 71 pictures of 352,000 bytes (400x220 at 4 bytes a pixel) fit; the
  // 72nd pushes out the oldest.
  while (cachedBytes_ > cacheLimit_ && !lru_.empty()) {
    cachedBytes_ -= lru_.back().image.sizeInBytes();
    index_.remove(lru_.back().key);
    lru_.pop_back();
  }
}

}  // namespace glimmora
