#include "shared/services/StorageService.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libheif/heif.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QRegularExpression>
#include <QTimeZone>
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "FileSizeLimit.h"
#include "HeldStoreLock.h"
#include "PrivateHome.h"
#include "SystemCallPause.h"
#include "TestSettings.h"
#include "TestSupport.h"
#include "WaitUntil.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "shared/models/CaptureSettings.h"
#include "shared/services/CrashLogger.h"
#include "shared/services/LoginItemManager.h"

namespace glimmora {
namespace {

class StorageServiceTest : public testing::Test {
 protected:
  test::PrivateHome home;
  platform::UserDefaults defaults{home.file(QStringLiteral("prefs.plist"))};
  LoginItemManager loginItems{std::make_unique<test::NoLoginItem>()};
  CaptureSettings settings{defaults, loginItems};
  StorageService storage{defaults, &settings};
  QString folder = home.file(QStringLiteral("Shots"));

  void SetUp() override { test::systemLog()->clear(); }

  static QImage image(int width = 123, int height = 77) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(30, 120, 200));
    for (int x = 0; x < width; ++x) image.setPixel(x, x % height, qRgb(255, 255, 0));
    return image;
  }

  // A record of a capture file that exists, made createdAt seconds after 2001.
  CaptureItem capture(double createdAt, const QString& name,
                      CaptureItemType type = CaptureItemType::screenshot) {
    const QString path = QDir(folder).filePath(name);
    EXPECT_TRUE(test::writeFile(path, "capture"));
    return CaptureItem(QUuid::createUuid(), type, Date{createdAt}, path, std::nullopt, 10, 10, 7,
                       type == CaptureItemType::screenshot ? std::nullopt : std::optional<double>(3.0));
  }

  // Stored as given (the stored order need not be sorted), in the file before it returns.
  void store(const QList<CaptureItem>& items) {
    defaults.set(QStringLiteral("captureHistory"), CaptureItem::encodeList(items).value());
    EXPECT_TRUE(defaults.waitForPendingWrites(test::kPatience));
  }

  QStringList folderEntries() const {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  }

  static QStringList storageLog() {
    QStringList lines;
    for (const auto& entry : test::systemLog()->entries())
      if (entry.category == "Storage") lines << QString::fromStdString(entry.message);
    return lines;
  }

  // Sorted, as folderEntries() lists them.
  static QStringList fileNames(const QList<CaptureItem>& items) {
    QStringList names;
    for (const auto& item : items) names << QFileInfo(item.filePath()).fileName();
    names.sort();
    return names;
  }

  static QList<QUuid> ids(const QList<CaptureItem>& items) {
    QList<QUuid> result;
    for (const auto& item : items) result << item.id();
    return result;
  }
};

QSize heicSize(const QString& path) {
  heif_context* context = heif_context_alloc();
  heif_image_handle* handle = nullptr;
  QSize size;
  if (heif_context_read_from_file(context, QFile::encodeName(path).constData(), nullptr).code ==
          heif_error_Ok &&
      heif_context_get_primary_image_handle(context, &handle).code == heif_error_Ok) {
    heif_image* decoded = nullptr;
    if (heif_decode_image(handle, &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code ==
        heif_error_Ok) {
      size = QSize(heif_image_get_width(decoded, heif_channel_interleaved),
                   heif_image_get_height(decoded, heif_channel_interleaved));
      heif_image_release(decoded);
    }
    heif_image_handle_release(handle);
  }
  heif_context_free(context);
  return size;
}

TEST_F(StorageServiceTest, SavesEveryFormatUnderATimestampedName) {
  const std::pair<ImageFormat, const char*> formats[] = {{ImageFormat::jpg, "jpg"},
                                                         {ImageFormat::heic, "heic"},
                                                         {ImageFormat::png, "png"},
                                                         {ImageFormat::tiff, "tiff"}};
  for (const auto& [format, extension] : formats) {
    SCOPED_TRACE(extension);
    test::systemLog()->clear();
    const auto item = storage.saveScreenshot(image(), format, 0.85, folder);
    ASSERT_TRUE(item);
    const QFileInfo file(item->filePath());
    EXPECT_TRUE(file.isFile());
    EXPECT_TRUE(file.isAbsolute());
    EXPECT_EQ(file.absolutePath(), QDir(folder).absolutePath());
    const QRegularExpression pattern(
        QStringLiteral(R"(^Glimmora_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d-\d{3}_[0-9A-F]{8}\.)") +
        QLatin1String(extension) + u'$');
    EXPECT_TRUE(pattern.match(file.fileName()).hasMatch()) << file.fileName().toStdString();

    const QSize decoded =
        format == ImageFormat::heic ? heicSize(file.filePath()) : QImageReader(file.filePath()).read().size();
    EXPECT_EQ(decoded, QSize(123, 77));
    EXPECT_EQ(item->type(), CaptureItemType::screenshot);
    EXPECT_EQ(item->width(), 123);
    EXPECT_EQ(item->height(), 77);
    EXPECT_EQ(item->fileSize(), file.size());
    EXPECT_FALSE(item->duration());
    EXPECT_FALSE(item->thumbnailPath());
    EXPECT_EQ(storage.lastSavedURL(), QUrl::fromLocalFile(file.filePath()));
    EXPECT_EQ(storage.loadHistory().first(), *item);
    EXPECT_EQ(storageLog(), QStringList{QStringLiteral("Screenshot saved: %1 (%2KB, 123x77)")
                                            .arg(file.fileName())
                                            .arg(file.size() / 1024)});
  }
  // Nothing but the four files: no temporary file stays behind.
  EXPECT_EQ(folderEntries().size(), 4);
  EXPECT_EQ(storage.loadHistory().size(), 4);
}

// A failed save changes nothing, leaves no file, and logs what failed with the system's reason.
TEST_F(StorageServiceTest, FailedSaveChangesNothingAndLogsWhy) {
  const auto first = storage.saveScreenshot(image(), ImageFormat::png, 0.85, folder);
  ASSERT_TRUE(first);
  const QString blocked = home.file(QStringLiteral("blocked"));
  ASSERT_TRUE(test::writeFile(blocked, "not a folder"));
  const QString name = QStringLiteral(R"(Glimmora_[-_0-9]+_[0-9A-F]{8}\.)");
  const auto in = [](const QString& folder) { return QRegularExpression::escape(folder + u'/'); };
  struct Case {
    const char* name;
    QImage image;
    ImageFormat format;
    QString folder;
    rlim_t fileSizeLimit;  // 0: none
    QStringList lines;     // patterns of the whole log lines
  };
  const Case cases[] = {
      {"an image that cannot be encoded",
       QImage(),
       ImageFormat::png,
       folder,
       0,
       {QStringLiteral("^Could not encode ") + name + QStringLiteral(R"(png \(0x0\): empty image$)")}},
      {"a file in the way of the folder",
       image(),
       ImageFormat::jpg,
       blocked + QStringLiteral("/inner"),
       0,
       {QStringLiteral("^Failed to create save directory: ") + QRegularExpression::escape(blocked) +
            QStringLiteral("/inner — Not a directory$"),
        QStringLiteral("^Could not create ") + in(blocked + QStringLiteral("/inner")) + name +
            QStringLiteral("jpg: Not a directory$")}},
      {"a file larger than the system allows",
       image(),
       ImageFormat::png,
       folder,
       16,
       {QStringLiteral("^Could not write ") + in(folder) + name + QStringLiteral("png: File too large$")}},
      {"a relative folder",
       image(),
       ImageFormat::png,
       QStringLiteral("42"),
       0,
       {QStringLiteral(R"(^Could not save a screenshot: the save folder "42" is not an absolute path$)")}},
  };
  const QString previous = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(home.path()));
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const QStringList before = folderEntries();
    test::systemLog()->clear();
    {
      std::optional<test::FileSizeLimit> limit;
      if (row.fileSizeLimit > 0) {
        limit.emplace(row.fileSizeLimit);
        ASSERT_TRUE(limit->ok());
      }
      EXPECT_FALSE(storage.saveScreenshot(row.image, row.format, 0.85, row.folder));
    }
    const QStringList lines = storageLog();
    ASSERT_EQ(lines.size(), row.lines.size()) << lines.join(u'\n').toStdString();
    for (qsizetype i = 0; i < lines.size(); ++i) {
      EXPECT_TRUE(QRegularExpression(row.lines[i]).match(lines[i]).hasMatch()) << lines[i].toStdString();
    }
    EXPECT_EQ(folderEntries(), before);
    EXPECT_EQ(storage.loadHistory(), QList<CaptureItem>{*first});
    EXPECT_EQ(storage.lastSavedURL(), first->fileURL());
  }
  // Nothing was made beside the working folder either.
  EXPECT_FALSE(QFileInfo::exists(QStringLiteral("42")));
  QDir::setCurrent(previous);
}

TEST_F(StorageServiceTest, FileTimestampUsesTheCLocaleAndLocalTime) {
  const QByteArray oldTz = qgetenv("TZ");
  qputenv("TZ", "Asia/Kolkata");  // UTC+05:30, no daylight saving
  QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
  const QDateTime utc(QDate(2025, 3, 1), QTime(8, 35, 9, 123), QTimeZone::utc());
  EXPECT_EQ(StorageService::fileTimestamp(utc), "2025-03-01_14-05-09-123");
  EXPECT_EQ(StorageService::fileTimestamp(QDateTime(QDate(2025, 12, 31), QTime(23, 59, 59, 7))),
            "2025-12-31_23-59-59-007");
  QLocale::setDefault(QLocale::c());
  oldTz.isNull() ? qunsetenv("TZ") : qputenv("TZ", oldTz);
}

struct LimitCase {
  bool enabled;
  qint64 limit;
  int stored;
  int expected;
};

TEST_F(StorageServiceTest, LimitKeepsTheNewestAndDeletesTheOldestFiles) {
  const LimitCase cases[] = {
      {true, 20, 20, 20}, {true, 0, 5, 1},         {true, -4, 5, 1},           {false, 20, 500, 500},
      {true, 30, 10, 11}, {true, 1LL << 40, 5, 6}, {true, -(1LL << 40), 5, 1}, {true, 1LL << 32 | 2, 5, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.enabled << " " << c.limit << " " << c.stored);
    QDir(folder).removeRecursively();
    QList<CaptureItem> items;
    for (int i = 0; i < c.stored; ++i) items << capture(1000.0 + i, QStringLiteral("old%1.png").arg(i));
    store(QList<CaptureItem>(items.rbegin(), items.rend()));  // the last added first, as stored
    settings.setScreenshotLimitEnabled(c.enabled);
    settings.setScreenshotLimit(c.limit);

    const auto added = storage.saveScreenshot(image(8, 8), ImageFormat::png, 1, folder);
    ASSERT_TRUE(added);
    const QList<CaptureItem> history = storage.loadHistory();
    ASSERT_EQ(history.size(), c.expected);
    EXPECT_EQ(history.first(), *added);
    // The kept old records are the newest ones; the files of the dropped ones are gone.
    const int keptOld = c.expected - 1;
    for (int i = 0; i < c.stored; ++i) {
      const bool kept = i >= c.stored - keptOld;
      EXPECT_EQ(QFileInfo::exists(items[i].filePath()), kept) << i;
      EXPECT_EQ(history.contains(items[i]), kept) << i;
    }
  }
}

// The limit drops the records added longest ago, whatever the clock said when each was made: a clock set
// back must not make the newest captures go first, nor one set forward keep a capture for good.
TEST_F(StorageServiceTest, TrimmingFollowsTheOrderOfAdditionWhateverTheClock) {
  constexpr double day = 86400;
  const struct {
    const char* name;
    double offset;  // of the clock, for the first `shifted` captures after the history is full
    int shifted;
  } cases[] = {
      {"normal", 0, 0},
      {"clock back a day", -day, 22},
      {"clock back a day, then right again", -day, 2},
      {"clock forward a day, then right again", day, 1},
  };
  settings.setScreenshotLimitEnabled(true);
  settings.setScreenshotLimit(20);
  const auto newerFirst = [](const CaptureItem& a, const CaptureItem& b) {
    return a.createdAt() > b.createdAt();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(folder).removeRecursively();
    defaults.remove(QStringLiteral("captureHistory"));
    QList<CaptureItem> added;
    for (int i = 0; i < 20; ++i) {
      added << capture(1000 + i, QStringLiteral("full%1.png").arg(i));
      storage.addToHistory(added.last());
    }
    for (int n = 0; n < 22; ++n) {
      SCOPED_TRACE(testing::Message() << "capture " << n << " after the history was full");
      added << capture(1020 + n + (n < c.shifted ? c.offset : 0), QStringLiteral("new%1.png").arg(n));
      storage.addToHistory(added.last());
      const QStringList kept = fileNames(added.mid(added.size() - 20));
      const QList<CaptureItem> history = storage.loadHistory();
      const bool right = fileNames(history) == kept && folderEntries() == kept;
      EXPECT_EQ(fileNames(history), kept);
      EXPECT_EQ(folderEntries(), kept);  // the files of exactly the dropped records are gone
      // Shown by date all the same.
      EXPECT_TRUE(std::is_sorted(history.begin(), history.end(), newerFirst));
      if (!right) break;
    }
  }
}

TEST_F(StorageServiceTest, LimitCountsRecordsOfEveryType) {
  settings.setScreenshotLimitEnabled(true);
  settings.setScreenshotLimit(3);
  const CaptureItem recording = capture(10, "oldest.mov", CaptureItemType::screenRecording);
  store({capture(30, "c.jpg"), capture(20, "b.png"), recording});
  ASSERT_TRUE(storage.saveScreenshot(image(), ImageFormat::jpg, 0.85, folder));
  EXPECT_EQ(storage.loadHistory().size(), 3);
  EXPECT_FALSE(storage.loadHistory().contains(recording));
  EXPECT_FALSE(QFileInfo::exists(recording.filePath()));
}

// A file that a kept record still names stays when another record naming it is trimmed or removed.
TEST_F(StorageServiceTest, AFileStillNamedByAKeptRecordStays) {
  settings.setScreenshotLimitEnabled(true);
  settings.setScreenshotLimit(2);
  const CaptureItem first = capture(10, "take.mov", CaptureItemType::screenRecording);
  store({first});
  const CaptureItem again =
      storage.registerVideoCapture(first.fileURL(), CaptureItemType::screenRecording, 1, 1, 1);
  storage.registerVideoCapture(first.fileURL(), CaptureItemType::screenRecording, 1, 1, 1);  // trims first
  EXPECT_FALSE(storage.loadHistory().contains(first));
  EXPECT_TRUE(QFileInfo::exists(first.filePath()));

  storage.removeFromHistory(again);
  EXPECT_TRUE(QFileInfo::exists(first.filePath()));  // the newest record still names it
  storage.clearHistory();
  EXPECT_FALSE(QFileInfo::exists(first.filePath()));
}

// Records that name anything but a capture file lose their record; the thing they name stays.
TEST_F(StorageServiceTest, DeletesOnlyRegularCaptureFiles) {
  const QString document = home.file(QStringLiteral("Documents/thesis.png"));
  ASSERT_TRUE(test::writeFile(document, "precious"));
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString link = QDir(folder).filePath(QStringLiteral("link.png"));
  ASSERT_TRUE(QFile::link(document, link));
  const QString directory = QDir(folder).filePath(QStringLiteral("album.png"));
  ASSERT_TRUE(QDir().mkpath(directory));
  const QString text = home.file(QStringLiteral("Documents/notes.txt"));
  ASSERT_TRUE(test::writeFile(text, "notes"));
  const QString relative = QStringLiteral("Documents/thesis.png");  // relative to wherever we run
  const QString thumbnail = QDir(folder).filePath(QStringLiteral("thumb.png"));
  ASSERT_TRUE(test::writeFile(thumbnail, "thumbnail"));

  auto named = [](const QString& path, std::optional<QString> thumb = std::nullopt) {
    return CaptureItem(QUuid::createUuid(), CaptureItemType::screenshot, Date{1}, path, std::move(thumb), 1,
                       1, 1, std::nullopt);
  };
  const QList<CaptureItem> records = {named(link), named(directory), named(text), named(relative),
                                      named(QDir(folder).filePath("gone.png"), thumbnail)};
  const QString oldCurrent = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(home.path()));

  // Trimming.
  settings.setScreenshotLimitEnabled(true);
  settings.setScreenshotLimit(1);
  store(records);
  ASSERT_TRUE(storage.saveScreenshot(image(), ImageFormat::png, 1, folder));
  EXPECT_EQ(storage.loadHistory().size(), 1);
  EXPECT_EQ(test::readFile(document), "precious");
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  EXPECT_TRUE(QFileInfo(directory).isDir());
  EXPECT_EQ(test::readFile(text), "notes");
  EXPECT_FALSE(QFileInfo::exists(thumbnail));  // a thumbnail that is a capture file goes with its record

  // Removal and clearing.
  store(records);
  for (const auto& record : records) storage.removeFromHistory(record);
  EXPECT_TRUE(storage.loadHistory().isEmpty());
  store(records);
  storage.clearHistory();
  EXPECT_FALSE(defaults.contains("captureHistory"));
  EXPECT_EQ(test::readFile(document), "precious");
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  EXPECT_TRUE(QFileInfo(directory).isDir());
  EXPECT_EQ(test::readFile(text), "notes");
  QDir::setCurrent(oldCurrent);
}

// A stored record whose path hides a NUL before a capture extension: the system would stop at the NUL.
TEST_F(StorageServiceTest, APathWithAHiddenNulDeletesNothing) {
  const QString document = home.file(QStringLiteral("Documents/thesis.pdf"));
  ASSERT_TRUE(test::writeFile(document, "precious"));
  EXPECT_FALSE(StorageService::isDeletableCaptureFile(document + QChar(u'\0') + QStringLiteral(".png")));
  // As it would be found on disk: JSON text with the escaped NUL, as file and as thumbnail.
  const QByteArray hidden = QFile::encodeName(document) + R"(\u0000.png)";
  const QByteArray stored =
      R"([{"id":"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9","type":"screenshot","createdAt":1,"filePath":")" +
      hidden +
      R"(","width":1,"height":1,"fileSize":1},)"
      R"({"id":"1A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9","type":"screenshot","createdAt":2,)"
      R"("filePath":"/nowhere.png","thumbnailPath":")" +
      hidden + R"(","width":1,"height":1,"fileSize":1}])";
  const auto decoded = CaptureItem::decodeList(stored);
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->size(), 2);
  EXPECT_EQ(decoded->at(0).filePath().size(), document.size() + 5);

  const std::pair<const char*, std::function<void()>> operations[] = {
      {"trimming",
       [&] {
         settings.setScreenshotLimitEnabled(true);
         settings.setScreenshotLimit(1);
         ASSERT_TRUE(storage.saveScreenshot(image(), ImageFormat::png, 1, folder));
         EXPECT_EQ(storage.loadHistory().size(), 1);
       }},
      {"removal",
       [&] {
         for (const CaptureItem& item : *decoded) storage.removeFromHistory(item);
         EXPECT_TRUE(storage.loadHistory().isEmpty());
       }},
      {"clearing", [&] { storage.clearHistory(); }},
  };
  for (const auto& [name, operation] : operations) {
    SCOPED_TRACE(name);
    defaults.set(QStringLiteral("captureHistory"), stored);
    operation();
    EXPECT_EQ(test::readFile(document), "precious");
  }
}

TEST_F(StorageServiceTest, UndecodableHistoryIsKeptBesideTheLogsBeforeItIsReplaced) {
  const std::pair<const char*, std::function<void(StorageService&)>> operations[] = {
      {"addition",
       [](StorageService& s) {
         s.registerVideoCapture(QUrl::fromLocalFile("/v.mov"), CaptureItemType::screenRecording, 1, 1, 1);
       }},
      {"removal",
       [](StorageService& s) {
         s.removeFromHistory(CaptureItem(QUuid::createUuid(), CaptureItemType::screenshot, Date{},
                                         "/none.png", std::nullopt, 1, 1, 1, std::nullopt));
       }},
      {"clearing", [](StorageService& s) { s.clearHistory(); }},
  };
  const QByteArray damaged = R"([{"id":"not-a-uuid","type":"screenshot"}])";
  for (const auto& [name, operation] : operations) {
    SCOPED_TRACE(name);
    QDir(platform::paths::logsFolder()).removeRecursively();
    test::systemLog()->clear();
    defaults.set("captureHistory", damaged);
    EXPECT_TRUE(storage.loadHistory().isEmpty());
    EXPECT_EQ(defaults.dataValue("captureHistory"), damaged);  // reading changes nothing

    operation(storage);
    const QStringList copies =
        QDir(platform::paths::logsFolder()).entryList({QStringLiteral("captureHistory-undecodable-*.json")});
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(test::readFile(QDir(platform::paths::logsFolder()).filePath(copies[0])), damaged);
    ASSERT_FALSE(storageLog().isEmpty());
    EXPECT_TRUE(storageLog()[0].startsWith("Stored capture history cannot be decoded; kept a copy at "));
    EXPECT_NE(defaults.dataValue("captureHistory"), damaged);
  }
  // A value of another type is kept in its property-list form.
  QDir(platform::paths::logsFolder()).removeRecursively();
  defaults.set("captureHistory", QStringLiteral("[]"));
  storage.clearHistory();
  EXPECT_EQ(QDir(platform::paths::logsFolder())
                .entryList({QStringLiteral("captureHistory-undecodable-*.plist")})
                .size(),
            1);
}

TEST_F(StorageServiceTest, UndecodableHistoryStaysWhenNoCopyCanBeKept) {
  const QByteArray damaged = "{broken";
  defaults.set("captureHistory", damaged);
  // The logs folder cannot be made: a file is in its way.
  QDir(platform::paths::logsFolder()).removeRecursively();
  ASSERT_TRUE(test::writeFile(platform::paths::logsFolder(), "in the way"));
  EXPECT_TRUE(storage.saveScreenshot(image(), ImageFormat::png, 1, folder));
  storage.clearHistory();
  EXPECT_EQ(defaults.dataValue("captureHistory"), damaged);
  QFile::remove(platform::paths::logsFolder());
}

TEST_F(StorageServiceTest, LoadHistorySortsNewestFirstKeepingTies) {
  const CaptureItem a = capture(5, "a.png"), b = capture(9, "b.png"), c = capture(5, "c.png"),
                    d = capture(7, "d.png");
  store({a, b, c, d});
  EXPECT_EQ(ids(storage.loadHistory()), (QList<QUuid>{b.id(), d.id(), a.id(), c.id()}));
  defaults.set("captureHistory", QStringLiteral("not data"));
  EXPECT_TRUE(storage.loadHistory().isEmpty());
  defaults.remove("captureHistory");
  EXPECT_TRUE(storage.loadHistory().isEmpty());
}

TEST_F(StorageServiceTest, RemovalAndClearing) {
  const CaptureItem a = capture(1, "a.png"), b = capture(2, "b.heic"), c = capture(3, "c.tiff");
  store({a, c, b});
  storage.removeFromHistory(b);
  EXPECT_EQ(storage.loadHistory(), (QList<CaptureItem>{c, a}));
  EXPECT_FALSE(QFileInfo::exists(b.filePath()));

  // A record that is not stored: its file goes all the same, the list is rewritten in its order (that of
  // addition), which loading sorts by date.
  store({a, c});
  const CaptureItem stray = capture(4, "stray.jpg");
  storage.removeFromHistory(stray);
  EXPECT_FALSE(QFileInfo::exists(stray.filePath()));
  EXPECT_EQ(CaptureItem::decodeList(defaults.dataValue("captureHistory").value()),
            (QList<CaptureItem>{a, c}));
  EXPECT_EQ(storage.loadHistory(), (QList<CaptureItem>{c, a}));

  storage.clearHistory();
  EXPECT_FALSE(defaults.contains("captureHistory"));
  EXPECT_FALSE(QFileInfo::exists(a.filePath()));
  EXPECT_FALSE(QFileInfo::exists(c.filePath()));
  storage.clearHistory();  // an empty history: nothing to delete, nothing stored
  EXPECT_FALSE(defaults.contains("captureHistory"));
}

TEST_F(StorageServiceTest, RegistersRecordings) {
  const CaptureItem file = capture(0, "movie.mp4");
  const CaptureItem item =
      storage.registerVideoCapture(file.fileURL(), CaptureItemType::combinedRecording, 1920, 1080, 12.5);
  EXPECT_EQ(item.type(), CaptureItemType::combinedRecording);
  EXPECT_EQ(item.filePath(), file.filePath());
  EXPECT_EQ(item.fileSize(), 7);
  EXPECT_EQ(item.duration(), 12.5);
  EXPECT_EQ(item.width(), 1920);
  EXPECT_FALSE(item.thumbnailPath());
  EXPECT_EQ(storage.loadHistory(), QList<CaptureItem>{item});
  EXPECT_EQ(storage
                .registerVideoCapture(QUrl::fromLocalFile(home.file("missing.mov")),
                                      CaptureItemType::cameraRecording, 1, 1, 1)
                .fileSize(),
            0);
}

// Removals run on the history queue like additions, so neither loses the other's update.
TEST_F(StorageServiceTest, ConcurrentAdditionsAndRemovalsLoseNothing) {
  settings.setScreenshotLimitEnabled(false);
  QList<CaptureItem> old;
  for (int i = 0; i < 40; ++i) old << capture(i, QStringLiteral("old%1.png").arg(i));
  store(old);
  std::thread remover([&] {
    for (const auto& item : old) storage.removeFromHistory(item);
  });
  QList<CaptureItem> added;
  for (int i = 0; i < 40; ++i)
    added << storage.registerVideoCapture(QUrl::fromLocalFile(QStringLiteral("/new%1.mov").arg(i)),
                                          CaptureItemType::screenRecording, 1, 1, 1);
  remover.join();
  const QList<CaptureItem> history = storage.loadHistory();
  EXPECT_EQ(history.size(), added.size());
  for (const auto& item : added) EXPECT_TRUE(history.contains(item));
}

// Removing and clearing delete files only once the list without their records is on disk. Trimming
// deletes them first: a record shown as missing is better than a file nothing names and nothing trims.
TEST_F(StorageServiceTest, AHistoryThatCannotBeSavedDeletesOnlyTrimmedFiles) {
  settings.setScreenshotLimitEnabled(true);
  settings.setScreenshotLimit(1);
  const CaptureItem a = capture(1, "a.png"), b = capture(2, "b.jpg");
  store({a, b});
  const QByteArray before = test::readFile(defaults.filePath());
  {
    test::FileSizeLimit limit(64);  // smaller than any preferences file
    ASSERT_TRUE(limit.ok());
    storage.registerVideoCapture(QUrl::fromLocalFile(folder + QStringLiteral("/new.mov")),
                                 CaptureItemType::screenRecording, 1, 1, 1);  // would trim a and b
    EXPECT_FALSE(QFileInfo::exists(a.filePath()));
    EXPECT_FALSE(QFileInfo::exists(b.filePath()));
    ASSERT_TRUE(test::writeFile(a.filePath(), "capture"));
    ASSERT_TRUE(test::writeFile(b.filePath(), "capture"));
    storage.removeFromHistory(a);
    storage.clearHistory();
  }
  EXPECT_TRUE(QFileInfo::exists(a.filePath()));
  EXPECT_TRUE(QFileInfo::exists(b.filePath()));
  EXPECT_EQ(test::readFile(defaults.filePath()), before);
  EXPECT_EQ(platform::UserDefaults(defaults.filePath()).dataValue("captureHistory"),
            CaptureItem::encodeList({a, b}));
}

// Two running instances (two services over two objects on one file) add at once: no record is lost.
TEST_F(StorageServiceTest, TwoInstancesAddingAtOnceLoseNoRecord) {
  settings.setScreenshotLimitEnabled(false);
  platform::UserDefaults otherDefaults{defaults.filePath()};
  StorageService other{otherDefaults, &settings};
  auto add = [](StorageService& service, const QString& prefix, QList<CaptureItem>& added) {
    for (int i = 0; i < 60; ++i)
      added << service.registerVideoCapture(
          QUrl::fromLocalFile(QStringLiteral("/%1%2.mov").arg(prefix).arg(i)),
          CaptureItemType::screenRecording, 1, 1, 1);
  };
  QList<CaptureItem> fromThis, fromOther;
  std::thread second([&] { add(other, QStringLiteral("other"), fromOther); });
  add(storage, QStringLiteral("this"), fromThis);
  second.join();
  const auto stored = platform::UserDefaults(defaults.filePath()).dataValue("captureHistory");
  ASSERT_TRUE(stored);
  const QList<CaptureItem> history = CaptureItem::decodeList(*stored).value_or(QList<CaptureItem>{});
  EXPECT_EQ(history.size(), fromThis.size() + fromOther.size());
  for (const auto& item : fromThis + fromOther) EXPECT_TRUE(history.contains(item));
}

// The child of the tests below: a save by a run of its own, with the preferences at the first path into the
// folder at the second, killed at the step the third names (-1: none, it runs until the test kills it).
struct KilledSave : StorageServiceTest {
  static int run(const QStringList& arguments) {
    test::TestSettings prefs{arguments[0]};
    StorageService dying{prefs.defaults, &prefs.settings};
    dying.setSaveStepHook([step = arguments[2].toInt()](StorageService::SaveStep at, const QString&) {
      if (static_cast<int>(at) == step) ::raise(SIGKILL);
    });
    dying.saveScreenshot(image(), ImageFormat::png, 1, arguments[1]);
    return 3;
  }
};
const test::Child kKilledSave{"StorageServiceTest.killedSave", &KilledSave::run};

// A save killed after any of its steps loses no capture: its file is complete from the first step on, and
// the next start's tidy puts it in place under its name. Until then no file appears without its record;
// after it, only a capture killed before its record lacks one, and the log says it was put in place.
TEST_F(StorageServiceTest, ASaveKilledAtAnyStepLosesNoCapture) {
  using Step = StorageService::SaveStep;
  const struct {
    const char* name;
    Step step;
    bool recorded;
    bool tidied;  // put in place by the next start
  } steps[] = {{"file written", Step::fileWritten, false, true},
               {"recorded", Step::recorded, true, true},
               {"file in place", Step::fileInPlace, true, false}};
  const auto recordOf = [](const QList<CaptureItem>& history, const QString& path) {
    return std::find_if(history.begin(), history.end(),
                        [&](const CaptureItem& item) { return item.filePath() == path; });
  };
  for (const auto& c : steps) {
    SCOPED_TRACE(c.name);
    QDir(folder).removeRecursively();
    const CaptureItem earlier = capture(1, QStringLiteral("earlier.png"));
    store({earlier});
    const int status = test::startChild(kKilledSave, {defaults.filePath(), folder,
                                                      QString::number(static_cast<int>(c.step))})
                           .wait();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    const QList<CaptureItem> history = storage.loadHistory();
    EXPECT_TRUE(history.contains(earlier));
    EXPECT_EQ(history.size(), c.recorded ? 2 : 1);
    // Every file in sight has a record of its size; a record whose file is not there yet waits for the
    // next start.
    for (const QString& name : QDir(folder).entryList(QDir::Files)) {
      const QString path = QDir(folder).filePath(name);
      const auto record = recordOf(history, path);
      ASSERT_NE(record, history.end()) << name.toStdString() << " has no record";
      EXPECT_EQ(record->fileSize(), QFileInfo(path).size()) << name.toStdString();
    }
    for (const CaptureItem& item : history)
      EXPECT_EQ(QFileInfo::exists(item.filePath()), item == earlier || c.step == Step::fileInPlace);

    // The next start tidies the folder before anything else, then saves.
    test::systemLog()->clear();
    StorageService next{defaults, &settings};
    EXPECT_EQ(next.removeLeftoverPartFiles(folder), 0);
    const auto added = next.saveScreenshot(image(), ImageFormat::jpg, 1, folder);
    ASSERT_TRUE(added);
    const QStringList hidden =
        QDir(folder).entryList(QDir::Files | QDir::Hidden).filter(QRegularExpression(QStringLiteral("^\\.")));
    EXPECT_TRUE(hidden.isEmpty()) << hidden.join(u' ').toStdString();
    const QStringList killed =
        QDir(folder).entryList({QStringLiteral("Glimmora_*.png")}, QDir::Files);  // the one png saved
    ASSERT_EQ(killed.size(), 1) << "the killed save's capture is lost";
    const QString killedPath = QDir(folder).filePath(killed[0]);
    EXPECT_EQ(QImageReader(killedPath).size(), QSize(123, 77));
    const QList<CaptureItem> after = storage.loadHistory();
    EXPECT_EQ(after.size(), history.size() + 1);
    for (const CaptureItem& item : after)
      EXPECT_TRUE(QFileInfo::exists(item.filePath())) << item.filePath().toStdString() << " is missing";
    EXPECT_EQ(recordOf(after, killedPath) != after.end(), c.recorded);
    EXPECT_EQ(storageLog().contains(QStringLiteral("Screenshot ") + killed[0] +
                                    QStringLiteral(" was complete but not in place; put in place")),
              c.tidied)
        << storageLog().join(u'\n').toStdString();
  }
}

// A save waiting for its record while another program holds the preferences store (a hung network home)
// when the session ends with a kill: its capture was complete, and the next start puts it in place, the
// store still held.
TEST_F(StorageServiceTest, ACaptureKilledWhileWaitingForTheStoreIsPutInPlaceAtTheNextStart) {
  store({});
  test::HeldStoreLock held(defaults.filePath());
  ASSERT_TRUE(held.held());
  test::ChildProcess child =
      test::startChild(kKilledSave, {defaults.filePath(), folder, QStringLiteral("-1")});
  ASSERT_GT(child.pid(), 0);
  const bool waiting = held.waitForAWriter(test::kPatience);
  ::kill(child.pid(), SIGKILL);
  const int status = child.wait();
  ASSERT_TRUE(waiting) << "the save never asked for its record";
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

  test::systemLog()->clear();
  StorageService next{defaults, &settings};
  EXPECT_EQ(next.removeLeftoverPartFiles(folder), 0);
  const QStringList files = folderEntries();
  ASSERT_EQ(files.size(), 1) << files.join(u' ').toStdString();
  EXPECT_TRUE(files[0].startsWith(QStringLiteral("Glimmora_"))) << files[0].toStdString();
  EXPECT_EQ(QImageReader(QDir(folder).filePath(files[0])).size(), QSize(123, 77));
  EXPECT_EQ(storageLog().join(u'\n').toStdString(),
            "Screenshot " + files[0].toStdString() + " was complete but not in place; put in place");
}

// A file that cannot be put in place under its name, something else having taken it meanwhile: its record
// goes again, and what took the name stays as it was. The capture, whole, stays hidden beside it, and
// the next start puts it in place once the name is free.
TEST_F(StorageServiceTest, ASaveWhoseFileCannotBePutInPlaceDropsItsRecord) {
  const auto first = storage.saveScreenshot(image(), ImageFormat::png, 1, folder);
  ASSERT_TRUE(first);
  const struct {
    const char* name;
    std::function<void(const QString& path)> take;
    QString what;  // the file that stays there, inside the taking folder when it is one
  } cases[] = {
      {"a folder that is not empty",
       [](const QString& path) {
         EXPECT_TRUE(test::writeFile(QDir(path).filePath(QStringLiteral("inside.txt")), "theirs"));
       },
       QStringLiteral("inside.txt")},
      {"a file", [](const QString& path) { EXPECT_TRUE(test::writeFile(path, "theirs")); }, QString()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QString taken;
    storage.setSaveStepHook([&](StorageService::SaveStep step, const QString& path) {
      if (step != StorageService::SaveStep::recorded) return;
      taken = path;
      c.take(path);
    });
    test::systemLog()->clear();
    EXPECT_FALSE(storage.saveScreenshot(image(), ImageFormat::png, 1, folder));
    storage.setSaveStepHook({});
    ASSERT_FALSE(taken.isEmpty());
    ASSERT_TRUE(storage.finishPendingSaves());  // nothing is left waiting
    EXPECT_EQ(storage.loadHistory(), QList<CaptureItem>{*first});
    EXPECT_EQ(storage.lastSavedURL(), first->fileURL());
    EXPECT_EQ(test::readFile(c.what.isEmpty() ? taken : QDir(taken).filePath(c.what)), "theirs");
    const QString hidden = QLatin1Char('.') + QFileInfo(taken).fileName() + QStringLiteral(".complete");
    QStringList expected = {QFileInfo(first->filePath()).fileName(), QFileInfo(taken).fileName(), hidden};
    expected.sort();
    EXPECT_EQ(folderEntries(), expected);
    ASSERT_FALSE(storageLog().isEmpty());
    EXPECT_EQ(storageLog().last().toStdString(),
              (QStringLiteral("Could not put ") + taken + QStringLiteral(" in place: File exists; kept as ") +
               QDir(folder).filePath(hidden) + QStringLiteral(", put in place at the next start"))
                  .toStdString());
    if (QFileInfo(taken).isDir()) {
      QDir(taken).removeRecursively();
    } else {
      QFile::remove(taken);
    }
    StorageService next{defaults, &settings};
    EXPECT_EQ(next.removeLeftoverPartFiles(folder), 0);
    EXPECT_EQ(QImageReader(taken).size(), QSize(123, 77));
    EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath(hidden)));
    ASSERT_TRUE(QFile::remove(taken));
  }
}

// Capture files in the save folder that no record names (a reset history leaves many) are the user's:
// saving, trimming, removal, clearing and the clean-up of a crashed save neither record nor delete them.
TEST_F(StorageServiceTest, CaptureFilesWithoutARecordAreLeftAlone) {
  ASSERT_TRUE(QDir().mkpath(folder));
  const QStringList unrecorded = {QStringLiteral("Glimmora_2024-01-02_03-04-05-006_0A1B2C3D.png"),
                                  QStringLiteral("Glimmora_2024-01-02_03-04-05-007_0A1B2C3E.jpg"),
                                  QStringLiteral("Glimmora_2024-01-02_03-04-05-008_0A1B2C3F.mov")};
  for (const QString& name : unrecorded) ASSERT_TRUE(test::writeFile(QDir(folder).filePath(name), "mine"));
  const auto untouched = [&](const char* after) {
    SCOPED_TRACE(after);
    for (const QString& name : unrecorded) {
      const QString path = QDir(folder).filePath(name);
      EXPECT_EQ(test::readFile(path), "mine") << name.toStdString();
      for (const CaptureItem& item : storage.loadHistory()) EXPECT_NE(item.filePath(), path);
    }
  };
  settings.setScreenshotLimitEnabled(true);
  settings.setScreenshotLimit(1);
  const auto a = storage.saveScreenshot(image(), ImageFormat::png, 1, folder);
  ASSERT_TRUE(a);
  untouched("the first save");
  const auto b = storage.saveScreenshot(image(), ImageFormat::jpg, 1, folder);
  ASSERT_TRUE(b);
  EXPECT_FALSE(QFileInfo::exists(a->filePath()));
  untouched("trimming");
  storage.removeFromHistory(*b);
  untouched("removal");
  ASSERT_TRUE(storage.saveScreenshot(image(), ImageFormat::png, 1, folder));
  storage.clearHistory();
  untouched("clearing");
  EXPECT_EQ(storage.removeLeftoverPartFiles(folder), 0);
  untouched("the clean-up of crashed saves");
  EXPECT_EQ(folderEntries(), unrecorded);
}

// A save cut short by a crash leaves its hidden part file: the next save into the folder removes it, and
// nothing else, not even a part file another instance is writing right now.
TEST_F(StorageServiceTest, PartFilesLeftByACrashGoAtTheFirstSave) {
  ASSERT_TRUE(QDir().mkpath(folder));
  const auto at = [&](const char* name) { return QDir(folder).filePath(QLatin1String(name)); };
  const char* left[] = {".Glimmora_2025-03-01_14-05-09-123_1A2B3C4D.png.part",
                        ".Glimmora_2025-03-01_14-05-09-124_00FF00FF.heic.part"};
  for (const char* name : left) ASSERT_TRUE(test::writeFile(at(name), "half"));
  const char* kept[] = {
      ".Glimmora_2025-03-01_14-05-09-123_1A2B3C4D.png",           // not a part file
      "Glimmora_2025-03-01_14-05-09-123_1A2B3C4D.png.part",       // not hidden
      "Glimmora_2025-03-01_14-05-09-123_1A2B3C4D.png.complete",   // not hidden
      ".Glimmora_2025-03-01_14-05-09-123_1a2b3c4d.png.part",      // not a name we give
      ".Glimmora_2025-03-01_14-05-09-123_1a2b3c4d.png.complete",  // not a name we give
      ".Glimmora_2025-03-01_14-05-09-123_1A2B3C4D.png.completed",
      ".Glimmora_2025-03-01_14-05-09-123_1A2B3C4D.gif.part",
      ".Glimmora_2025-03-01_14-05-09-123_1A2B3C4D.gif.complete",
      ".notes.part",
      ".notes.complete",
  };
  for (const char* name : kept) ASSERT_TRUE(test::writeFile(at(name), "keep"));
  const QString document = home.file(QStringLiteral("Documents/thesis.pdf"));
  ASSERT_TRUE(test::writeFile(document, "precious"));
  const char* link = ".Glimmora_2025-03-01_14-05-09-125_1A2B3C4D.png.part";
  ASSERT_TRUE(QFile::link(document, at(link)));
  const char* completeLink = ".Glimmora_2025-03-01_14-05-09-125_1A2B3C4D.png.complete";
  ASSERT_TRUE(QFile::link(document, at(completeLink)));
  const char* directory = ".Glimmora_2025-03-01_14-05-09-126_1A2B3C4D.png.part";
  ASSERT_TRUE(QDir().mkpath(at(directory)));
  // Other instances in the middle of saves, one writing, one waiting for its record: their files are
  // open and locked.
  const char* busy = ".Glimmora_2025-03-01_14-05-09-127_1A2B3C4D.jpg.part";
  const char* busyComplete = ".Glimmora_2025-03-01_14-05-09-128_1A2B3C4D.jpg.complete";
  QList<int> busyFds;
  for (const char* name : {busy, busyComplete}) {
    ASSERT_TRUE(test::writeFile(at(name), "writing"));
    busyFds << ::open(QFile::encodeName(at(name)).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(busyFds.last(), 0);
    ASSERT_EQ(::flock(busyFds.last(), LOCK_EX), 0);
  }

  ASSERT_TRUE(storage.saveScreenshot(image(), ImageFormat::png, 1, folder));
  for (const int fd : busyFds) ::close(fd);
  for (const char* name : left) EXPECT_FALSE(QFileInfo::exists(at(name))) << name;
  for (const char* name : kept) EXPECT_EQ(test::readFile(at(name)), "keep") << name;
  EXPECT_TRUE(QFileInfo(at(link)).isSymLink());
  EXPECT_TRUE(QFileInfo(at(completeLink)).isSymLink());
  EXPECT_EQ(test::readFile(document), "precious");
  EXPECT_TRUE(QFileInfo(at(directory)).isDir());
  EXPECT_EQ(test::readFile(at(busy)), "writing");
  EXPECT_EQ(test::readFile(at(busyComplete)), "writing");
  // Once the other instances are gone, their files are leftovers too: the torn one goes, the complete one
  // is put in place.
  EXPECT_EQ(storage.removeLeftoverPartFiles(folder), 1);
  EXPECT_FALSE(QFileInfo::exists(at(busy)));
  EXPECT_FALSE(QFileInfo::exists(at(busyComplete)));
  EXPECT_EQ(test::readFile(at("Glimmora_2025-03-01_14-05-09-128_1A2B3C4D.jpg")), "writing");
}

// A program that is ending waits for the saves it accepted. With the store answering, each is saved and
// recorded; with the store held by another program past the patience, each file is still put in place
// under its name, without its record, and the log says so.
TEST_F(StorageServiceTest, SavesAcceptedBeforeTheEndAreFinishedEvenWhenTheStoreDoesNotAnswer) {
  for (const bool stalled : {false, true}) {
    SCOPED_TRACE(stalled ? "store stalled" : "store answering");
    QDir(folder).removeRecursively();
    store({});
    test::systemLog()->clear();
    StorageService ending{defaults, &settings};
    std::optional<test::HeldStoreLock> held;
    if (stalled) held.emplace(defaults.filePath());
    for (const ImageFormat format : {ImageFormat::png, ImageFormat::tiff})
      ending.saveScreenshotInBackground(image(), format, 1, folder, {});
    EXPECT_TRUE(ending.finishPendingSaves(stalled ? std::chrono::milliseconds(300) : test::kPatience));

    const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    ASSERT_EQ(files.size(), 2) << files.join(u' ').toStdString();
    for (const QString& name : files) {
      EXPECT_TRUE(name.startsWith(QStringLiteral("Glimmora_"))) << name.toStdString();
      EXPECT_FALSE(QImageReader(QDir(folder).filePath(name)).size().isEmpty()) << name.toStdString();
    }
    held.reset();
    const QList<CaptureItem> history = ending.loadHistory();
    EXPECT_EQ(history.size(), stalled ? 0 : 2);
    const QString log = storageLog().join(u'\n');
    EXPECT_EQ(log.contains(QStringLiteral("did not answer")), stalled) << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("kept without a history record: the preferences could not be written "
                                       "(another program holds its lock)")),
              stalled ? 2 : 0)
        << log.toStdString();
  }
}

// Preferences set just before the end while another program holds the store (another instance writing, a
// hung network home) and still not written when the end's patience runs out: the end says it left work
// undone, and the log names what was not written.
TEST_F(StorageServiceTest, TheEndNamesThePreferencesItCouldNotWrite) {
  test::HeldStoreLock held(defaults.filePath());
  ASSERT_TRUE(held.held());
  ASSERT_TRUE(defaults.set(QStringLiteral("launchAtLogin"), true));
  ASSERT_EQ(defaults.setValues({{QStringLiteral("lastLineWidth"), 4}}), 1);
  EXPECT_FALSE(storage.finishPendingSaves(std::chrono::milliseconds(300)));
  const QStringList log = storageLog();
  EXPECT_TRUE(log.contains(
      QStringLiteral("Preferences not written before the program ended: lastLineWidth, launchAtLogin")))
      << log.join(u'\n').toStdString();
}

// A moment when the preferences file cannot be read (a network home answering EIO, here a link loop) costs
// no earlier record: the capture saved then is kept without one, and the next save adds to what the file
// holds again.
TEST_F(StorageServiceTest, AMomentWhenThePreferencesCannotBeReadLosesNoRecord) {
  QList<CaptureItem> earlier;
  for (int i = 0; i < 3; ++i) {
    const auto item = storage.saveScreenshot(image(), ImageFormat::png, 1, folder);
    ASSERT_TRUE(item);
    earlier.prepend(*item);
  }
  const QByteArray file = QFile::encodeName(defaults.filePath());
  const QByteArray aside = file + ".aside";
  ASSERT_EQ(::rename(file.constData(), aside.constData()), 0);
  ASSERT_EQ(::symlink(file.constData(), file.constData()), 0);
  const auto during = storage.saveScreenshot(image(), ImageFormat::png, 1, folder);
  ASSERT_TRUE(during) << "the capture is kept";
  ASSERT_EQ(::rename(aside.constData(), file.constData()), 0);  // back as it was
  const auto after = storage.saveScreenshot(image(), ImageFormat::png, 1, folder);
  ASSERT_TRUE(after);

  EXPECT_EQ(platform::UserDefaults(defaults.filePath()).object(QStringLiteral("captureHistory")),
            defaults.object(QStringLiteral("captureHistory")));
  EXPECT_EQ(storage.loadHistory(), QList<CaptureItem>{*after} + earlier);
  EXPECT_TRUE(QFileInfo(during->filePath()).isFile());
  EXPECT_TRUE(storageLog().join(u'\n').contains(QStringLiteral("Screenshot ") +
                                                QFileInfo(during->filePath()).fileName() +
                                                QStringLiteral(" kept without a history record")));
}

// Preferences that cannot be written (a full disk, a read-only config folder): the capture is kept, and
// the log says its record was not written, and why.
TEST_F(StorageServiceTest, ACaptureWhoseRecordCannotBeWrittenIsKeptAndTheReasonLogged) {
  ASSERT_TRUE(test::writeFile(home.file(QStringLiteral("blocked")), "a file where the folder should be"));
  platform::UserDefaults unwritable(home.file(QStringLiteral("blocked/prefs.plist")));
  StorageService service{unwritable, &settings};
  const auto item = service.saveScreenshot(image(), ImageFormat::png, 1, folder);
  ASSERT_TRUE(item);
  EXPECT_TRUE(QFileInfo(item->filePath()).isFile());
  // The reason is the preferences write's own: here the lock in the folder that cannot be made.
  const QString expected = QStringLiteral("Screenshot ") + QFileInfo(item->filePath()).fileName() +
                           QStringLiteral(
                               " kept without a history record: the preferences could not be "
                               "written (cannot open its lock ") +
                           home.file(QStringLiteral("blocked/prefs.plist.lock"));
  const QStringList log = storageLog();
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const QString& line) {
    return line.startsWith(expected);
  })) << log.join(u'\n').toStdString();
}

// A save killed between its record and its rename leaves a complete part file that its record names: it
// is put in place, or kept hidden while a file is already under the name, which stays. Any other part
// file of ours goes.
TEST_F(StorageServiceTest, APartFileWhoseRecordIsStoredIsPutInPlace) {
  const struct {
    const char* name;
    bool recorded;
    qint64 recordedSize;  // the part file holds 4 bytes
    bool fileThere;
    bool placed;
    bool kept;  // hidden
  } cases[] = {
      {"recorded, file missing", true, 4, false, true, false},
      {"no record", false, 4, false, false, false},
      {"recorded with another size", true, 9, false, false, false},
      {"recorded, a file under the name", true, 4, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(folder).removeRecursively();
    const QString finalPath =
        QDir(folder).filePath(QStringLiteral("Glimmora_2025-03-01_14-05-09-123_1A2B3C4D.png"));
    const QString part =
        QDir(folder).filePath(QStringLiteral(".Glimmora_2025-03-01_14-05-09-123_1A2B3C4D.png.part"));
    ASSERT_TRUE(test::writeFile(part, "done"));
    if (c.fileThere) {
      ASSERT_TRUE(test::writeFile(finalPath, "theirs"));
    }
    const CaptureItem record(QUuid::createUuid(), CaptureItemType::screenshot, Date{1.0}, finalPath,
                             std::nullopt, 2, 2, c.recordedSize, std::nullopt);
    store(c.recorded ? QList<CaptureItem>{record} : QList<CaptureItem>{});

    // As at the program's start: tidied on the saves' worker, before any save.
    StorageService next{defaults, &settings};
    next.tidyFolderInBackground(folder);
    next.saveScreenshotInBackground(image(), ImageFormat::jpg, 1, folder, {});
    ASSERT_TRUE(next.finishPendingSaves(test::kPatience));
    EXPECT_EQ(test::readFile(part), c.kept ? "done" : "");
    EXPECT_EQ(QFileInfo::exists(part), c.kept);
    EXPECT_EQ(test::readFile(finalPath), c.placed ? "done" : c.fileThere ? "theirs" : "");
    EXPECT_EQ(QFileInfo::exists(finalPath), c.placed || c.fileThere);
  }
}

// A save killed once its file was marked complete leaves a capture: the next start puts it in place under
// its name and logs it, whether a record names it or not. A file already under the name stays; the capture
// then stays hidden, unless it is that very file (a move cut short between its link and its unlink).
TEST_F(StorageServiceTest, AFileMarkedCompleteIsPutInPlaceWithOrWithoutItsRecord) {
  const QString name = QStringLiteral("Glimmora_2025-03-01_14-05-09-123_1A2B3C4D.png");
  const QString finalPath = QDir(folder).filePath(name);
  const QString marked = QDir(folder).filePath(QLatin1Char('.') + name + QStringLiteral(".complete"));
  const QString placed =
      QStringLiteral("Screenshot ") + name + QStringLiteral(" was complete but not in place; put in place");
  enum class Under { nothing, theirs, theSameFile };  // what is under the name before
  const struct {
    const char* name;
    bool recorded;
    Under there;
    QByteArray final;  // what is under the name after
    bool markedStays;
    QString logged;
  } cases[] = {
      {"no record", false, Under::nothing, "done", false, placed},
      {"recorded", true, Under::nothing, "done", false, placed},
      {"a file under the name", true, Under::theirs, "theirs", true,
       QStringLiteral("Screenshot ") + name +
           QStringLiteral(" was complete but could not be put in place (File exists); kept as .") + name +
           QStringLiteral(".complete")},
      {"already in place under both names", true, Under::theSameFile, "done", false, QString()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(folder).removeRecursively();
    ASSERT_TRUE(test::writeFile(marked, "done"));
    if (c.there == Under::theirs) {
      ASSERT_TRUE(test::writeFile(finalPath, "theirs"));
    }
    if (c.there == Under::theSameFile) {
      ASSERT_EQ(::link(QFile::encodeName(marked).constData(), QFile::encodeName(finalPath).constData()), 0);
    }
    const CaptureItem record(QUuid::createUuid(), CaptureItemType::screenshot, Date{1.0}, finalPath,
                             std::nullopt, 2, 2, 4, std::nullopt);
    store(c.recorded ? QList<CaptureItem>{record} : QList<CaptureItem>{});
    test::systemLog()->clear();

    StorageService next{defaults, &settings};
    EXPECT_EQ(next.removeLeftoverPartFiles(folder), 0);
    EXPECT_EQ(test::readFile(finalPath), c.final);
    EXPECT_EQ(QFileInfo::exists(marked), c.markedStays);
    if (c.markedStays) {
      EXPECT_EQ(test::readFile(marked), "done");
    }
    EXPECT_EQ(storageLog().join(u'\n').toStdString(), c.logged.toStdString());
    EXPECT_EQ(next.loadHistory().size(), c.recorded ? 1 : 0);  // no record is added nor dropped
  }
}

// Saved files get the permissions any new file gets: 0666 less the umask.
TEST_F(StorageServiceTest, ASavedFileHasTheUsualPermissions) {
  for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}}) {
    SCOPED_TRACE(testing::Message() << std::oct << mask);
    const mode_t previous = ::umask(mask);
    const auto item = storage.saveScreenshot(image(), ImageFormat::png, 1, folder);
    ::umask(previous);
    ASSERT_TRUE(item);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(item->filePath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
  }
}

// The child of the test below: a save into the folder at the second argument (preferences at the first);
// whenever it locks a file in the folder, another instance tidies the folder first. Writes what happened
// to the file at the third argument.
struct TidyAsASaveLocks : StorageServiceTest {
  static int run(const QStringList& arguments) {
    test::TestSettings prefs{arguments[0]}, otherPrefs{arguments[0]};
    StorageService saving{prefs.defaults, &prefs.settings};
    StorageService other{otherPrefs.defaults, &otherPrefs.settings};
    const QString folder = QFileInfo(arguments[1]).canonicalFilePath();
    int paused = 0, removed = 0;
    bool saved = false;
    {
      test::SystemCallPause pause({SYS_flock}, [&](const seccomp_data& call) {
        const QString locked = QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(call.args[0]));
        if (!locked.startsWith(folder + u'/')) return 0;  // the store's lock, say
        ++paused;
        removed += other.removeLeftoverPartFiles(folder);
        return 0;
      });
      if (!pause.unsupported().isEmpty()) {
        return test::writeFile(arguments[2], "unsupported: " + pause.unsupported().toUtf8()) ? 0 : 1;
      }
      saved = saving.saveScreenshot(image(), ImageFormat::png, 1, folder).has_value();
    }
    const QString report =
        QStringLiteral("paused %1, removed %2, saved %3").arg(paused).arg(removed).arg(saved);
    return test::writeFile(arguments[2], report.toUtf8()) ? 0 : 1;
  }
};
const test::Child kTidyAsASaveLocks{"StorageServiceTest.tidyAsASaveLocks", &TidyAsASaveLocks::run};

// Another instance's tidy at the moment a save locks its new file: the file has no name until it is
// locked, so the tidy finds nothing of it to remove, and the save completes.
TEST_F(StorageServiceTest, ATidyAsASaveLocksItsNewFileLeavesItAlone) {
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString report = home.file(QStringLiteral("report.txt"));
  ASSERT_TRUE(test::trueInChild(kTidyAsASaveLocks, {defaults.filePath(), folder, report}));
  const QString result = QString::fromUtf8(test::readFile(report));
  if (result.startsWith(QStringLiteral("unsupported"))) {
    GTEST_SKIP() << result.toStdString();
  }
  EXPECT_EQ(result.toStdString(), "paused 1, removed 0, saved 1");
  const QStringList files = folderEntries();
  ASSERT_EQ(files.size(), 1) << files.join(u' ').toStdString();
  EXPECT_EQ(fileNames(storage.loadHistory()).join(u' ').toStdString(), files.join(u' ').toStdString());
}

// The target path of a rename or link call.
const char* newName(const seccomp_data& call) {
  switch (call.nr) {
#ifdef SYS_rename
    case SYS_rename: return reinterpret_cast<const char*>(call.args[1]);
#endif
#ifdef SYS_link
    case SYS_link: return reinterpret_cast<const char*>(call.args[1]);
#endif
    default: return reinterpret_cast<const char*>(call.args[3]);  // renameat, renameat2, linkat
  }
}

// The child of the test below: tidies the folder at the second argument (preferences at the first); as
// the tidy is about to give a file the name at the third argument, another program puts a file there.
// Writes how often that happened to the file at the fourth argument.
struct TidyAsANameIsTaken : StorageServiceTest {
  static int run(const QStringList& arguments) {
    test::TestSettings prefs{arguments[0]};
    StorageService tidying{prefs.defaults, &prefs.settings};
    const QByteArray target = QFile::encodeName(QDir(arguments[1]).filePath(arguments[2]));
    int taken = 0;
    {
      test::SystemCallPause pause(
          {
#ifdef SYS_rename
              SYS_rename,
#endif
#ifdef SYS_link
              SYS_link,
#endif
              SYS_renameat, SYS_renameat2, SYS_linkat},
          [&](const seccomp_data& call) {
            if (target != newName(call)) return 0;
            ++taken;
            test::writeFile(QFile::decodeName(target), "theirs");
            return 0;
          });
      if (!pause.unsupported().isEmpty()) {
        return test::writeFile(arguments[3], "unsupported: " + pause.unsupported().toUtf8()) ? 0 : 1;
      }
      tidying.removeLeftoverPartFiles(arguments[1]);
    }
    return test::writeFile(arguments[3], QByteArray::number(taken)) ? 0 : 1;
  }
};
const test::Child kTidyAsANameIsTaken{"StorageServiceTest.tidyAsANameIsTaken", &TidyAsANameIsTaken::run};

// The tidy puts a complete leftover in place without replacing anything: a file that takes the name just
// before stays, and so does the leftover, hidden, whether it is marked complete or a recorded part file.
TEST_F(StorageServiceTest, ATidyNeverReplacesAFileThatTakesTheNameMeanwhile) {
  const QString name = QStringLiteral("Glimmora_2025-03-01_14-05-09-123_1A2B3C4D.png");
  const QString finalPath = QDir(folder).filePath(name);
  for (const char* suffix : {".complete", ".part"}) {
    SCOPED_TRACE(suffix);
    QDir(folder).removeRecursively();
    const QString leftover = QDir(folder).filePath(QLatin1Char('.') + name + QLatin1String(suffix));
    ASSERT_TRUE(test::writeFile(leftover, "done"));
    store({CaptureItem(QUuid::createUuid(), CaptureItemType::screenshot, Date{1.0}, finalPath, std::nullopt,
                       2, 2, 4, std::nullopt)});
    const QString report = home.file(QStringLiteral("report.txt"));
    ASSERT_TRUE(test::trueInChild(kTidyAsANameIsTaken, {defaults.filePath(), folder, name, report}));
    const QString result = QString::fromUtf8(test::readFile(report));
    if (result.startsWith(QStringLiteral("unsupported"))) {
      GTEST_SKIP() << result.toStdString();
    }
    EXPECT_EQ(result.toStdString(), "1");  // the name was taken once, just before the tidy's move
    EXPECT_EQ(test::readFile(finalPath), "theirs");
    EXPECT_EQ(test::readFile(leftover), "done");
  }
}

// The child of the test below: a save into the folder at the second argument (preferences at the first)
// whose renames fail as on a full disk, that of its mark when the third argument holds "mark", that into
// its visible name when it holds "place". Writes whether it saved, and its log, to the fourth.
struct SaveOnAFullDisk : StorageServiceTest {
  static int run(const QStringList& arguments) {
    test::TestSettings prefs{arguments[0]};
    StorageService saving{prefs.defaults, &prefs.settings};
    const QStringList failing = arguments[2].split(u',');
    bool saved = false;
    {
      test::SystemCallPause pause({SYS_renameat2, SYS_linkat}, [&](const seccomp_data& call) {
        const QString target = QFileInfo(QFile::decodeName(newName(call))).fileName();
        const bool mark =
            target.startsWith(QStringLiteral(".Glimmora_")) && target.endsWith(QStringLiteral(".complete"));
        const bool place = target.startsWith(QStringLiteral("Glimmora_"));
        return (mark && failing.contains(QStringLiteral("mark"))) ||
                       (place && failing.contains(QStringLiteral("place")))
                   ? ENOSPC
                   : 0;
      });
      if (!pause.unsupported().isEmpty()) {
        return test::writeFile(arguments[3], "unsupported: " + pause.unsupported().toUtf8()) ? 0 : 1;
      }
      saved = saving.saveScreenshot(image(), ImageFormat::png, 1, arguments[1]).has_value();
    }
    const bool finished = saving.finishPendingSaves();
    const QString report =
        QStringLiteral("saved %1, finished %2\n").arg(saved).arg(finished) + storageLog().join(u'\n');
    return test::writeFile(arguments[3], report.toUtf8()) ? 0 : 1;
  }
};
const test::Child kSaveOnAFullDisk{"StorageServiceTest.saveOnAFullDisk", &SaveOnAFullDisk::run};

// A capture written whole and synced is never deleted because a later step failed (a full disk refusing
// a new name): a save whose mark fails goes in place from its part file; one that cannot be put in place
// stays hidden, the log says where and why, and the next start puts it in place.
TEST_F(StorageServiceTest, AWholeCaptureIsNeverDeletedWhenALaterStepFails) {
  const struct {
    const char* failing;
    bool saved;
    const char* waitsAs;  // the hidden file the capture waits in; empty: in place at once
    bool recorded;
  } cases[] = {
      {"mark", true, "", true},
      {"place", false, ".complete", false},
      {"mark,place", false, ".part", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    QDir(folder).removeRecursively();
    const qsizetype recordsBefore = storage.loadHistory().size();
    const QString report = home.file(QStringLiteral("report.txt"));
    ASSERT_TRUE(test::trueInChild(kSaveOnAFullDisk, {defaults.filePath(), folder, c.failing, report}));
    const QString result = QString::fromUtf8(test::readFile(report));
    if (result.startsWith(QStringLiteral("unsupported"))) {
      GTEST_SKIP() << result.toStdString();
    }
    EXPECT_TRUE(result.startsWith(QStringLiteral("saved %1, finished 1\n").arg(c.saved)))
        << result.toStdString();
    if (QString(c.failing).contains(QStringLiteral("mark"))) {
      EXPECT_TRUE(
          result.contains(QStringLiteral(" complete (No space left on device); it goes in place from there")))
          << result.toStdString();
    }
    const QStringList waiting = folderEntries().filter(QRegularExpression(QStringLiteral("^\\.")));
    if (*c.waitsAs) {
      ASSERT_EQ(waiting.size(), 1) << folderEntries().join(u' ').toStdString();
      EXPECT_TRUE(waiting[0].endsWith(QLatin1String(c.waitsAs))) << waiting[0].toStdString();
      EXPECT_TRUE(result.contains(QStringLiteral(" in place: No space left on device; kept as ") +
                                  QDir(folder).filePath(waiting[0])))
          << result.toStdString();
    } else {
      EXPECT_TRUE(waiting.isEmpty()) << waiting.join(u' ').toStdString();
    }

    StorageService next{defaults, &settings};
    EXPECT_EQ(next.removeLeftoverPartFiles(folder), 0);
    const QStringList files = folderEntries();
    ASSERT_EQ(files.size(), 1) << files.join(u' ').toStdString();
    const QString path = QDir(folder).filePath(files[0]);
    EXPECT_TRUE(files[0].startsWith(QStringLiteral("Glimmora_"))) << files[0].toStdString();
    EXPECT_EQ(QImageReader(path).size(), QSize(123, 77));
    const QList<CaptureItem> history = storage.loadHistory();
    EXPECT_EQ(history.size(), recordsBefore + (c.recorded ? 1 : 0));
    EXPECT_EQ(std::any_of(history.begin(), history.end(),
                          [&](const CaptureItem& item) { return item.filePath() == path; }),
              c.recorded);
  }
}

// The child of the test below: tidies the folder at the second argument (preferences at the first) as on
// NFS, where an exclusive lock needs a file open for writing. Writes how many files went to the third.
struct TidyWhereLocksNeedWriting : StorageServiceTest {
  static int run(const QStringList& arguments) {
    test::TestSettings prefs{arguments[0]};
    StorageService tidying{prefs.defaults, &prefs.settings};
    int removed = -1;
    {
      test::SystemCallPause pause({SYS_flock}, [](const seccomp_data& call) {
        if ((call.args[1] & LOCK_EX) == 0) return 0;
        const int flags = ::fcntl(static_cast<int>(call.args[0]), F_GETFL);
        return flags >= 0 && (flags & O_ACCMODE) == O_RDONLY ? EBADF : 0;
      });
      if (!pause.unsupported().isEmpty()) {
        return test::writeFile(arguments[2], "unsupported: " + pause.unsupported().toUtf8()) ? 0 : 1;
      }
      removed = tidying.removeLeftoverPartFiles(arguments[1]);
    }
    return test::writeFile(arguments[2], QByteArray::number(removed)) ? 0 : 1;
  }
};
const test::Child kTidyWhereLocksNeedWriting{"StorageServiceTest.tidyWhereLocksNeedWriting",
                                             &TidyWhereLocksNeedWriting::run};

// Where an exclusive lock needs the file open for writing, the tidy still tells a killed save's files
// from a save at work: the complete one goes in place, unchanged, and the torn one goes.
TEST_F(StorageServiceTest, ATidyWhereLocksNeedAFileOpenForWritingStillSeesToLeftovers) {
  const QString name = QStringLiteral("Glimmora_2025-03-01_14-05-09-123_1A2B3C4D.png");
  const QString complete = QDir(folder).filePath(QLatin1Char('.') + name + QStringLiteral(".complete"));
  const QString torn =
      QDir(folder).filePath(QStringLiteral(".Glimmora_2025-03-01_14-05-09-124_1A2B3C4D.png.part"));
  ASSERT_TRUE(test::writeFile(complete, "done"));
  ASSERT_TRUE(test::writeFile(torn, "half"));
  const QString report = home.file(QStringLiteral("report.txt"));
  ASSERT_TRUE(test::trueInChild(kTidyWhereLocksNeedWriting, {defaults.filePath(), folder, report}));
  const QString result = QString::fromUtf8(test::readFile(report));
  if (result.startsWith(QStringLiteral("unsupported"))) {
    GTEST_SKIP() << result.toStdString();
  }
  EXPECT_EQ(result.toStdString(), "1");
  EXPECT_EQ(folderEntries(), QStringList{name});
  EXPECT_EQ(test::readFile(QDir(folder).filePath(name)), "done");
}

// Trimming deletes a dropped capture's file before its record: a kill in between leaves a record shown
// as missing, never a file that no record names and nothing ever trims.
TEST_F(StorageServiceTest, TrimmingDeletesTheFileBeforeItsRecord) {
  settings.setScreenshotLimitEnabled(true);
  settings.setScreenshotLimit(1);
  const auto first = storage.saveScreenshot(image(), ImageFormat::png, 1, folder);
  ASSERT_TRUE(first);
  bool seen = false;
  storage.setSaveStepHook([&](StorageService::SaveStep step, const QString&) {
    if (step != StorageService::SaveStep::oldFilesDeleted) return;
    seen = true;
    EXPECT_FALSE(QFileInfo::exists(first->filePath()));
    // What a process killed now would leave on disk.
    const auto stored =
        platform::UserDefaults(defaults.filePath()).dataValue(QStringLiteral("captureHistory"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(CaptureItem::decodeList(*stored).value_or(QList<CaptureItem>{}), QList<CaptureItem>{*first});
  });
  const auto second = storage.saveScreenshot(image(), ImageFormat::png, 1, folder);
  storage.setSaveStepHook({});
  ASSERT_TRUE(second);
  EXPECT_TRUE(seen);
  EXPECT_EQ(storage.loadHistory(), QList<CaptureItem>{*second});
}

}  // namespace
}  // namespace glimmora
