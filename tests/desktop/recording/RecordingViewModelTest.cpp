// The recording view model driven through a real recording service with a writer that keeps nothing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <thread>

#include "PrivateHome.h"
#include "TestSettings.h"
#include "TestSupport.h"
#include "WaitUntil.h"
#include "desktop/recording/RecordingReviewView.h"
#include "desktop/recording/RecordingReviewWindowController.h"
#include "desktop/recording/RecordingViewModel.h"
#include "platform/AlertPresenter.h"
#include "platform/UserDefaults.h"
#include "shared/models/CaptureSettings.h"
#include "shared/services/CrashLogger.h"
#include "shared/services/LoginItemManager.h"
#include "shared/services/StorageService.h"

namespace glimmora {
namespace {

using platform::MediaSample;
using platform::MediaWriter;

// Drives a RecordingViewModel through a real ScreenRecordingService: one made-up frame goes in,
// the writer completes at once, and the outcome is read from the stored history, the review
// window, the alerts and the log file. The fixture owns the service, settings, storage and logger
// and lends the model pointers to them. It installs no service callbacks of its own, so make() has
// to come before record(). Results reach the model through the event loop, so a test waits for the
// window or the alert first, then calls finishPendingSaves() before it reads the history.
struct CompletingWriter final : MediaWriter {
  Status state = Status::unknown;
  QString path;
  Status status() const override { return state; }
  QString errorDescription() const override { return {}; }
  QString outputPath() const override { return path; }
  bool startWriting() override {
    state = Status::writing;
    return true;
  }
  void startSession(int64_t) override {}
  // Sets the state first, so a completion that asks for the status already sees completed. It runs
  // before this call returns and on the caller's thread, so there is no writer delay to wait for.
  void finishWriting(std::function<void()> completion) override {
    state = Status::completed;
    completion();
  }
  void cancelWriting() override { state = Status::cancelled; }
};

// Always ready and always accepting, so a frame is never held back by a full input.
struct NullInput final : platform::MediaWriterInput {
  bool isReadyForMoreMediaData() const override { return true; }
  bool append(const MediaSample&) override { return true; }
};

// Member order matters: storage, logger and the settings references are built from home and
// testSettings, which must therefore come first and be destroyed last. Models are locals of the
// tests, so they die before the members they point to.
class RecordingViewModelTest : public testing::Test {
 protected:
  test::PrivateHome home;
  test::TestSettings testSettings{home.file(QStringLiteral("prefs.plist"))};
  platform::UserDefaults& defaults = testSettings.defaults;
  CaptureSettings& settings = testSettings.settings;
  StorageService storage{defaults, &settings};
  // A lambda called on the spot, because the options need the private log directory filled in
  // before the logger is built. Crash handlers act on the whole process, so they stay out of the
  // test binary.
  std::unique_ptr<CrashLogger> logger = [this] {
    CrashLogger::Options options;
    options.logsDirectory = home.file(QStringLiteral("logs"));
    options.installCrashHandlers = false;
    return std::make_unique<CrashLogger>(std::move(options));
  }();
  ScreenRecordingService service;
  // Read through a lambda at the moment the model asks, so a test can change it between models.
  std::optional<QSize> screen = QSize(1512, 982);
  std::vector<platform::AlertRequest> alerts;

  void SetUp() override {
    // The responder is static and captures this fixture, so it must be removed again in TearDown.
    // It answers 0 at once, so no dialog waits for a click.
    platform::AlertPresenter::setResponder(
        platform::AlertPresenter::Responder{[this](const platform::AlertRequest& r) {
                                              alerts.push_back(r);
                                              return 0;
                                            },
                                            nullptr});
  }
  void TearDown() override {
    platform::AlertPresenter::setResponder(std::nullopt);
    // Review windows outlive their controllers by design; none may outlive the test.
    test::deleteReviewWindows();
  }

  std::unique_ptr<RecordingViewModel> make() {
    return std::make_unique<RecordingViewModel>(RecordingViewModel::Dependencies{
        &service, &settings, &storage, logger.get(), [this] { return screen; }});
  }

  // A movie file of `bytes` bytes (or none) and one recorded frame, stopped from `thread`.
  QString record(const QString& name, qint64 bytes, bool onWorkerThread = false) {
    const QString path = home.file(QStringLiteral("Movies/") + name);
    // A negative count means no file at all; zero would still create an empty one.
    if (bytes >= 0) {
      EXPECT_TRUE(test::writeFile(path, QByteArray(bytes, 'm')));
    }
    auto writer = std::make_shared<CompletingWriter>();
    writer->path = path;
    // Only the writer and the video input are given; the sound inputs and the source to stop are
    // null.
    service.start({writer, std::make_shared<NullInput>(), nullptr, nullptr, nullptr, nullptr}, settings);
    MediaSample frame;
    frame.kind = MediaSample::Kind::screen;
    // The only frame becomes time zero, so its start of 5 s drops out and the recording lasts
    // exactly the frame's own 2.5 s.
    frame.presentationTimeNs = 5'000'000'000;
    frame.durationNs = 2'500'000'000;
    service.streamDidOutput(frame);
    if (onWorkerThread) {
      // Joined straight away: the stop comes from another thread, but nothing runs in parallel
      // with the test.
      std::thread([this] { service.stop(); }).join();
    } else {
      service.stop();
    }
    return path;
  }
};

TEST_F(RecordingViewModelTest, StartsIdleWithEmptyControllersAndNoWindows) {
  const auto model = make();
  EXPECT_FALSE(model->isRecording());
  EXPECT_FALSE(model->isPaused());
  EXPECT_EQ(model->elapsedSeconds(), 0.0);
  EXPECT_EQ(model->recordingMode(), RecordingMode::fullScreen);
  EXPECT_FALSE(model->selectedArea().has_value());
  EXPECT_FALSE(model->cameraPanelOpen() || model->audioPanelOpen() || model->mousePanelOpen());
  EXPECT_EQ(model->cameraPanelController().window, nullptr);
  EXPECT_EQ(model->mousePanelController().window, nullptr);
  EXPECT_TRUE(model->audioToolbarController().cancellables.empty());
  EXPECT_FALSE(model->hasOverlayWindows());
  EXPECT_EQ(model->reviewWindowController(), nullptr);
  EXPECT_EQ(rawValue(RecordingMode::fullScreen), QStringLiteral("Full Screen"));
  EXPECT_EQ(fromRawValue<RecordingMode>(u"Area"), RecordingMode::area);
  // Raw values match by exact case, so "area" finds nothing where "Area" finds the mode.
  EXPECT_EQ(fromRawValue<RecordingMode>(u"area"), std::nullopt);
}

TEST_F(RecordingViewModelTest, ACompletionOnAWorkerThreadRecordsTheCaptureAndOpensTheReview) {
  const auto model = make();
  const QString path = record(QStringLiteral("one.mp4"), 4096, /*onWorkerThread=*/true);
  ASSERT_TRUE(test::waitUntil([&] { return model->reviewWindowController() != nullptr; }, test::kPatience,
                              "the review window opens"));
  ASSERT_TRUE(storage.finishPendingSaves());  // the record is stored off the main thread
  const QList<CaptureItem> history = storage.loadHistory();
  ASSERT_EQ(history.size(), 1);
  EXPECT_EQ(history[0].type(), CaptureItemType::screenRecording);
  EXPECT_EQ(history[0].filePath(), QFileInfo(path).absoluteFilePath());
  EXPECT_EQ(history[0].width(), 1512);
  EXPECT_EQ(history[0].height(), 982);
  EXPECT_EQ(history[0].fileSize(), 4096);
  // A missing duration turns into -1 and fails the comparison instead of throwing.
  EXPECT_NEAR(history[0].duration().value_or(-1), 2.5, 1e-9);
  QWidget* window = model->reviewWindowController()->window();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Recording Preview"));
}

TEST_F(RecordingViewModelTest, TheRecordedSizeFollowsTheScreenTheAreaOrTheFallback) {
  struct Case {
    const char* name;
    std::optional<QSize> screen;
    std::optional<QRectF> area;
    qint64 bytes;
    QSize expected;
    qint64 fileSize;
  };
  // Without a screen the size falls back to 1920x1080. A selected area wins over the screen and
  // loses its fractions: 640.7 x 360.2 gives 640 x 360, not 641. A missing file is still recorded,
  // with size 0, and its review still opens.
  const Case cases[] = {
      {"no screen", std::nullopt, std::nullopt, 10, {1920, 1080}, 10},
      {"area recording", QSize(2560, 1440), QRectF(10, 20, 640.7, 360.2), 10, {640, 360}, 10},
      {"missing file", QSize(800, 600), std::nullopt, -1, {800, 600}, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    screen = c.screen;
    // A new model each round starts without a review controller, so the wait below can only be met
    // by this round's recording.
    const auto model = make();
    if (c.area) {
      model->setRecordingMode(RecordingMode::area);
      model->setSelectedArea(c.area);
    }
    record(QStringLiteral("case%1.mp4").arg(n++), c.bytes);
    ASSERT_TRUE(
        test::waitUntil([&] { return model->reviewWindowController() != nullptr; }, test::kPatience, c.name));
    ASSERT_TRUE(storage.finishPendingSaves());
    // Storage is shared by the rounds and its history grows; the newest item is expected first.
    const CaptureItem item = storage.loadHistory().constFirst();
    EXPECT_EQ(QSize(static_cast<int>(item.width()), static_cast<int>(item.height())), c.expected) << c.name;
    EXPECT_EQ(item.fileSize(), c.fileSize) << c.name;
  }
}

TEST_F(RecordingViewModelTest, AReplacedReviewWindowStillActsOnItsOwnRecording) {
  const auto model = make();
  const QString first = record(QStringLiteral("first.mp4"), 100);
  ASSERT_TRUE(
      test::waitUntil([&] { return model->reviewWindowController() != nullptr; }, test::kPatience, "first"));
  // A QPointer turns null when its widget is destroyed, so the test can watch the window go
  // without holding a dangling pointer.
  QPointer<QWidget> firstWindow = model->reviewWindowController()->window();
  const QString second = record(QStringLiteral("second.mp4"), 200);
  // The controller is already set from the first recording, so the wait compares windows instead
  // of testing for null.
  ASSERT_TRUE(test::waitUntil([&] { return model->reviewWindowController()->window() != firstWindow; },
                              test::kPatience, "second"));
  QPointer<QWidget> secondWindow = model->reviewWindowController()->window();
  ASSERT_TRUE(firstWindow && firstWindow->isVisible())
      << "replacing the controller does not close the window";

  // Delete in the first window: its own file and record go, the second stays as it is.
  auto* remove = firstWindow->findChild<QPushButton*>(QStringLiteral("recording.review.delete"));
  ASSERT_NE(remove, nullptr);
  // The file must be gone as soon as click() returns, while the history is read only after pending
  // saves are done and the window may be freed later still.
  remove->click();
  EXPECT_FALSE(QFile::exists(first));
  EXPECT_TRUE(QFile::exists(second));
  ASSERT_TRUE(storage.finishPendingSaves());
  const QList<CaptureItem> history = storage.loadHistory();
  ASSERT_EQ(history.size(), 1);
  EXPECT_EQ(QFileInfo(history[0].filePath()).fileName(), QStringLiteral("second.mp4"));
  EXPECT_TRUE(
      test::waitUntil([&] { return firstWindow.isNull(); }, test::kPatience, "the first window is freed"));
  EXPECT_EQ(model->reviewWindowController()->window(), secondWindow);
  EXPECT_TRUE(secondWindow->isVisible());
}

TEST_F(RecordingViewModelTest, AnErrorIsLoggedWithItsTypeAndStateAndAlertedOnce) {
  const auto model = make();
  // No recording was started, which is why the log line below says IsRecording: false.
  service.streamDidStopWithError({QStringLiteral("StreamError"), QStringLiteral("The display went away")});
  ASSERT_TRUE(test::waitUntil([&] { return !alerts.empty(); }, test::kPatience, "the alert"));
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].title, QStringLiteral("Recording Error"));
  EXPECT_EQ(alerts[0].message, QStringLiteral("The display went away"));
  EXPECT_EQ(alerts[0].buttons, QStringList{QStringLiteral("OK")});
  // The file is read only once the logger reports its lines written.
  logger->waitUntilWritten();
  const QByteArray log = test::readFile(logger->activeLogFile());
  EXPECT_TRUE(log.contains(
      "[ERROR] [Recording] [t:main] Recording error: The display went away | Type: StreamError | "
      "IsRecording: false | Mode: Full Screen\n"))
      << log.toStdString();
}

TEST_F(RecordingViewModelTest, ACallbackAfterTheModelIsGoneDoesNothing) {
  auto model = make();
  service.streamDidStopWithError({QStringLiteral("StreamError"), QStringLiteral("late")});
  record(QStringLiteral("late.mp4"), 10);
  // The model goes before the event loop has run, so the error and the completion are still on
  // their way to it. Neither may raise an alert or store a record.
  model.reset();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_TRUE(alerts.empty());
  ASSERT_TRUE(storage.finishPendingSaves());
  EXPECT_TRUE(storage.loadHistory().isEmpty());
}

}  // namespace
}  // namespace glimmora
