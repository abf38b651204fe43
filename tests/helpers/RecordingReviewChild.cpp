// A recording in the review window, in a program of its own on the X server the x11 tests give it,
// driven line by line on stdin; it answers on stdout:
//   (at start)  -> "ready" once the player has loaded the movie and can be started
//   probe       -> "probe <playing 0|1> <position ms> <#rrggbb>", the colour in the middle of the player
//   play        -> the play button is clicked
//   quit        -> the program ends as the application's quit does, with the window still open; on the
//                  way "quitting <player 0|1>", whether the view still held a player when the quit was
//                  announced (after the view heard of it)
// Run with the movie's path as its argument.
#include <unistd.h>
#include <QAbstractButton>
#include <QImage>
#include <QMediaPlayer>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>

#include "ChildSupport.h"
#include "desktop/recording/RecordingReviewView.h"
#include "desktop/recording/RecordingReviewWindowController.h"

using namespace glimmora;
using test::say;

int main(int argc, char** argv) {
  test::ChildApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: RecordingReviewChild MOVIE\n");
    return 2;
  }
  // As the view model keeps it: the controller lives on, the window is never closed before the quit.
  auto* controller = new RecordingReviewWindowController(&app);
  controller->show(QString::fromLocal8Bit(argv[1]), 3, nullptr);

  auto play = [&]() -> QAbstractButton* {
    return controller->window()
               ? controller->window()->findChild<QAbstractButton*>(QStringLiteral("recording.review.play"))
               : nullptr;
  };
  // Connected after the view's own: told after the view.
  QObject::connect(&app, &QCoreApplication::aboutToQuit, [&] {
    const bool held = controller->view() && controller->view()->player();
    say(QStringLiteral("quitting %1").arg(held ? 1 : 0));
  });
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    RecordingReviewView* view = controller->view();
    if (!view || !view->player() || !play() || !play()->isEnabled()) return;
    const auto status = view->player()->mediaStatus();
    if (status != QMediaPlayer::LoadedMedia && status != QMediaPlayer::BufferedMedia) return;
    poll.stop();
    say(QStringLiteral("ready"));
  });
  poll.start(10);

  // Read straight from the descriptor: lines that come together are all handled at once.
  QByteArray pending;
  auto handle = [&](const QByteArray& command) {
    RecordingReviewView* view = controller->view();
    if (command == "probe" && view && view->player()) {
      auto* video = view->findChild<QWidget*>(QStringLiteral("recording.review.video"));
      const QImage shown = video ? video->grab().toImage() : QImage();
      const QString colour =
          shown.isNull() ? QStringLiteral("none") : shown.pixelColor(shown.rect().center()).name();
      say(QStringLiteral("probe %1 %2 %3")
              .arg(view->player()->playbackState() == QMediaPlayer::PlayingState ? 1 : 0)
              .arg(view->player()->position())
              .arg(colour));
    } else if (command == "play" && play()) {
      play()->click();
    } else if (command == "quit") {
      QCoreApplication::quit();
    }
  };
  QSocketNotifier input(0, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buffer[256];
    const ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n <= 0) {
      input.setEnabled(false);
      QCoreApplication::quit();
      return;
    }
    pending.append(buffer, n);
    qsizetype end;
    while ((end = pending.indexOf('\n')) >= 0) {
      const QByteArray line = pending.left(end).trimmed();
      pending.remove(0, end + 1);
      handle(line);
    }
  });
  return app.exec();
}
