#pragma once

#include <QColor>
#include <QPointer>
#include <QRegion>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "shared/models/MouseClickStyle.h"

class QScreen;

namespace glimmora {

class CaptureSettings;
namespace platform {
class PointerEventMonitor;
}

// Draws the running click animations and the pointer highlight; points are y-up view coordinates.
class MouseClickOverlayView : public QWidget {
 public:
  struct ClickAnimation {
    QPointF center;
    bool isRight = false;
    double progress = 0;
    double startTime = 0;  // seconds on the view's clock
  };
  // The figure of one click at a progress.
  struct ClickShape {
    double radius = 0;  // circle radius
    double lineWidth = 0;
    double strokeAlpha = 0;
    double fillAlpha = 0;    // disc fill (spotlight), 0 for none
    double dotDiameter = 0;  // centre dot (ripple), 0 for none
    double dotAlpha = 0;
  };
  static constexpr double kDuration = 0.5;

  MouseClickOverlayView(MouseClickStyle clickStyle, QColor clickColor, bool showHighlight,
                        QColor highlightColor, double highlightRadius, QWidget* parent = nullptr);
  ~MouseClickOverlayView() override;

  // Seconds, monotonic; tests give their own clock.
  void setClock(std::function<double()> clock) { clock_ = std::move(clock); }
  double now() const { return clock_(); }

  void addClick(QPointF center, bool isRight);
  void setCursorPosition(std::optional<QPointF> position);
  // Without a compositor alpha is not blended with the desktop (a fading yellow ring shows dark): the
  // figures are then drawn opaque and unfilled, and the window is cut to them.
  void setTranslucent(bool translucent) { translucent_ = translucent; }
  bool translucent() const { return translucent_; }

  // Starts the 60 Hz timer that calls updateAnimations().
  void startTimer60();

  virtual void updateAnimations();
  static ClickShape shapeFor(MouseClickStyle style, double progress);
  QColor colorFor(const ClickAnimation& click) const;

  const std::vector<ClickAnimation>& activeClicks() const { return activeClicks_; }
  std::optional<QPointF> cursorPosition() const { return cursorPosition_; }
  QTimer* animTimer() const { return animTimer_; }
  // How often the view asked to be redrawn (tests: idle means none).
  int redrawRequests() const { return redrawRequests_; }

 protected:
  // Frames repaint only around the figures shapeFor() gives, so an override draws within them. It is
  // called on worker threads, several at once, while the GUI thread waits: it only draws.
  virtual void drawClick(QPainter& painter, const ClickAnimation& click);
  void paintEvent(QPaintEvent* event) override;

 private:
  void requestRedraw();
  // Widget rectangles (y-down) that a paint of the current state draws into.
  QRegion contentRegion() const;
  // The highlight's box (when it is drawn), then one box per running click.
  std::vector<QRect> figureBoxes() const;
  QRect boxAround(QPointF center, double extent) const;
  // The highlight and the clicks whose boxes meet `within`, on a painter already turned y-up.
  void paintFigures(QPainter& painter, const QRect& within);
  // Paints the figures `region` touches into tiles on worker threads and copies them in.
  void paintTiles(QPainter& painter, const QRegion& region, int scale);
  friend class MouseClickOverlayController;

  const MouseClickStyle clickStyle_;
  const QColor clickColor_;
  const bool showHighlight_;
  const QColor highlightColor_;
  const double highlightRadius_;
  std::vector<ClickAnimation> activeClicks_;
  std::optional<QPointF> cursorPosition_;
  QPointer<QTimer> animTimer_;
  std::function<double()> clock_;
  int redrawRequests_ = 0;
  bool translucent_ = true;
  // Where painted pixels may still show that no pending repaint covers yet.
  QRegion shownRegion_;
  std::optional<QPointF> paintedCursor_;
  bool repaintPending_ = false;
};

// Owns the click-through window over the recorded screen and the pointer monitor that feeds it.
class MouseClickOverlayController {
 public:
  explicit MouseClickOverlayController(std::shared_ptr<CaptureSettings> settings);
  ~MouseClickOverlayController();
  MouseClickOverlayController(const MouseClickOverlayController&) = delete;
  MouseClickOverlayController& operator=(const MouseClickOverlayController&) = delete;

  // Covers `screen` (the primary one when null) and starts following the mouse.
  void show(QScreen* screen = nullptr);
  void close();

  QWidget* window() const { return window_.get(); }
  MouseClickOverlayView* overlayView() const { return overlayView_; }
  bool isMonitoring() const;

  // A root-window device pixel as a y-up view point of a screen with this geometry and scale.
  static QPointF toView(QPoint rootPixel, const QRect& screenGeometry, double devicePixelRatio);

 private:
  void reshape();

  std::unique_ptr<QWidget> window_;
  MouseClickOverlayView* overlayView_ = nullptr;
  std::unique_ptr<platform::PointerEventMonitor> monitor_;
  std::shared_ptr<CaptureSettings> settings_;
  bool composited_ = true;
  QRegion shape_;
};

}  // namespace glimmora
