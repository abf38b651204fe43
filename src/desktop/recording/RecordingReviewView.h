#pragma once

#include <QImage>
#include <QMediaPlayer>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

class QLabel;

class QAudioOutput;
class QVideoSink;
class QSlider;
class QToolButton;
class QPushButton;
class QStackedLayout;

namespace glimmora {

// The review of a finished recording: its player, file name, duration and size, and the delete, save,
// reveal and Done buttons.
class RecordingReviewView : public QWidget {
  Q_OBJECT

 public:
  RecordingReviewView(QString path, double duration, std::function<void()> onDone,
                      std::function<void()> onDelete, QWidget* parent = nullptr);
  ~RecordingReviewView() override;

  const QString& path() const { return path_; }
  double duration() const { return duration_; }
  // The player, made each time the view comes on screen; none before.
  QMediaPlayer* player() const { return player_; }

  // "m:ss" of the whole seconds; minutes are not wrapped. Not a finite, representable number: "0:00".
  static QString formattedDuration(double seconds);
  // The size in kilobytes or megabytes only.
  static QString formattedSize(qint64 bytes);
  // The file's size now (0 when it cannot be read).
  static qint64 fileSize(const QString& path);
  // "12:05 • 3.4 MB", read from the file each time.
  QString detailText() const;

  // Runs the save dialog and copies the recording to the chosen file; a failure is shown and logged.
  void saveAs();
  void reveal();
  void done();

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  // The file name, shortened in the middle to the width its label has.
  void elideName();
  void makePlayer();
  // Stops the player and lets go of it and its audio output.
  void releasePlayer();
  void updatePlayerControls();

  QString path_;
  double duration_;
  std::function<void()> onDone_;
  std::function<void()> onDelete_;
  QPointer<QMediaPlayer> player_;
  QAudioOutput* audio_ = nullptr;
  // The first picture was asked for (the player paused at the start once loaded).
  bool stillShown_ = false;
  // Paints the player's frames; its sink is the player's video output.
  QWidget* video_ = nullptr;
  QVideoSink* sink_ = nullptr;
  QWidget* placeholder_ = nullptr;
  QStackedLayout* playerStack_ = nullptr;
  QToolButton* playButton_ = nullptr;
  QSlider* position_ = nullptr;
  QLabel* time_ = nullptr;
  QLabel* name_ = nullptr;
  QLabel* detail_ = nullptr;
};

}  // namespace glimmora
