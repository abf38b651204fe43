// The recording overlays in a program on an X server of a test's own, driven line by line on stdin;
// it answers on stdout, one line per event. Run with DISPLAY pointing at the test's private Xvfb.
//   clicks                 -> "ready" once the click overlay follows the mouse
//   hold                   -> "held": from now on the clicks' ripples stop part way, until release;
//                             then "ripple held" once the next click's ripple has stopped on the screen
//   release                -> "released" once the movie holds a frame taken after this command; the
//                             ripple then runs out
//   border X Y W H         -> "ready" once the border around that area (points) is on screen
//   selector               -> "ready"; then "selected X Y W H pixels X Y W H" or "cancelled"
//   countdown              -> "ready"; then "finished" when the count ran out
//   record X Y W H         -> "recording" once its first frame is in (that rectangle of the root window,
//                             in pixels), or "error TEXT"
//   stop                   -> "recorded PATH" or "error TEXT"
//   quit
// Movies go to the folder named by the first argument.
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>

#include "ChildSupport.h"
#include "TestSettings.h"
#include "desktop/recording/CountdownOverlay.h"
#include "desktop/recording/MouseClickOverlay.h"
#include "desktop/recording/RecordingAreaBorder.h"
#include "desktop/recording/RecordingAreaSelector.h"
#include "desktop/recording/ScreenRecordingService.h"
#include "platform/MovieWriter.h"

using namespace glimmora;
using test::say;

namespace {

QString rectText(const QRect& r) {
  return QStringLiteral("%1 %2 %3 %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Returns once the X server has carried out every request sent so far.
void syncWithServer() {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (xcb_connection_t* connection = x11 ? x11->connection() : nullptr)
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

bool shown(const QWidget* window) {
  return window && window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed();
}

}  // namespace

int main(int argc, char** argv) {
  test::ChildApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: RecordingOverlaysChild MOVIES-FOLDER\n");
    return 2;
  }
  const QString movies = QString::fromLocal8Bit(argv[1]);
  test::TestSettings testSettings(movies + QStringLiteral("/prefs.plist"));
  CaptureSettings& settings = testSettings.settings;
  settings.setSaveDirectory(movies);
  settings.setCaptureSystemAudio(false);
  settings.setCaptureMicrophone(false);

  MouseClickOverlayController clicks(nullptr);
  // Whether ripples stop part way (see "hold").
  bool holding = false;
  RecordingAreaBorderController border;
  RecordingAreaSelector selector;
  CountdownOverlayController countdown;
  ScreenRecordingService recorder;
  // The recorder reports from its own threads.
  std::mutex reportMutex;
  QString recorded;
  QString failure;
  recorder.setOnRecordingComplete([&](const QString& path, double) {
    std::lock_guard lock(reportMutex);
    recorded = path;
  });
  recorder.setOnError([&](const RecordingError& e) {
    std::lock_guard lock(reportMutex);
    failure = e.description;
  });

  // Says `word` once `condition` holds, looking every few milliseconds.
  QTimer poll;
  std::function<bool()> readyWhen;
  QString readyWord;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (readyWhen && readyWhen()) {
      readyWhen = nullptr;
      poll.stop();
      say(readyWord);
    }
  });
  auto announceWhen = [&](std::function<bool()> condition, const QString& word = QStringLiteral("ready")) {
    readyWhen = std::move(condition);
    readyWord = word;
    poll.start(10);
  };

  QSocketNotifier input(0, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buffer[256];
    if (std::fgets(buffer, sizeof buffer, stdin) == nullptr) {
      QCoreApplication::exit(0);
      return;
    }
    const QStringList words = QString::fromLocal8Bit(buffer).simplified().split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty()) return;
    const QString& command = words[0];
    const auto rectArgument = [&] {
      return words.size() >= 5 ? QRect(words[1].toInt(), words[2].toInt(), words[3].toInt(), words[4].toInt())
                               : QRect();
    };
    if (command == QLatin1String("hold")) {
      // A recorder starved of the processor for longer than a whole ripple takes no frame of it: held,
      // the ripple stops part way through and stays on the screen until the movie has a frame of it.
      MouseClickOverlayView* view = clicks.overlayView();
      if (!view) {
        say(QStringLiteral("error no click overlay"));
        return;
      }
      constexpr double kHeldProgress = 0.35;
      view->setClock([view, &holding] {
        const double now =
            std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        if (!holding || view->activeClicks().empty()) return now;
        return std::min(
            now, view->activeClicks().front().startTime + kHeldProgress * MouseClickOverlayView::kDuration);
      });
      holding = true;
      say(QStringLiteral("held"));
      // Said once the stopped ripple is drawn and the X server has it: from then on (once a compositor has
      // caught up) the screen shows it, unchanged, until release.
      announceWhen(
          [view] {
            if (view->activeClicks().empty() || view->activeClicks().front().progress < kHeldProgress - 1e-6)
              return false;
            view->repaint();
            syncWithServer();
            return true;
          },
          QStringLiteral("ripple held"));
    } else if (command == QLatin1String("release")) {
      const auto writer = std::dynamic_pointer_cast<platform::MovieWriter>(recorder.currentWriter());
      if (!writer) {
        say(QStringLiteral("error not recording"));
        return;
      }
      // Frames taken before now that are not encoded yet: at most a full queue, the one being encoded
      // and the one on its way from the screen to the queue.
      const int64_t takenBefore = writer->encodedFrames() + writer->settings().videoQueueCapacity + 2;
      announceWhen(
          [&holding, writer, takenBefore] {
            if (writer->encodedFrames() <= takenBefore) return false;
            holding = false;
            return true;
          },
          QStringLiteral("released"));
    } else if (command == QLatin1String("clicks")) {
      clicks.show();
      // Without a compositor the window stays unmapped until there is something to draw.
      announceWhen(
          [&] { return clicks.isMonitoring() && (!clicks.window()->isVisible() || shown(clicks.window())); });
    } else if (command == QLatin1String("border")) {
      border.show(rectArgument());
      announceWhen([&] { return shown(border.window()); });
    } else if (command == QLatin1String("selector")) {
      selector.show(
          nullptr,
          [](QRect points, QRect pixels) {
            say(QStringLiteral("selected ") + rectText(points) + QStringLiteral(" pixels ") +
                rectText(pixels));
          },
          [] { say(QStringLiteral("cancelled")); });
      announceWhen([&] { return shown(selector.window()) && selector.window()->isActiveWindow(); });
    } else if (command == QLatin1String("countdown")) {
      countdown.start(nullptr, [] { say(QStringLiteral("finished")); });
      announceWhen([&] { return shown(countdown.window()); });
    } else if (command == QLatin1String("record")) {
      {
        std::lock_guard lock(reportMutex);
        failure.clear();
      }
      const bool started = recorder.startRecording(settings, rectArgument());
      if (started) {
        // Said once the first frame is in: what the test does next is in the recording, however slowly
        // the stream starts.
        announceWhen([&] { return recorder.firstVideoTime().has_value(); }, QStringLiteral("recording"));
      } else {
        std::lock_guard lock(reportMutex);
        say(QStringLiteral("error ") + failure);
      }
    } else if (command == QLatin1String("stop")) {
      recorder.stop();
      auto* wait = new QTimer(&app);
      QObject::connect(wait, &QTimer::timeout, [&, wait] {
        std::lock_guard lock(reportMutex);
        if (recorded.isEmpty() && failure.isEmpty()) return;
        say(recorded.isEmpty() ? QStringLiteral("error ") + failure : QStringLiteral("recorded ") + recorded);
        wait->deleteLater();
      });
      wait->start(10);
    } else if (command == QLatin1String("quit")) {
      QCoreApplication::exit(0);
    }
  });
  return app.exec();
}
