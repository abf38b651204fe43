// A full-screen capture on the harness's X server, with its real capture, clipboard, sound, flash and
// thumbnail. Run alone: it owns the clipboard and flashes the whole screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImageReader>
#include <QScreen>

#include "PrivateHome.h"
#include "TestSettings.h"
#include "WaitUntil.h"
#include "XClip.h"
#include "desktop/capture/ScreenshotViewModel.h"
#include "desktop/capture/ShutterFlashWindow.h"
#include "desktop/thumbnails/ThumbnailPreviewWindow.h"
#include "platform/Autostart.h"
#include "platform/EventSound.h"
#include "platform/UserDefaults.h"
#include "platform/UserNotificationCenter.h"
#include "shared/models/CaptureSettings.h"
#include "shared/services/LoginItemManager.h"
#include "shared/services/StorageService.h"

namespace glimmora {
namespace {

// Runs one full-screen capture from the view model to what the user gets from it: a saved file,
// clipboard contents, a sound, a flash and a thumbnail. Settings and storage live in a private
// home, and a recording notification center takes the place of the desktop's, answering
// authorization requests with yes at once. Its message is the signal that the capture has been
// saved and copied, so the test waits for it before looking at results. The sound and the fading
// flash are examined first, then the file, the clipboard and the thumbnail.
struct RecordingCenter final : platform::UserNotificationCenter {
  QStringList bodies;
  void getAuthorizationStatus(std::function<void(platform::NotificationAuthorization)> reply) override {
    reply(platform::NotificationAuthorization::authorized);
  }
  void requestAuthorization(std::function<void(bool)> reply) override { reply(true); }
  void add(const platform::NotificationRequest& request) override { bodies << request.body; }
};

TEST(FullScreenCaptureX11Alone, SavesCopiesSoundsFlashesAndShowsTheThumbnail) {
  test::PrivateHome home;
  platform::UserDefaults defaults{home.file(QStringLiteral("prefs.plist"))};
  LoginItemManager loginItems{std::make_unique<test::NoLoginItem>()};
  CaptureSettings settings{defaults, loginItems};
  settings.setSaveDirectory(home.file(QStringLiteral("Shots")));
  QDir().mkpath(settings.saveDirectory());
  StorageService storage{defaults, &settings};
  RecordingCenter center;
  platform::UserNotificationCenter::setCurrent(&center);
  auto sound = std::make_shared<platform::CanberraEventSound>("screen-capture");
  ASSERT_TRUE(sound->available()) << "the harness has a sound server";

  ScreenshotViewModel::Dependencies d;
  d.settings = &settings;
  d.storage = &storage;
  d.shutterSound = sound;
  ScreenshotViewModel vm(std::move(d));
  vm.captureFullScreen();
  ASSERT_TRUE(test::waitUntil([&] { return !center.bodies.isEmpty(); }, test::kPatience, "the notification"));
  // The current center is a plain pointer to a local, so it is cleared while center is still
  // alive. The bodies are then compared as a whole list, so a second message recorded by now would
  // fail the test too.
  platform::UserNotificationCenter::setCurrent(nullptr);
  EXPECT_EQ(center.bodies, QStringList{"Screenshot saved & copied to clipboard"});

  // The sound theme's "screen-capture" sound started.
  EXPECT_EQ(sound->lastError(), 0);

  // The flash: white over the whole screen, fading from 0.35.
  auto* flash = dynamic_cast<ShutterFlashWindow*>(vm.shutterFlash());
  ASSERT_NE(flash, nullptr);
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  EXPECT_EQ(flash->geometry(), screen);
  EXPECT_TRUE(flash->isVisible());
  // The fade may have begun before the notification was seen, so the opacity can be anything up to
  // its start; 1e-6 absorbs rounding.
  EXPECT_LE(flash->windowOpacity(), 0.35 + 1e-6);
  EXPECT_TRUE(flash->windowFlags().testFlag(Qt::WindowTransparentForInput));
  EXPECT_TRUE(test::waitUntil([&] { return !flash->isVisible(); }, test::kPatience, "the flash to fade out"));

  // The file: the whole screen at its pixel size, in the default format.
  ASSERT_TRUE(storage.lastSavedURL().has_value());
  const QString file = storage.lastSavedURL()->toLocalFile();
  EXPECT_TRUE(file.endsWith(QStringLiteral(".jpg")));
  // QScreen gives its size in device-independent pixels, so this equality holds at a device pixel
  // ratio of 1.
  EXPECT_EQ(QImageReader(file).size(), screen.size());

  // The clipboard, as another program sees it: the file and the picture.
  EXPECT_EQ(QString::fromUtf8(test::xclip(QStringLiteral("text/uri-list"))).trimmed(),
            storage.lastSavedURL()->toString());
  EXPECT_EQ(test::decodeImage(test::xclip(QStringLiteral("image/png")), "png").size(), screen.size());

  // The thumbnail, bottom-right of the screen.
  ThumbnailPreviewWindow& stack = ThumbnailPreviewWindow::shared();
  ASSERT_TRUE(test::waitUntil([&] { return stack.panels().size() == 1; }, test::kPatience, "the thumbnail"));
  ThumbnailPanel* panel = stack.panels().front();
  const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
  const QSize size = ThumbnailPreviewWindow::panelSize(screen.size());
  // QRect::right() and bottom() are the last pixel inside, hence the + 1. With an available area
  // 1280 wide starting at 0 and a panel 200 wide, x is 1279 + 1 - 16 - 200 = 1064, which leaves a
  // margin of 16.
  const QRect expected(visible.right() + 1 - 16 - size.width(), visible.bottom() + 1 - 16 - size.height(),
                       size.width(), size.height());
  EXPECT_TRUE(
      test::waitUntil([&] { return panel->geometry() == expected; }, test::kPatience, "the slide-in"));
  EXPECT_EQ(ThumbnailPreviewWindow::contentView(panel)->fileURL(), storage.lastSavedURL());
}

}  // namespace
}  // namespace glimmora
