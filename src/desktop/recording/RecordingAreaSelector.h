#pragma once

#include <QPointer>
#include <QRectF>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QScreen;

namespace glimmora {

// The selector's window: takes the keyboard and drops every key that reaches it, without a beep.
class AreaSelectorWindow : public QWidget {
 public:
  explicit AreaSelectorWindow(QWidget* parent = nullptr);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

// Dims what it covers, shows the instruction, and lets the user drag out the rectangle to record.
// Points are y-up view coordinates.
class AreaSelectorView : public QWidget {
 public:
  static constexpr double kMinimumSide = 50;

  explicit AreaSelectorView(QWidget* parent = nullptr);
  ~AreaSelectorView() override;

  std::function<void(QRectF)> onSelected;
  std::function<void()> onCancel;

  std::optional<QPointF> dragStart() const { return dragStart_; }
  std::optional<QPointF> dragEnd() const { return dragEnd_; }
  std::optional<QRectF> selection() const;
  // The label under the selection ("200 × 200"), empty without one.
  QString sizeLabel() const;
  // The label's and the instruction's text boxes, y-up.
  QRectF sizeLabelRect() const;
  QRectF instructionRect() const;
  // A still of the screen painted under the dimming where no compositor shows the desktop.
  void setBackdrop(QImage backdrop);

  // The drag, y-up view points (the mouse handlers flip and call these).
  void pressAt(QPointF point);
  void dragTo(QPointF point);
  void releaseAt(QPointF point);

  static const QString kInstruction;

 protected:
  virtual void drawInstruction(QPainter& painter);
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointF toView(QPointF widgetPoint) const;

  std::optional<QPointF> dragStart_;
  std::optional<QPointF> dragEnd_;
  bool keyMonitor_ = false;
  QImage backdrop_;
};

// Shows the selector over one screen and reports the accepted rectangle, then closes it.
class RecordingAreaSelector {
 public:
  RecordingAreaSelector() = default;
  ~RecordingAreaSelector();
  RecordingAreaSelector(const RecordingAreaSelector&) = delete;
  RecordingAreaSelector& operator=(const RecordingAreaSelector&) = delete;

  // onSelected gets the rectangle in global y-down points and in the root window's device pixels (what
  // the recorder takes). The window closes after either callback.
  void show(QScreen* screen, std::function<void(QRect points, QRect pixels)> onSelected,
            std::function<void()> onCancel);
  void close();

  AreaSelectorWindow* window() const { return window_.get(); }
  AreaSelectorView* view() const { return view_; }

  // A y-up view rectangle on a screen of the given geometry and scale, in global points and pixels.
  static QRect toGlobalPoints(const QRectF& viewRect, const QRect& screenGeometry);
  static QRect toDevicePixels(const QRect& globalPoints, double devicePixelRatio);

 private:
  std::unique_ptr<AreaSelectorWindow> window_;
  AreaSelectorView* view_ = nullptr;
};

// Holds the recording setup window; it has no contents of its own yet.
class RecordingSetupWindowController {
 public:
  QWidget* window() const { return window_.get(); }

 private:
  std::unique_ptr<QWidget> window_;
};

}  // namespace glimmora
