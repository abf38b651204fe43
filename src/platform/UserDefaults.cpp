#include "platform/UserDefaults.h"

#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringList>
#include <QTimeZone>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <string>

#include "platform/AtomicFile.h"
#include "platform/Bundle.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/RegularFile.h"
#include "platform/SystemLog.h"
#include "platform/ThreadName.h"

namespace glimmora::platform {
namespace {

const SystemLog& logger() {
  static const SystemLog log("com.glimmora", "UserDefaults");
  return log;
}

std::mutex reporterMutex;
UserDefaults::Reporter reporter;

// Set on the writer thread while it writes: what the write reports is gathered there, so that a write
// tried again does not repeat what the last try told.
thread_local QStringList* gathered = nullptr;

std::atomic<int> memoryReads{0};

void report(const QString& message) {
  if (gathered) {
    gathered->append(message);
    return;
  }
  const std::string text = message.toStdString();
  UserDefaults::Reporter target;
  {
    std::lock_guard lock(reporterMutex);
    target = reporter;
  }
  if (target) {
    target(text);
  } else {
    logger().error(text);
  }
}

QString errorText(int error) { return QString::fromLocal8Bit(strerror(error)); }

// "Does not exist" as opposed to "exists but cannot be opened".
bool isMissing(int error) { return error == ENOENT || error == ENOTDIR; }

// The property-list reader keeps dates as 32-bit seconds from 2001.
constexpr qint64 kEpoch2001 = 978307200;
bool isStorableDate(qint64 secsSinceEpoch) {
  const qint64 since2001 = secsSinceEpoch - kEpoch2001;
  return since2001 >= std::numeric_limits<int32_t>::min() && since2001 <= std::numeric_limits<int32_t>::max();
}

// An exclusive flock on "<file>.lock" for one read-modify-write, shared with other processes (and with
// other UserDefaults objects on the same file, since each opens its own description). Waits while
// another holder has it, pausing through `pause`, which answers true to stop waiting.
class WriterLock {
 public:
  WriterLock(const QString& filePath, const std::function<bool(std::chrono::milliseconds)>& pause) {
    const QString lockPath = filePath + QStringLiteral(".lock");
    QDir().mkpath(QFileInfo(lockPath).absolutePath());
    fd_ = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      openError_ = errno;
      return;
    }
    // Polled rather than blocking in flock, so that a program that is ending can stop waiting.
    auto interval = std::chrono::milliseconds(1);
    for (;;) {
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) return;  // no locks here (some network file systems): write anyway
      if (pause(interval)) {
        gaveUp_ = true;
        return;
      }
      interval = std::min(interval * 2, std::chrono::milliseconds(50));
    }
  }
  ~WriterLock() {
    if (fd_ >= 0) ::close(fd_);  // releases the lock
  }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

  // Another process held the lock when the program stopped waiting for it.
  bool gaveUp() const { return gaveUp_; }
  // Why the lock file could not be opened; 0 when it was.
  int openError() const { return openError_; }

  // The mark the last writer left in the lock file: whose values are the file's (0 when none is there).
  quint64 lastWriter() const {
    quint64 token = 0;
    if (fd_ < 0 || ::pread(fd_, &token, sizeof token, 0) != static_cast<ssize_t>(sizeof token)) return 0;
    return token;
  }
  void noteWriter(quint64 token) const {
    if (fd_ >= 0) (void)!::pwrite(fd_, &token, sizeof token, 0);
  }

 private:
  int fd_ = -1;
  int openError_ = 0;
  bool gaveUp_ = false;
};

// Reports a write given up because another process kept the lock past the program's end.
bool gaveUpWaiting(const WriterLock& lock, const QString& filePath, QString* error) {
  if (!lock.gaveUp()) return false;
  const QString reason = QStringLiteral("another program holds its lock");
  report(QStringLiteral("Preferences not written: %1 %2").arg(filePath, reason));
  if (error) *error = reason;
  return true;
}

// A change to values: an invalid value removes the key.
void put(QVariantMap& values, const QString& key, const QVariant& value) {
  if (value.isValid()) {
    values.insert(key, value);
  } else {
    values.remove(key);
  }
}

// Without the lock another writer's change could be lost between our read and our write.
bool lockMissing(const WriterLock& lock, const QString& filePath, QString* error) {
  if (lock.openError() == 0) return false;
  const QString reason =
      QStringLiteral("cannot open its lock %1.lock: %2").arg(filePath, errorText(lock.openError()));
  report(QStringLiteral("Preferences not written: ") + reason);
  if (error) *error = reason;
  return true;
}

// XML 1.0 cannot carry these characters at all, not even as references: a string holding one would
// make the whole file unreadable.
bool isXmlSafe(const QString& text) {
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (u < 0x20 && u != '\t' && u != '\n' && u != '\r') return false;
    if (u == 0xFFFE || u == 0xFFFF) return false;
  }
  return true;
}

// The value in the form that reading the file back gives, or invalid when it cannot be stored.
QVariant canonical(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Bool: return QVariant(value.toBool());
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::SChar:
    case QMetaType::Char:
    case QMetaType::UChar:
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong: return QVariant(value.toLongLong());
    case QMetaType::ULongLong: {
      // The reader gives -1 for anything above the signed range.
      const qulonglong v = value.toULongLong();
      if (v > static_cast<qulonglong>(std::numeric_limits<qlonglong>::max())) return {};
      return QVariant(static_cast<qlonglong>(v));
    }
    case QMetaType::Float:
    case QMetaType::Double: return QVariant(value.toDouble());
    case QMetaType::QString: {
      QString s = value.toString();
      return isXmlSafe(s) ? QVariant(s) : QVariant();
    }
    case QMetaType::QByteArray: return QVariant(value.toByteArray());
    case QMetaType::QDateTime: {
      const QDateTime date = value.toDateTime();
      if (!date.isValid() || !isStorableDate(date.toSecsSinceEpoch())) return {};
      // The file keeps milliseconds, as QDateTime does.
      return QVariant(QDateTime::fromMSecsSinceEpoch(date.toMSecsSinceEpoch(), QTimeZone::utc()));
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
      QVariantList out;
      for (const QVariant& item : value.toList()) {
        QVariant c = canonical(item);
        if (!c.isValid()) return {};
        out.append(c);
      }
      return out;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
      QVariantMap out;
      const QVariantMap map = value.toMap();
      for (auto it = map.cbegin(); it != map.cend(); ++it) {
        QVariant c = canonical(it.value());
        if (!c.isValid() || !isXmlSafe(it.key())) return {};
        out.insert(it.key(), c);
      }
      return out;
    }
    default:
      if (value.isValid() && value.canConvert<QString>()) return canonical(QVariant(value.toString()));
      return {};
  }
}

// Leading whitespace, then an optional sign followed by zeroes.
qsizetype skipToNumber(const QString& s) {
  qsizetype i = 0;
  while (i < s.size() && s[i].isSpace()) ++i;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) ++i;
  return i;
}

bool stringToBool(const QString& s) {
  qsizetype i = skipToNumber(s);
  while (i < s.size() && s[i] == u'0') ++i;
  if (i >= s.size()) return false;
  const char16_t c = s[i].unicode();
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

qint64 stringToInteger(const QString& s) {
  qsizetype i = 0;
  while (i < s.size() && s[i].isSpace()) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
  // Accumulate towards the sign so that the most negative value fits; saturate on overflow.
  constexpr qint64 kMax = std::numeric_limits<qint64>::max();
  constexpr qint64 kMin = std::numeric_limits<qint64>::min();
  qint64 result = 0;
  for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
    const int digit = s[i].unicode() - '0';
    if (negative) {
      if (result < (kMin + digit) / 10) return kMin;
      result = result * 10 - digit;
    } else {
      if (result > (kMax - digit) / 10) return kMax;
      result = result * 10 + digit;
    }
  }
  return result;
}

double stringToDouble(const QString& s) {
  // Only the leading decimal number: sign, digits, fraction, exponent. No hex, no "inf" or "nan".
  qsizetype i = 0;
  while (i < s.size() && s[i].isSpace()) ++i;
  std::string number;
  auto digits = [&] {
    qsizetype n = 0;
    for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i, ++n)
      number += static_cast<char>(s[i].unicode());
    return n;
  };
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) number += static_cast<char>(s[i++].unicode());
  qsizetype mantissa = digits();
  if (i < s.size() && s[i] == u'.') {
    number += '.';
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return 0.0;
  if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
    const std::string before = number;
    const qsizetype mark = i;
    number += 'e';
    ++i;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) number += static_cast<char>(s[i++].unicode());
    if (digits() == 0) {
      number = before;
      i = mark;
    }
  }
  // strtod in the C locale: the process locale may use a decimal comma.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return strtod_l(number.c_str(), nullptr, cLocale);  // overflow gives +-HUGE_VAL
}

qint64 doubleToInteger(double d) {
  if (std::isnan(d)) return 0;
  // 2^63 is exactly representable; anything at or beyond it saturates.
  constexpr double kLimit = 9223372036854775808.0;
  if (d >= kLimit) return std::numeric_limits<qint64>::max();
  if (d < -kLimit) return std::numeric_limits<qint64>::min();
  return static_cast<qint64>(d);
}

QString numberString(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Bool: return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::ULongLong: return QString::number(value.toULongLong());
    case QMetaType::Double: return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    default: return QString::number(value.toLongLong());
  }
}

bool isNumber(const QVariant& value) {
  const int type = value.typeId();
  return type == QMetaType::Bool || type == QMetaType::LongLong || type == QMetaType::ULongLong ||
         type == QMetaType::Double;
}

}  // namespace

UserDefaults& UserDefaults::standard() {
  // Never destroyed: workers that write it may still run while the process exits.
  static UserDefaults* defaults = new UserDefaults([] {
    const auto& bundle = Bundle::main();
    const QString identifier = bundle ? bundle->identifier : QStringLiteral("com.quendry.glimmora");
    return paths::configHome() + QStringLiteral("/glimmora/") + identifier + QStringLiteral(".plist");
  }());
  return *defaults;
}

UserDefaults::UserDefaults(QString filePath)
    : filePath_(std::move(filePath)), writerToken_(QRandomGenerator::system()->generate64() | 1) {}

UserDefaults::~UserDefaults() {
  {
    std::lock_guard lock(writerMutex_);
    closing_ = true;
  }
  writerChanged_.notify_all();
  if (writer_.joinable()) writer_.join();
}

void UserDefaults::writeLater() {
  {
    std::lock_guard lock(writerMutex_);
    wakeWriterLocked();
  }
  writerChanged_.notify_all();
}

void UserDefaults::wakeWriterLocked() {
  writeWanted_ = true;
  if (!writer_.joinable()) writer_ = std::thread([this] { runWriter(); });
}

QStringList UserDefaults::unwrittenKeys() const {
  std::lock_guard lock(pendingMutex_);
  return pending_.keys();
}

// Writes what is set and not yet written. A write that failed (a file that cannot be read for a moment, a
// full disk, another program's lock past the end's patience) is tried again, ever less often, and every
// 100 ms while the end waits for it. Only what a try reports anew is reported.
void UserDefaults::runWriter() {
  constexpr std::chrono::milliseconds kFirstRetry{100}, kLastRetry{60000};
  auto retryIn = kFirstRetry;
  bool retry = false;
  QStringList told;
  std::unique_lock lock(writerMutex_);
  for (;;) {
    const auto wanted = [this] { return writeWanted_ || closing_; };
    if (retry) {
      writerChanged_.wait_for(lock, retryIn, wanted);
    } else {
      writerChanged_.wait(lock, wanted);
    }
    if (closing_ && !writeWanted_) return;  // what failed stays unwritten
    writeWanted_ = false;
    writing_ = true;
    lock.unlock();
    QStringList reports;
    gathered = &reports;
    bool written = false;
    {
      std::lock_guard writer(mutex_);
      written = writeLocked({});
    }
    gathered = nullptr;
    for (const QString& message : reports)
      if (!told.contains(message)) report(message);
    told = written ? QStringList() : reports;
    retry = !written && !unwrittenKeys().isEmpty();
    lock.lock();
    retryIn = !retry || waiters_ > 0 ? kFirstRetry : std::min(retryIn * 2, kLastRetry);
    writing_ = false;
    writerChanged_.notify_all();
  }
}

bool UserDefaults::waitForPendingWrites(std::chrono::milliseconds timeout, QStringList* unwritten) {
  std::unique_lock lock(writerMutex_);
  // What failed before is tried again now.
  if (!writing_ && !unwrittenKeys().isEmpty()) {
    wakeWriterLocked();
    writerChanged_.notify_all();
  }
  ++waiters_;
  const bool done = writerChanged_.wait_for(
      lock, timeout, [this] { return !writeWanted_ && !writing_ && unwrittenKeys().isEmpty(); });
  --waiters_;
  if (!done && unwritten) *unwritten = unwrittenKeys();
  return done;
}

UserDefaults::MainThreadReadsFromMemory::MainThreadReadsFromMemory() { ++memoryReads; }

UserDefaults::MainThreadReadsFromMemory::~MainThreadReadsFromMemory() { --memoryReads; }

void UserDefaults::overlay(QVariantMap& values, const QMap<QString, Pending>& pending) {
  for (auto it = pending.cbegin(); it != pending.cend(); ++it) put(values, it.key(), it->value);
}

void UserDefaults::addPending(const QVariantMap& changes) {
  std::lock_guard pending(pendingMutex_);
  std::lock_guard lock(publishedMutex_);
  ++turns_;
  for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
    pending_.insert(it.key(), {it.value(), turns_});
    put(published_, it.key(), it.value());
  }
}

void UserDefaults::dropWritten(const QMap<QString, Pending>& written) {
  std::lock_guard lock(pendingMutex_);
  for (auto it = written.cbegin(); it != written.cend(); ++it) {
    // A value set again meanwhile is still to be written.
    const auto now = pending_.constFind(it.key());
    if (now != pending_.cend() && now->turn == it->turn) pending_.remove(it.key());
  }
}

bool UserDefaults::FileIdentity::operator==(const FileIdentity& other) const {
  return inode == other.inode && size == other.size && modified.tv_sec == other.modified.tv_sec &&
         modified.tv_nsec == other.modified.tv_nsec;
}

void UserDefaults::setReporter(Reporter newReporter) {
  std::lock_guard lock(reporterMutex);
  reporter = std::move(newReporter);
}

void UserDefaults::stopWaitingForOtherWriters() {
  {
    std::lock_guard lock(stopMutex_);
    stopWaiting_ = true;
  }
  stopChanged_.notify_all();
}

bool UserDefaults::pauseForOtherWriter(std::chrono::milliseconds interval,
                                       const std::function<bool()>& giveUp) const {
  if (giveUp && giveUp()) return true;
  std::unique_lock lock(stopMutex_);
  return stopChanged_.wait_for(lock, interval, [this] { return stopWaiting_; });
}

void UserDefaults::publishLocked() const {
  std::lock_guard pending(pendingMutex_);
  std::lock_guard lock(publishedMutex_);
  published_ = values_;
  overlay(published_, pending_);
}

QVariantMap UserDefaults::published() const {
  refreshForReading();
  std::lock_guard lock(publishedMutex_);
  return published_;
}

void UserDefaults::refreshForReading() const {
  if (memoryReads.load() > 0 && isMainThread()) return;
  std::unique_lock lock(mutex_, std::defer_lock);
  // Until the file has been read once there is nothing to answer from.
  if (readOnce_.load()) {
    if (!lock.try_lock()) return;
  } else {
    lock.lock();
  }
  refreshLocked();
}

void UserDefaults::loadEmptyLocked() const {
  values_.clear();
  publishLocked();
}

// Brings values_ up to the file on disk when it changed since this object last read or wrote it; with
// `always`, whatever its identity says. False when the file exists but cannot be read: values_ is then
// empty, and readers see only this run's values not yet written.
bool UserDefaults::refreshLocked(bool always) const {
  // Marked once the values are published: a reader that does not wait must find the file's values there.
  struct MarkRead {
    std::atomic<bool>& readOnce;
    ~MarkRead() { readOnce = true; }
  } markRead{readOnce_};
  const QByteArray path = QFile::encodeName(filePath_);
  auto unreadable = [&](int error) {
    loaded_ = false;
    identity_.reset();
    damaged_ = false;
    loadEmptyLocked();
    if (!unreadableReported_) {
      unreadableReported_ = true;
      report(QStringLiteral("Cannot read preferences file %1: %2; it is not written over")
                 .arg(filePath_, errorText(error)));
    }
    return false;
  };
  auto missing = [&] {
    if (loaded_ && !identity_) return true;
    loaded_ = true;
    identity_.reset();
    damaged_ = false;
    unreadableReported_ = false;
    loadEmptyLocked();
    return true;
  };

  struct stat st {};
  if (::stat(path.constData(), &st) != 0) return isMissing(errno) ? missing() : unreadable(errno);
  if (!always && loaded_ && identity_ && *identity_ == FileIdentity{st.st_ino, st.st_size, st.st_mtim})
    return true;

  // Only a regular file of a sane size is read: a FIFO would hold the start for good, /dev/zero would
  // read until memory runs out. Anything else is kept aside like a file that cannot be parsed.
  std::optional<QByteArray> data;
  QString notPreferences;
  if (S_ISREG(st.st_mode)) {
    data = readRegularFile(filePath_, plist::kLargestFileBytes, &notPreferences, &st);
    if (!data && errno != EINVAL && errno != EFBIG) return isMissing(errno) ? missing() : unreadable(errno);
  } else {
    notPreferences = QStringLiteral("not a regular file");
  }

  loaded_ = true;
  identity_ = FileIdentity{st.st_ino, st.st_size, st.st_mtim};
  unreadableReported_ = false;
  const auto root = data ? plist::parse(*data) : std::nullopt;
  if (root && root->typeId() == QMetaType::QVariantMap) {
    damaged_ = false;
    values_ = root->toMap();
    publishLocked();
  } else {
    damaged_ = true;
    loadEmptyLocked();
    report(QStringLiteral("Preferences file %1 %2; starting with empty preferences. It is kept aside "
                          "before the next write replaces it")
               .arg(filePath_,
                    data ? QStringLiteral("cannot be parsed") : QStringLiteral("is ") + notPreferences));
  }
  return true;
}

// Takes the writer lock, brings the values up to the file as it is now on disk, and writes it with the
// values not yet written and what `changes` makes of the result (invalid: remove; nothing: leave the file
// alone).
bool UserDefaults::writeLocked(const Changes& changes, QString* error, const std::function<bool()>& giveUp) {
  // Read before the wait: readers then answer from the file while another process holds the lock.
  if (!loaded_) refreshLocked();
  WriterLock lock(filePath_, [&](auto interval) { return pauseForOtherWriter(interval, giveUp); });
  if (lockMissing(lock, filePath_, error) || gaveUpWaiting(lock, filePath_, error)) return false;
  removeLeftoversLocked();
  if (!refreshLocked(lock.lastWriter() != writerToken_)) {
    // Nothing computed from an empty stand-in may replace what the file holds.
    report(QStringLiteral("Preferences not written: %1 exists but cannot be read").arg(filePath_));
    if (error) *error = QStringLiteral("it cannot be read");
    return false;
  }
  QMap<QString, Pending> taken;
  {
    std::lock_guard pending(pendingMutex_);
    taken = pending_;
  }
  QVariantMap next = values_;
  overlay(next, taken);
  if (changes) {
    const std::optional<QVariantMap> more = changes(next);
    if (!more) return false;
    for (auto it = more->cbegin(); it != more->cend(); ++it) put(next, it.key(), it.value());
  }
  bool written = true;
  if (next != values_) {
    written = applyLocked(next, error);
    if (written) lock.noteWriter(writerToken_);
  }
  if (written) {
    values_ = std::move(next);
    dropWritten(taken);
  }
  publishLocked();
  return written;
}

// Under the writer lock no other write is at work: a temporary file beside ours is a crash's leftover.
void UserDefaults::removeLeftoversLocked() {
  if (leftoversRemoved_) return;
  leftoversRemoved_ = true;
  removeLeftoverTemporaryFiles(filePath_);
}

// Writes next in place of the file that values_ was just brought up to; the caller holds the writer lock.
// False when the file could not be written, error saying why.
bool UserDefaults::applyLocked(const QVariantMap& next, QString* error) {
  const auto fail = [&](const QString& message, const QString& reason) {
    report(message);
    if (error) *error = reason;
    return false;
  };
  if (damaged_ && identity_) {
    const QString kept = filePath_ + QStringLiteral(".unreadable-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss-zzz"));
    if (::rename(QFile::encodeName(filePath_).constData(), QFile::encodeName(kept).constData()) != 0) {
      const QString reason = errorText(errno);
      return fail(QStringLiteral("Preferences not written: cannot keep the unparsable %1 as %2: %3")
                      .arg(filePath_, kept, reason),
                  reason);
    }
    report(QStringLiteral("Unparsable preferences file kept as %1").arg(kept));
    identity_.reset();
    damaged_ = false;
  }
  QString writeError;
  if (!writeFileAtomically(filePath_, plist::toXml(next), &writeError)) {
    return fail(QStringLiteral("Cannot write preferences file %1: %2").arg(filePath_, writeError),
                writeError);
  }
  struct stat st {};
  if (::stat(QFile::encodeName(filePath_).constData(), &st) == 0) {
    identity_ = FileIdentity{st.st_ino, st.st_size, st.st_mtim};
  } else {
    loaded_ = false;  // read it back on the next access
  }
  return true;
}

bool UserDefaults::contains(const QString& key) const { return published().contains(key); }

std::optional<QVariant> UserDefaults::object(const QString& key) const {
  const QVariantMap values = published();
  const auto it = values.constFind(key);
  if (it == values.cend()) return std::nullopt;
  return *it;
}

bool UserDefaults::toBool(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Bool: return value.toBool();
    case QMetaType::LongLong: return value.toLongLong() != 0;
    case QMetaType::ULongLong: return value.toULongLong() != 0;
    case QMetaType::Double: return value.toDouble() != 0.0;
    case QMetaType::QString: return stringToBool(value.toString());
    default: return false;
  }
}

qint64 UserDefaults::toInteger(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Bool: return value.toBool() ? 1 : 0;
    case QMetaType::LongLong: return value.toLongLong();
    case QMetaType::ULongLong: {
      const qulonglong v = value.toULongLong();
      constexpr auto kMax = std::numeric_limits<qint64>::max();
      return v > static_cast<qulonglong>(kMax) ? kMax : static_cast<qint64>(v);
    }
    case QMetaType::Double: return doubleToInteger(value.toDouble());
    case QMetaType::QString: return stringToInteger(value.toString());
    default: return 0;
  }
}

double UserDefaults::toDouble(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Bool: return value.toBool() ? 1.0 : 0.0;
    case QMetaType::LongLong: return static_cast<double>(value.toLongLong());
    case QMetaType::ULongLong: return static_cast<double>(value.toULongLong());
    case QMetaType::Double: return value.toDouble();
    case QMetaType::QString: return stringToDouble(value.toString());
    default: return 0.0;
  }
}

bool UserDefaults::boolValue(const QString& key) const { return toBool(object(key).value_or(QVariant())); }

qint64 UserDefaults::integerValue(const QString& key) const {
  return toInteger(object(key).value_or(QVariant()));
}

double UserDefaults::doubleValue(const QString& key) const {
  return toDouble(object(key).value_or(QVariant()));
}

float UserDefaults::floatValue(const QString& key) const {
  const double d = doubleValue(key);
  // Out of float's range the conversion is undefined; the nearest float is infinity.
  constexpr double kMax = std::numeric_limits<float>::max();
  if (d > kMax) return std::numeric_limits<float>::infinity();
  if (d < -kMax) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

std::optional<QString> UserDefaults::stringValue(const QString& key) const {
  const auto value = object(key);
  if (!value) return std::nullopt;
  if (value->typeId() == QMetaType::QString) return value->toString();
  if (isNumber(*value)) return numberString(*value);
  return std::nullopt;
}

std::optional<QByteArray> UserDefaults::dataValue(const QString& key) const {
  const auto value = object(key);
  if (!value || value->typeId() != QMetaType::QByteArray) return std::nullopt;
  return value->toByteArray();
}

bool UserDefaults::set(const QString& key, const QVariant& value) {
  if (!value.isValid()) return remove(key);
  return setValues({{key, value}}) == 1;
}

int UserDefaults::setValues(const QVariantMap& values) {
  QVariantMap changes;
  int stored = 0;
  for (auto it = values.cbegin(); it != values.cend(); ++it) {
    if (!it.value().isValid()) {
      changes.insert(it.key(), QVariant());
      continue;
    }
    QVariant value = canonical(it.value());
    if (!value.isValid() || !isXmlSafe(it.key())) {
      report(QStringLiteral("Preference not storable: %1").arg(it.key()));
      continue;
    }
    changes.insert(it.key(), value);
    ++stored;
  }
  if (changes.isEmpty()) return 0;
  return store(changes) ? stored : 0;
}

bool UserDefaults::remove(const QString& key) { return store({{key, QVariant()}}); }

bool UserDefaults::store(const QVariantMap& changes) {
  addPending(changes);
  if (!isMainThread()) {
    std::lock_guard lock(mutex_);
    return writeLocked({});
  }
  // The main thread holds the desktop's input at times (an overlay's grab): it never waits here for the
  // disk, nor for another writer, of this process or another.
  writeLater();
  return true;
}

bool UserDefaults::modify(
    const QString& key, const std::function<std::optional<QVariant>(const std::optional<QVariant>&)>& change,
    QString* error, const std::function<bool()>& giveUp) {
  std::lock_guard lock(mutex_);
  return writeLocked(
      [&](const QVariantMap& values) -> std::optional<QVariantMap> {
        const auto it = values.constFind(key);
        const auto next = change(it == values.cend() ? std::nullopt : std::optional<QVariant>(*it));
        if (!next) return std::nullopt;
        QVariant value;
        if (next->isValid()) {
          value = canonical(*next);
          if (!value.isValid() || !isXmlSafe(key)) {
            report(QStringLiteral("Preference not storable: %1").arg(key));
            if (error) *error = QStringLiteral("the value cannot be stored");
            return std::nullopt;
          }
        }
        return QVariantMap{{key, value}};
      },
      error, giveUp);
}

QVariantMap UserDefaults::dictionaryRepresentation() const { return published(); }

}  // namespace glimmora::platform
