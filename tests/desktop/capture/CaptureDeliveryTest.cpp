/*
 * Checks how a finished capture is shrunk to points, saved, copied and announced. The scaling
 * tests call scaledDown() directly on small images. The notification tests put a FakeCenter in
 * place of the current centre, and the delivery tests extend that fixture with a StorageService, a
 * recording pasteboard and a hook that notes which thread wrote the file. deliver() returns before
 * there is a result, so those tests wait for the done callback before they look at the file, the
 * clipboard or the notification.
 */
#include "desktop/capture/CaptureDelivery.h"

#include <gtest/gtest.h>

#include <QColorSpace>
#include <QCoreApplication>
#include <QDir>
#include <QImageReader>
#include <QThread>
#include <QUuid>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "HeldStoreLock.h"
#include "PrivateHome.h"
#include "RecordingPasteboard.h"
#include "TestSettings.h"
#include "TestSupport.h"
#include "WaitUntil.h"
#include "platform/Autostart.h"
#include "platform/UserDefaults.h"
#include "platform/UserNotificationCenter.h"
#include "shared/models/CaptureSettings.h"
#include "shared/services/LoginItemManager.h"
#include "shared/services/StorageService.h"

namespace glimmora {
namespace {

struct ScaleCase {
  QSize source;
  double factor;
  QSize expected;
};

TEST(CaptureDeliveryScaledDown, DividesEachSideRoundingHalvesAwayFromZeroAndNeverBelowOnePixel) {
  // 5 / 2 = 2.5 must give 3, where rounding halves to even would give 2. 200 / 1.5 = 133.3 goes
  // down to 133. 1 / 3 rounds to 0, so that width is held at 1.
  const ScaleCase cases[] = {
      {{3025, 1965}, 2, {1513, 983}},  // 1512.5 and 982.5 go up
      {{1, 1}, 2, {1, 1}},
      {{5, 3}, 2, {3, 2}},
      {{2880, 1800}, 2, {1440, 900}},
      {{300, 200}, 1.5, {200, 133}},
      {{1, 400}, 3, {1, 133}},
  };
  for (const auto& c : cases) {
    QImage image(c.source, QImage::Format_ARGB32);
    image.fill(Qt::red);
    const auto scaled = CaptureDelivery::scaledDown(image, c.factor);
    ASSERT_TRUE(scaled.has_value()) << c.source.width() << "x" << c.source.height();
    EXPECT_EQ(scaled->size(), c.expected)
        << c.source.width() << "x" << c.source.height() << " by " << c.factor;
  }
}

TEST(CaptureDeliveryScaledDown, AFactorNotAboveOneGivesTheSameImageBack) {
  QImage image(40, 30, QImage::Format_RGB32);
  image.fill(Qt::blue);
  // NaN compares false with every number, so a guard written as factor <= 1 would let it through
  // to the division, while !(factor > 1) stops it.
  for (double factor : {1.0, 0.5, 0.0, -2.0, std::numeric_limits<double>::quiet_NaN()}) {
    const auto result = CaptureDelivery::scaledDown(image, factor);
    ASSERT_TRUE(result.has_value()) << factor;
    // The same image object: shared data, not a copy made by resampling.
    EXPECT_EQ(result->cacheKey(), image.cacheKey()) << factor;
  }
}

TEST(CaptureDeliveryScaledDown, AveragesThePixelsItMergesAndKeepsTheColourSpace) {
  // Left half red, right half blue, each 2 pixels wide: by 2, one red and one blue pixel.
  QImage image(4, 2, QImage::Format_RGB32);
  image.fill(Qt::red);
  for (int y = 0; y < 2; ++y)
    for (int x = 2; x < 4; ++x) image.setPixelColor(x, y, Qt::blue);
  // setColorSpace() labels the pixels without converting them, so the red and blue checked below
  // keep their stored values.
  image.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
  const auto scaled = CaptureDelivery::scaledDown(image, 2);
  ASSERT_TRUE(scaled.has_value());
  // Each result pixel covers a 2 x 2 block of one colour, so the match can be exact; a filter that
  // reached into the neighbouring block would mix red and blue.
  EXPECT_EQ(scaled->pixelColor(0, 0), QColor(Qt::red));
  EXPECT_EQ(scaled->pixelColor(1, 0), QColor(Qt::blue));
  EXPECT_EQ(scaled->colorSpace(), QColorSpace(QColorSpace::DisplayP3));

  // A checkerboard merged 2 by 2 is its average grey, not one of its pixels.
  QImage checker(2, 2, QImage::Format_RGB32);
  checker.setPixelColor(0, 0, Qt::black);
  checker.setPixelColor(1, 1, Qt::black);
  checker.setPixelColor(1, 0, Qt::white);
  checker.setPixelColor(0, 1, Qt::white);
  const auto grey = CaptureDelivery::scaledDown(checker, 2);
  ASSERT_TRUE(grey.has_value());
  // Two pixels of 0 and two of 255 average to 127.5, hence 128 give or take 2. Picking one pixel
  // would give 0 or 255, and averaging in linear light about 188.
  EXPECT_NEAR(grey->pixelColor(0, 0).red(), 128, 2);
  EXPECT_EQ(grey->colorSpace(), QColorSpace(QColorSpace::SRgb));  // none given: sRGB
}

TEST(CaptureDeliveryScaledDown, ANullImageCannotBeResampled) {
  // Factor 2 is above one, so handing the image back unchanged is no way out here: the result is
  // an empty optional, not a null image.
  EXPECT_FALSE(CaptureDelivery::scaledDown(QImage(), 2).has_value());
}

// A notification centre that answers at once and keeps what it was asked.
struct FakeCenter final : platform::UserNotificationCenter {
  platform::NotificationAuthorization status = platform::NotificationAuthorization::notDetermined;
  int statusQueries = 0;
  int authorizationRequests = 0;
  QList<platform::NotificationRequest> added;

  // Replies before it returns, so a test can read the counters right after the call without
  // running an event loop.
  void getAuthorizationStatus(std::function<void(platform::NotificationAuthorization)> reply) override {
    ++statusQueries;
    reply(status);
  }
  // Grants access but leaves status as it was; a later status query still gets the value the test
  // set.
  void requestAuthorization(std::function<void(bool)> reply) override {
    ++authorizationRequests;
    reply(true);
  }
  void add(const platform::NotificationRequest& request) override { added.append(request); }
};

class CaptureDeliveryNotifications : public testing::Test {
 protected:
  void SetUp() override { platform::UserNotificationCenter::setCurrent(&center); }
  // Runs before the fixture's members are destroyed, so the pointer registered in SetUp() is
  // withdrawn while center is still alive.
  void TearDown() override { platform::UserNotificationCenter::setCurrent(nullptr); }

  // The order of these members matters: testSettings takes its path from home, and defaults and
  // settings are references into testSettings.
  test::PrivateHome home;
  test::TestSettings testSettings{home.file(QStringLiteral("prefs.plist"))};
  platform::UserDefaults& defaults = testSettings.defaults;
  CaptureSettings& settings = testSettings.settings;
  FakeCenter center;
};

TEST_F(CaptureDeliveryNotifications, PermissionIsAskedOnlyWhenNotificationsAreOnAndNothingIsDecidedYet) {
  using A = platform::NotificationAuthorization;
  struct Case {
    bool setting;
    A status;
    int queries;
    int requests;
  };
  // With the setting off, not even the status is queried. With it on there is one query, and a
  // request follows only for notDetermined.
  const Case cases[] = {
      {false, A::notDetermined, 0, 0},
      {true, A::notDetermined, 1, 1},
      {true, A::authorized, 1, 0},
      {true, A::denied, 1, 0},
  };
  for (const auto& c : cases) {
    // Assigning a fresh value resets both counters and keeps the object's address, which is the
    // one SetUp() registered.
    center = FakeCenter{};
    center.status = c.status;
    settings.setShowNotificationAfterCapture(c.setting);
    CaptureDelivery::requestNotificationPermissionIfNeeded(settings);
    EXPECT_EQ(center.statusQueries, c.queries) << c.setting << " " << int(c.status);
    EXPECT_EQ(center.authorizationRequests, c.requests) << c.setting << " " << int(c.status);
  }
}

TEST_F(CaptureDeliveryNotifications, EveryNotificationIsANewOneTitledGlimmoraWithTheDefaultSound) {
  center.status = platform::NotificationAuthorization::denied;  // not checked before posting
  CaptureDelivery::notify(QStringLiteral("Screenshot saved & copied"));
  CaptureDelivery::notify(QStringLiteral("Screenshot saved & copied"));
  ASSERT_EQ(center.added.size(), 2);
  EXPECT_EQ(center.statusQueries, 0);
  for (const auto& request : center.added) {
    EXPECT_EQ(request.title, QStringLiteral("Glimmora"));
    EXPECT_EQ(request.body,
              QStringLiteral("Screenshot saved & copied"));  // plain text; escaping is the server's
    EXPECT_TRUE(request.defaultSound);
    // QUuid::fromString() gives a null UUID for text it cannot parse, so this requires a
    // well-formed identifier.
    EXPECT_FALSE(QUuid::fromString(request.identifier).isNull()) << request.identifier.toStdString();
  }
  // The two texts are equal, so the identifier is what keeps the second notification distinct from
  // the first.
  EXPECT_NE(center.added[0].identifier, center.added[1].identifier);
}

// ---- the delivery of a finished image ----

class CaptureDeliveryRoads : public CaptureDeliveryNotifications {
 protected:
  // The base SetUp() has to be called by hand, because this override replaces it; without it no
  // FakeCenter would be installed.
  void SetUp() override {
    CaptureDeliveryNotifications::SetUp();
    settings.setImageFormat(ImageFormat::png);
    storage.setSaveStepHook([this](StorageService::SaveStep step, const QString&) {
      if (step == StorageService::SaveStep::fileWritten)
        savedOnMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    });
  }

  // A 2x screen's 200 x 100 pixels.
  static QImage captured() {
    QImage image(200, 100, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    return image;
  }

  StorageService storage{defaults, &settings};
  test::RecordingPasteboard pasteboard;
  // Empty until a file has been written, then whether that happened on the main thread. The empty
  // state is how beforeSave can tell that it runs ahead of the file.
  std::optional<bool> savedOnMainThread;
};

TEST_F(CaptureDeliveryRoads, EachRoadSavesCopiesAndAnnouncesInItsOwnWay) {
  using Road = CaptureDelivery::Road;
  struct Case {
    const char* what;
    Road road;
    bool copySetting;
    bool saves;
    bool copied;
    QString body;
  };
  // The area road copies whatever the copy setting says; the full-screen road copies only when it
  // is on. A failed save changes the text but does not stop the copy, and even with neither done
  // there is one notification.
  const Case cases[] = {
      {"area, saved", Road::area, true, true, true, "Screenshot saved & copied to clipboard"},
      {"area, copy setting off", Road::area, false, true, true, "Screenshot saved & copied to clipboard"},
      {"area, not saved", Road::area, false, false, true, "Screenshot copied to clipboard (saving failed)"},
      {"full screen, saved", Road::fullScreen, true, true, true, "Screenshot saved & copied to clipboard"},
      {"full screen, copy setting off", Road::fullScreen, false, true, false, "Screenshot saved"},
      {"full screen, not saved", Road::fullScreen, true, false, true,
       "Screenshot copied to clipboard (saving failed)"},
      {"full screen, neither", Road::fullScreen, false, false, false, "Screenshot could not be saved"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A plain file at the folder's path makes the save fail, since no picture can be put inside a
    // file.
    const QString folder = home.file(c.saves ? QStringLiteral("Shots") : QStringLiteral("NotAFolder"));
    if (!c.saves) {
      ASSERT_TRUE(test::writeFile(folder, "a file where the folder should be"));
    }
    settings.setSaveDirectory(folder);
    settings.setCopyToClipboardAfterScreenshot(c.copySetting);
    // One fixture serves all seven cases, so the traces of the last delivery are wiped. A leftover
    // savedOnMainThread would make the next case report "after the file".
    center.added.clear();
    pasteboard.calls.clear();
    pasteboard.item.reset();
    savedOnMainThread.reset();

    // What happened, in order: the image is final before the file is written, and the clipboard and the
    // notification are done by the owner's turn.
    QStringList order;
    std::optional<CaptureDelivery::Result> result;
    CaptureDelivery::Request request;
    request.road = c.road;
    request.image = captured();
    request.scale = 2;
    request.services = {&settings, &storage, &pasteboard};
    request.beforeSave = [&] { order << (savedOnMainThread ? "after the file" : "before the file"); };
    request.done = [&](const CaptureDelivery::Result& r) {
      order << QStringLiteral("copied %1, announced %2").arg(pasteboard.writes()).arg(center.added.size());
      result = r;
    };
    // An earlier case may have left a URL here, so a failed save is checked as leaving it
    // unchanged, not as leaving it empty.
    const std::optional<QUrl> before = storage.lastSavedURL();
    CaptureDelivery::deliver(std::move(request));
    EXPECT_FALSE(result.has_value()) << "the file is written off the main thread, the rest follows";
    ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }, test::kPatience, "the delivery"));

    EXPECT_EQ(order, (QStringList{"before the file",
                                  QStringLiteral("copied %1, announced 1").arg(c.copied ? 1 : 0)}));
    EXPECT_EQ(result->image.size(), QSize(100, 50)) << "scaled to points";
    EXPECT_EQ(result->item.has_value(), c.saves);
    if (c.saves) {
      EXPECT_EQ(storage.lastSavedURL(), result->item->fileURL());
      // The size is read from the file itself: 200 x 100 pixels at scale 2 must be stored as 100 x
      // 50.
      EXPECT_EQ(QImageReader(result->item->filePath()).size(), QSize(100, 50));
      // An empty optional does not equal false, so this also fails if the hook never ran.
      EXPECT_EQ(savedOnMainThread, false) << "written on the storage's worker";
    } else {
      EXPECT_EQ(storage.lastSavedURL(), before);
    }
    EXPECT_EQ(pasteboard.writes(), c.copied ? 1 : 0);
    if (c.copied) {
      ASSERT_NE(pasteboard.item, nullptr);
      // The clipboard offers a file only when one was saved; after a failed save it holds the
      // image alone.
      EXPECT_EQ(pasteboard.item->hasFormat(QStringLiteral("text/uri-list")), c.saves);
      EXPECT_EQ(pasteboard.png().size(), QSize(100, 50));
    }
    ASSERT_EQ(center.added.size(), 1);
    EXPECT_EQ(center.added[0].body, c.body);
  }
}

// While another program holds the preferences store (a hung network home), a full-screen capture leaves
// the main thread free at once; once the store answers, the file is in place with its record, and the
// clipboard and the notification follow.
TEST_F(CaptureDeliveryRoads, AFullScreenCaptureDoesNotWaitForAHeldStore) {
  // Both settings are written before the lock is taken, so that the test's own writes do not have
  // to wait for the store.
  settings.setSaveDirectory(home.file(QStringLiteral("Shots")));
  settings.setCopyToClipboardAfterScreenshot(true);
  test::HeldStoreLock held(defaults.filePath());
  // Without the lock deliver() would have nothing to wait for, and the test would pass without
  // proving anything.
  ASSERT_TRUE(held.held());
  std::mutex mutex;
  std::condition_variable changed;
  bool returned = false;
  std::optional<bool> returnedWhileHeld;
  // Lets the store go once deliver() has returned, or after a long while when it never does.
  std::thread store([&] {
    std::unique_lock lock(mutex);
    // The predicate covers a notification sent before this thread starts waiting. On a timeout
    // returned is still false, which is recorded for the check below, and the release then lets a
    // blocked deliver() go on.
    changed.wait_for(lock, test::kPatience * 2, [&] { return returned; });
    returnedWhileHeld = returned;
    held.release();
  });
  std::optional<CaptureDelivery::Result> result;
  CaptureDelivery::Request request;
  request.road = CaptureDelivery::Road::fullScreen;
  request.image = captured();
  request.services = {&settings, &storage, &pasteboard};
  request.done = [&](const CaptureDelivery::Result& r) { result = r; };
  CaptureDelivery::deliver(std::move(request));
  {
    std::lock_guard lock(mutex);
    returned = true;
  }
  changed.notify_all();
  // Joined ahead of the assertions that can leave the test, because destroying a joinable
  // std::thread ends the program. After the join returnedWhileHeld can be read without the mutex.
  store.join();
  EXPECT_EQ(returnedWhileHeld, true) << "deliver() waited for the store";

  ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }, test::kPatience, "the delivery"));
  ASSERT_TRUE(result->item);
  // This request sets no scale, so the file keeps the captured 200 x 100.
  EXPECT_EQ(QImageReader(result->item->filePath()).size(), QSize(200, 100));
  // The history holds exactly the new item, so the record was written once the store was free, and
  // only once.
  EXPECT_EQ(storage.loadHistory(), QList<CaptureItem>{*result->item});
  EXPECT_EQ(pasteboard.writes(), 1);
  ASSERT_EQ(center.added.size(), 1);
  EXPECT_EQ(center.added[0].body, QStringLiteral("Screenshot saved & copied to clipboard"));
}

}  // namespace
}  // namespace glimmora
