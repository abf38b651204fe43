#pragma once

#include <QImage>
#include <QString>
#include <functional>
#include <optional>

#include "shared/models/CaptureItem.h"

namespace glimmora {

class CaptureSettings;
class StorageService;
namespace platform {
class Pasteboard;
}

// What happens to a finished image on both capture roads: the scaling from pixels to points, the file,
// the clipboard and the notification; and the notification permission asked at launch. Main thread only.
struct CaptureDelivery {
  CaptureDelivery() = delete;

  // The outcome of one delivery.
  struct Result {
    QImage image;                     // the delivered image, after any scaling
    std::optional<CaptureItem> item;  // the history record of the saved file; absent when saving failed
  };

  // The roads differ in what they do: an area capture (the editor's Save & Copy) is always copied, after
  // its overlay let go of the keyboard and pointer; a full-screen capture is copied when the copy setting
  // is on. Both are saved on the storage's worker.
  enum class Road { area, fullScreen };

  // What a delivery works with; each one left empty is the program's own.
  struct Services {
    CaptureSettings* settings = nullptr;         // CaptureSettings::shared()
    StorageService* storage = nullptr;           // StorageService::shared()
    platform::Pasteboard* pasteboard = nullptr;  // the desktop's clipboard
  };

  struct Request {
    Road road = Road::fullScreen;
    QImage image;      // as captured or rendered, in pixels
    double scale = 1;  // pixels per point of its screen
    Services services;
    // Runs once the image is final, before anything can wait on the disk (the area road's overlay gives
    // the keyboard and pointer back there).
    std::function<void()> beforeSave;
    // The outcome, last, on the main thread; called also when the one who asked is gone by then.
    std::function<void(const Result&)> done;
  };

  // Scales the image down to points unless the retina setting is on, saves it, copies it, announces it
  // when notifications are on, and hands the result to `done`, in that order: the clipboard item
  // carries the file. The file is written off the main thread; the rest follows on the main thread.
  static void deliver(Request request);

  // The notification of a delivery, by whether the file was saved and the image copied.
  static QString notificationBody(bool saved, bool copied);

  // With notifications after capture on, asks the notification centre for its status and, when that
  // is not determined yet, for authorisation. Returns at once; the answers are not reported.
  static void requestNotificationPermissionIfNeeded(const CaptureSettings& settings);

  // The image resampled down by the factor (width and height divided by it, rounded half away from
  // zero, at least 1); the image itself when the factor is not above 1 (or not a number); absent when
  // resampling fails, and callers then keep the unscaled image.
  static std::optional<QImage> scaledDown(const QImage& image, double factor);

  // Posts the notification "Glimmora" with the body and the default sound, at once, as a new
  // notification. Does not check authorisation; errors are ignored.
  static void notify(const QString& body);
};

}  // namespace glimmora
