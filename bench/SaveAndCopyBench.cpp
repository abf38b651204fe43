// Save & Copy of a 3840x2160 full-screen selection with the default settings (JPEG at 0.85): from
// the finishing key to the file written, the history recorded and the clipboard offered.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QWindow>
#include <memory>

#include "BenchSupport.h"
#include "ScreenshotImage.h"
#include "desktop/editor/OverlayView.h"
#include "platform/Autostart.h"
#include "platform/Pasteboard.h"
#include "platform/UserDefaults.h"
#include "platform/UserNotificationCenter.h"
#include "shared/models/CaptureSettings.h"
#include "shared/services/LoginItemManager.h"
#include "shared/services/StorageService.h"

namespace {

using namespace glimmora;

const QImage& screenshot() {
  static const QImage image = bench::screenshotImage();
  return image;
}

struct HeldPasteboard final : platform::Pasteboard {
  std::unique_ptr<QMimeData> item;
  void clearContents() override { item.reset(); }
  void writeItem(std::unique_ptr<QMimeData> newItem) override { item = std::move(newItem); }
  const QMimeData* contents() const override { return item.get(); }
};

struct QuietNotifications final : platform::UserNotificationCenter {
  int posted = 0;
  void getAuthorizationStatus(std::function<void(platform::NotificationAuthorization)> reply) override {
    reply(platform::NotificationAuthorization::authorized);
  }
  void requestAuthorization(std::function<void(bool)> reply) override { reply(true); }
  void add(const platform::NotificationRequest&) override { ++posted; }
};

// points: the view's width in points over the 3840 pixels (3840 for a 1x screen, 1920 for a 2x one).
void saveAndCopy(benchmark::State& state, int points, bool retina) {
  QTemporaryDir dir;
  platform::UserDefaults defaults(dir.filePath(QStringLiteral("prefs.plist")));
  LoginItemManager loginItems(std::make_unique<bench::NoLoginItem>());
  CaptureSettings settings(defaults, loginItems);
  settings.setSaveDirectory(dir.filePath(QStringLiteral("Pictures")));
  settings.setRetinaResolution(retina);
  StorageService storage(defaults, &settings);
  HeldPasteboard pasteboard;
  QuietNotifications notifications;
  platform::UserNotificationCenter::setCurrent(&notifications);

  const double height = points * 2160.0 / 3840.0;
  int delivered = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto view = std::make_unique<OverlayView>(platform::CGRect(0, 0, points, height), screenshot());
    view->captureSettings = &settings;
    view->storage = &storage;
    view->pasteboard = &pasteboard;
    view->onDone = [&delivered](const QImage&, const std::optional<CaptureItem>&) { ++delivered; };
    view->document().setSelection(platform::CGPoint(0, 0), platform::CGPoint(points, height));
    view->selected = true;
    view->show();
    QApplication::processEvents();
    state.ResumeTiming();

    // The finishing key as the window receives it; the editor's key monitor takes it from there.
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(view->windowHandle(), &key);
    // The file is written on the storage's worker; the clipboard and the owner follow on this thread.
    const int before = delivered;
    QDeadlineTimer deadline(30000);
    while (delivered == before && !deadline.hasExpired())
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);

    state.PauseTiming();
    if (delivered == before || !pasteboard.item || storage.loadHistory().isEmpty()) {
      state.SkipWithError("nothing delivered");
      break;
    }
    view.reset();
    state.ResumeTiming();
  }
  platform::UserNotificationCenter::setCurrent(nullptr);
  state.counters["delivered"] = delivered;
}

BENCHMARK_CAPTURE(saveAndCopy, screen1x_3840pt, 3840, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(saveAndCopy, screen2x_reduced, 1920, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(saveAndCopy, screen2x_retina, 1920, true)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Benchmarks must not touch the user's settings or clipboard.
  QTemporaryDir home;
  bench::usePrivateHome(home);
  QApplication app(argc, argv);
  return bench::runBenchmarks(argc, argv);
}
