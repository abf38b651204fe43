#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class QWidget;

namespace glimmora {

class RecordingReviewView;

// Shows one finished recording in a small window above the others. A controller replaced by the next
// recording's leaves its window open and working; that window frees itself when closed.
class RecordingReviewWindowController : public QObject {
  Q_OBJECT

 public:
  explicit RecordingReviewWindowController(QObject* parent = nullptr);
  ~RecordingReviewWindowController() override;

  void show(const QString& path, double duration, std::function<void()> onDelete);

  // The window: none before show() and after Done or Delete; kept, closed, after the title bar's close.
  QWidget* window() const { return window_; }
  RecordingReviewView* view() const;

 private:
  QPointer<QWidget> window_;
};

}  // namespace glimmora
