// Save & Copy from the editor to the file, the history, the clipboard, the notification and the
// overlay's owner, on the offscreen platform with a recording clipboard and notification centre.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "PrivateHome.h"
#include "RecordingPasteboard.h"
#include "TestSettings.h"
#include "TestSupport.h"
#include "WaitUntil.h"
#include "desktop/editor/OverlayView.h"
#include "platform/Pasteboard.h"
#include "platform/UserDefaults.h"
#include "platform/UserNotificationCenter.h"
#include "shared/models/CaptureSettings.h"
#include "shared/services/LoginItemManager.h"
#include "shared/services/StorageService.h"

namespace glimmora {
namespace {

using CGPoint = platform::CGPoint;
using CGRect = platform::CGRect;

struct RecordingNotifications final : platform::UserNotificationCenter {
  QList<platform::NotificationRequest> posted;
  void getAuthorizationStatus(std::function<void(platform::NotificationAuthorization)> reply) override {
    reply(platform::NotificationAuthorization::authorized);
  }
  void requestAuthorization(std::function<void(bool)> reply) override { reply(true); }
  void add(const platform::NotificationRequest& request) override { posted << request; }
};

// A frozen screen of 1600x1200 pixels behind an 800x600 pt view (a 2x screen), every pixel distinct
// enough that a wrong crop or scale shows.
QImage frozenScreen() {
  QImage image(1600, 1200, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb((x / 2) % 256, (y / 2) % 256, 90));
  return image;
}

class OverlayViewSaveCopyTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::UserNotificationCenter::setCurrent(&notifications);
    settings.setImageFormat(ImageFormat::png);
    settings.setSaveDirectory(folder);
    view = std::make_unique<OverlayView>(CGRect(0, 0, 800, 600), frozenScreen());
    view->captureSettings = &settings;
    view->storage = &storage;
    view->pasteboard = &pasteboard;
    view->onDone = [this](const QImage& image, const std::optional<CaptureItem>& saved) {
      done << image;
      records << saved;
    };
    view->onCancel = [this] { ++cancels; };
  }
  void TearDown() override { platform::UserNotificationCenter::setCurrent(nullptr); }

  // A selection of 100x50 pt whose lower-left corner is at (200, 300) in the view, y up: in the
  // frozen image's pixels (origin top-left) it starts at x = 400, y = (600 - 350) * 2 = 500.
  void select() {
    view->document().setSelection(CGPoint(200, 300), CGPoint(300, 350));
    view->selected = true;
  }

  QStringList savedFiles() const { return QDir(folder).entryList(QDir::Files); }

  // Save & Copy, and the delivery that follows once the storage's worker has written the file.
  void saveAndCopy(bool autoClose) {
    view->saveAndCopyToClipboard(autoClose);
    test::waitUntil([&] { return pasteboard.writes() > 0; }, test::kPatience, "the copy");
  }

  test::PrivateHome home;
  QString folder = home.file(QStringLiteral("Pictures/Glimmora"));
  platform::UserDefaults defaults{home.file(QStringLiteral("prefs.plist"))};
  LoginItemManager loginItems{std::make_unique<test::NoLoginItem>()};
  CaptureSettings settings{defaults, loginItems};
  StorageService storage{defaults, &settings};
  test::RecordingPasteboard pasteboard;
  RecordingNotifications notifications;
  std::unique_ptr<OverlayView> view;
  QList<QImage> done;
  QList<std::optional<CaptureItem>> records;  // what the owner is told was saved, with each image
  int cancels = 0;
};

TEST_F(OverlayViewSaveCopyTest, DeliversTheSelectionAtPointOrPixelSize) {
  struct Case {
    const char* what;
    bool retina;
    QSize size;
  };
  for (const Case& c :
       {Case{"reduced to points", false, QSize(100, 50)}, Case{"kept in pixels", true, QSize(200, 100)}}) {
    SetUp();
    settings.setRetinaResolution(c.retina);
    select();
    saveAndCopy(true);

    // The file: one PNG of the delivered size, recorded in the history with that size.
    const QStringList files = savedFiles();
    ASSERT_EQ(files.size(), 1) << c.what;
    const QString path = QDir(folder).filePath(files.first());
    const QImage saved(path);
    EXPECT_EQ(saved.size(), c.size) << c.what;
    const QList<CaptureItem> history = storage.loadHistory();
    ASSERT_FALSE(history.isEmpty()) << c.what;
    EXPECT_EQ(history.first().filePath(), path) << c.what;
    EXPECT_EQ(history.first().width(), c.size.width()) << c.what;

    // The pixels are the selection's: its top-left pixel is the frozen image's (400, 500).
    const QImage frozen = frozenScreen();
    EXPECT_EQ(saved.pixel(0, 0), frozen.pixel(400, 500)) << c.what;
    EXPECT_EQ(saved.pixel(c.size.width() - 1, c.size.height() - 1), frozen.pixel(599, 599)) << c.what;

    // The clipboard: cleared, then one item with the file first and the image data after it.
    EXPECT_EQ(pasteboard.calls, (QStringList{"clear", "write"})) << c.what;
    ASSERT_TRUE(pasteboard.item) << c.what;
    EXPECT_EQ(pasteboard.item->formats(),
              (QStringList{"text/uri-list", "x-special/gnome-copied-files", "image/png", "image/tiff"}))
        << c.what;
    EXPECT_EQ(QUrl(QString::fromUtf8(pasteboard.item->data("text/uri-list")).trimmed()),
              QUrl::fromLocalFile(path))
        << c.what;
    EXPECT_EQ(QImage::fromData(pasteboard.item->data("image/png"), "PNG").size(), c.size) << c.what;

    // The notification and the image handed to the owner.
    ASSERT_EQ(notifications.posted.size(), 1) << c.what;
    EXPECT_EQ(notifications.posted.first().title, "Glimmora");
    EXPECT_EQ(notifications.posted.first().body, "Screenshot saved & copied to clipboard");
    ASSERT_EQ(done.size(), 1) << c.what;
    EXPECT_EQ(done.first().size(), c.size) << c.what;
    ASSERT_EQ(records.size(), 1) << c.what;
    ASSERT_TRUE(records.first().has_value()) << c.what;
    EXPECT_EQ(records.first()->id(), history.first().id()) << c.what;
    EXPECT_EQ(records.first()->filePath(), path) << c.what;
    EXPECT_EQ(cancels, 0);

    // Fresh state for the next case.
    QDir(folder).removeRecursively();
    storage.clearHistory();
    notifications.posted.clear();
    pasteboard.calls.clear();
    done.clear();
    records.clear();
  }
}

TEST_F(OverlayViewSaveCopyTest, AFailedSaveStillCopiesTheImageAndSaysSo) {
  // A file where the folder should be: nothing can be saved there.
  const QString blocked = home.file(QStringLiteral("blocked"));
  ASSERT_TRUE(test::writeFile(blocked, "in the way"));
  settings.setSaveDirectory(blocked);
  select();
  saveAndCopy(true);

  EXPECT_TRUE(storage.loadHistory().isEmpty());
  ASSERT_TRUE(pasteboard.item);
  EXPECT_EQ(pasteboard.item->formats(), (QStringList{"image/png", "image/tiff"}));
  ASSERT_EQ(notifications.posted.size(), 1);
  EXPECT_EQ(notifications.posted.first().body, "Screenshot copied to clipboard (saving failed)");
  ASSERT_EQ(done.size(), 1);
  EXPECT_EQ(done.first().size(), QSize(100, 50));
  ASSERT_EQ(records.size(), 1);
  EXPECT_FALSE(records.first().has_value()) << "nothing was saved";
}

TEST_F(OverlayViewSaveCopyTest, NotificationsOffStillSavesAndCopies) {
  settings.setShowNotificationAfterCapture(false);
  select();
  saveAndCopy(true);
  EXPECT_EQ(savedFiles().size(), 1);
  EXPECT_TRUE(pasteboard.item);
  EXPECT_TRUE(notifications.posted.isEmpty());
  EXPECT_EQ(done.size(), 1);
}

TEST_F(OverlayViewSaveCopyTest, WithoutClosingTheOwnerHearsNothing) {
  select();
  saveAndCopy(false);
  EXPECT_EQ(savedFiles().size(), 1);
  EXPECT_TRUE(pasteboard.item);
  EXPECT_TRUE(done.isEmpty());
  EXPECT_EQ(cancels, 0);
}

TEST_F(OverlayViewSaveCopyTest, NothingToRenderCancelsWithoutDelivering) {
  // No selection: there is no final image.
  view->saveAndCopyToClipboard(true);
  EXPECT_EQ(cancels, 1);
  EXPECT_TRUE(done.isEmpty());
  EXPECT_TRUE(savedFiles().isEmpty());
  EXPECT_TRUE(pasteboard.calls.isEmpty());
  EXPECT_TRUE(notifications.posted.isEmpty());
}

// A disk that stalls (a hung network home) holds up the file, not the main thread: the file is written on
// the storage's worker while the event loop goes on, and the clipboard, the notification and the owner
// come only after it, in that order.
TEST_F(OverlayViewSaveCopyTest, TheFileIsWrittenOffTheMainThreadAndTheRestWaitsForIt) {
  struct Stall {
    std::mutex mutex;
    std::condition_variable wake;
    bool released = false;
    bool reached = false;
    bool onMainThread = false;
    void release() {
      std::lock_guard lock(mutex);
      released = true;
      wake.notify_all();
    }
    bool hasReached() {
      std::lock_guard lock(mutex);
      return reached;
    }
    ~Stall() { release(); }  // a failed check never leaves the worker waiting
  } stall;
  storage.setSaveStepHook([&stall](StorageService::SaveStep step, const QString&) {
    if (step != StorageService::SaveStep::fileWritten) return;
    std::unique_lock lock(stall.mutex);
    // Waiting on the main thread would stall this test itself.
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
      stall.onMainThread = true;
      return;
    }
    stall.reached = true;
    stall.wake.wait(lock, [&stall] { return stall.released; });
  });
  select();

  view->saveAndCopyToClipboard(true);
  ASSERT_FALSE(stall.onMainThread) << "the file was written on the main thread";
  bool fired = false;
  QTimer::singleShot(0, [&fired] { fired = true; });
  ASSERT_TRUE(test::waitUntil([&] { return fired && stall.hasReached(); }, test::kPatience,
                              "a timer firing while the disk stalls"));
  EXPECT_TRUE(pasteboard.calls.isEmpty());
  EXPECT_TRUE(notifications.posted.isEmpty());
  EXPECT_TRUE(done.isEmpty());

  stall.release();
  ASSERT_TRUE(test::waitUntil([&] { return !done.isEmpty(); }, test::kPatience, "the delivery"));
  const QStringList files = savedFiles();
  ASSERT_EQ(files.size(), 1);
  ASSERT_TRUE(pasteboard.item);
  EXPECT_EQ(QUrl(QString::fromUtf8(pasteboard.item->data("text/uri-list")).trimmed()),
            QUrl::fromLocalFile(QDir(folder).filePath(files.first())));
  ASSERT_EQ(notifications.posted.size(), 1);
  EXPECT_EQ(notifications.posted.first().body, "Screenshot saved & copied to clipboard");
  EXPECT_EQ(done.size(), 1);
  storage.setSaveStepHook(nullptr);
}

// The text being typed is part of the image on every road that finishes the editor.
TEST_F(OverlayViewSaveCopyTest, EveryWayToSaveKeepsTheTextBeingTyped) {
  struct Road {
    const char* what;
    std::function<void(OverlayView&)> finish;
  };
  const Road roads[] = {
      {"the toolbar's Save & Copy button",
       [](OverlayView& v) {
         auto* button = v.findChild<QAbstractButton*>(QStringLiteral("toolbar.saveCopy"));
         ASSERT_TRUE(button);
         QTest::mouseClick(button, Qt::LeftButton);
       }},
      {"Ctrl+S", [](OverlayView& v) { QTest::keyClick(v.windowHandle(), Qt::Key_S, Qt::ControlModifier); }},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.what);
    SetUp();
    settings.setRetinaResolution(true);
    view->show();
    QApplication::setActiveWindow(view.get());
    select();
    view->showToolbar(view->selectionRect(), false);
    view->tool = AnnotationTool::text;
    view->placeTextField(CGRect(205, 305, 90, 40));
    ASSERT_TRUE(view->activeTextField);
    view->activeTextField->setPlainText(QStringLiteral("kept"));

    road.finish(*view);

    ASSERT_TRUE(test::waitUntil([&] { return !done.isEmpty(); }, test::kPatience, "the delivery"));
    ASSERT_EQ(done.size(), 1);
    ASSERT_EQ(view->document().annotations().size(), 1);
    EXPECT_EQ(view->document().annotations().first().text, QStringLiteral("kept"));
    const QStringList files = savedFiles();
    ASSERT_EQ(files.size(), 1);
    // The saved picture is not the bare selection: the text is drawn in it.
    const QImage saved = QImage(QDir(folder).filePath(files.first())).convertToFormat(QImage::Format_RGB32);
    const QImage bare = frozenScreen().copy(400, 500, 200, 100);
    EXPECT_EQ(saved.size(), bare.size());
    EXPECT_NE(saved, bare);

    QDir(folder).removeRecursively();
    storage.clearHistory();
    done.clear();
  }
}

// The whole road as a user takes it: drag out a selection, draw a rectangle, press Return.
TEST_F(OverlayViewSaveCopyTest, DragDrawAndReturnDeliverTheAnnotatedSelection) {
  settings.setRetinaResolution(true);
  view->show();
  QApplication::setActiveWindow(view.get());
  view->mouseDown(CGPoint(200, 300));
  view->mouseDragged(CGPoint(300, 350));
  view->mouseUp(CGPoint(300, 350));
  ASSERT_TRUE(view->selected);
  view->tool = AnnotationTool::rectangle;
  view->color = AnnotationColor::green;
  view->mouseDown(CGPoint(220, 310));
  view->mouseDragged(CGPoint(280, 340));
  view->mouseUp(CGPoint(280, 340));
  ASSERT_EQ(view->document().annotations().size(), 1);

  QTest::keyClick(view->windowHandle(), Qt::Key_Return);

  ASSERT_TRUE(test::waitUntil([&] { return !done.isEmpty(); }, test::kPatience, "the delivery"));
  ASSERT_EQ(done.size(), 1);
  const QImage image = done.first();
  EXPECT_EQ(image.size(), QSize(200, 100));
  EXPECT_EQ(image, view->renderFinal().value_or(QImage()));
  // The rectangle's left edge runs down the image at x = 40 px (20 pt into the selection).
  const QColor edge = image.pixelColor(40, 50);
  EXPECT_GT(edge.green(), 150) << edge.name().toStdString();
  EXPECT_LT(edge.red(), 120) << edge.name().toStdString();
  const QStringList files = savedFiles();
  ASSERT_EQ(files.size(), 1);
  EXPECT_EQ(QImage(QDir(folder).filePath(files.first())).convertToFormat(QImage::Format_RGB32),
            image.convertToFormat(QImage::Format_RGB32));
  EXPECT_EQ(storage.loadHistory().size(), 1);
  EXPECT_EQ(notifications.posted.size(), 1);
}

}  // namespace
}  // namespace glimmora
