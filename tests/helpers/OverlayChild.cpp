// A program on its own X server, driven by the x11 tests: it reports its screens, captures the
// screen under the pointer, or shows the area-capture overlay, and says what happened on stdout, one
// line per event. Run with DISPLAY pointing at the test's private Xvfb.
//   screens: "screen <name> <x> <y> <w> <h> <scale> <display>" per screen, "active <name>"
//   capture <png>: "captured <w> <h>" (the image written to <png>), or "failed <text>"
//   overlay: "overlay <x> <y> <w> <h> grabbed", "cancelled", "dismissed"; then waits for "quit" on
//     stdin, and answers "read <key>" with "<key> <number>", what the preferences hold under the key
#include <QImage>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <memory>

#include "ChildSupport.h"
#include "desktop/capture/ScreenCaptureService.h"
#include "desktop/editor/OverlayView.h"
#include "desktop/editor/ScreenSelectionOverlayController.h"
#include "platform/UserDefaults.h"

using namespace glimmora;
using test::say;

int main(int argc, char** argv) {
  test::ChildApplication app(argc, argv);
  const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();

  if (mode == QLatin1String("screens")) {
    ScreenCaptureService service;
    for (const auto& s : platform::ScreenSource::system()->screens()) {
      say(QStringLiteral("screen %1 %2 %3 %4 %5 %6 %7")
              .arg(s.name)
              .arg(s.frame.x())
              .arg(s.frame.y())
              .arg(s.frame.width())
              .arg(s.frame.height())
              .arg(s.scaleFactor)
              .arg(service.displayID(s)));
    }
    const auto active = service.activeScreen();
    say(QStringLiteral("active %1").arg(active ? active->name : QStringLiteral("-")));
    return 0;
  }

  if (mode == QLatin1String("capture") && argc > 2) {
    const QString out = QString::fromLocal8Bit(argv[2]);
    ScreenCaptureService service;
    service.captureFullScreen(service.activeScreen(), nullptr, [out](CaptureOutcome outcome) {
      if (!outcome.succeeded()) {
        say(QStringLiteral("failed ") + outcome.failure->localizedDescription());
      } else if (!outcome.image.save(out, "PNG")) {
        say(QStringLiteral("failed to write ") + out);
      } else {
        say(QStringLiteral("captured %1 %2").arg(outcome.image.width()).arg(outcome.image.height()));
      }
      QCoreApplication::exit(0);
    });
    return app.exec();
  }

  if (mode == QLatin1String("overlay")) {
    auto controller = std::make_unique<ScreenSelectionOverlayController>();
    controller->onCancelled = [&] {
      say(QStringLiteral("cancelled"));
      controller->dismiss();
      QTimer::singleShot(200, [] { say(QStringLiteral("dismissed")); });
    };
    controller->onCaptureComplete = [&](const QImage& image, const std::optional<CaptureItem>&) {
      say(QStringLiteral("completed %1 %2").arg(image.width()).arg(image.height()));
      controller->dismiss();
    };
    controller->show();
    QTimer poll;
    bool announced = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      OverlayWindow* window = controller->window;
      if (announced || !window || !window->holdsGrabs() || !window->windowHandle()->isExposed()) return;
      announced = true;
      const QRect g = window->geometry();
      say(QStringLiteral("overlay %1 %2 %3 %4 grabbed").arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height()));
    });
    poll.start(10);
    // "read <key>": the number the preferences hold under the key, as the main thread reads it now.
    test::QuitOnRequest quitOnRequest([](const QByteArray& line) {
      if (!line.startsWith("read ")) return;
      const QString key = QString::fromUtf8(line.mid(5));
      say(key + u' ' + QString::number(platform::UserDefaults::standard().integerValue(key)));
    });
    return app.exec();
  }

  std::fprintf(stderr, "usage: OverlayChild screens | capture <png> | overlay\n");
  return 2;
}
