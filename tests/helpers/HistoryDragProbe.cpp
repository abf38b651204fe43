// Run by the x11 drag test on an X server of its own: shows a history window with one record beside a
// drop target, drags the card onto the target with xdotool, and prints what the target received as
// "DROPPED <url>" lines (exit 0), or "TIMEOUT" (exit 2).
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QProcess>
#include <QTimer>
#include <QWidget>
#include <cstdio>

#include "desktop/history/HistoryGrid.h"
#include "desktop/history/HistoryView.h"
#include "platform/UserDefaults.h"
#include "shared/services/StorageService.h"

namespace {

// Takes the dragged card's URLs and ends the program with status 0 after the first drop. A drag
// without URLs is never accepted on entry.
class DropTarget final : public QWidget {
 public:
  DropTarget() {
    setAcceptDrops(true);
    setWindowTitle(QStringLiteral("Drop here"));
  }

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
  }
  void dragMoveEvent(QDragMoveEvent* event) override { event->acceptProposedAction(); }
  void dropEvent(QDropEvent* event) override {
    for (const QUrl& url : event->mimeData()->urls()) std::printf("DROPPED %s\n", qPrintable(url.toString()));
    // Standard output is block buffered when it goes to a pipe, so the lines are pushed out at
    // once.
    std::fflush(stdout);
    event->acceptProposedAction();
    // Ends the event loop on its next turn, after this handler has returned with the drop
    // accepted.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
  }
};

// The space matters: "120 80" is later split into the two separate arguments that mousemove takes.
QString point(const QPoint& p) { return QString::number(p.x()) + u' ' + QString::number(p.y()); }

}  // namespace

int main(int argc, char** argv) {
  using namespace glimmora;
  // Has to come before QApplication is constructed, which picks its platform plugin then.
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  const QString folder = QDir::home().filePath(QStringLiteral("Pictures/Glimmora"));
  QDir().mkpath(folder);
  const QString path = QDir(folder).filePath(QStringLiteral("Glimmora_2026-12-17_09-00-00-000_ABCD1234.png"));
  QImage picture(320, 180, QImage::Format_RGB32);
  picture.fill(QColor(20, 160, 90));
  if (!picture.save(path, "PNG")) return 3;
  platform::UserDefaults defaults(QDir::home().filePath(QStringLiteral("probe.plist")));
  const CaptureItem item(QUuid::createUuid(), CaptureItemType::screenshot, Date::now(), path, std::nullopt,
                         320, 180, QFileInfo(path).size(), std::nullopt);
  defaults.set(QStringLiteral("captureHistory"), CaptureItem::encodeList({item}).value());
  StorageService storage(defaults, nullptr);

  // The view spans x 20 to 620 and the target starts at 720, so neither covers the other.
  HistoryView view(HistoryStore::over(&storage));
  view.setGeometry(20, 20, 600, 420);
  view.show();
  DropTarget target;
  target.setGeometry(720, 60, 300, 300);
  target.show();

  QProcess xdotool;
  QTimer::singleShot(700, &app, [&] {
    HistoryItemCard* card = view.grid()->cardFor(item.id());
    // Without a card there is nothing to drag, so the run ends with status 4 instead of waiting
    // for the timeout.
    if (!card) {
      std::printf("NO CARD\n");
      QCoreApplication::exit(4);
      return;
    }
    // On the picture, clear of the hover buttons in its middle.
    const QPoint from = card->mapToGlobal(card->cardRect().topLeft() + QPoint(20, 20));
    const QPoint to = target.mapToGlobal(target.rect().center());
    // With the button down the pointer moves in stages: 6+4 = 10 pixels from the press, then 40+10
    // = 50, well past Qt's default drag distance of 10. The last 4-pixel step gives the target one
    // more move before the release.
    const QString script =
        QStringLiteral(
            "mousemove %1 sleep 0.3 mousedown 1 sleep 0.2 mousemove %2 sleep 0.1 "
            "mousemove %3 sleep 0.2 mousemove %4 sleep 0.3 mousemove %5 sleep 0.4 mouseup 1")
            .arg(point(from), point(from + QPoint(6, 4)), point(from + QPoint(40, 10)), point(to),
                 point(to + QPoint(4, 4)));
    xdotool.start(QStringLiteral("xdotool"), script.split(u' '));
  });
  QTimer::singleShot(20000, &app, [] {
    std::printf("TIMEOUT\n");
    QCoreApplication::exit(2);
  });
  const int status = app.exec();
  // The drop can end the loop while xdotool is still finishing, and destroying a running QProcess
  // kills it.
  xdotool.waitForFinished(3000);
  return status;
}
