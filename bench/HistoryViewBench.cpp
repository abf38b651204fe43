// The history window over 500 records of 3840x2160 JPEG files (one file, hard-linked under 500 names so
// that every record is read and decoded on its own), on Qt's offscreen platform in a temporary home.
// BM_ShowFirstScreen: from making the window to its first screen of cards painted (pictures pending).
// BM_AllVisiblePictures: from making the window until every card on screen shows its picture.
// BM_SearchKeystroke: one change of the search text, to the grid re-laid and painted (the pictures of
// new cards arrive afterwards, untimed).
// BM_ScrollMemory: shows the window and scrolls through all 500 records a screen at a time, waiting
// for each screen's pictures; counter rss_MB is the resident memory above the idle program (peak).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <chrono>

#include "BenchSupport.h"
#include "desktop/history/HistoryGrid.h"
#include "desktop/history/HistoryPictureLoader.h"
#include "desktop/history/HistoryView.h"
#include "platform/ImageEncoder.h"
#include "platform/UserDefaults.h"
#include "shared/services/StorageService.h"

namespace {

using namespace glimmora;

constexpr int kRecords = 500;

QImage screenLike() {
  QImage image(3840, 2160, QImage::Format_RGB32);
  QPainter painter(&image);
  QLinearGradient gradient(0, 0, 3840, 2160);
  gradient.setColorAt(0, QColor(40, 70, 140));
  gradient.setColorAt(1, QColor(220, 180, 90));
  painter.fillRect(image.rect(), gradient);
  QFont font;
  font.setPixelSize(28);
  painter.setFont(font);
  for (int y = 80; y < 2160; y += 48)
    painter.drawText(60, y,
                     QStringLiteral("The quick brown fox jumps over the lazy dog %1 — 0123456789").arg(y));
  painter.fillRect(QRect(1900, 300, 1600, 1200), QColor(250, 250, 250));
  return image;
}

struct History {
  QTemporaryDir dir;
  std::unique_ptr<platform::UserDefaults> defaults;
  std::unique_ptr<StorageService> storage;

  History() {
    const QString folder = dir.filePath(QStringLiteral("Glimmora"));
    QDir().mkpath(folder);
    const QString original = QDir(folder).filePath(QStringLiteral("original.jpg"));
    QFile file(original);
    file.open(QIODevice::WriteOnly);
    file.write(platform::ImageEncoder::forEncoding(platform::ImageEncoding::jpeg)
                   .encode(screenLike(), 0.85, nullptr)
                   .value());
    file.close();
    QList<CaptureItem> items;
    for (int i = 0; i < kRecords; ++i) {
      const QString path = QDir(folder).filePath(QStringLiteral("Glimmora_2026-12-17_09-%1-00-000_%2.jpg")
                                                     .arg(i % 60, 2, 10, QLatin1Char('0'))
                                                     .arg(i, 8, 16, QLatin1Char('0')));
      ::link(QFile::encodeName(original).constData(), QFile::encodeName(path).constData());
      items << CaptureItem(QUuid::createUuid(), CaptureItemType::screenshot, Date{double(800000000 - i)},
                           path, std::nullopt, 3840, 2160, file.size(), std::nullopt);
    }
    defaults = std::make_unique<platform::UserDefaults>(dir.filePath(QStringLiteral("prefs.plist")));
    defaults->set(QStringLiteral("captureHistory"), CaptureItem::encodeList(items).value());
    storage = std::make_unique<StorageService>(*defaults, nullptr);
  }
};

History& history() {
  static History shared;
  return shared;
}

bool allPicturesIn(HistoryGrid* grid) {
  const auto cards = grid->visibleCards();
  return std::all_of(cards.begin(), cards.end(), [](HistoryItemCard* card) { return card->hasThumbnail(); });
}

void waitForPictures(HistoryGrid* grid) {
  while (!allPicturesIn(grid)) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

std::unique_ptr<HistoryView> makeView(HistoryPictureLoader& loader) {
  auto view = std::make_unique<HistoryView>(HistoryStore::over(history().storage.get()), nullptr, &loader);
  view->resize(600, 500);
  view->show();
  return view;
}

void BM_ShowFirstScreen(benchmark::State& state) {
  history();
  for (auto _ : state) {
    HistoryPictureLoader loader;
    QElapsedTimer timer;
    timer.start();
    auto view = makeView(loader);
    view->repaint();
    state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    state.counters["cards"] = double(view->grid()->visibleCards().size());
    waitForPictures(view->grid());  // not timed: leave no reads behind
  }
}
BENCHMARK(BM_ShowFirstScreen)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

void BM_AllVisiblePictures(benchmark::State& state) {
  history();
  for (auto _ : state) {
    HistoryPictureLoader loader;
    QElapsedTimer timer;
    timer.start();
    auto view = makeView(loader);
    waitForPictures(view->grid());
    view->repaint();
    state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
  }
}
BENCHMARK(BM_AllVisiblePictures)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

void BM_SearchKeystroke(benchmark::State& state) {
  HistoryPictureLoader loader;
  auto view = makeView(loader);
  waitForPictures(view->grid());
  const QStringList texts{QStringLiteral("0"), QStringLiteral("09-1"), QStringLiteral("09-12"), QString()};
  int next = 0;
  for (auto _ : state) {
    view->searchField()->setText(texts[next++ % texts.size()]);
    view->grid()->viewport()->repaint();
    // Between keystrokes the event loop runs and the pictures of the new cards come in.
    state.PauseTiming();
    waitForPictures(view->grid());
    state.ResumeTiming();
  }
  state.counters["records"] = double(kRecords);
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMicrosecond);

void BM_ScrollMemory(benchmark::State& state) {
  history();
  double peak = 0;
  for (auto _ : state) {
    const double idle = bench::residentMiB();
    HistoryPictureLoader loader;
    auto view = makeView(loader);
    HistoryGrid* grid = view->grid();
    QScrollBar* bar = grid->verticalScrollBar();
    for (int value = 0;; value += bar->pageStep()) {
      bar->setValue(std::min(value, bar->maximum()));
      waitForPictures(grid);
      view->repaint();
      peak = std::max(peak, bench::residentMiB() - idle);
      if (value >= bar->maximum()) break;
    }
  }
  state.counters["rss_MB"] = peak;
}
BENCHMARK(BM_ScrollMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir home;
  bench::usePrivateHome(home);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  return bench::runBenchmarks(argc, argv);
}
