#pragma once

#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

class QScreen;

namespace glimmora {

// One state of the countdown: the dimmed area, a dark disc with a red rim and the count.
class CountdownView : public QWidget {
 public:
  explicit CountdownView(QWidget* parent = nullptr);

  int count() const { return count_; }
  void setCount(int count);
  // Painted under the dimming where no compositor shows the desktop through the window.
  void setBackdrop(QImage backdrop);

  // The disc's square and the number's box, y-up view coordinates.
  QRectF discRect() const;
  QRectF numberRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int count_ = 3;
  QImage backdrop_;
};

// Owns the window over one screen that counts down from 3 in steps of a second, then closes and reports.
class CountdownOverlayController {
 public:
  CountdownOverlayController();
  ~CountdownOverlayController();
  CountdownOverlayController(const CountdownOverlayController&) = delete;
  CountdownOverlayController& operator=(const CountdownOverlayController&) = delete;

  static constexpr int kStart = 3;
  static constexpr int kStepMs = 1000;

  // Shows the countdown over `screen` (the primary screen when null); onFinished runs once the count
  // reached 0 and the window closed. A running countdown is replaced.
  void start(QScreen* screen, std::function<void()> onFinished);
  // Stops the countdown and closes the window without reporting.
  void cancel();
  // One step of the timer (tests step it by hand).
  void tick();

  QWidget* window() const { return window_.get(); }
  CountdownView* view() const { return view_; }
  int count() const { return count_; }
  bool isRunning() const { return timer_.isActive(); }

 private:
  std::unique_ptr<QWidget> window_;
  QTimer timer_;
  int count_ = kStart;
  CountdownView* view_ = nullptr;
  std::function<void()> onFinished_;
};

}  // namespace glimmora
