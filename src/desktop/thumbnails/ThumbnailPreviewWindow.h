#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QGraphicsOpacityEffect;

namespace glimmora {

// One floating thumbnail: a frameless window above everything that never takes the focus and shows on
// every workspace (override-redirect). Rounded and translucent where a compositor runs, plain where none.
class ThumbnailPanel : public QWidget {
  Q_OBJECT
 public:
  explicit ThumbnailPanel(QSize size);
  // Whether the panel draws rounded, translucent corners (a compositor runs).
  bool rounded() const { return rounded_; }

 private:
  bool rounded_ = false;
};

// The content of one panel: draws the image and turns the pointer into the four callbacks its owner
// gives: click opens the file, a drag to the right swipes the panel away, any other drag drags the
// file out, and the close button shows while the pointer is over it.
class ThumbnailContentView : public QWidget {
  Q_OBJECT
 public:
  enum class DragDirection { undecided, swipeRight, fileDrag, dismissed };

  ThumbnailContentView(QImage image, std::optional<QUrl> fileURL, qreal radius,
                       std::function<void()> onDismiss, std::function<void()> onSwipeRight,
                       std::function<void()> onHoverStart, std::function<void()> onHoverEnd, QWidget* parent);

  const std::optional<QUrl>& fileURL() const { return fileURL_; }
  DragDirection dragDirection() const { return dragDirection_; }
  bool isHovered() const { return isHovered_; }
  QAbstractButton* closeButton() const { return closeButton_; }
  qreal closeButtonOpacity() const;
  // Starts the drag of the file out of the panel (QDrag); returns when the drop is over. Tests replace it.
  static void setFileDragRunner(
      std::function<void(QWidget* source, const QUrl& file, const QImage& image)> runner);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void closeTapped();
  void startFileDrag();
  void fadeCloseButton(qreal to);
  void hoverEnded();
  void checkPointer();

  QImage image_;
  std::optional<QUrl> fileURL_;
  qreal radius_;
  std::function<void()> onDismiss_;
  std::function<void()> onSwipeRight_;
  std::function<void()> onHoverStart_;
  std::function<void()> onHoverEnd_;
  std::optional<QPointF> dragStartPoint_;  // global: the panel moves under the pointer while swiping
  bool isDragging_ = false;
  bool isHovered_ = false;
  bool fileDragRunning_ = false;
  // Runs while hovered: X drops the leave when a button held from outside moved over the panel.
  QTimer pointerWatch_;
  QAbstractButton* closeButton_ = nullptr;
  QGraphicsOpacityEffect* closeOpacity_ = nullptr;
  DragDirection dragDirection_ = DragDirection::undecided;
  int panelOriginalX_ = 0;
};

// The stack of thumbnails in the bottom-right corner of the main screen, newest at the bottom. Each
// leaves by itself after 5 s unless the pointer rests on it. Main thread only.
class ThumbnailPreviewWindow : public QObject {
  Q_OBJECT
 public:
  // The durations the stack runs on; tests shorten them.
  struct Timing {
    int showDelayMs = 300;
    int autoDismissDelayMs = 5000;
    int slideInMs = 350;
    int slideOutMs = 250;
    int moveUpMs = 250;
    int restackMs = 200;
  };

  static ThumbnailPreviewWindow& shared();
  ThumbnailPreviewWindow();
  explicit ThumbnailPreviewWindow(Timing timing, QObject* parent = nullptr);
  ~ThumbnailPreviewWindow() override;

  // Adds a thumbnail 0.3 s from now; maxStack below 1 counts as 1. Returns at once.
  void show(const QImage& image, const std::optional<QUrl>& fileURL, qint64 maxStack);

  // The main screen's visible area (without panels and docks); tests give their own. Absent: no screen.
  void setVisibleFrameProvider(std::function<std::optional<QRect>()> provider);

  // The panels in the stack, oldest first (a panel sliding out after eviction is no longer in it).
  QList<ThumbnailPanel*> panels() const;
  // The panel's content view.
  static ThumbnailContentView* contentView(const QWidget* panel);
  // Whether the panel's dismissal timer runs.
  bool timerActive(const QWidget* panel) const;
  // The panel size for an image: 140 on the long side, at least 60 on the short one.
  static QSize panelSize(QSize imageSize);
  // What a panel keeps of the captured image: a copy just large enough to fill the panel at the given
  // pixel ratio (a plain copy when the image is no larger).
  static QImage panelPicture(const QImage& image, qreal devicePixelRatio);

  static constexpr int kMargin = 16;
  static constexpr int kStackGap = 8;
  static constexpr qreal kMaxDim = 140;
  static constexpr qreal kMinDim = 60;
  static constexpr qreal kRadius = 6;

 private:
  struct Entry {
    QPointer<ThumbnailPanel> panel;
    std::unique_ptr<QTimer> timer;
    bool leaving = false;  // sliding out, still in the stack until it is gone
  };

  // `picture` is the captured image scaled down for the panel; `imageSize` the captured image's size.
  void showInternal(const QImage& picture, QSize imageSize, const std::optional<QUrl>& fileURL,
                    qint64 maxStack);
  void animateDismissPanel(QWidget* panel);
  void dismissPanel(QWidget* panel);
  void pauseTimer(QWidget* panel);
  void resumeTimer(QWidget* panel);
  void repositionPanels();
  std::unique_ptr<QTimer> dismissalTimer(QWidget* panel);
  std::optional<QRect> visibleFrame() const;

  Timing timing_;
  std::function<std::optional<QRect>()> visibleFrameProvider_;
  std::vector<Entry> panels_;
};

}  // namespace glimmora
