// One frame of the click overlay over a 2560 x 1440 screen with 10 running ripples, and an idle update.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "desktop/views/MouseClickOverlay.h"

namespace {

using glimmora::MouseClickOverlayView;
using glimmora::MouseClickStyle;

void BM_ClickOverlayFrameTenRipples(benchmark::State& state) {
  double t = 0;
  MouseClickOverlayView view(MouseClickStyle::ripple, QColor(255, 204, 0), true, QColor(255, 204, 0), 30);
  view.resize(2560, 1440);
  view.setClock([&] { return t; });
  view.setCursorPosition(QPointF(1280, 720));
  for (int i = 0; i < 10; ++i) {
    view.addClick(QPointF(200 + 220 * i, 300 + 80 * i), i % 3 == 0);
    t += 0.02;
  }
  view.updateAnimations();
  // The window's backing store: a frame repaints the whole surface.
  QImage surface(2560, 1440, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    view.render(&surface);
    benchmark::DoNotOptimize(surface.constBits());
  }
}
BENCHMARK(BM_ClickOverlayFrameTenRipples)->Unit(benchmark::kMillisecond);

void BM_ClickOverlayIdleUpdate(benchmark::State& state) {
  MouseClickOverlayView view(MouseClickStyle::ripple, QColor(255, 204, 0), false, QColor(255, 204, 0), 30);
  view.resize(2560, 1440);
  const int before = view.redrawRequests();
  for (auto _ : state) view.updateAnimations();
  state.counters["redraws"] = view.redrawRequests() - before;
}
BENCHMARK(BM_ClickOverlayIdleUpdate);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
