#pragma once

#include <QPointer>
#include <QRectF>
#include <QTimer>
#include <QWidget>
#include <array>
#include <memory>

class QScreen;

namespace glimmora {

// Outlines the recorded area with a light line, a crawling blue dashed line and a dot on each corner,
// 2 points outside the area. selectionRect is in y-up view coordinates.
class AreaBorderAnimatedView : public QWidget {
 public:
  explicit AreaBorderAnimatedView(QRectF selectionRect, QWidget* parent = nullptr);
  ~AreaBorderAnimatedView() override;

  QRectF selectionRect() const { return selectionRect_; }
  double dashPhase() const { return dashPhase_; }
  QTimer* animTimer() const { return animTimer_; }

  // Starts the crawl at 30 steps a second; a running crawl keeps its one timer.
  virtual void startAnimation();
  // One step of the crawl (the timer's tick).
  void advance();

  // The outlined rectangle and its corner dots' centres, y-up view coordinates.
  QRectF borderRect() const;
  std::array<QPointF, 4> cornerCenters() const;
  // What the view paints, in y-down widget coordinates (the window's shape without a compositor).
  QRegion paintedRegion() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const QRectF selectionRect_;
  double dashPhase_ = 0;
  QPointer<QTimer> animTimer_;
};

// Owns the click-through window over a screen that hosts the border.
class RecordingAreaBorderController {
 public:
  RecordingAreaBorderController() = default;
  ~RecordingAreaBorderController();
  RecordingAreaBorderController(const RecordingAreaBorderController&) = delete;
  RecordingAreaBorderController& operator=(const RecordingAreaBorderController&) = delete;

  // Shows the border around `area` (global y-down points, Qt's) on `screen`, the screen holding the
  // area's centre when null, and starts the crawl.
  void show(const QRect& area, QScreen* screen = nullptr);
  void close();

  QWidget* window() const { return window_.get(); }
  AreaBorderAnimatedView* view() const { return view_; }

 private:
  std::unique_ptr<QWidget> window_;
  AreaBorderAnimatedView* view_ = nullptr;
};

}  // namespace glimmora
