#pragma once

#include <sys/types.h>
#include <time.h>
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

namespace glimmora::platform {

// The program's preferences: typed values kept in an XML property list. Values are QVariants of the
// property-list mapping (bool, qlonglong, double, QString, QByteArray, QDateTime, QVariantList,
// QVariantMap); other numeric and list types are stored in those forms.
//
// The file is replaced atomically on every write (temporary file in the same folder, fsync, rename), so a
// crash or a full disk leaves either the old or the new file. Several processes may share the file:
// writers take an flock on "<file>.lock" around read-modify-write and change only the keys they write,
// and every access re-reads the file when another process has replaced it. A file that cannot be
// parsed is kept as "<file>.unreadable-<time>" before the first write replaces it; one that exists but
// cannot be read (no permission, I/O error) is never written over, and nothing is computed from it.
// Temporary files a crash left beside it go at the first write. A value set whose write failed stays in
// memory for this run and goes with the next write; a read-modify-write that failed is dropped, so that
// it never replaces what another writer stored since. Safe to use from any thread.
//
// Reads never wait for a writer: while one is at work in this process (perhaps waiting for another
// process to let go of the file lock), they answer from the values held in memory. Neither does a set on
// the main thread, which never touches the file: its write is left to a writer thread of this object,
// which tries a failed one again until it is written, and readers see the value meanwhile.
class UserDefaults {
 public:
  // $XDG_CONFIG_HOME/glimmora/<bundle identifier>.plist; identifier "com.quendry.glimmora" outside a bundle.
  // Re-reads the environment's path on first use only.
  static UserDefaults& standard();
  explicit UserDefaults(QString filePath);  // tests and tools
  // Waits for the writes left to the writer thread.
  ~UserDefaults();

  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  QString filePath() const { return filePath_; }

  bool contains(const QString& key) const;
  std::optional<QVariant> object(const QString& key) const;

  // Typed reads convert what is stored as the macOS preferences do: a bool read of a number is "not
  // zero", of a string its leading "Y", "y", "T", "t" or digit 1-9; number reads of a bool give 0 or
  // 1, of a real its truncation, of a string its leading decimal number. Anything else reads as
  // false, 0 or absent.
  bool boolValue(const QString& key) const;
  qint64 integerValue(const QString& key) const;
  double doubleValue(const QString& key) const;
  float floatValue(const QString& key) const;
  // A string as it stands, a number in its decimal form; absent for any other type.
  std::optional<QString> stringValue(const QString& key) const;
  std::optional<QByteArray> dataValue(const QString& key) const;

  // Stores durably. An invalid QVariant removes the key. False when the value was refused or the file
  // could not be written (the value is kept and goes with a later write). On the main thread the write
  // is left to the writer thread: true once the value is taken (waitForPendingWrites tells when it is
  // written).
  bool set(const QString& key, const QVariant& value);
  // Stores several keys with one file write. Returns how many values it stored, 0 when the file could
  // not be written; values that cannot survive a reload of the file are refused (logged) and not
  // counted, nor are removals.
  int setValues(const QVariantMap& values);
  bool remove(const QString& key);
  // Read-modify-write of one key that no other writer of the file, in this process or another, can come
  // in between: change gets the stored value and returns the new one (invalid: remove the key), or
  // nothing to leave the file alone. It runs with this object's writers locked out and must not write
  // through it. True when the new value was written; otherwise error, when given, says why in the
  // system's words (empty when change declined). While another program holds the file's lock, giveUp,
  // when given, is asked now and then whether to stop waiting. change is never given a value from a file
  // that could not be read, and a new value that could not be written is forgotten.
  bool modify(const QString& key,
              const std::function<std::optional<QVariant>(const std::optional<QVariant>&)>& change,
              QString* error = nullptr, const std::function<bool()>& giveUp = {});
  QVariantMap dictionaryRepresentation() const;

  // The typed conversions on their own, for values read from elsewhere.
  static bool toBool(const QVariant& value);
  static qint64 toInteger(const QVariant& value);
  static double toDouble(const QVariant& value);

  // Where lost or unwritable preferences are reported (the system log until set); the program routes
  // them into its event log. Process-wide.
  using Reporter = std::function<void(std::string_view message)>;
  static void setReporter(Reporter reporter);

  // From now on, this object's writes stop waiting for another writer's lock on the file and fail instead
  // (logged): for a program that is ending and must not wait for good on a store that does not answer.
  // For good.
  void stopWaitingForOtherWriters();
  // Waits up to timeout until every value set is in the file, those whose write failed being tried again
  // meanwhile; true then. Otherwise unwritten, when given, gets their keys.
  bool waitForPendingWrites(std::chrono::milliseconds timeout, QStringList* unwritten = nullptr);

  // While one lives, reads on the main thread answer from the values held in memory and leave the file
  // alone: for the time the program holds the desktop's input (an overlay's grab), which a file system
  // that stops answering must not freeze. Other programs' changes show again once none is left.
  // Process-wide.
  class MainThreadReadsFromMemory {
   public:
    MainThreadReadsFromMemory();
    ~MainThreadReadsFromMemory();
    MainThreadReadsFromMemory(const MainThreadReadsFromMemory&) = delete;
    MainThreadReadsFromMemory& operator=(const MainThreadReadsFromMemory&) = delete;
  };

 private:
  // What tells one version of the file from another.
  struct FileIdentity {
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    bool operator==(const FileIdentity& other) const;
  };

  // Waits up to interval while another writer holds the file lock; true to stop waiting.
  bool pauseForOtherWriter(std::chrono::milliseconds interval,
                           const std::function<bool()>& giveUp = {}) const;
  // Brings the values up to the file for a reader, unless a writer is at work.
  void refreshForReading() const;
  // Under the writer lock the file is read whatever its identity says once another writer has written
  // it since this object last did: that writer's file can take the freed inode of ours, of the same
  // size, within one tick of the file system's clock. Each writer leaves its token in the lock file.
  bool refreshLocked(bool always = false) const;
  void loadEmptyLocked() const;
  // Makes values_ what readers see.
  void publishLocked() const;
  using Changes = std::function<std::optional<QVariantMap>(const QVariantMap& values)>;
  bool writeLocked(const Changes& changes, QString* error = nullptr,
                   const std::function<bool()>& giveUp = {});
  bool applyLocked(const QVariantMap& next, QString* error);
  // Values set and not yet written, each with the turn it was set in.
  struct Pending {
    QVariant value;  // invalid: removed
    quint64 turn = 0;
  };
  void addPending(const QVariantMap& changes);
  static void overlay(QVariantMap& values, const QMap<QString, Pending>& pending);
  void dropWritten(const QMap<QString, Pending>& written);
  // Sets and removals: written now, or by the writer thread when set on the main thread.
  bool store(const QVariantMap& changes);
  QStringList unwrittenKeys() const;
  void writeLater();
  void wakeWriterLocked();
  void runWriter();
  void removeLeftoversLocked();
  QVariantMap published() const;

  const QString filePath_;
  const quint64 writerToken_;
  // Held by writers, from the wait for the file lock to the end of the write, and by reloads; what it
  // guards below is the writers' working state.
  mutable std::mutex mutex_;
  mutable std::atomic<bool> loaded_ = false;
  mutable std::atomic<bool> readOnce_ = false;    // readers wait for the writers only before this
  mutable std::optional<FileIdentity> identity_;  // of the file values_ came from; absent: no file
  mutable bool damaged_ = false;                  // that file could not be parsed
  mutable bool unreadableReported_ = false;
  mutable QVariantMap values_;
  bool leftoversRemoved_ = false;  // the first write clears what a crashed write left
  // What readers see: values_ as of the last reload or write.
  mutable std::mutex publishedMutex_;
  mutable QVariantMap published_;
  // Laid over what the file holds until a write takes them. Lock order: mutex_, pendingMutex_,
  // publishedMutex_.
  mutable std::mutex pendingMutex_;
  QMap<QString, Pending> pending_;
  quint64 turns_ = 0;
  std::mutex writerMutex_;
  std::condition_variable writerChanged_;
  bool writeWanted_ = false, writing_ = false, closing_ = false;
  int waiters_ = 0;  // in waitForPendingWrites: a failed write is tried again soon
  std::thread writer_;
  mutable std::mutex stopMutex_;
  mutable std::condition_variable stopChanged_;
  bool stopWaiting_ = false;
};

}  // namespace glimmora::platform
