// A real recording of the harness's screen opened in the review window, driven with xdotool: the
// window's place, playback seen on the screen and heard on the null output, reveal and delete. And a
// written movie in the review window of a program of its own: its first picture before Play, and the
// program quitting while it plays.
#include <gtest/gtest.h>

#include <pulse/simple.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QThread>
#include <QToolButton>
#include <QWidget>
#include <atomic>
#include <cmath>
#include <optional>
#include <thread>

#include "MediaSamples.h"
#include "PrivateHome.h"
#include "TestSettings.h"
#include "WaitUntil.h"
#include "desktop/recording/RecordingReviewWindowController.h"
#include "desktop/recording/RecordingViewModel.h"
#include "desktop/recording/ScreenRecordingService.h"
#include "platform/MovieWriter.h"
#include "platform/UserDefaults.h"
#include "shared/models/CaptureSettings.h"
#include "shared/services/CrashLogger.h"
#include "shared/services/LoginItemManager.h"
#include "shared/services/StorageService.h"

namespace glimmora {
namespace {

using namespace std::chrono_literals;

// Stands in for the desktop's file manager on the session bus, answering from a thread of its own.
class FileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
 public:
  std::atomic<int> calls{0};
  QStringList shown;
 public slots:
  void ShowItems(const QStringList& uris, const QString&) {
    shown = uris;
    ++calls;
  }
};

// A steady tone into the default output while it exists.
class Tone {
 public:
  Tone() {
    thread_ = std::thread([this] {
      pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
      const uint32_t none = static_cast<uint32_t>(-1);
      pa_buffer_attr attr{none, 960 * 8 * 2, none, none, none};
      pa_simple* out =
          pa_simple_new(nullptr, "test", PA_STREAM_PLAYBACK, nullptr, "tone", &spec, nullptr, &attr, nullptr);
      if (!out) return;
      std::vector<float> block(960 * 2);
      for (int64_t n = 0; running_.load(); ++n) {
        for (int i = 0; i < 960; ++i)
          block[i * 2] = block[i * 2 + 1] = 0.5f * std::sin(2 * M_PI * 440 * (n * 960 + i) / 48000.0);
        if (pa_simple_write(out, block.data(), block.size() * sizeof(float), nullptr) < 0) break;
      }
      pa_simple_free(out);
    });
  }
  ~Tone() {
    running_ = false;
    thread_.join();
  }

 private:
  std::atomic<bool> running_{true};
  std::thread thread_;
};

// The loudness of what the null output plays over the next `span`.
float outputLevel(std::chrono::milliseconds span) {
  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 1};
  pa_simple* in = pa_simple_new(nullptr, "test", PA_STREAM_RECORD, "@DEFAULT_MONITOR@", "probe", &spec,
                                nullptr, nullptr, nullptr);
  if (!in) return -1;
  std::vector<float> samples(static_cast<size_t>(48 * span.count()));
  pa_simple_read(in, samples.data(), samples.size() * sizeof(float), nullptr);
  pa_simple_free(in);
  double sum = 0;
  for (float s : samples) sum += double(s) * s;
  return static_cast<float>(std::sqrt(sum / samples.size()));
}

// Keeps the event loop running for a while.
void spin(std::chrono::milliseconds span) {
  const QDeadlineTimer deadline(span);
  while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void click(const QWidget* widget) {
  const QPoint at = widget->mapToGlobal(widget->rect().center());
  QProcess::execute(QStringLiteral("xdotool"),
                    {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                     QStringLiteral("click"), QStringLiteral("1")});
}

bool screenShows(const QRect& area, QRgb colour) {
  const QImage shot = QGuiApplication::primaryScreen()
                          ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                          .toImage();
  const QColor seen = shot.pixelColor(shot.width() / 2, shot.height() / 2);
  const QColor want(colour);
  return std::abs(seen.red() - want.red()) < 50 && std::abs(seen.green() - want.green()) < 50 &&
         std::abs(seen.blue() - want.blue()) < 50;
}

TEST(RecordingReviewPlaybackAlone, ARealRecordingPlaysRevealsAndDeletes) {
  test::PrivateHome home;
  test::TestSettings testSettings(home.file(QStringLiteral("prefs.plist")));
  platform::UserDefaults& defaults = testSettings.defaults;
  CaptureSettings& settings = testSettings.settings;
  settings.setSaveDirectory(home.file(QStringLiteral("Movies")));
  StorageService storage(defaults, &settings);
  CrashLogger::Options options;
  options.logsDirectory = home.file(QStringLiteral("logs"));
  options.installCrashHandlers = false;
  CrashLogger logger(std::move(options));
  ScreenRecordingService service;
  RecordingViewModel model({&service, &settings, &storage, &logger, {}});

  // A magenta square to record, with a tone playing.
  QWidget canvas(nullptr, Qt::FramelessWindowHint);
  canvas.setGeometry(0, 0, 320, 240);
  canvas.setAutoFillBackground(true);
  QPalette palette = canvas.palette();
  palette.setColor(QPalette::Window, QColor(0xff00ff));
  canvas.setPalette(palette);
  canvas.show();
  ASSERT_TRUE(test::waitUntil([&] { return screenShows(QRect(0, 0, 320, 240), 0xff00ff); }, test::kPatience,
                              "the canvas is on screen"));
  {
    Tone tone;
    ASSERT_TRUE(service.startRecording(settings, QRect(0, 0, 320, 240)));
    spin(3000ms);
    service.stop();
  }
  ASSERT_TRUE(test::waitUntil(
      [&] { return model.reviewWindowController() && model.reviewWindowController()->window(); },
      std::chrono::seconds(20), "the review window opens"));
  canvas.hide();
  QWidget* window = model.reviewWindowController()->window();
  ASSERT_TRUE(test::waitUntil([&] { return window->isVisible(); }, test::kPatience, "the window is mapped"));
  EXPECT_EQ(window->size(), QSize(520, 400));
  EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_LE((window->frameGeometry().center() - screen.center()).manhattanLength(), 40);
  ASSERT_TRUE(storage.finishPendingSaves());  // the record is stored off the main thread
  const QString file = storage.loadHistory().constFirst().filePath();
  ASSERT_TRUE(QFile::exists(file));

  // Play: the recording's magenta shows in the player on screen, and its tone reaches the output.
  auto* play = window->findChild<QToolButton*>(QStringLiteral("recording.review.play"));
  ASSERT_NE(play, nullptr);
  ASSERT_TRUE(test::waitUntil([&] { return play->isEnabled(); }, test::kPatience, "the player is ready"));
  click(play);
  float heard = 0;
  std::thread listen([&] { heard = outputLevel(1500ms); });
  auto* video = window->findChild<QWidget*>(QStringLiteral("recording.review.video"));
  ASSERT_NE(video, nullptr);
  EXPECT_TRUE(test::waitUntil(
      [&] {
        return video->isVisible() &&
               screenShows(QRect(video->mapToGlobal(QPoint(0, 0)), video->size()), 0xff00ff);
      },
      std::chrono::seconds(10), "the recording's frames are on screen"));
  spin(1600ms);
  listen.join();
  EXPECT_GT(heard, 0.05f) << "the recording's sound reaches the output";
  // The position follows the playback.
  auto* position = window->findChild<QSlider*>(QStringLiteral("recording.review.position"));
  ASSERT_NE(position, nullptr);
  EXPECT_GT(position->value(), 500);

  // Reveal reaches the file manager on the session bus.
  QThread serving;
  FileManager manager;
  manager.moveToThread(&serving);
  serving.start();
  QDBusConnection owner = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fm"));
  ASSERT_TRUE(owner.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                   QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(owner.registerService(QStringLiteral("org.freedesktop.FileManager1")));
  click(window->findChild<QPushButton*>(QStringLiteral("recording.review.reveal")));
  EXPECT_TRUE(test::waitUntil([&] { return manager.calls.load() > 0; }, test::kPatience,
                              "the file manager is asked"));
  owner.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
  serving.quit();
  serving.wait();
  QDBusConnection::disconnectFromBus(QStringLiteral("fm"));
  EXPECT_EQ(manager.shown, QStringList{QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)});

  // Delete removes the file and its record and closes the window.
  click(window->findChild<QPushButton*>(QStringLiteral("recording.review.delete")));
  EXPECT_TRUE(test::waitUntil([&] { return !QFile::exists(file); }, test::kPatience, "the file is deleted"));
  ASSERT_TRUE(storage.finishPendingSaves());
  EXPECT_TRUE(storage.loadHistory().isEmpty());
  EXPECT_EQ(model.reviewWindowController()->window(), nullptr);
}

// Ten seconds of magenta with a tone, as the recorder writes them.
bool writeMagentaMovie(const QString& path) {
  platform::MovieSettings settings;
  settings.path = path;
  settings.width = 320;
  settings.height = 240;
  platform::MovieWriter writer(settings);
  if (!writer.startWriting()) return false;
  constexpr int64_t kFrameNs = 1'000'000'000 / 30;
  constexpr int64_t kBlockNs = 20'000'000;
  auto whenReady = [](const std::shared_ptr<platform::MediaWriterInput>& input) {
    while (!input->isReadyForMoreMediaData()) QThread::msleep(1);
    return input;
  };
  int64_t audioNs = 0;
  for (int frame = 0; frame < 300; ++frame) {
    QImage picture(320, 240, QImage::Format_RGB32);
    picture.fill(QColor(0xff00ff));
    whenReady(writer.videoInput())
        ->append(test::screenSample(frame * kFrameNs, kFrameNs, std::move(picture)));
    for (; audioNs < (frame + 1) * kFrameNs; audioNs += kBlockNs)
      whenReady(writer.systemAudioInput())->append(test::toneSample(audioNs, 440, 0.3f));
  }
  std::atomic<bool> finished{false};
  writer.finishWriting([&] { finished = true; });
  while (!finished.load()) QThread::msleep(5);
  return writer.status() == platform::MediaWriter::Status::completed;
}

bool magenta(const QString& name) {
  const QColor c(name);
  return c.isValid() && c.red() > 200 && c.green() < 80 && c.blue() > 200;
}

// The review program, spoken to one line at a time.
class ReviewChild {
 public:
  // `backend`: what QT_MEDIA_BACKEND is preset to in its environment; empty: not set at all.
  ReviewChild(const QString& movie, const QString& backend) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_MEDIA_BACKEND"));
    if (!backend.isEmpty()) env.insert(QStringLiteral("QT_MEDIA_BACKEND"), backend);
    // FFmpeg's hardware-decoder probe leaks in libraries unloaded before exit (as in this suite).
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral(GLIMMORA_RECORDING_REVIEW_CHILD), {movie});
  }
  ~ReviewChild() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.kill();
    process_.waitForFinished(5000);
  }
  ReviewChild(const ReviewChild&) = delete;
  ReviewChild& operator=(const ReviewChild&) = delete;

  void send(const QByteArray& line) {
    process_.write(line + '\n');
    process_.waitForBytesWritten(1000);
  }
  // The rest of the next line starting with `prefix`; none when none comes in time or the child ended.
  std::optional<QString> next(const QString& prefix,
                              std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::optional<QString> found;
    test::waitUntil(
        [&] {
          process_.waitForReadyRead(5);
          while (!found && process_.canReadLine()) {
            const QString line = QString::fromUtf8(process_.readLine()).trimmed();
            if (line.startsWith(prefix)) found = line.mid(prefix.size()).trimmed();
          }
          return found || process_.state() == QProcess::NotRunning;
        },
        timeout, ("the child says " + prefix).toStdString());
    return found;
  }
  struct Probe {
    bool playing = false;
    qint64 position = -1;
    QString colour;
  };
  Probe probe() {
    send("probe");
    const QStringList words = next(QStringLiteral("probe")).value_or(QString()).split(u' ');
    if (words.size() != 3) return {};
    return {words[0] == QLatin1String("1"), words[1].toLongLong(), words[2]};
  }
  // Sends quit and waits for the end: true when the program returned 0 by itself.
  bool quitCleanly(std::string* why) {
    send("quit");
    if (!process_.waitForFinished(20000)) {
      *why = "still running";
      return false;
    }
    *why = process_.exitStatus() == QProcess::CrashExit ? "crashed"
                                                        : "exit code " + std::to_string(process_.exitCode());
    return process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
  }

 private:
  QProcess process_;
};

class RecordingReviewChildPlaybackAlone : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new test::PrivateHome;
    movie_ = home_->file(QStringLiteral("Movies/magenta.mp4"));
    QDir().mkpath(QFileInfo(movie_).absolutePath());
    written_ = writeMagentaMovie(movie_);
  }
  static void TearDownTestSuite() {
    delete home_;
    home_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(written_) << "the test movie could not be written"; }

  // Plays the movie in a child with QT_MEDIA_BACKEND preset to `backend` until its picture is on screen
  // and its position moves, then quits it while it plays.
  void playAndQuit(const QString& backend, int run) {
    SCOPED_TRACE("QT_MEDIA_BACKEND=\"" + backend.toStdString() + "\", run " + std::to_string(run));
    ReviewChild child(movie_, backend);
    ASSERT_TRUE(child.next(QStringLiteral("ready"))) << "the movie loads";
    child.send("play");
    ReviewChild::Probe seen;
    EXPECT_TRUE(test::waitUntil(
        [&] {
          seen = child.probe();
          return seen.playing && seen.position > 500 && magenta(seen.colour);
        },
        std::chrono::seconds(10), "the movie plays"))
        << "playing " << seen.playing << ", at " << seen.position << " ms, showing "
        << seen.colour.toStdString();
    std::string why;
    EXPECT_TRUE(child.quitCleanly(&why)) << why;
    // Its player was let go as the quit was announced, before anything of the program was torn down.
    EXPECT_EQ(child.next(QStringLiteral("quitting")).value_or(QStringLiteral("(nothing)")).toStdString(),
              "0");
  }

  static inline test::PrivateHome* home_ = nullptr;
  static inline QString movie_;
  static inline bool written_ = false;
};

TEST_F(RecordingReviewChildPlaybackAlone, TheFirstPictureShowsBeforePlay) {
  ReviewChild child(movie_, QString());
  ASSERT_TRUE(child.next(QStringLiteral("ready"))) << "the movie loads";
  ReviewChild::Probe seen;
  EXPECT_TRUE(test::waitUntil(
      [&] {
        seen = child.probe();
        return magenta(seen.colour);
      },
      std::chrono::seconds(10), "the first picture in the player"))
      << "showing " << seen.colour.toStdString();
  EXPECT_FALSE(seen.playing) << "nothing plays before Play";
  EXPECT_EQ(seen.position, 0);
}

TEST_F(RecordingReviewChildPlaybackAlone, QuittingWhilePlayingEndsTheProgramCleanly) {
  for (int run = 0; run < 4; ++run) playAndQuit(QString(), run);
}

TEST_F(RecordingReviewChildPlaybackAlone, APresetMediaBackendStillPlaysThroughOurs) {
  for (const char* backend : {"gstreamer", "ffmpeg"}) playAndQuit(QString::fromLatin1(backend), 0);
}

}  // namespace
}  // namespace glimmora

#include "RecordingReviewX11Test.moc"
