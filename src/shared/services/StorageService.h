#pragma once

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/SerialQueue.h"
#include "shared/models/CaptureItem.h"
#include "shared/models/ImageFormat.h"

namespace glimmora {

namespace platform {
class UserDefaults;
}
class CaptureSettings;

// The one owner of screenshot files and of the capture history, which it keeps as JSON under
// "captureHistory" in the user defaults. Nothing is cached: every operation reads what the previous one
// stored. Additions, removals and clearing run one at a time on the history queue. The calls that return
// their outcome wait for the preferences store on the calling thread; the main thread uses the
// background forms.
class StorageService {
 public:
  static constexpr int unlimitedHistoryLimit = 500;

  static StorageService& shared();
  // Over the given defaults; settings null reads CaptureSettings::shared() at each addition (tests give
  // their own).
  StorageService(platform::UserDefaults& defaults, CaptureSettings* settings);
  ~StorageService();
  StorageService(const StorageService&) = delete;
  StorageService& operator=(const StorageService&) = delete;

  // Encodes the image into folder/Glimmora_<timestamp>_<8 hex digits>.<extension> through a temporary
  // file renamed into place once its record, naming the final path, is stored. Absent after a logged
  // failure, with lastSavedURL unchanged (a failed rename comes after the addition has trimmed the
  // history). A failure leaves no record behind and no file unless its data was written whole: that one
  // stays hidden, and the next start puts it in place.
  std::optional<CaptureItem> saveScreenshot(const QImage& image, ImageFormat format, double quality,
                                            const QString& folder);
  // The same save on a worker of its own, for callers that must not wait on the disk (a stalled network
  // home can hold it for good). Saves are written one at a time in the order asked for, then recorded in
  // that order on the history queue: one waiting for the preferences store holds up the records after it,
  // not the writing of the files. `done` gets each outcome on the main thread, even when the caller has
  // gone meanwhile. Call from the main thread.
  using SaveCompletion = std::function<void(const std::optional<CaptureItem>& item)>;
  void saveScreenshotInBackground(const QImage& image, ImageFormat format, double quality,
                                  const QString& folder, SaveCompletion done);
  // Readies, off the calling thread, what the first save in that format would wait for. Returns at once.
  static void prepareToSave(ImageFormat format);
  // Finishes, on the saves' worker, what saves cut short by an earlier run left in the folder (see
  // removeLeftoverPartFiles). Returns at once.
  void tidyFolderInBackground(const QString& folder);

  // How long a program that is ending waits for the preferences store to take the records of the saves
  // it accepted, and then again for those saves to finish without their records.
  static constexpr std::chrono::milliseconds savePatienceAtExit{5000};
  // For a program that is ending: waits for the background saves already asked for. When the
  // preferences store holds them up past `patience` (another program keeps its lock: a hung network
  // home), the rest are finished without their history records, waiting up to `patience` again: a
  // capture without a record is better than none. True when none is left unfinished and every preference
  // set is written. Logged, with the keys of the preferences not written.
  bool finishPendingSaves(std::chrono::milliseconds patience = savePatienceAtExit);
  // Records a finished recording.
  CaptureItem registerVideoCapture(const QUrl& url, CaptureItemType type, qint64 width, qint64 height,
                                   double duration);
  // The same for the main thread, which must not wait for the preferences store: the record is stored on
  // the history queue, and a program that ends waits for it as for saves.
  CaptureItem registerVideoCaptureInBackground(const QUrl& url, CaptureItemType type, qint64 width,
                                               qint64 height, double duration);
  // Inserts at the front and trims to the limit, deleting the dropped records' files. The stored list is
  // in the order of addition, and trimming drops the records added longest ago, whatever their dates.
  void addToHistory(const CaptureItem& item);
  // Newest first by date (for display); empty when nothing, or nothing decodable, is stored.
  QList<CaptureItem> loadHistory() const;
  // Deletes the record's files and every stored record with its id.
  void removeFromHistory(const CaptureItem& item);
  // Deletes the files of every stored record, then the stored list.
  void clearHistory();
  // For the main thread, which must not wait for the preferences store: removeFromHistory, and the removal
  // of exactly the listed captures (records, then the files no kept record names) in one step of the
  // store, so that a capture saved meanwhile stays. They run on the history queue; done follows on the
  // main thread, told whether the records and the files are gone (a failure is logged). A program that
  // ends waits for them as for saves.
  using RemovalDone = std::function<void(bool removed)>;
  void removeFromHistoryInBackground(const CaptureItem& item, RemovalDone done);
  void removeListedInBackground(const QList<CaptureItem>& listed, RemovalDone done);

  // The steps of a save that change the disk, in the order they happen. A hook called after each (tests
  // only) can stop the save there as a crash would, or change the disk before the next step.
  // oldFilesDeleted comes only when the addition trims the history: the dropped records' files are gone,
  // their records not yet.
  enum class SaveStep { fileWritten, oldFilesDeleted, recorded, fileInPlace };
  using SaveStepHook = std::function<void(SaveStep step, const QString& path)>;
  void setSaveStepHook(SaveStepHook hook) { saveStepHook_ = std::move(hook); }

  // The most recent successful save; absent until then.
  std::optional<QUrl> lastSavedURL() const;

  // "yyyy-MM-dd_HH-mm-ss-SSS" in the C locale and the local time zone.
  static QString fileTimestamp(const QDateTime& dateTime);
  // Only regular files (not symbolic links) with an absolute path without NUL and an extension the
  // program writes are ever deleted; anything else a record names stays on disk.
  static bool isDeletableCaptureFile(const QString& path);
  // Sees to the hidden files that saves cut short by a crash left in the folder, and to nothing else (not
  // a save at work in another instance). One marked complete is a capture: it is put in place under its
  // name, with or without a record, and logged. An unmarked part file is torn and goes, unless a stored
  // record names it at its size (an earlier version's crash between the record and the rename, or a save
  // whose mark failed): that one is put in place. What cannot be put in place stays, logged. Done at the
  // first save into each folder; the program calls it at its start too. Returns how many went.
  int removeLeftoverPartFiles(const QString& folder);

 private:
  enum class Stored { absent, decoded, undecodable };
  struct StoredHistory {
    Stored state = Stored::absent;
    QList<CaptureItem> items;
  };
  StoredHistory readStored() const;
  static StoredHistory decodeStored(const std::optional<QVariant>& value);
  // Before a stored value that cannot be decoded is replaced: a copy beside the logs. False when the copy
  // could not be made, and the value must then stay.
  static bool preserveUndecodable(const std::optional<QVariant>& value);
  std::optional<CaptureItem> save(const QImage& image, ImageFormat format, double quality,
                                  const QString& folder, qint64 limit);
  // A save in two steps: the file written whole and synced under its hidden name (null after a logged
  // failure), then its record and its own name (absent after a logged failure).
  struct WrittenCapture;
  std::shared_ptr<WrittenCapture> writeCapture(const QImage& image, ImageFormat format, double quality,
                                               const QString& folder);
  std::optional<CaptureItem> recordAndPlace(WrittenCapture& written, qint64 limit);
  void step(SaveStep done, const QString& path) const;
  // addToHistory with the limit read beforehand; false when the list could not be stored, error then
  // saying why.
  bool insertRecord(const CaptureItem& item, qint64 limit, QString* error = nullptr,
                    const std::function<void()>& trimmed = {});
  // Runs work on the history queue, counted as accepted work until it has run; then done on the main thread.
  void runOnHistoryQueue(std::function<void()> work, std::function<void()> done = {});
  void workStarted();
  void workFinished();
  // removeLeftoverPartFiles once per folder and run.
  void tidyFolderOnce(const QString& folder);
  qint64 currentLimit() const;
  static CaptureItem videoRecord(const QUrl& url, CaptureItemType type, qint64 width, qint64 height,
                                 double duration);
  // Removes the records of the listed captures, then their files that no kept record names. False when
  // the records could not be removed (then no file is deleted) or a file could not be deleted.
  bool removeListed(const QList<CaptureItem>& listed);
  // Removes the record with this id and nothing else: no file is deleted.
  void dropRecord(const QUuid& id);
  bool updateStored(const std::function<bool(QList<CaptureItem>& items)>& update, QString* error = nullptr,
                    const std::function<bool()>& giveUp = {});
  static qint64 historyLimit(const CaptureSettings& settings);
  // False when a capture file of ours could not be deleted (logged).
  bool deleteFiles(const CaptureItem& item, const QList<CaptureItem>& kept) const;

  platform::UserDefaults& defaults_;
  CaptureSettings* settings_;
  SaveStepHook saveStepHook_;
  mutable std::mutex lastSavedMutex_;  // written by background saves
  std::optional<QUrl> lastSavedURL_;
  platform::SerialQueue historyQueue_;
  std::mutex pendingMutex_;
  std::condition_variable pendingChanged_;
  int pendingSaves_ = 0;  // saves and history changes asked for in the background and not yet finished
  std::mutex cleanedFoldersMutex_;
  QSet<QString> cleanedFolders_;
  // Last: joined first, while what its saves use is still there.
  platform::SerialQueue saveQueue_;
};

}  // namespace glimmora
