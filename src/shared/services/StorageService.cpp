#include "shared/services/StorageService.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <system_error>

#include "platform/AtomicFile.h"
#include "platform/ImageEncoder.h"
#include "platform/MainThread.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/ThreadName.h"
#include "platform/UserDefaults.h"
#include "platform/WriteAll.h"
#include "shared/models/CaptureSettings.h"
#include "shared/models/VideoFormat.h"
#include "shared/services/CrashLogger.h"
#include "shared/utils/Json.h"

namespace glimmora {
namespace {

const QString kHistoryKey = QStringLiteral("captureHistory");
constexpr std::string_view kCategory = "Storage";

void logStorage(CrashLogger::Level level, const QString& message) {
  CrashLogger::shared().log(level, kCategory, message);
}

platform::ImageEncoding encodingFor(ImageFormat format) {
  switch (format) {
    case ImageFormat::jpg: return platform::ImageEncoding::jpeg;
    case ImageFormat::heic: return platform::ImageEncoding::heic;
    case ImageFormat::png: return platform::ImageEncoding::png;
    case ImageFormat::tiff: return platform::ImageEncoding::tiff;
  }
  return platform::ImageEncoding::png;
}

// The system's text for an error number ("Read-only file system", "No space left on device").
QString systemErrorText(int error) { return QString::fromStdString(std::generic_category().message(error)); }

// A new file that appears under its name only once it is complete: written under a hidden name in the same
// folder (with the usual permissions), synced, marked complete by a second hidden name, then put in place
// under its own name without replacing anything there. It is locked from its first moment until it is in
// place: the lock tells a save at work from what a killed one left. A file not written whole is removed;
// one written whole and synced stays under its hidden name when a later step fails, for the next start
// to put in place. After a failure, error() tells why in the system's words.
class PartFile {
 public:
  explicit PartFile(const QString& path)
      : path_(QFile::encodeName(path)),
        folder_(QFile::encodeName(QFileInfo(path).absolutePath())),
        part_(hiddenName(path, ".part")),
        complete_(hiddenName(path, ".complete")) {}
  ~PartFile() {
    if (fd_ >= 0) ::close(fd_);
    if (created_ && !whole_) ::unlink(part_.constData());
  }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  // False when the file could not be made; then nothing is written.
  bool create() {
    // Made without a name and locked, then named: no tidy ever sees it unlocked.
    fd_ = ::open(folder_.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      ::flock(fd_, LOCK_EX);
      const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd_);
      if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, part_.constData(), AT_SYMLINK_FOLLOW) == 0) {
        created_ = true;
        return true;
      }
      ::close(fd_);  // no /proc: named the other way below
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      error_ = errno;
      return false;
    }
    // Where the file system has no files without a name: created under its name and locked at once.
    fd_ = ::open(part_.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    created_ = fd_ >= 0;
    if (!created_) error_ = errno;
    if (created_) ::flock(fd_, LOCK_EX);
    return created_;
  }
  // Writes the data whole, syncs it, and only then marks the file complete, durably: from then on it is
  // a capture that no tidy deletes. A mark that fails (no room for the new name) fails no save: the file
  // is whole, and putInPlace takes it from its part name; marked() tells, markError() why not.
  bool write(const QByteArray& data) {
    if (!platform::writeAll(fd_, data) || ::fsync(fd_) != 0) {
      error_ = errno;
      return false;
    }
    whole_ = true;
    // The lock is on the open file and stays across the rename.
    if (!platform::renameWithoutReplacing(QFile::decodeName(part_), QFile::decodeName(complete_),
                                          &markError_))
      return true;
    marked_ = true;
    platform::syncFolder(QFile::decodeName(folder_));
    return true;
  }
  bool marked() const { return marked_; }
  QString markError() const { return systemErrorText(markError_); }
  // Where the file is until it is in place.
  QString hiddenPath() const { return QFile::decodeName(marked_ ? complete_ : part_); }
  qint64 size() const {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 ? static_cast<qint64>(st.st_size) : 0;
  }
  bool putInPlace() {
    if (!platform::renameWithoutReplacing(hiddenPath(), QFile::decodeName(path_), &error_)) return false;
    // Its data is on disk already (fsync); closing now ends the lock.
    ::close(fd_);
    fd_ = -1;
    // The new name has to reach the disk too.
    platform::syncFolder(QFile::decodeName(folder_));
    return true;
  }
  QString error() const { return systemErrorText(error_); }

 private:
  static QByteArray hiddenName(const QString& path, const char* suffix) {
    const QFileInfo info(path);
    return QFile::encodeName(info.dir().filePath(QLatin1Char('.') + info.fileName() + QLatin1String(suffix)));
  }

  const QByteArray path_, folder_, part_, complete_;
  int fd_ = -1;
  int error_ = 0, markError_ = 0;
  bool created_ = false, whole_ = false, marked_ = false;
};

qint64 fileSizeAt(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? static_cast<qint64>(st.st_size) : 0;
}

}  // namespace

StorageService& StorageService::shared() {
  static StorageService* service = new StorageService(platform::UserDefaults::standard(), nullptr);
  return *service;
}

StorageService::StorageService(platform::UserDefaults& defaults, CaptureSettings* settings)
    : defaults_(defaults),
      settings_(settings),
      historyQueue_("com.glimmora.history"),
      saveQueue_("com.glimmora.save") {}

StorageService::~StorageService() {
  // A save hands its record to the history queue, whose work uses what is destroyed below.
  saveQueue_.shutdown();
  historyQueue_.shutdown();
}

std::optional<QUrl> StorageService::lastSavedURL() const {
  std::lock_guard lock(lastSavedMutex_);
  return lastSavedURL_;
}

// The settings object belongs to the main thread: made and read there, never by a worker.
qint64 StorageService::currentLimit() const {
  return historyLimit(settings_ ? *settings_ : CaptureSettings::shared());
}

QString StorageService::fileTimestamp(const QDateTime& dateTime) {
  return QLocale::c().toString(dateTime.toLocalTime(), QStringLiteral("yyyy-MM-dd_HH-mm-ss-zzz"));
}

bool StorageService::isDeletableCaptureFile(const QString& path) {
  // The system stops at a NUL: "thesis.pdf\0.png" would be checked as a PNG and delete thesis.pdf.
  if (path.contains(QChar(u'\0')) || !QDir::isAbsolutePath(path)) return false;
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const QString suffix = QFileInfo(path).suffix();
  for (const ImageFormat format : allCases<ImageFormat>())
    if (suffix == fileExtension(format)) return true;
  for (const VideoFormat format : allCases<VideoFormat>())
    if (suffix == fileExtension(format)) return true;
  return false;
}

int StorageService::removeLeftoverPartFiles(const QString& folder) {
  // Exactly the names PartFile gives: ".Glimmora_<timestamp>_<8 hex digits>.<extension>" and ".part" while
  // it is written, ".complete" once it is whole and synced.
  static const QRegularExpression pattern([] {
    QStringList extensions;
    for (const ImageFormat format : allCases<ImageFormat>()) extensions << fileExtension(format);
    return QStringLiteral(R"(^\.(Glimmora_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d-\d{3}_[0-9A-F]{8}\.(?:)") +
           extensions.join(u'|') + QStringLiteral(R"())\.(part|complete)$)");
  }());
  const QDir dir(folder);
  int removed = 0;
  std::optional<QList<CaptureItem>> history;  // read once, when a part file is found
  for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
    const QRegularExpressionMatch match = pattern.match(name);
    if (!match.hasMatch()) continue;
    const QByteArray path = QFile::encodeName(dir.filePath(name));
    // Opened for writing, though nothing is written: an exclusive lock on NFS needs it (a file a strict
    // umask left read-only still locks elsewhere). Only a regular file is opened at all.
    if (struct stat st{}; ::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = ::open(path.constData(), O_RDWR | kFlags);
    if (fd < 0 && errno == EACCES) fd = ::open(path.constData(), O_RDONLY | kFlags);
    if (fd < 0) continue;  // gone meanwhile, or a symbolic link
    // A save at work (in another instance) holds the lock; a killed one holds nothing. The name must
    // still be the file locked.
    struct stat opened {
    }, named{};
    const bool left = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
                      ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.constData(), &named) == 0 &&
                      named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
    const QString finalName = match.captured(1);
    const QString finalPath = dir.filePath(finalName);
    int error = 0;
    if (left && match.captured(2) == QLatin1String("complete")) {
      // Marked only once written whole and synced: a capture, with or without its record.
      if (platform::renameWithoutReplacing(QFile::decodeName(path), finalPath, &error)) {
        platform::syncFolder(folder);
        logStorage(CrashLogger::Level::warning,
                   QStringLiteral("Screenshot ") + finalName +
                       QStringLiteral(" was complete but not in place; put in place"));
      } else if (struct stat there{}; error == EEXIST &&
                                      ::lstat(QFile::encodeName(finalPath).constData(), &there) == 0 &&
                                      there.st_dev == opened.st_dev && there.st_ino == opened.st_ino) {
        ::unlink(path.constData());  // in place already: only the link of an unfinished move is left
      } else {
        logStorage(CrashLogger::Level::warning,
                   QStringLiteral("Screenshot ") + finalName +
                       QStringLiteral(" was complete but could not be put in place (") +
                       systemErrorText(error) + QStringLiteral("); kept as ") + name);
      }
    } else if (left) {
      // An earlier version recorded it only once written whole and synced: a record naming its missing
      // file at its size makes it complete.
      if (!history) history = readStored().items;
      const bool recorded = std::any_of(history->begin(), history->end(), [&](const CaptureItem& item) {
        return item.filePath() == finalPath && item.fileSize() == static_cast<qint64>(opened.st_size);
      });
      if (!recorded) {
        if (::unlink(path.constData()) == 0) ++removed;
      } else if (platform::renameWithoutReplacing(QFile::decodeName(path), finalPath, &error)) {
        platform::syncFolder(folder);
        logStorage(CrashLogger::Level::warning,
                   QStringLiteral("Put in place ") + finalPath +
                       QStringLiteral(", recorded by a save that was cut short before it was renamed"));
      } else {
        logStorage(CrashLogger::Level::warning,
                   QStringLiteral("Screenshot ") + finalName +
                       QStringLiteral(" was recorded but could not be put in place (") +
                       systemErrorText(error) + QStringLiteral("); kept as ") + name);
      }
    }
    ::close(fd);
  }
  if (removed > 0) {
    logStorage(CrashLogger::Level::info,
               QStringLiteral("Removed %1 unfinished screenshot file(s) in ").arg(removed) + folder);
  }
  return removed;
}

void StorageService::tidyFolderOnce(const QString& folder) {
  {
    std::lock_guard lock(cleanedFoldersMutex_);
    if (cleanedFolders_.contains(folder)) return;
    cleanedFolders_.insert(folder);
  }
  removeLeftoverPartFiles(folder);
}

void StorageService::tidyFolderInBackground(const QString& folder) {
  if (!QDir::isAbsolutePath(folder)) return;
  saveQueue_.async([this, folder] { tidyFolderOnce(folder); });
}

bool StorageService::finishPendingSaves(std::chrono::milliseconds patience) {
  const auto savesFinishedBy = [this](std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(pendingMutex_);
    return pendingChanged_.wait_until(lock, deadline, [this] { return pendingSaves_ == 0; });
  };
  const auto unfinished = [this] {
    std::lock_guard lock(pendingMutex_);
    return pendingSaves_;
  };
  const auto deadline = std::chrono::steady_clock::now() + patience;
  if (savesFinishedBy(deadline)) {
    // And the preferences set and not yet in the file, a failed write of them tried again meanwhile.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (defaults_.waitForPendingWrites(std::max(left, std::chrono::milliseconds(0)))) return true;
  }
  logStorage(CrashLogger::Level::warning,
             QStringLiteral("The preferences store did not answer within %1 s; finishing %2 capture(s) "
                            "without waiting for their history records")
                 .arg(patience.count() / 1000.0)
                 .arg(unfinished()));
  defaults_.stopWaitingForOtherWriters();
  // The second wait is the saves' alone: the preferences had the first, and a store given up on takes
  // none of them now.
  const bool saved = savesFinishedBy(std::chrono::steady_clock::now() + patience);
  if (const int captures = unfinished(); captures > 0) {
    logStorage(CrashLogger::Level::error,
               QStringLiteral("%1 capture(s) could not be finished before the program ended: the save "
                              "folder does not answer")
                   .arg(captures));
  }
  QStringList unwritten;
  const bool written = defaults_.waitForPendingWrites(std::chrono::milliseconds(0), &unwritten);
  if (!written && !unwritten.isEmpty()) {
    logStorage(CrashLogger::Level::error,
               QStringLiteral("Preferences not written before the program ended: ") +
                   unwritten.join(QStringLiteral(", ")));
  }
  return saved && written;
}

void StorageService::workStarted() {
  std::lock_guard lock(pendingMutex_);
  ++pendingSaves_;
}

void StorageService::workFinished() {
  {
    std::lock_guard lock(pendingMutex_);
    --pendingSaves_;
  }
  pendingChanged_.notify_all();
}

void StorageService::runOnHistoryQueue(std::function<void()> work, std::function<void()> done) {
  workStarted();
  historyQueue_.async([this, work = std::move(work), done = std::move(done)] {
    work();
    if (done) platform::runOnMain(done);
    workFinished();
  });
}

std::optional<CaptureItem> StorageService::saveScreenshot(const QImage& image, ImageFormat format,
                                                          double quality, const QString& folder) {
  return save(image, format, quality, folder, currentLimit());
}

void StorageService::prepareToSave(ImageFormat format) {
  platform::ImageEncoder::prepare(encodingFor(format));
}

void StorageService::saveScreenshotInBackground(const QImage& image, ImageFormat format, double quality,
                                                const QString& folder, SaveCompletion done) {
  const qint64 limit = currentLimit();
  workStarted();
  saveQueue_.async([this, image, format, quality, folder, limit, done = std::move(done)] {
    const auto finish = [this, done](std::optional<CaptureItem> item) {
      platform::runOnMain([done, item = std::move(item)] {
        if (done) done(item);
      });
      workFinished();
    };
    const std::shared_ptr<WrittenCapture> written = writeCapture(image, format, quality, folder);
    if (!written) {
      finish(std::nullopt);
      return;
    }
    // The record may wait for the preferences store: meanwhile the next capture is written whole, so that
    // no capture waits only in memory.
    historyQueue_.async([this, written, limit, finish] { finish(recordAndPlace(*written, limit)); });
  });
}

// A capture written whole and synced under its hidden name, waiting for its record and its own name.
struct StorageService::WrittenCapture {
  explicit WrittenCapture(const QString& path) : file(path), path(path) {}
  PartFile file;
  QString path;
  std::optional<CaptureItem> item;
};

std::optional<CaptureItem> StorageService::save(const QImage& image, ImageFormat format, double quality,
                                                const QString& folder, qint64 limit) {
  const std::shared_ptr<WrittenCapture> written = writeCapture(image, format, quality, folder);
  if (!written) return std::nullopt;
  return recordAndPlace(*written, limit);
}

void StorageService::step(SaveStep done, const QString& path) const {
  if (saveStepHook_) saveStepHook_(done, path);
}

std::shared_ptr<StorageService::WrittenCapture> StorageService::writeCapture(const QImage& image,
                                                                             ImageFormat format,
                                                                             double quality,
                                                                             const QString& folder) {
  // A relative folder would be taken from whatever the working folder happens to be.
  if (!QDir::isAbsolutePath(folder)) {
    logStorage(CrashLogger::Level::error, QStringLiteral("Could not save a screenshot: the save folder \"") +
                                              folder + QStringLiteral("\" is not an absolute path"));
    return nullptr;
  }
  // A crash during an earlier run's save leaves its hidden part file; the first save here sees to them.
  tidyFolderOnce(folder);
  const QString timestamp = fileTimestamp(QDateTime::currentDateTime());
  const QString suffix = json::uuidString(QUuid::createUuid()).left(8);
  const QString fileName =
      QStringLiteral("Glimmora_") + timestamp + u'_' + suffix + u'.' + fileExtension(format);
  const QString path = QFileInfo(QDir(folder).filePath(fileName)).absoluteFilePath();

  std::error_code error;
  std::filesystem::create_directories(QFile::encodeName(folder).toStdString(), error);
  if (error) {
    logStorage(CrashLogger::Level::error, QStringLiteral("Failed to create save directory: ") + folder +
                                              QStringLiteral(" — ") +
                                              QString::fromStdString(error.message()));
  }

  const platform::ImageEncoder& encoder = platform::ImageEncoder::forEncoding(encodingFor(format));
  const auto logFailure = [&](const QString& what, const QString& reason) {
    logStorage(CrashLogger::Level::error, what + QStringLiteral(": ") + reason);
  };
  const auto written = std::make_shared<WrittenCapture>(path);
  PartFile& file = written->file;
  if (!file.create()) {
    logFailure(QStringLiteral("Could not create ") + path, file.error());
    return nullptr;
  }
  QString encodeError;
  const std::optional<QByteArray> encoded = encoder.encode(image, quality, &encodeError);
  if (!encoded) {
    logFailure(QStringLiteral("Could not encode ") + fileName + QStringLiteral(" (") +
                   QString::number(image.width()) + u'x' + QString::number(image.height()) + u')',
               encodeError);
    return nullptr;
  }
  if (!file.write(*encoded)) {
    logFailure(QStringLiteral("Could not write ") + path, file.error());
    return nullptr;
  }
  if (!file.marked()) {
    logStorage(CrashLogger::Level::warning, QStringLiteral("Could not mark ") + file.hiddenPath() +
                                                QStringLiteral(" complete (") + file.markError() +
                                                QStringLiteral("); it goes in place from there"));
  }
  written->item = CaptureItem(QUuid::createUuid(), CaptureItemType::screenshot, Date::now(), path,
                              std::nullopt, image.width(), image.height(), file.size(), std::nullopt);
  step(SaveStep::fileWritten, path);
  return written;
}

std::optional<CaptureItem> StorageService::recordAndPlace(WrittenCapture& written, qint64 limit) {
  const CaptureItem& item = *written.item;
  const QString& path = written.path;
  const QString fileName = QFileInfo(path).fileName();
  PartFile& file = written.file;
  const auto logFailure = [&](const QString& what, const QString& reason) {
    logStorage(CrashLogger::Level::error, what + QStringLiteral(": ") + reason);
  };
  // The record comes first, naming the file before it appears: a crash in between leaves a record whose
  // file the next start puts in place. A crash before the record leaves the complete file hidden, and the
  // next start puts it in place without one: a capture nothing trims is better than one lost.
  QString recordError;
  const bool recorded =
      insertRecord(item, limit, &recordError, [&] { step(SaveStep::oldFilesDeleted, path); });
  step(SaveStep::recorded, path);
  if (!file.putInPlace()) {
    // The capture is whole on disk: it stays under its hidden name for the next start to put in place.
    // That start puts a marked file in place with or without a record, an unmarked one only where a
    // record names it at its size: that record stays.
    QString kept = QStringLiteral("; kept as ") + file.hiddenPath();
    if (file.marked()) {
      if (recorded) dropRecord(item.id());
      kept += QStringLiteral(", put in place at the next start");
    } else if (recorded) {
      kept += QStringLiteral(" with its record, put in place at the next start");
    }
    logFailure(QStringLiteral("Could not put ") + path + QStringLiteral(" in place"), file.error() + kept);
    return std::nullopt;
  }
  step(SaveStep::fileInPlace, path);

  if (!recorded) {
    // The capture itself is safe; it will not be listed nor trimmed.
    logStorage(CrashLogger::Level::error,
               QStringLiteral("Screenshot ") + fileName + QStringLiteral(" kept without a history record: ") +
                   QStringLiteral("the preferences could not be written (") + recordError + u')');
  }
  const qint64 size = item.fileSize();
  {
    std::lock_guard lock(lastSavedMutex_);
    lastSavedURL_ = QUrl::fromLocalFile(path);
  }
  logStorage(CrashLogger::Level::info, QStringLiteral("Screenshot saved: ") + fileName +
                                           QStringLiteral(" (") + QString::number(size / 1024) +
                                           QStringLiteral("KB, ") + QString::number(item.width()) + u'x' +
                                           QString::number(item.height()) + u')');
  return item;
}

CaptureItem StorageService::registerVideoCapture(const QUrl& url, CaptureItemType type, qint64 width,
                                                 qint64 height, double duration) {
  const CaptureItem item = videoRecord(url, type, width, height, duration);
  addToHistory(item);
  return item;
}

CaptureItem StorageService::registerVideoCaptureInBackground(const QUrl& url, CaptureItemType type,
                                                             qint64 width, qint64 height, double duration) {
  const CaptureItem item = videoRecord(url, type, width, height, duration);
  const qint64 limit = currentLimit();
  runOnHistoryQueue([this, item, limit] { insertRecord(item, limit); });
  return item;
}

CaptureItem StorageService::videoRecord(const QUrl& url, CaptureItemType type, qint64 width, qint64 height,
                                        double duration) {
  const QString path = url.toLocalFile();
  return CaptureItem(QUuid::createUuid(), type, Date::now(), path, std::nullopt, width, height,
                     fileSizeAt(path), duration);
}

StorageService::StoredHistory StorageService::readStored() const {
  return decodeStored(defaults_.object(kHistoryKey));
}

StorageService::StoredHistory StorageService::decodeStored(const std::optional<QVariant>& value) {
  if (!value) return {};
  if (value->typeId() != QMetaType::QByteArray) return {Stored::undecodable, {}};
  auto items = CaptureItem::decodeList(value->toByteArray());
  if (!items) return {Stored::undecodable, {}};
  return {Stored::decoded, std::move(*items)};
}

QList<CaptureItem> StorageService::loadHistory() const {
  QList<CaptureItem> items = readStored().items;
  // Shown by date; the stored order, which trimming follows, stays the order of addition whatever the
  // clock said.
  const auto newerFirst = [](const CaptureItem& a, const CaptureItem& b) {
    return a.createdAt() > b.createdAt();
  };
  if (!std::is_sorted(items.begin(), items.end(), newerFirst))
    std::stable_sort(items.begin(), items.end(), newerFirst);
  return items;
}

bool StorageService::preserveUndecodable(const std::optional<QVariant>& value) {
  if (!value) return true;
  const bool data = value->typeId() == QMetaType::QByteArray;
  const QString path = QDir(platform::paths::logsFolder())
                           .filePath(QStringLiteral("captureHistory-undecodable-") +
                                     fileTimestamp(QDateTime::currentDateTime()) +
                                     (data ? QStringLiteral(".json") : QStringLiteral(".plist")));
  QString error;
  if (!platform::writeFileAtomically(path, data ? value->toByteArray() : platform::plist::toXml(*value),
                                     &error)) {
    logStorage(CrashLogger::Level::error,
               QStringLiteral("Stored capture history cannot be decoded and no copy could be "
                              "kept (") +
                   error + QStringLiteral("); leaving it in place"));
    return false;
  }
  logStorage(CrashLogger::Level::warning,
             QStringLiteral("Stored capture history cannot be decoded; kept a copy at ") + path);
  return true;
}

qint64 StorageService::historyLimit(const CaptureSettings& settings) {
  if (!settings.screenshotLimitEnabled()) return unlimitedHistoryLimit;
  return settings.effectiveScreenshotLimit();
}

bool StorageService::deleteFiles(const CaptureItem& item, const QList<CaptureItem>& kept) const {
  bool deleted = true;
  auto remove = [&kept, &deleted](const QString& path) {
    // A file that a kept record still names (the same recording registered twice) stays.
    const bool stillNamed = std::any_of(kept.begin(), kept.end(), [&](const CaptureItem& other) {
      return other.filePath() == path || other.thumbnailPath() == path;
    });
    if (stillNamed) return;
    if (isDeletableCaptureFile(path)) {
      if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) {
        const int error = errno;
        deleted = false;
        logStorage(CrashLogger::Level::error, QStringLiteral("Could not delete ") + path +
                                                  QStringLiteral(": ") + systemErrorText(error));
      }
    } else if (path.contains(QChar(u'\0')) || QFileInfo(path).exists() || QFileInfo(path).isSymLink()) {
      logStorage(CrashLogger::Level::warning,
                 QStringLiteral("Not deleting ") + path + QStringLiteral(": not a capture file"));
    }
  };
  remove(item.filePath());
  if (item.thumbnailPath()) remove(*item.thumbnailPath());
  return deleted;
}

// Replaces the stored list with what update makes of it, under the preferences file's writer lock so that
// another instance's change cannot come in between and be lost. update returns false to leave it alone.
// False when nothing was written: then no file may be deleted either.
bool StorageService::updateStored(const std::function<bool(QList<CaptureItem>& items)>& update,
                                  QString* error, const std::function<bool()>& giveUp) {
  return defaults_.modify(
      kHistoryKey,
      [&](const std::optional<QVariant>& value) -> std::optional<QVariant> {
        StoredHistory stored = decodeStored(value);
        if (stored.state == Stored::undecodable && !preserveUndecodable(value)) return std::nullopt;
        if (!update(stored.items)) return std::nullopt;
        const auto json = CaptureItem::encodeList(stored.items);
        if (!json) {
          logStorage(CrashLogger::Level::error, QStringLiteral("Failed to encode history with ") +
                                                    QString::number(stored.items.size()) +
                                                    QStringLiteral(" items"));
          return std::nullopt;
        }
        return QVariant(*json);
      },
      error, giveUp);
}

void StorageService::addToHistory(const CaptureItem& item) { insertRecord(item, currentLimit()); }

bool StorageService::insertRecord(const CaptureItem& item, qint64 limit, QString* error,
                                  const std::function<void()>& trimmed) {
  const auto update = [this, &item, limit, &trimmed](QList<CaptureItem>& items) {
    // The stored list is in the order of addition, newest first: the records added longest ago go.
    items.prepend(item);
    if (items.size() > limit) {
      const QList<CaptureItem> dropped = items.mid(limit);
      items.erase(items.begin() + limit, items.end());
      // Files before their records: an interruption leaves a record shown as missing, never a
      // file that no record names and nothing ever trims.
      for (const CaptureItem& old : dropped) deleteFiles(old, items);
      if (trimmed) trimmed();
    }
    return true;
  };
  bool written = false;
  historyQueue_.sync([&] {
    written = updateStored(update, error);
    if (!written) logStorage(CrashLogger::Level::error, QStringLiteral("Capture history not saved"));
  });
  return written;
}

void StorageService::dropRecord(const QUuid& id) {
  const auto drop = [this, id] {
    // Only the record: whatever is at the path it names is not ours.
    const bool written = defaults_.modify(kHistoryKey, [&](const std::optional<QVariant>& value) {
      StoredHistory stored = decodeStored(value);
      if (stored.items.removeIf([&](const CaptureItem& item) { return item.id() == id; }) == 0)
        return std::optional<QVariant>();
      const auto json = CaptureItem::encodeList(stored.items);
      return json ? std::optional<QVariant>(QVariant(*json)) : std::nullopt;
    });
    if (!written)
      logStorage(CrashLogger::Level::error,
                 QStringLiteral("Record of an unsaved capture could not be dropped"));
  };
  historyQueue_.sync(drop);
}

void StorageService::removeFromHistory(const CaptureItem& item) {
  historyQueue_.sync([&] { removeListed({item}); });
}

void StorageService::removeFromHistoryInBackground(const CaptureItem& item, RemovalDone done) {
  removeListedInBackground({item}, std::move(done));
}

void StorageService::removeListedInBackground(const QList<CaptureItem>& listed, RemovalDone done) {
  const auto removed = std::make_shared<bool>(false);
  runOnHistoryQueue([this, listed, removed] { *removed = removeListed(listed); },
                    [removed, done = std::move(done)] {
                      if (done) done(*removed);
                    });
}

// Removes the records with the listed ids, and then the files of the listed captures that no kept record
// names; what else is stored stays.
bool StorageService::removeListed(const QList<CaptureItem>& listed) {
  QSet<QUuid> ids;
  for (const CaptureItem& item : listed) ids.insert(item.id());
  QList<CaptureItem> kept;
  const bool written = updateStored([&](QList<CaptureItem>& items) {
    items.removeIf([&](const CaptureItem& other) { return ids.contains(other.id()); });
    kept = items;
    return true;
  });
  if (!written) {
    logStorage(CrashLogger::Level::error, QStringLiteral("Capture history not saved; no file deleted"));
    return false;
  }
  bool deleted = true;
  for (const CaptureItem& item : listed) deleted = deleteFiles(item, kept) && deleted;
  return deleted;
}

void StorageService::clearHistory() {
  historyQueue_.sync([&] {
    QList<CaptureItem> cleared;
    // The records go first: an interruption leaves files without records, never records without files.
    const bool written = defaults_.modify(kHistoryKey, [&](const std::optional<QVariant>& value) {
      StoredHistory stored = decodeStored(value);
      if (stored.state == Stored::undecodable && !preserveUndecodable(value))
        return std::optional<QVariant>();
      cleared = std::move(stored.items);
      return std::optional<QVariant>(QVariant());
    });
    if (!written) {
      logStorage(CrashLogger::Level::error, QStringLiteral("Capture history not cleared; no file deleted"));
      return;
    }
    for (const CaptureItem& item : cleared) deleteFiles(item, {});
  });
}

}  // namespace glimmora
