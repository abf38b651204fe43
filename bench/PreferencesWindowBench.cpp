// The preferences window on Qt's offscreen platform in a temporary home.
// BM_ShowWindow: from asking the window manager for the window to the window painted on General.
// BM_SwitchTab: one click on the next tab of the bar, to the new page painted (cycling all four).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include "BenchSupport.h"
#include "desktop/preferences/AboutTab.h"
#include "desktop/preferences/PreferencesView.h"
#include "desktop/preferences/PreferencesWindowManager.h"
#include "platform/GlobalShortcuts.h"
#include "platform/UserDefaults.h"
#include "shared/models/CaptureSettings.h"
#include "shared/services/LoginItemManager.h"
#include "shared/utils/PermissionManager.h"

namespace {

using namespace glimmora;

// Answers that each combination is grabbed without asking the system for it, so the benchmark
// takes no keys from the desktop.
struct NoGrabber final : platform::KeyGrabber {
  bool available() const override { return true; }
  Result grab(QKeyCombination) override { return Result::grabbed; }
  void ungrab(QKeyCombination) override {}
};

class IdleUpdater final : public UpdateStatusSource {
 public:
  AppUpdater::State state() const override { return AppUpdater::State::idle; }
  std::optional<AppUpdater::Release> release() const override { return std::nullopt; }
  std::optional<AppUpdater::Failure> failure() const override { return std::nullopt; }
  void checkForUpdates() override {}
  void installAvailableUpdate() override {}
};

// Members are constructed from top to bottom and later ones use earlier ones: defaults needs the
// path of dir, settings needs defaults and loginItems, and the window factory hands out the
// addresses of several. Keep that order, and keep the object in place, since the factory captures
// this.
struct World {
  QTemporaryDir dir;
  platform::UserDefaults defaults{dir.filePath(QStringLiteral("prefs.plist"))};
  LoginItemManager loginItems{std::make_unique<bench::NoLoginItem>()};
  CaptureSettings settings{defaults, loginItems};
  PermissionManager permissions{
      PermissionManager::System{
          [] { return true; }, [] { return true; }, [] { return std::optional<QString>(); }, {}},
      2000};
  platform::GlobalShortcuts shortcuts{defaults, std::make_unique<NoGrabber>()};
  IdleUpdater updater;
  PreferencesWindowManager manager{[this](CaptureSettings* s) -> QWidget* {
    PreferencesEnvironment env;
    env.settings = s;
    env.permissions = &permissions;
    env.defaults = &defaults;
    env.shortcuts = &shortcuts;
    env.updater = &updater;
    env.screenShown = [] {};
    return new PreferencesView(env);
  }};
};

World& world() {
  // Built on the first call, from inside a benchmark, when main's QApplication already exists. It
  // is not deleted, so no Qt object in it is torn down after the application has gone.
  static auto* w = new World;
  return *w;
}

void BM_ShowWindow(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    w.manager.show(&w.settings);
    // repaint() paints before it returns, where update() would only queue the paint and leave it
    // out of the time.
    w.manager.window()->repaint();
    // Nanoseconds to seconds: 25,000,000 ns is reported as 0.025. The time is read before the
    // close, which stays uncounted.
    state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    w.manager.window()->close();
    QCoreApplication::processEvents();
  }
}
BENCHMARK(BM_ShowWindow)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);

void BM_SwitchTab(benchmark::State& state) {
  World& w = world();
  w.manager.show(&w.settings);
  auto* view = w.manager.window()->findChild<PreferencesView*>();
  w.manager.window()->repaint();
  // With four tabs the clicks go to 1, 2, 3, 0, 1 and so on.
  std::size_t next = 1;
  for (auto _ : state) {
    view->tabButton(PreferencesView::tabBarTabs[next++ % PreferencesView::tabBarTabs.size()])->click();
    w.manager.window()->repaint();
    state.PauseTiming();
    QCoreApplication::processEvents();  // the old page goes
    state.ResumeTiming();
  }
  w.manager.window()->close();
}
BENCHMARK(BM_SwitchTab)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir home;
  bench::usePrivateHome(home);
  // Must be set before the QApplication, which picks its platform plugin when constructed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  return bench::runBenchmarks(argc, argv);
}
