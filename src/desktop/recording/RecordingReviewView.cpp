/*
 * Shows a recording with controls to play, delete, save, reveal and finish. Every show builds a
 * new media player, whose frames go through a video sink to a small widget that converts and
 * paints them, and whose signals drive the slider, the clock and the play button. Hiding only
 * pauses the player; releasePlayer tears it down on the next show, at program exit or in the
 * destructor. Outside that span player_ is null, so the controls test it before use. Saving copies
 * the file on a worker thread and returns to the main thread to report.
 */
#include "desktop/recording/RecordingReviewView.h"

#include <QApplication>
#include <QAudioOutput>
#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaPlayer>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QSlider>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVideoFrame>
#include <QVideoSink>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>

#include "desktop/recording/ReviewFrameConversion.h"
#include "desktop/support/Symbols.h"
#include "platform/AlertPresenter.h"
#include "platform/MainThread.h"
#include "platform/SystemLog.h"
#include "platform/Workspace.h"
#include "shared/services/CrashLogger.h"
#include "shared/utils/ByteCountFormatter.h"

namespace glimmora {

namespace {

const platform::SystemLog& reviewLog() {
  static const platform::SystemLog log("com.glimmora", "RecordingReview");
  return log;
}

// The buttons' line icons, drawn at twice their 16 pt for any screen.
QIcon glyphIcon(Symbol symbol, const QColor& color) { return QIcon(symbolPixmap(symbol, 16, color, 2, 2.1)); }

// The player's latest frame fitted into the widget on black. QVideoWidget, and QVideoFrame's own painting,
// go through OpenGL, which on a machine without a GPU loads the software rasteriser and its compiler: over
// 100 MiB for a small preview. The frame is converted here instead, into one reused image.
class VideoFrameView : public QWidget {
 public:
  explicit VideoFrameView(QWidget* parent) : QWidget(parent), sink_(new QVideoSink(this)) {
    // paintEvent fills the whole widget with black, so Qt need not erase the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(sink_, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
      // Only stores the frame: conversion waits for the paint, so a frame replaced before the next
      // paint costs no conversion, and a repaint without a new frame reuses the image.
      frame_ = frame;
      converted_ = false;
      update();
    });
  }
  QVideoSink* sink() const { return sink_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!frame_.isValid()) return;
    if (!converted_) {
      // A frame shown at half its size or less is converted at half size: a quarter of the work.
      const QSizeF shown =
          QSizeF(frame_.size()).scaled(QSizeF(size()) * devicePixelRatioF(), Qt::KeepAspectRatio);
      // A 1920 by 1080 frame in a 600 by 400 widget is shown at 600 by 337.5, so half size is
      // enough. At a pixel ratio of 2 it is shown 1200 wide; twice that exceeds 1920, and the full
      // size is converted.
      const bool half = shown.width() * 2 <= frame_.width() && shown.height() * 2 <= frame_.height();
      image_ = reviewFrameImage(frame_, std::move(image_), half);
      converted_ = true;
    }
    if (image_.isNull()) return;
    QRect target(QPoint(), image_.size().scaled(size(), Qt::KeepAspectRatio));
    target.moveCenter(rect().center());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, image_);
  }

 private:
  QVideoSink* sink_;
  QVideoFrame frame_;
  QImage image_;
  bool converted_ = false;
};

QString clockText(qint64 ms) {
  // Negative positions count as 0 and part seconds are dropped: 61500 ms gives 1:01. Minutes are
  // not split into hours, so an hour reads 60:00.
  const qint64 s = std::max<qint64>(ms, 0) / 1000;
  return QString::asprintf("%lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
}

// Copies through a temporary file beside the destination that replaces it only when complete.
QString copyReplacing(const QString& from, const QString& to) {
  QFile source(from);
  if (!source.open(QIODevice::ReadOnly)) return source.errorString();
  QSaveFile target(to);
  if (!target.open(QIODevice::WriteOnly)) return target.errorString();
  QByteArray chunk;
  // Reads 1 MiB at a time, so memory use does not grow with the file. An empty read ends the loop
  // both at the end of the file and on a failure; the error check after the loop tells them apart
  // and keeps a truncated copy from being committed.
  while (!(chunk = source.read(1 << 20)).isEmpty()) {
    if (target.write(chunk) != chunk.size()) {
      target.cancelWriting();
      return target.errorString();
    }
  }
  if (source.error() != QFile::NoError) {
    target.cancelWriting();
    return source.errorString();
  }
  if (!target.commit()) return target.errorString();
  // An empty string is the success value that saveAs tests for.
  return {};
}

}  // namespace

RecordingReviewView::RecordingReviewView(QString path, double duration, std::function<void()> onDone,
                                         std::function<void()> onDelete, QWidget* parent)
    : QWidget(parent),
      path_(std::move(path)),
      duration_(duration),
      onDone_(std::move(onDone)),
      onDelete_(std::move(onDelete)) {
  setObjectName(QStringLiteral("recording.review"));
  setMinimumSize(520, 340);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // The player, or a dimmed area with a busy indicator until the movie is ready.
  auto* playerArea = new QWidget(this);
  playerArea->setMinimumHeight(240);
  auto* playerColumn = new QVBoxLayout(playerArea);
  playerColumn->setContentsMargins(12, 12, 12, 12);
  playerColumn->setSpacing(6);
  auto* stackHost = new QWidget(playerArea);
  playerStack_ = new QStackedLayout(stackHost);
  placeholder_ = new QFrame(stackHost);
  placeholder_->setObjectName(QStringLiteral("recording.review.loading"));
  // The dots of the object name are escaped, because a bare dot in a style sheet selector starts a
  // class and the rule would not match.
  placeholder_->setStyleSheet(
      QStringLiteral("#recording\\.review\\.loading { background: rgba(0,0,0,26); border-radius: 6px; }"));
  auto* busyLayout = new QVBoxLayout(placeholder_);
  auto* busy = new QProgressBar(placeholder_);
  // A range of 0 to 0 makes the bar a busy indicator without a percentage.
  busy->setRange(0, 0);
  busy->setTextVisible(false);
  busy->setFixedWidth(80);
  busyLayout->addWidget(busy, 0, Qt::AlignCenter);
  auto* frames = new VideoFrameView(stackHost);
  video_ = frames;
  sink_ = frames->sink();
  video_->setObjectName(QStringLiteral("recording.review.video"));
  // The first widget added to the stack is the current one, so the placeholder shows until the
  // player reports a loaded movie.
  playerStack_->addWidget(placeholder_);
  playerStack_->addWidget(video_);
  playerColumn->addWidget(stackHost, 1);

  auto* controls = new QHBoxLayout;
  controls->setSpacing(8);
  playButton_ = new QToolButton(playerArea);
  playButton_->setObjectName(QStringLiteral("recording.review.play"));
  playButton_->setAutoRaise(true);
  playButton_->setToolTip(QStringLiteral("Play"));
  position_ = new QSlider(Qt::Horizontal, playerArea);
  position_->setObjectName(QStringLiteral("recording.review.position"));
  time_ = new QLabel(clockText(0), playerArea);
  controls->addWidget(playButton_);
  controls->addWidget(position_, 1);
  controls->addWidget(time_);
  playerColumn->addLayout(controls);
  column->addWidget(playerArea, 1);

  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  column->addWidget(divider);

  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(12, 10, 12, 10);
  bar->setSpacing(10);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  name_ = new QLabel(this);
  name_->setObjectName(QStringLiteral("recording.review.name"));
  name_->setTextFormat(Qt::PlainText);
  // Sizes in points of the window (device-independent pixels), as in the other windows.
  QFont nameFont = font();
  nameFont.setPixelSize(11);
  nameFont.setWeight(QFont::Medium);
  name_->setFont(nameFont);
  name_->setMinimumWidth(80);
  // Its width comes from the bar, not from the name: the name is shortened to fit when the label resizes.
  name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  name_->installEventFilter(this);
  detail_ = new QLabel(this);
  detail_->setObjectName(QStringLiteral("recording.review.detail"));
  QFont detailFont = font();
  detailFont.setPixelSize(10);
  detail_->setFont(detailFont);
  detail_->setForegroundRole(QPalette::PlaceholderText);
  texts->addWidget(name_);
  texts->addWidget(detail_);
  bar->addLayout(texts, 1);

  const QColor ink = palette().color(QPalette::ButtonText);
  // Buttons appear in the bar in the order of the calls. They carry no text, so the help string
  // also serves as the accessible name.
  auto makeButton = [&](const char* id, Symbol glyph, const QString& help) {
    auto* button = new QPushButton(glyphIcon(glyph, ink), QString(), this);
    button->setObjectName(QLatin1String(id));
    button->setToolTip(help);
    button->setAccessibleName(help);
    bar->addWidget(button);
    return button;
  };
  QPushButton* remove =
      makeButton("recording.review.delete", Symbol::trash, QStringLiteral("Delete recording"));
  remove->setIcon(glyphIcon(Symbol::trash, QColor(0xd7, 0x3a, 0x36)));
  QPushButton* save =
      makeButton("recording.review.saveAs", Symbol::squareAndArrowDown, QStringLiteral("Save As..."));
  QPushButton* show =
      makeButton("recording.review.reveal", Symbol::folder, QStringLiteral("Show in File Manager"));
  auto* doneButton = new QPushButton(QStringLiteral("Done"), this);
  doneButton->setObjectName(QStringLiteral("recording.review.done"));
  doneButton->setDefault(true);
  bar->addWidget(doneButton);
  column->addLayout(bar);

  connect(remove, &QPushButton::clicked, this, [this] {
    if (onDelete_) onDelete_();
  });
  connect(save, &QPushButton::clicked, this, &RecordingReviewView::saveAs);
  connect(show, &QPushButton::clicked, this, &RecordingReviewView::reveal);
  connect(doneButton, &QPushButton::clicked, this, &RecordingReviewView::done);
  connect(playButton_, &QToolButton::clicked, this, [this] {
    if (!player_) return;
    if (player_->playbackState() == QMediaPlayer::PlayingState) {
      player_->pause();
    } else {
      player_->play();
    }
  });
  // sliderMoved comes only from the user's dragging, not from setValue, so the position updates in
  // makePlayer do not seek the player again.
  connect(position_, &QSlider::sliderMoved, this, [this](int value) {
    if (player_) player_->setPosition(value);
  });
  // No player exists before the first show, so this leaves the play button disabled.
  updatePlayerControls();
  // A player still running when the program ends takes its audio thread into the exit, where PulseAudio
  // is torn down under it: stop it while everything is still there.
  connect(qApp, &QCoreApplication::aboutToQuit, this, &RecordingReviewView::releasePlayer);
}

// Runs while the child widgets still exist, as releasePlayer needs the play button; QWidget's
// destructor deletes them afterwards.
RecordingReviewView::~RecordingReviewView() { releasePlayer(); }

QString RecordingReviewView::formattedDuration(double seconds) {
  // NaN, infinities and values beyond the range of long long would make the cast below undefined.
  // In range, the fraction is cut: 75.9 gives 1:15.
  if (!std::isfinite(seconds) || std::fabs(seconds) >= 9.2e18) return QStringLiteral("0:00");
  const auto n = static_cast<long long>(seconds);
  return QString::asprintf("%lld:%02lld", n / 60, std::llabs(n % 60));
}

QString RecordingReviewView::formattedSize(qint64 bytes) { return formatByteCount(bytes, false, 1); }

qint64 RecordingReviewView::fileSize(const QString& path) {
  const QFileInfo info(path);
  return info.exists() ? info.size() : 0;
}

QString RecordingReviewView::detailText() const {
  return formattedDuration(duration_) + QStringLiteral(" • ") + formattedSize(fileSize(path_));
}

void RecordingReviewView::releasePlayer() {
  if (!player_) return;
  QMediaPlayer* player = player_;
  // Cleared and disconnected before the stop, whose signals would otherwise run handlers that use
  // player_ while it is null.
  player_ = nullptr;
  player->disconnect(this);
  // Stopped and emptied before it goes, so that its decoder and audio sink end in order.
  player->stop();
  player->setSource(QUrl());
  player->setAudioOutput(nullptr);
  player->setVideoOutput(nullptr);
  delete player;  // with its audio output
  audio_ = nullptr;
  stillShown_ = false;
  updatePlayerControls();
}

void RecordingReviewView::makePlayer() {
  // One player at a time: a repeated show replaces the old one and starts from the beginning.
  releasePlayer();
  player_ = new QMediaPlayer(this);
  audio_ = new QAudioOutput(player_);
  player_->setAudioOutput(audio_);
  player_->setVideoOutput(sink_);
  playerStack_->setCurrentWidget(placeholder_);
  connect(player_, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
    if (status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia) {
      playerStack_->setCurrentWidget(video_);
    }
    // A stopped player sends no frame: paused at the start, it decodes the first one for the sink.
    if (status == QMediaPlayer::LoadedMedia && !stillShown_ &&
        player_->playbackState() == QMediaPlayer::StoppedState) {
      // Once for each player, so that a later return to the loaded state does not pause it again.
      stillShown_ = true;
      player_->pause();
    }
  });
  connect(player_, &QMediaPlayer::playbackStateChanged, this, [this] { updatePlayerControls(); });
  connect(player_, &QMediaPlayer::durationChanged, this, [this](qint64 ms) {
    // The slider counts milliseconds in an int, so longer values stop at INT_MAX, almost 25 days.
    position_->setRange(0, static_cast<int>(std::min<qint64>(ms, INT_MAX)));
    updatePlayerControls();
  });
  connect(player_, &QMediaPlayer::positionChanged, this, [this](qint64 ms) {
    // While the user holds the slider, playback must not pull the handle away; the clock still
    // follows the player.
    if (!position_->isSliderDown()) position_->setValue(static_cast<int>(std::min<qint64>(ms, INT_MAX)));
    time_->setText(clockText(ms));
  });
  // Set last, so that no status or duration signal of the loading comes before its handler is
  // connected.
  player_->setSource(QUrl::fromLocalFile(path_));
}

void RecordingReviewView::updatePlayerControls() {
  const bool playing = player_ && player_->playbackState() == QMediaPlayer::PlayingState;
  const QColor ink = palette().color(QPalette::ButtonText);
  playButton_->setIcon(glyphIcon(playing ? Symbol::pauseFill : Symbol::playFill, ink));
  playButton_->setToolTip(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
  playButton_->setEnabled(player_ != nullptr);
}

// Runs on each show and each resize of the label. Cutting the middle keeps the start of the name
// and its extension visible, and the tooltip holds the full name.
void RecordingReviewView::elideName() {
  const QString name = QFileInfo(path_).fileName();
  // The label's own font: it is larger than the view's.
  name_->setText(name_->fontMetrics().elidedText(name, Qt::ElideMiddle, name_->contentsRect().width()));
  name_->setToolTip(name);
}

bool RecordingReviewView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == name_ && event->type() == QEvent::Resize) elideName();
  return QWidget::eventFilter(watched, event);
}

void RecordingReviewView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The size is read anew every time the view is shown, as the file may have changed.
  elideName();
  detail_->setText(detailText());
  makePlayer();
  // The constructor or releasePlayer left the play button disabled; with a player in place it can
  // be enabled.
  updatePlayerControls();
}

void RecordingReviewView::hideEvent(QHideEvent* event) {
  // The player is kept but paused, so a hidden view makes no sound.
  if (player_) player_->pause();
  QWidget::hideEvent(event);
}

void RecordingReviewView::done() {
  // Paused before the callback, so the sound stops even if the owner keeps the view visible.
  if (player_) player_->pause();
  if (onDone_) onDone_();
}

void RecordingReviewView::reveal() { platform::workspace::revealInFileManager({path_}); }

void RecordingReviewView::saveAs() {
  const QFileInfo source(path_);
  const auto destination = platform::AlertPresenter::chooseSaveFile(
      QStringLiteral("Save Recording"), source.fileName(), QStringLiteral("Movies (*.mp4 *.mov *.m4v)"),
      source.absolutePath(), this);
  // No value or an empty path means nothing was chosen, so nothing is copied.
  if (!destination || destination->isEmpty()) return;
  const QString from = path_;
  const QString to = *destination;
  // The view may be destroyed while the copy runs, so the worker holds copies of the paths and
  // this guarded pointer instead of the view itself. The pointer is only passed along there and
  // used on the main thread, where it is null if the view has gone, and the alert then gets no
  // parent.
  QPointer<RecordingReviewView> weak(this);
  // Recordings reach gigabytes: the copy runs off the main thread and reports back to it.
  (void)QtConcurrent::run([weak, from, to] {
    // Saving onto the recording itself needs no copy and counts as success. Both paths are made
    // absolute first, so a relative and an absolute spelling of the same path match.
    const QString error = QFileInfo(from).absoluteFilePath() == QFileInfo(to).absoluteFilePath()
                              ? QString()
                              : copyReplacing(from, to);
    platform::runOnMain([weak, to, error] {
      if (error.isEmpty()) {
        reviewLog().info(("Recording saved to: " + to).toStdString());
        return;
      }
      CrashLogger::shared().log(CrashLogger::Level::error, "Recording",
                                QStringLiteral("Saving the recording to %1 failed: %2").arg(to, error));
      platform::AlertPresenter::run({QStringLiteral("Could Not Save Recording"),
                                     error,
                                     {QStringLiteral("OK")},
                                     platform::AlertRequest::Style::warning},
                                    weak);
    });
  });
}

}  // namespace glimmora
