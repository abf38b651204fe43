#include "desktop/capture/CaptureDelivery.h"

#include <gtest/gtest.h>

#include <QColorSpace>
#include <QUuid>
#include <cmath>
#include <limits>
#include <memory>

#include "PrivateHome.h"
#include "TestSettings.h"
#include "platform/Autostart.h"
#include "platform/UserDefaults.h"
#include "platform/UserNotificationCenter.h"
#include "shared/models/CaptureSettings.h"
#include "shared/services/LoginItemManager.h"

namespace glimmora {
namespace {

struct ScaleCase {
  QSize source;
  double factor;
  QSize expected;
};

TEST(CaptureDeliveryScaledDown, DividesEachSideRoundingHalvesAwayFromZeroAndNeverBelowOnePixel) {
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
  image.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
  const auto scaled = CaptureDelivery::scaledDown(image, 2);
  ASSERT_TRUE(scaled.has_value());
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
  EXPECT_NEAR(grey->pixelColor(0, 0).red(), 128, 2);
  EXPECT_EQ(grey->colorSpace(), QColorSpace(QColorSpace::SRgb));  // none given: sRGB
}

TEST(CaptureDeliveryScaledDown, ANullImageCannotBeResampled) {
  EXPECT_FALSE(CaptureDelivery::scaledDown(QImage(), 2).has_value());
}

// A notification centre that answers at once and keeps what it was asked.
struct FakeCenter final : platform::UserNotificationCenter {
  platform::NotificationAuthorization status = platform::NotificationAuthorization::notDetermined;
  int statusQueries = 0;
  int authorizationRequests = 0;
  QList<platform::NotificationRequest> added;

  void getAuthorizationStatus(std::function<void(platform::NotificationAuthorization)> reply) override {
    ++statusQueries;
    reply(status);
  }
  void requestAuthorization(std::function<void(bool)> reply) override {
    ++authorizationRequests;
    reply(true);
  }
  void add(const platform::NotificationRequest& request) override { added.append(request); }
};

class CaptureDeliveryNotifications : public testing::Test {
 protected:
  void SetUp() override { platform::UserNotificationCenter::setCurrent(&center); }
  void TearDown() override { platform::UserNotificationCenter::setCurrent(nullptr); }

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
  const Case cases[] = {
      {false, A::notDetermined, 0, 0},
      {true, A::notDetermined, 1, 1},
      {true, A::authorized, 1, 0},
      {true, A::denied, 1, 0},
  };
  for (const auto& c : cases) {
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
    EXPECT_FALSE(QUuid::fromString(request.identifier).isNull()) << request.identifier.toStdString();
  }
  EXPECT_NE(center.added[0].identifier, center.added[1].identifier);
}

}  // namespace
}  // namespace glimmora
