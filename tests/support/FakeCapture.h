#pragma once

// Screens and display images that tests make up, for the capture service and the overlay.
#include <QImage>
#include <QPainter>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/Screens.h"
#include "shared/utils/PermissionManager.h"

namespace glimmora::test {

// A system that refuses to let the screen be read and offers no way to allow it, in an X11 session.
inline PermissionManager::System screenReadingRefused() {
  PermissionManager::System noAccess;
  noAccess.preflight = [] { return false; };
  noAccess.request = noAccess.preflight;
  noAccess.probe = [] { return std::optional<QString>(QStringLiteral("no")); };
  noAccess.waylandSession = [] { return false; };
  return noAccess;
}

class FakeScreens final : public platform::ScreenSource {
 public:
  QList<platform::ScreenDescription> list;
  std::optional<platform::ScreenDescription> main;
  QPointF pointer;
  platform::DisplayID mainID = 0;

  QList<platform::ScreenDescription> screens() const override { return list; }
  std::optional<platform::ScreenDescription> mainScreen() const override { return main; }
  QPointF pointerLocation() const override { return pointer; }
  platform::DisplayID mainDisplayID() const override { return mainID; }
};

inline platform::ScreenDescription fakeScreen(const QString& name, QRect frame, double scale,
                                              std::optional<platform::DisplayID> number) {
  platform::ScreenDescription s;
  s.name = name;
  s.frame = frame;
  s.scaleFactor = scale;
  s.displayNumber = number;
  return s;
}

// A picture that tells its displays apart: filled with the display's colour.
inline QImage solidImage(QSize size, QColor colour) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

// Display images on demand. Set the fields before the capture starts; the capture runs on a worker
// thread, and what it was asked is recorded under the lock. With `gate` closed, captures wait for open().
class FakeDisplayCapture final : public platform::DisplayCaptureSource {
 public:
  std::variant<QList<platform::DisplayDescription>, platform::PlatformError> displays =
      QList<platform::DisplayDescription>{};
  std::optional<platform::PlatformError> captureError;
  QColor colour = QColor(10, 200, 30);
  bool preflight = true;
  QImage fallback;  // null: the fallback fails too

  std::variant<QList<platform::DisplayDescription>, platform::PlatformError> shareableDisplays() override {
    return displays;
  }
  std::variant<QImage, platform::PlatformError> captureDisplay(const platform::DisplayDescription& display,
                                                               QSize pixelSize) override {
    {
      std::unique_lock lock(mutex_);
      asked_.push_back({display.displayID, pixelSize});
      gateChanged_.wait(lock, [this] { return gateOpen_; });
    }
    if (captureError) return *captureError;
    return solidImage(pixelSize, colour);
  }
  bool preflightScreenCaptureAccess() override {
    preflightCalls.fetch_add(1);
    return preflight;
  }
  QImage displayImage(const platform::ScreenDescription& screen) override {
    std::lock_guard lock(mutex_);
    fallbackScreens_.push_back(screen.name);
    return fallback;
  }
  void prepareCapture(const platform::DisplayDescription& display, QSize pixelSize) override {
    std::lock_guard lock(mutex_);
    prepared_.push_back({display.displayID, pixelSize});
  }

  struct Asked {
    platform::DisplayID id;
    QSize size;
  };
  std::vector<Asked> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  std::vector<Asked> prepared() const {
    std::lock_guard lock(mutex_);
    return prepared_;
  }
  std::vector<QString> fallbackScreens() const {
    std::lock_guard lock(mutex_);
    return fallbackScreens_;
  }
  void close() {
    std::lock_guard lock(mutex_);
    gateOpen_ = false;
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      gateOpen_ = true;
    }
    gateChanged_.notify_all();
  }

  std::atomic<int> preflightCalls{0};

 private:
  mutable std::mutex mutex_;
  std::condition_variable gateChanged_;
  bool gateOpen_ = true;
  std::vector<Asked> asked_;
  std::vector<Asked> prepared_;
  std::vector<QString> fallbackScreens_;
};

}  // namespace glimmora::test
