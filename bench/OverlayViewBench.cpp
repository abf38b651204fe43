// The overlay editor on a 3840x2160 frozen screen: the final image of a full-screen selection with
// annotations of every kind, and the repaint of one frame while a selection is dragged. And in the
// program itself, on a 3840x2160 Xvfb of the benchmark's own, from the release of the area shortcut's
// last key to the overlay mapped, for the first capture after launch and the ones after it (needs Xvfb;
// run under scripts/x11-harness).
#include <X11/keysym.h>
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <vector>

#include "BenchSupport.h"
#include "ScreenshotImage.h"
#include "desktop/editor/OverlayView.h"

namespace {

using glimmora::Annotation;
using glimmora::AnnotationColor;
using glimmora::AnnotationTool;
using glimmora::OverlayView;
using glimmora::platform::CGPoint;
using glimmora::platform::CGRect;

const QImage& screenshot() {
  static const QImage image = glimmora::bench::screenshotImage();
  return image;
}

// `count` annotations cycling through every kind that draws, of sizes a user makes (up to 600 by 400
// points), spread over the screen.
QList<Annotation> annotationsOfEveryKind(int count, QSizeF screen, std::optional<AnnotationTool> only = {}) {
  const AnnotationTool kinds[] = {AnnotationTool::arrow,   AnnotationTool::line,    AnnotationTool::rectangle,
                                  AnnotationTool::ellipse, AnnotationTool::text,    AnnotationTool::highlight,
                                  AnnotationTool::blur,    AnnotationTool::freehand};
  QRandomGenerator rng(42);
  QList<Annotation> list;
  for (int i = 0; i < count; ++i) {
    const AnnotationTool tool = only.value_or(kinds[i % std::size(kinds)]);
    const double w = 40 + rng.bounded(560.0), h = 30 + rng.bounded(370.0);
    const CGPoint start(rng.bounded(screen.width() - w), rng.bounded(screen.height() - h));
    const CGPoint end = start + CGPoint(w, h);
    QList<CGPoint> points;
    if (tool == AnnotationTool::freehand) {
      for (int k = 0; k <= 60; ++k)
        points.append(start + CGPoint(w * k / 60, h / 2 * (1 + std::sin(k / 6.0))));
    }
    Annotation a(
        QUuid::createUuid(), tool, start, end, points, AnnotationColor(i % 14), 2 + i % 5 * 2,
        tool == AnnotationTool::text
            ? std::optional<QString>(QStringLiteral("Annotation %1: a few words of text that wrap").arg(i))
            : std::nullopt,
        16 + i % 3 * 8, 1, QStringLiteral("Helvetica"), i % 2 == 0, glimmora::RGBAColor{0, 0, 0, 1}, 0.5);
    list.append(a);
  }
  return list;
}

// A full-screen selection on a screen of `points` with the frozen image in pixels.
void finalImage(benchmark::State& state, QSizeF points, int count, std::optional<AnnotationTool> only = {}) {
  OverlayView view(CGRect(0, 0, points.width(), points.height()), screenshot());
  view.document().setSelection(CGPoint(0, 0), CGPoint(points.width(), points.height()));
  view.selected = true;
  view.document().setAnnotations(annotationsOfEveryKind(count, points, only));
  for (auto _ : state) {
    auto image = view.renderFinal();
    if (!image) {
      state.SkipWithError("no final image");
      return;
    }
    benchmark::DoNotOptimize(image->constBits());
  }
}

// One frame of a selection drag: the pointer moves, the view repaints what changed.
void selectionDragFrame(benchmark::State& state) {
  OverlayView view(CGRect(0, 0, 3840, 2160), screenshot());
  view.show();
  QApplication::processEvents();
  view.mouseDown(CGPoint(400, 300));
  int step = 0;
  for (auto _ : state) {
    const double t = (step++ % 400) / 400.0;
    view.mouseDragged(CGPoint(600 + 3000 * t, 500 + 1500 * t));
    QApplication::processEvents();
  }
  view.mouseUp(CGPoint(1000, 1000));
}

// For comparison: painting the whole view once.
void wholeRepaint(benchmark::State& state) {
  OverlayView view(CGRect(0, 0, 3840, 2160), screenshot());
  view.show();
  view.document().setSelection(CGPoint(400, 300), CGPoint(2400, 1500));
  QApplication::processEvents();
  for (auto _ : state) view.repaint();
}

// The program launched and left idle, then five area captures, each cancelled with Esc once its overlay is
// up, with the shortcut's last key held for the quickest press and for a usual one. The time of a run is
// its first capture; the counters give the first and the later ones.
void areaShortcutToOverlayInProgram(benchmark::State& state) {
  const auto hold = std::chrono::milliseconds(state.range(0));
  const glimmora::bench::PrivateXvfb xvfb("3840x2160x24");
  if (!xvfb.running()) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  const glimmora::bench::TrayHost tray(xvfb.display());
  std::vector<double> first, later;
  for (auto _ : state) {
    QTemporaryDir home;
    glimmora::bench::LaunchedProgram program(QStringLiteral(GLIMMORA_BUNDLE_EXECUTABLE), xvfb.display(),
                                             home.path());
    if (!program.waitUntilLaunched()) {
      state.SkipWithError("the program did not launch");
      return;
    }
    QThread::sleep(2);  // idle after launch, as a user would be before the first capture
    const glimmora::bench::XTestKeyboard keyboard(xvfb.display().c_str());
    keyboard.watchTopLevelWindows();
    keyboard.discardEvents();
    for (int i = 0; i < 5; ++i) {
      const auto released = keyboard.ctrlShiftChord(XK_9, hold);
      keyboard.releaseModifiers();
      const auto mapped = keyboard.waitForFullScreenWindow(released + std::chrono::seconds(10));
      if (!mapped) {
        state.SkipWithError("no overlay within 10 s");
        return;
      }
      (i == 0 ? first : later).push_back(glimmora::bench::millisecondsBetween(released, mapped->at));
      QThread::msleep(300);
      keyboard.tap(XK_Escape);
      if (!keyboard.waitForUnmap(mapped->window, glimmora::bench::Clock::now() + std::chrono::seconds(10))) {
        state.SkipWithError("Esc did not close the overlay");
        return;
      }
      QThread::msleep(700);
    }
    state.SetIterationTime(first.back() / 1000.0);
  }
  state.counters["first_median_ms"] = glimmora::bench::median(first);
  state.counters["first_max_ms"] = glimmora::bench::maximum(first);
  state.counters["later_median_ms"] = glimmora::bench::median(later);
  state.counters["later_max_ms"] = glimmora::bench::maximum(later);
}

BENCHMARK_CAPTURE(finalImage, points3840x2160_100, QSizeF(3840, 2160), 100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(finalImage, points1920x1080_scale2_100, QSizeF(1920, 1080), 100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(finalImage, points3840x2160_800, QSizeF(3840, 2160), 800)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// Where the time goes: the crop alone, and 100 annotations of one kind.
BENCHMARK_CAPTURE(finalImage, cropOnly, QSizeF(3840, 2160), 0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(finalImage, arrows, QSizeF(3840, 2160), 100, AnnotationTool::arrow)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(finalImage, rectangles, QSizeF(3840, 2160), 100, AnnotationTool::rectangle)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(finalImage, ellipses, QSizeF(3840, 2160), 100, AnnotationTool::ellipse)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(finalImage, texts, QSizeF(3840, 2160), 100, AnnotationTool::text)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(finalImage, highlights, QSizeF(3840, 2160), 100, AnnotationTool::highlight)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(finalImage, blurs, QSizeF(3840, 2160), 100, AnnotationTool::blur)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(finalImage, freehand, QSizeF(3840, 2160), 100, AnnotationTool::freehand)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(selectionDragFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(wholeRepaint)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(areaShortcutToOverlayInProgram)
    ->ArgName("hold_ms")
    ->Arg(glimmora::bench::XTestKeyboard::kQuickestHold.count())
    ->Arg(glimmora::bench::XTestKeyboard::kUsualHold.count())
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The editor reads its defaults at set-up: from an empty folder, never the user's.
  QTemporaryDir home;
  glimmora::bench::usePrivateHome(home);
  QApplication app(argc, argv);
  return glimmora::bench::runBenchmarks(argc, argv);
}
