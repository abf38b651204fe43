// The history window's state and actions over a real storage service in a private home, with the
// desktop, the clipboard and the alerts answered by fakes.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLocale>
#include <QThread>
#include <atomic>
#include <future>
#include <map>
#include <thread>

#include "HeldStoreLock.h"
#include "HistoryFixture.h"
#include "WaitUntil.h"
#include "desktop/history/HistoryPictureLoader.h"
#include "desktop/history/HistoryViewModel.h"
#include "platform/AlertPresenter.h"
#include "platform/ImageReader.h"
#include "platform/SystemLog.h"
#include "platform/Workspace.h"

namespace glimmora {
namespace {

using platform::AlertPresenter;
using platform::AlertRequest;
namespace workspace = platform::workspace;

// Forwards to the storage service; a removal can be made to fail (the record stays, the file stays).
class FlakyStore final : public HistoryStore {
 public:
  explicit FlakyStore(StorageService& storage) : storage_(storage) {}
  bool failRemovals = false;
  QList<CaptureItem> loadHistory() override { return storage_.loadHistory(); }
  void removeFromHistory(const CaptureItem& item, Done done) override {
    if (failRemovals) {
      done(false);
    } else {
      storage_.removeFromHistoryInBackground(item, std::move(done));
    }
  }
  void removeListed(const QList<CaptureItem>& listed, Done done) override {
    storage_.removeListedInBackground(listed, std::move(done));
  }

 private:
  StorageService& storage_;
};

class HistoryViewModelTest : public testing::Test, public test::HistoryFixture {
 protected:
  HistoryPictureLoader loader;
  QList<workspace::Request> desktop;
  test::RecordingPasteboard pasteboard;
  QList<AlertRequest> alerts;
  // Delayed work by due time, run by hand.
  std::multimap<int, std::function<void()>> scheduled;
  int now = 0;

  void SetUp() override {
    workspace::setHandler([this](const workspace::Request& request) {
      desktop.append(request);
      return true;
    });
    answerAlerts(1);
  }
  void TearDown() override {
    workspace::setHandler(std::nullopt);
    AlertPresenter::setResponder(std::nullopt);
  }

  void answerAlerts(int button, std::function<void()> whileOpen = {}) {
    AlertPresenter::setResponder(AlertPresenter::Responder{[=, this](const AlertRequest& request) {
      alerts.append(request);
      if (whileOpen) whileOpen();
      return button;
    }});
  }

  std::unique_ptr<HistoryViewModel> model(std::unique_ptr<HistoryStore> store = nullptr) {
    auto result = std::make_unique<HistoryViewModel>(store ? std::move(store) : HistoryStore::over(&storage));
    result->setPasteboard(pasteboard);
    result->setPictureLoader(loader);
    result->setScreenTracker({});
    result->setScheduler([this](int milliseconds, std::function<void()> work) {
      scheduled.emplace(now + milliseconds, std::move(work));
    });
    return result;
  }

  void advanceTo(int time) {
    while (!scheduled.empty() && scheduled.begin()->first <= time) {
      auto work = std::move(scheduled.begin()->second);
      now = scheduled.begin()->first;
      scheduled.erase(scheduled.begin());
      work();
    }
    now = time;
  }

  // Runs an action whose change the store makes off the main thread; true once its toast is up.
  static bool toastAfter(HistoryViewModel& vm, const std::function<void()>& action) {
    int toasts = 0;
    const auto connection = QObject::connect(&vm, &HistoryViewModel::toastMessageChanged, [&] { ++toasts; });
    action();
    const bool shown = test::waitUntil([&] { return toasts > 0; }, test::kPatience, "the toast");
    QObject::disconnect(connection);
    return shown;
  }

  // Copies and waits until the picture has been read and the toast is up.
  void copyAndWait(HistoryViewModel& vm, const CaptureItem& item, const QString& toast) {
    vm.copyItem(item);
    loader.waitForIdle();
    test::waitUntil([&] { return vm.toastMessage() == toast; }, test::kPatience, toast.toStdString());
  }
};

// Decodes pictures the way the program does, each only once the test lets go of its file; notes the
// decodes that ran on the main thread, which are not held (they would hold the test too).
class HeldReader {
 public:
  explicit HeldReader(HistoryPictureLoader& loader) : loader_(loader) {
    loader.setReader([this](const QString& path, QSize size, QString* error) {
      if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
        ++onMainThread;
      } else {
        ++started;
        gate(path).wait();
      }
      return platform::readImage(path, size, error);
    });
  }
  ~HeldReader() {
    for (auto& [path, gate] : gates_)
      if (!gate.open) gate.promise.set_value();
    loader_.waitForIdle();
    loader_.setReader({});
  }
  // Before the copy: the gate of a file is made on the main thread only.
  void hold(const QString& path) { gates_[path]; }
  void letGo(const QString& path) {
    gates_.at(path).open = true;
    gates_.at(path).promise.set_value();
  }

  std::atomic<int> started{0};
  std::atomic<int> onMainThread{0};

 private:
  struct Gate {
    std::promise<void> promise;
    std::shared_future<void> opened{promise.get_future().share()};
    bool open = false;
  };
  std::shared_future<void> gate(const QString& path) const { return gates_.at(path).opened; }
  HistoryPictureLoader& loader_;
  std::map<QString, Gate> gates_;
};

TEST_F(HistoryViewModelTest, FiltersByTypeAndByFileNameOnly) {
  const QList<CaptureItem> items{
      capture(QStringLiteral("Glimmora_shot.png")),
      capture(QStringLiteral("Glimmora_shot.jpg")),
      capture(QStringLiteral("clip.mp4"), CaptureItemType::screenRecording),
      capture(QStringLiteral("face.mov"), CaptureItemType::cameraRecording),
      capture(QStringLiteral("both.mp4"), CaptureItemType::combinedRecording),
  };
  store(items);
  struct Case {
    QString search;
    std::optional<CaptureItemType> type;
    QStringList expected;
  };
  const Case cases[] = {
      {"", std::nullopt, {"Glimmora_shot.png", "Glimmora_shot.jpg", "clip.mp4", "face.mov", "both.mp4"}},
      {"PNG", std::nullopt, {"Glimmora_shot.png"}},
      {"SHOT", std::nullopt, {"Glimmora_shot.png", "Glimmora_shot.jpg"}},
      // Only the folder holds this text: nothing matches.
      {"Pictures", std::nullopt, {}},
      {"/Glimmora_", std::nullopt, {}},
      // The text is used as typed, spaces included.
      {" png", std::nullopt, {}},
      {"", CaptureItemType::screenshot, {"Glimmora_shot.png", "Glimmora_shot.jpg"}},
      // Camera and combined recordings show only under "All".
      {"", CaptureItemType::screenRecording, {"clip.mp4"}},
      {"mp4", CaptureItemType::screenRecording, {"clip.mp4"}},
      {"png", CaptureItemType::screenRecording, {}},
  };
  auto vm = model();
  vm->appear();
  for (const Case& c : cases) {
    vm->setSearchText(c.search);
    vm->setSelectedType(c.type);
    EXPECT_EQ(names(vm->filteredItems()), c.expected) << "search \"" << c.search.toStdString() << "\"";
  }
  EXPECT_EQ(vm->items().size(), items.size());
}

TEST_F(HistoryViewModelTest, SearchFoldsCaseAsTheLocaleDoes) {
  store({capture(QStringLiteral("kayıt.png")), capture(QStringLiteral("kit.png"))});
  const QLocale saved;
  struct Case {
    const char* locale;
    QString search;
    QStringList expected;
  };
  // In Turkish, I lowers to dotless ı and İ to i; elsewhere I lowers to i.
  const Case cases[] = {
      {"tr_TR", "KAYIT", {"kayıt.png"}},
      {"tr_TR", "KİT", {"kit.png"}},
      {"en_US", "KIT", {"kit.png"}},
      {"en_US", "KAYIT", {}},
  };
  for (const Case& c : cases) {
    QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
    auto vm = model();
    vm->appear();
    vm->setSearchText(c.search);
    EXPECT_EQ(names(vm->filteredItems()), c.expected) << c.locale << " " << c.search.toStdString();
  }
  QLocale::setDefault(saved);
}

TEST_F(HistoryViewModelTest, PickerFollowsTheFullListAndHidingItKeepsTheSelection) {
  const CaptureItem shot = capture(QStringLiteral("a.png"));
  const CaptureItem clip = capture(QStringLiteral("b.mp4"), CaptureItemType::screenRecording);
  auto vm = model();
  vm->appear();
  EXPECT_FALSE(vm->isTypePickerVisible());
  EXPECT_FALSE(vm->isClearButtonVisible());
  EXPECT_TRUE(vm->filteredItems().isEmpty());

  store({shot});
  vm->appear();
  EXPECT_FALSE(vm->isTypePickerVisible());
  EXPECT_TRUE(vm->isClearButtonVisible());

  store({clip, shot});
  vm->appear();
  EXPECT_TRUE(vm->isTypePickerVisible());
  vm->setSelectedType(CaptureItemType::screenRecording);
  // A search that hides the recording does not hide the picker: it follows every record.
  vm->setSearchText(QStringLiteral("a.png"));
  EXPECT_TRUE(vm->isTypePickerVisible());
  vm->setSearchText(QString());

  ASSERT_TRUE(toastAfter(*vm, [&] { vm->deleteItem(clip); }));
  EXPECT_FALSE(vm->isTypePickerVisible());
  EXPECT_EQ(vm->selectedType(), CaptureItemType::screenRecording);
  EXPECT_TRUE(vm->filteredItems().isEmpty());
  EXPECT_EQ(vm->items().size(), 1);
}

TEST_F(HistoryViewModelTest, OpenRunsOnlyRegularCaptureFilesOfOurs) {
  const CaptureItem shot = capture(QStringLiteral("shot.png"));
  const CaptureItem movie = capture(QStringLiteral("clip.mov"), CaptureItemType::screenRecording);
  const CaptureItem entry = capture(QStringLiteral("evil.desktop"));
  const CaptureItem script = capture(QStringLiteral("run.sh"));
  const QString link = QDir(folder).filePath(QStringLiteral("link.png"));
  ASSERT_TRUE(QFile::link(script.filePath(), link));
  const CaptureItem linked(QUuid::createUuid(), CaptureItemType::screenshot, Date{1}, link, std::nullopt, 1,
                           1, 1, std::nullopt);
  const CaptureItem relative(QUuid::createUuid(), CaptureItemType::screenshot, Date{1},
                             QStringLiteral("shot.png"), std::nullopt, 1, 1, 1, std::nullopt);
  const CaptureItem missing(QUuid::createUuid(), CaptureItemType::screenshot, Date{1},
                            QDir(folder).filePath(QStringLiteral("gone.png")), std::nullopt, 1, 1, 1,
                            std::nullopt);
  auto vm = model();
  for (const CaptureItem& item : {shot, movie, entry, script, linked, relative, missing}) vm->openItem(item);
  ASSERT_EQ(desktop.size(), 2);
  EXPECT_EQ(desktop[0].kind, workspace::Request::Kind::openUrl);
  EXPECT_EQ(desktop[0].urls, QList<QUrl>{shot.fileURL()});
  EXPECT_EQ(desktop[1].urls, QList<QUrl>{movie.fileURL()});
}

TEST_F(HistoryViewModelTest, RevealAsksTheFileManagerForTheFile) {
  const CaptureItem shot = capture(QStringLiteral("shot.png"));
  auto vm = model();
  vm->revealItem(shot);
  ASSERT_EQ(desktop.size(), 1);
  EXPECT_EQ(desktop[0].kind, workspace::Request::Kind::reveal);
  EXPECT_EQ(desktop[0].urls, QList<QUrl>{shot.fileURL()});
}

TEST_F(HistoryViewModelTest, CopyPutsOnlyAScreenshotsPictureOnTheClipboard) {
  const QImage red = picture(Qt::red);
  const CaptureItem shot = capture(QStringLiteral("shot.png"), CaptureItemType::screenshot, 1, red);
  // A recording whose file is a readable picture is still not copied.
  const CaptureItem clip = capture(QStringLiteral("clip.png"), CaptureItemType::screenRecording, 1, red);
  const CaptureItem broken = capture(QStringLiteral("broken.png"));
  auto vm = model();

  vm->copyItem(clip);
  loader.waitForIdle();
  QCoreApplication::processEvents();
  EXPECT_EQ(pasteboard.clears(), 0);
  EXPECT_FALSE(vm->toastMessage());
  // A screenshot whose file is no picture: nothing is copied, and the user and the log are told.
  test::systemLog()->clear();
  copyAndWait(*vm, broken, QStringLiteral("Copy failed"));
  EXPECT_EQ(pasteboard.clears(), 0);
  EXPECT_FALSE(pasteboard.item);
  const auto logged = test::systemLog()->entries();
  EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [&](const platform::SystemLogEntry& entry) {
    return entry.type == platform::SystemLogType::Error &&
           QString::fromStdString(entry.message).contains(broken.filePath());
  }));

  copyAndWait(*vm, shot, QStringLiteral("Copied to clipboard"));
  ASSERT_TRUE(pasteboard.item);
  // The picture alone: no file URL, no file list.
  EXPECT_EQ(pasteboard.item->formats(), (QStringList{"image/png", "image/tiff"}));
  const QImage copied = pasteboard.png();
  EXPECT_EQ(copied.size(), red.size());
  EXPECT_EQ(copied.pixelColor(5, 5), QColor(Qt::red));
}

// The copy hands the decoding to another thread and returns to the event loop at once; the toast comes
// when the decoding is done, and with it the clipboard's contents, or the failure when the file is no
// picture.
TEST_F(HistoryViewModelTest, CopyDecodesOffTheMainThreadAndToastsOnceTheClipboardHoldsThePicture) {
  struct Case {
    const char* what;
    QString name;
    QImage picture;
    QString toast;
  };
  const Case cases[] = {
      {"a picture", QStringLiteral("shot.png"), picture(Qt::red), QStringLiteral("Copied to clipboard")},
      {"a file that is no picture", QStringLiteral("broken.png"), QImage(), QStringLiteral("Copy failed")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pasteboard.calls.clear();
    pasteboard.item.reset();
    const CaptureItem shot = capture(c.name, CaptureItemType::screenshot, 1, c.picture);
    HeldReader reader(loader);
    reader.hold(shot.filePath());
    auto vm = model();
    // What the clipboard held each time the toast changed.
    QList<QImage> atToast;
    QObject::connect(vm.get(), &HistoryViewModel::toastMessageChanged,
                     [&] { atToast.append(pasteboard.png()); });

    vm->copyItem(shot);
    EXPECT_FALSE(vm->toastMessage());
    EXPECT_EQ(pasteboard.calls, QStringList());
    ASSERT_TRUE(
        test::waitUntil([&] { return reader.started == 1; }, test::kPatience, "the decoding to start"));
    EXPECT_EQ(reader.onMainThread, 0);
    // The event loop turns while the decoding is held.
    QCoreApplication::processEvents();
    EXPECT_FALSE(vm->toastMessage());
    EXPECT_TRUE(atToast.isEmpty());

    reader.letGo(shot.filePath());
    ASSERT_TRUE(test::waitUntil([&] { return vm->toastMessage() == c.toast; }, test::kPatience, "the toast"));
    ASSERT_EQ(atToast.size(), 1);
    if (c.picture.isNull()) {
      EXPECT_TRUE(atToast.first().isNull());
      EXPECT_EQ(pasteboard.calls, QStringList());
    } else {
      EXPECT_EQ(atToast.first().pixelColor(5, 5), QColor(Qt::red));
      EXPECT_EQ(pasteboard.calls, (QStringList{"clear", "write"}));
    }
    loader.waitForIdle();
  }
}

// Two copies asked for one after the other: the clipboard ends with the second, even when the first
// picture takes longer to read.
TEST_F(HistoryViewModelTest, OfTwoCopiesTheLastAskedForIsWhatTheClipboardKeeps) {
  const CaptureItem slow =
      capture(QStringLiteral("slow.png"), CaptureItemType::screenshot, 1, picture(Qt::red));
  const CaptureItem quick =
      capture(QStringLiteral("quick.png"), CaptureItemType::screenshot, 2, picture(Qt::blue));
  HeldReader reader(loader);
  reader.hold(slow.filePath());
  reader.hold(quick.filePath());
  auto vm = model();
  int toasts = 0;
  QObject::connect(vm.get(), &HistoryViewModel::toastMessageChanged, [&] { ++toasts; });

  vm->copyItem(slow);
  vm->copyItem(quick);
  ASSERT_TRUE(test::waitUntil([&] { return reader.started == 2; }, test::kPatience, "both decodings"));
  reader.letGo(quick.filePath());
  ASSERT_TRUE(test::waitUntil([&] { return toasts == 1; }, test::kPatience, "the second copy's toast"));
  EXPECT_EQ(pasteboard.png().pixelColor(5, 5), QColor(Qt::blue));

  reader.letGo(slow.filePath());
  loader.waitForIdle();
  QCoreApplication::processEvents();
  EXPECT_EQ(pasteboard.png().pixelColor(5, 5), QColor(Qt::blue));
  EXPECT_EQ(pasteboard.writes(), 1);
  EXPECT_EQ(toasts, 1);
}

TEST_F(HistoryViewModelTest, CopyTakesAScreenshotOfAVeryWideDesktopWhole) {
  // Decoded, this takes 768 MB: far more than Qt lets one picture of unknown origin take.
  const QSize size(16000, 12000);
  const CaptureItem shot = capture(QStringLiteral("wall.jpg"));
  {
    QImage wall(size, QImage::Format_RGB32);
    wall.fill(QColor(20, 120, 220));
    ASSERT_TRUE(wall.save(shot.filePath(), "JPEG"));
  }
  auto vm = model();
  copyAndWait(*vm, shot, QStringLiteral("Copied to clipboard"));
  ASSERT_TRUE(pasteboard.item);
  // What a paste receives: only its header is read, the picture is not decoded again.
  QByteArray png = pasteboard.item->data(QStringLiteral("image/png"));
  QBuffer buffer(&png);
  EXPECT_EQ(QImageReader(&buffer, "png").size(), size);
}

TEST_F(HistoryViewModelTest, DeleteRemovesRecordAndFileThenReloadsAndToasts) {
  const CaptureItem older = capture(QStringLiteral("older.png"), CaptureItemType::screenshot, 1);
  const CaptureItem newer = capture(QStringLiteral("newer.png"), CaptureItemType::screenshot, 2);
  store({newer, older});
  auto vm = model();
  vm->appear();
  // Saved after the window read the history: the reload after a delete shows it.
  const CaptureItem later = capture(QStringLiteral("later.png"), CaptureItemType::screenshot, 3);
  store({later, newer, older});

  ASSERT_TRUE(toastAfter(*vm, [&] { vm->deleteItem(newer); }));
  EXPECT_FALSE(QFileInfo::exists(newer.filePath()));
  EXPECT_TRUE(QFileInfo::exists(older.filePath()));
  EXPECT_EQ(names(storage.loadHistory()), (QStringList{"later.png", "older.png"}));
  EXPECT_EQ(names(vm->items()), (QStringList{"later.png", "older.png"}));
  EXPECT_EQ(vm->toastMessage(), QStringLiteral("Deleted"));
}

TEST_F(HistoryViewModelTest, ADeleteThatFailsSaysSo) {
  const CaptureItem shot = capture(QStringLiteral("shot.png"));
  store({shot});
  auto flaky = std::make_unique<FlakyStore>(storage);
  FlakyStore* store = flaky.get();
  auto vm = model(std::move(flaky));
  vm->appear();

  store->failRemovals = true;
  ASSERT_TRUE(toastAfter(*vm, [&] { vm->deleteItem(shot); }));
  EXPECT_EQ(vm->toastMessage(), QStringLiteral("Delete failed"));
  EXPECT_EQ(names(vm->items()), QStringList{"shot.png"});

  // Record gone but the capture file left behind: also a failure.
  storage.removeFromHistory(shot);
  ASSERT_TRUE(test::writeFile(shot.filePath(), "still here"));
  ASSERT_TRUE(toastAfter(*vm, [&] { vm->deleteItem(shot); }));
  EXPECT_EQ(vm->toastMessage(), QStringLiteral("Delete failed"));

  store->failRemovals = false;
  ASSERT_TRUE(toastAfter(*vm, [&] { vm->deleteItem(shot); }));
  EXPECT_EQ(vm->toastMessage(), QStringLiteral("Deleted"));
  EXPECT_TRUE(vm->items().isEmpty());
}

TEST_F(HistoryViewModelTest, EachToastSchedulesItsOwnRemoval) {
  auto vm = model();
  QList<std::optional<QString>> seen;
  QObject::connect(vm.get(), &HistoryViewModel::toastMessageChanged,
                   [&] { seen.append(vm->toastMessage()); });
  vm->showToast(QStringLiteral("first"));
  advanceTo(1000);
  vm->showToast(QStringLiteral("second"));
  EXPECT_EQ(vm->toastMessage(), QStringLiteral("second"));
  advanceTo(1799);
  EXPECT_EQ(vm->toastMessage(), QStringLiteral("second"));
  // The first toast's removal takes the second one with it, 1.8 s after the first was shown.
  advanceTo(1800);
  EXPECT_FALSE(vm->toastMessage());
  advanceTo(3000);
  EXPECT_FALSE(vm->toastMessage());
  EXPECT_EQ(seen,
            (QList<std::optional<QString>>{QStringLiteral("first"), QStringLiteral("second"), std::nullopt}));
}

TEST_F(HistoryViewModelTest, ClearAllAsksFirstAndCancelChangesNothing) {
  const CaptureItem a = capture(QStringLiteral("a.png"), CaptureItemType::screenshot, 2);
  const CaptureItem b = capture(QStringLiteral("b.mp4"), CaptureItemType::screenRecording, 1);
  store({a, b});
  auto vm = model();
  vm->appear();
  answerAlerts(1);
  vm->clearAll();
  ASSERT_EQ(alerts.size(), 1);
  EXPECT_EQ(alerts[0].title, QStringLiteral("Clear All History"));
  EXPECT_EQ(alerts[0].message,
            QStringLiteral("This will delete all captured files. This action cannot be undone."));
  EXPECT_EQ(alerts[0].buttons, (QStringList{"Delete All", "Cancel"}));
  EXPECT_EQ(alerts[0].style, AlertRequest::Style::warning);
  EXPECT_EQ(vm->items().size(), 2);
  EXPECT_EQ(storage.loadHistory().size(), 2);
  EXPECT_TRUE(QFileInfo::exists(a.filePath()) && QFileInfo::exists(b.filePath()));
  EXPECT_FALSE(vm->toastMessage());

  // Dismissing the alert is no confirmation either.
  answerAlerts(-1);
  vm->clearAll();
  EXPECT_EQ(storage.loadHistory().size(), 2);
}

TEST_F(HistoryViewModelTest, DeleteAllEmptiesEverythingAndToasts) {
  const CaptureItem a = capture(QStringLiteral("a.png"), CaptureItemType::screenshot, 2);
  const CaptureItem b = capture(QStringLiteral("b.mp4"), CaptureItemType::screenRecording, 1);
  store({a, b});
  auto vm = model();
  vm->appear();
  answerAlerts(0);
  ASSERT_TRUE(toastAfter(*vm, [&] { vm->clearAll(); }));
  EXPECT_TRUE(vm->items().isEmpty());
  EXPECT_TRUE(vm->filteredItems().isEmpty());
  EXPECT_TRUE(storage.loadHistory().isEmpty());
  EXPECT_FALSE(QFileInfo::exists(a.filePath()) || QFileInfo::exists(b.filePath()));
  EXPECT_EQ(vm->toastMessage(), QStringLiteral("History cleared"));
}

// Delete All that the store cannot make (its file unreadable for a moment, its lock file not to be
// opened) says so: the window keeps listing the captures, never an empty history, and every file stays.
TEST_F(HistoryViewModelTest, ADeleteAllThatFailsSaysSoAndKeepsTheList) {
  const CaptureItem a = capture(QStringLiteral("a.png"), CaptureItemType::screenshot, 2);
  const CaptureItem b = capture(QStringLiteral("b.png"), CaptureItemType::screenshot, 1);
  store({a, b});
  ASSERT_TRUE(defaults.waitForPendingWrites(test::kPatience));
  const QString file = defaults.filePath();
  const QByteArray stored = test::readFile(file);
  ASSERT_FALSE(stored.isEmpty());
  const QString lock = file + QStringLiteral(".lock");
  const struct {
    const char* what;
    std::function<void()> spoil, mend;
  } cases[] = {
      {"the file cannot be read",
       [&] {
         ASSERT_TRUE(QFile::remove(file));
         ASSERT_TRUE(QFile::link(QFileInfo(file).fileName(), file));  // a link to itself
       },
       [&] {
         ASSERT_TRUE(QFile::remove(file));
         ASSERT_TRUE(test::writeFile(file, stored));
       }},
      {"its lock cannot be opened",
       [&] {
         QFile::remove(lock);
         ASSERT_TRUE(QDir().mkpath(lock));
       },
       [&] { ASSERT_TRUE(QDir(lock).removeRecursively()); }},
  };
  auto vm = model();
  vm->appear();
  answerAlerts(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.spoil();
    const bool toasted = toastAfter(*vm, [&] { vm->clearAll(); });
    c.mend();
    ASSERT_TRUE(toasted);
    EXPECT_EQ(vm->toastMessage(), QStringLiteral("History could not be cleared"));
    EXPECT_EQ(names(vm->items()), (QStringList{"a.png", "b.png"}));
    EXPECT_TRUE(QFileInfo::exists(a.filePath()) && QFileInfo::exists(b.filePath()));
    EXPECT_EQ(names(storage.loadHistory()), (QStringList{"a.png", "b.png"}));
  }

  ASSERT_TRUE(toastAfter(*vm, [&] { vm->clearAll(); }));
  EXPECT_EQ(vm->toastMessage(), QStringLiteral("History cleared"));
  EXPECT_TRUE(vm->items().isEmpty());
  EXPECT_FALSE(QFileInfo::exists(a.filePath()) || QFileInfo::exists(b.filePath()));
}

TEST_F(HistoryViewModelTest, DeleteAllKeepsACaptureSavedWhileTheAlertWasOpen) {
  const CaptureItem a = capture(QStringLiteral("a.png"), CaptureItemType::screenshot, 2);
  const CaptureItem b = capture(QStringLiteral("b.png"), CaptureItemType::screenshot, 1);
  store({a, b});
  auto vm = model();
  vm->appear();
  const CaptureItem fresh = capture(QStringLiteral("fresh.png"), CaptureItemType::screenshot, 3);
  answerAlerts(0, [&] { store({fresh, a, b}); });
  ASSERT_TRUE(toastAfter(*vm, [&] { vm->clearAll(); }));
  EXPECT_FALSE(QFileInfo::exists(a.filePath()) || QFileInfo::exists(b.filePath()));
  EXPECT_TRUE(QFileInfo::exists(fresh.filePath()));
  EXPECT_EQ(names(storage.loadHistory()), QStringList{"fresh.png"});
  EXPECT_EQ(names(vm->items()), QStringList{"fresh.png"});
  EXPECT_EQ(vm->toastMessage(), QStringLiteral("History cleared"));
}

// A capture saved while the alert is open, its record still waiting for the preferences store (another
// program holds its lock): what readers see does not list it yet, and Delete All must still leave it.
TEST_F(HistoryViewModelTest, DeleteAllKeepsACaptureWhoseRecordIsStillOnItsWay) {
  const CaptureItem a = capture(QStringLiteral("a.png"), CaptureItemType::screenshot, 2);
  const CaptureItem b = capture(QStringLiteral("b.png"), CaptureItemType::screenshot, 1);
  store({a, b});
  auto vm = model();
  vm->appear();
  test::HeldStoreLock held(defaults.filePath());
  ASSERT_TRUE(held.held());
  std::optional<CaptureItem> fresh;
  bool saved = false;
  std::atomic<bool> answered{false};
  answerAlerts(0, [&] {
    storage.saveScreenshotInBackground(picture(Qt::red), ImageFormat::png, 0.85, folder,
                                       [&](const std::optional<CaptureItem>& item) {
                                         fresh = item;
                                         saved = true;
                                       });
    ASSERT_TRUE(held.waitForAWriter(test::kPatience)) << "the save's record never came to the store";
    answered = true;
  });
  // The store answers again once the user has chosen, whenever that is.
  std::thread store([&] {
    while (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    held.release();
  });
  const bool toasted = toastAfter(*vm, [&] { vm->clearAll(); });
  store.join();
  ASSERT_TRUE(toasted);
  ASSERT_TRUE(test::waitUntil([&] { return saved; }, test::kPatience, "the save is done"));
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(QFileInfo::exists(a.filePath()) || QFileInfo::exists(b.filePath()));
  EXPECT_TRUE(QFileInfo::exists(fresh->filePath()));
  EXPECT_EQ(names(storage.loadHistory()), QStringList{historyFileName(*fresh)});
  EXPECT_EQ(names(vm->items()), QStringList{historyFileName(*fresh)});
}

TEST_F(HistoryViewModelTest, AWindowGoneWhileTheAlertWasOpenDeletesNothing) {
  const CaptureItem a = capture(QStringLiteral("a.png"));
  store({a});
  auto vm = model();
  vm->appear();
  answerAlerts(0, [&] { vm.reset(); });
  HistoryViewModel* raw = vm.get();
  raw->clearAll();
  EXPECT_FALSE(vm);
  ASSERT_TRUE(storage.finishPendingSaves());
  EXPECT_TRUE(QFileInfo::exists(a.filePath()));
  EXPECT_EQ(storage.loadHistory().size(), 1);
}

TEST_F(HistoryViewModelTest, AppearingReadsTheHistoryAndRecordsTheScreen) {
  store({capture(QStringLiteral("b.png"), CaptureItemType::screenshot, 2),
         capture(QStringLiteral("a.png"), CaptureItemType::screenshot, 1)});
  auto vm = model();
  int tracked = 0;
  vm->setScreenTracker([&] {
    ++tracked;
    EXPECT_EQ(vm->items().size(), 2);  // read before the screen is recorded
  });
  EXPECT_TRUE(vm->items().isEmpty());
  vm->appear();
  EXPECT_EQ(tracked, 1);
  EXPECT_EQ(names(vm->filteredItems()), (QStringList{"b.png", "a.png"}));
}

}  // namespace
}  // namespace glimmora
