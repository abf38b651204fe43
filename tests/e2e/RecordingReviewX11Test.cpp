// A real recording of the harness's screen opened in the review window, driven with xdotool: the
// window's place, playback seen on the screen and heard on the null output, reveal and delete.
#include <gtest/gtest.h>

#include <pulse/simple.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QThread>
#include <QToolButton>
#include <QWidget>
#include <atomic>
#include <cmath>
#include <thread>

#include "PrivateHome.h"
#include "TestSettings.h"
#include "WaitUntil.h"
#include "desktop/services/ScreenRecordingService.h"
#include "desktop/viewmodels/RecordingViewModel.h"
#include "desktop/views/RecordingReviewWindowController.h"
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
  EXPECT_TRUE(storage.loadHistory().isEmpty());
  EXPECT_EQ(model.reviewWindowController()->window(), nullptr);
}

}  // namespace
}  // namespace glimmora

#include "RecordingReviewX11Test.moc"
