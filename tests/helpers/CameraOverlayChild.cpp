// The camera overlay's views in a window of their own, on the X server the x11 tests give it. It says
// on stdout what happened, one line per event:
//   CameraOverlayChild show <x> <y> <side> [circle|roundedSquare|square]
//     -> "shown <window id> <shaped 0|1>" once the window is on screen, then "selected <0|1>" and
//        "geometry <x> <y> <w> <h>" as they change; quits on "quit" on stdin.
//   CameraOverlayChild grab <png> <shape> <selected 0|1>
//     -> the 200-point overlay over a checkerboard written to <png>, "grabbed"
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <cstdio>
#include <memory>

#include "ChildSupport.h"
#include "desktop/camera/CameraOverlayViews.h"
#include "platform/Compositor.h"
#include "platform/OverlayWindow.h"

using namespace glimmora;
using test::say;

namespace {

CameraShape shapeNamed(const QString& name) {
  if (name == QLatin1String("roundedSquare")) return CameraShape::roundedSquare;
  if (name == QLatin1String("square")) return CameraShape::square;
  return CameraShape::circle;
}

// A stand-in for a camera picture: a face-like disc on a gradient, upright (sky at the top).
QImage testFrame() {
  QImage frame(1280, 720, QImage::Format_ARGB32);
  QPainter painter(&frame);
  QLinearGradient sky(0, 0, 0, 720);
  sky.setColorAt(0, QColor(90, 160, 230));
  sky.setColorAt(1, QColor(40, 90, 50));
  painter.fillRect(frame.rect(), sky);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(235, 190, 150));
  painter.drawEllipse(QPointF(640, 330), 150, 180);
  painter.setBrush(QColor(200, 40, 40));
  painter.drawRect(560, 620, 160, 100);
  return frame;
}

struct OverlayWindow {
  explicit OverlayWindow(CameraShape shape) {
    platform::makeOverlayWindow(&window, /*passThrough=*/false, /*takesKeyboard=*/false);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    renderView = new CameraRenderView(shape, 3, Qt::white);
    container = new CameraContainerView(renderView);
    layout->addWidget(container);
    renderView->setCurrentFrame(testFrame());
  }
  QWidget window;
  CameraRenderView* renderView;
  CameraContainerView* container;
};

}  // namespace

int main(int argc, char** argv) {
  test::ChildApplication app(argc, argv);
  const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();

  if (mode == QLatin1String("grab") && argc > 4) {
    OverlayWindow overlay(shapeNamed(QString::fromLocal8Bit(argv[3])));
    overlay.window.resize(200, 200);
    overlay.window.show();
    if (QByteArray(argv[4]) == "1") {
      QMouseEvent press(QEvent::MouseButtonPress, QPointF(100, 100),
                        overlay.container->mapToGlobal(QPointF(100, 100)), Qt::LeftButton, Qt::LeftButton,
                        Qt::NoModifier);
      QCoreApplication::sendEvent(overlay.container, &press);
    }
    QImage image(200, 200, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    for (int y = 0; y < 200; y += 10)
      for (int x = 0; x < 200; x += 10)
        painter.fillRect(x, y, 10, 10, (x + y) / 10 % 2 ? Qt::lightGray : Qt::darkGray);
    painter.end();
    overlay.container->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    say(image.save(QString::fromLocal8Bit(argv[2]), "PNG") ? QStringLiteral("grabbed")
                                                           : QStringLiteral("failed"));
    return 0;
  }

  if (mode == QLatin1String("show") && argc > 4) {
    OverlayWindow overlay(shapeNamed(argc > 5 ? QString::fromLocal8Bit(argv[5]) : QString()));
    const int side = std::atoi(argv[4]);
    overlay.window.setGeometry(std::atoi(argv[2]), std::atoi(argv[3]), side, side);
    const bool shaped = !platform::compositingActive();
    overlay.container->setShapesWindow(shaped);
    overlay.window.show();
    QTimer poll;
    bool shown = false;
    bool selected = false;
    QRect geometry;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (!shown) {
        if (!overlay.window.windowHandle() || !overlay.window.windowHandle()->isExposed()) return;
        shown = true;
        say(QStringLiteral("shown %1 %2").arg(overlay.window.winId()).arg(shaped ? 1 : 0));
      }
      if (overlay.container->isSelected() != selected) {
        selected = overlay.container->isSelected();
        say(QStringLiteral("selected %1").arg(selected ? 1 : 0));
      }
      if (overlay.window.geometry() != geometry) {
        geometry = overlay.window.geometry();
        say(QStringLiteral("geometry %1 %2 %3 %4")
                .arg(geometry.x())
                .arg(geometry.y())
                .arg(geometry.width())
                .arg(geometry.height()));
      }
    });
    poll.start(10);
    test::QuitOnRequest quitOnRequest;
    return app.exec();
  }

  std::fprintf(stderr, "usage: CameraOverlayChild show <x> <y> <side> [shape] | grab <png> <shape> <0|1>\n");
  return 2;
}
