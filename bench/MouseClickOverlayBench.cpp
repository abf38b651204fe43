// The click overlay over a 2560 x 1440 screen: one animation frame as the user gets it (the timer's
// update, then the repaint it causes in the window's backing store) with 10 ripples running and the
// pointer highlight following a moving pointer, and an idle update.
#include <QApplication>
#include <QPaintEvent>
#include <QTemporaryDir>

#include "BenchSupport.h"
#include "desktop/recording/MouseClickOverlay.h"

namespace {

using glimmora::MouseClickOverlayView;
using glimmora::MouseClickStyle;

// Counts the paints and the pixels they cover, so the benchmark shows it measured real repaints.
class CountingView : public MouseClickOverlayView {
 public:
  using MouseClickOverlayView::MouseClickOverlayView;
  int paints = 0;
  double paintedPixels = 0;

 protected:
  void paintEvent(QPaintEvent* event) override {
    ++paints;
    for (const QRect& r : event->region()) paintedPixels += double(r.width()) * r.height();
    MouseClickOverlayView::paintEvent(event);
  }
};

void BM_ClickOverlayFrameTenRipples(benchmark::State& state) {
  constexpr double kFrame = 1.0 / 60;
  constexpr int kClicks = 10;
  double t = 100;
  CountingView view(MouseClickStyle::ripple, QColor(255, 204, 0), true, QColor(255, 204, 0), 30);
  view.setClock([&] { return t; });
  view.setGeometry(0, 0, 2560, 1440);
  view.show();
  QApplication::processEvents();
  if (view.size() != QSize(2560, 1440)) {
    state.SkipWithError("the window is not 2560 x 1440");
    return;
  }
  int next = 0;
  const auto click = [&] {
    const int i = next++;
    view.addClick(QPointF(120 + (i * 397) % 2300, 100 + (i * 211) % 1240), i % 3 == 0);
  };
  // Ten clicks spread over one animation's life, so every frame moves ten ripples at different stages.
  for (int i = 0; i < kClicks; ++i) {
    click();
    t += MouseClickOverlayView::kDuration / kClicks;
  }
  int frame = 0;
  const auto step = [&] {
    t += kFrame;
    ++frame;
    view.setCursorPosition(QPointF(1280 + 400 * std::sin(frame / 40.0), 720 + 300 * std::cos(frame / 55.0)));
    view.updateAnimations();
    while (view.activeClicks().size() < kClicks) click();
    QCoreApplication::sendPostedEvents();
  };
  step();
  const int paintsBefore = view.paints;
  const double pixelsBefore = view.paintedPixels;
  for (auto _ : state) step();
  const double frames = double(state.iterations());
  state.counters["paints_per_frame"] = (view.paints - paintsBefore) / frames;
  state.counters["pixels_per_frame"] = (view.paintedPixels - pixelsBefore) / frames;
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
  QTemporaryDir home;
  glimmora::bench::usePrivateHome(home);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  return glimmora::bench::runBenchmarks(argc, argv);
}
