// The camera overlay's frame pipeline (fake frames straight into it, a fixture segmenter) and the
// windows' bookkeeping, offscreen.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QPainter>
#include <QPointer>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "CameraTestImages.h"
#include "FakeCapture.h"
#include "RenderedView.h"
#include "TestSettings.h"
#include "TestSupport.h"
#include "WaitUntil.h"
#include "desktop/camera/CameraImageEffects.h"
#include "desktop/camera/CameraOverlayViews.h"
#include "desktop/camera/CameraPreviewController.h"
#include "platform/CameraCapture.h"
#include "platform/PersonSegmenter.h"
#include "platform/UserDefaults.h"

namespace glimmora {
namespace {

using Mode = CameraBackgroundMode;
using namespace test::camera_images;

// --- Fixtures -------------------------------------------------------------------------------------

// What the fixture segmenters share with the test: how often they were made and asked, the colour of
// each frame they saw, and a gate that holds the first request until the test opens it.
struct SegmenterLog {
  std::atomic<int> made{0};
  std::atomic<int> requests{0};
  std::mutex mutex;
  std::vector<QRgb> seen;  // the top-left pixel of each frame asked about
  std::optional<QImage> mask;
  bool available = true;
  std::atomic<bool> holdFirst{false};
  std::atomic<bool> entered{false};
  std::atomic<bool> released{false};

  std::vector<QRgb> seenFrames() {
    std::lock_guard lock(mutex);
    return seen;
  }
};

class FixtureSegmenter final : public platform::PersonSegmenter {
 public:
  explicit FixtureSegmenter(std::shared_ptr<SegmenterLog> log) : log_(std::move(log)) {}
  bool isAvailable() const override { return log_->available; }
  std::optional<QImage> personMask(const QImage& frame) override {
    const int n = ++log_->requests;
    {
      std::lock_guard lock(log_->mutex);
      log_->seen.push_back(frame.pixel(0, 0));
    }
    if (n == 1 && log_->holdFirst) {
      log_->entered = true;
      while (!log_->released) QThread::msleep(1);
    }
    return log_->mask;
  }

 private:
  std::shared_ptr<SegmenterLog> log_;
};

CameraPreviewController::SegmenterFactory fixtureFactory(const std::shared_ptr<SegmenterLog>& log) {
  return [log]() -> std::unique_ptr<platform::PersonSegmenter> {
    ++log->made;
    return std::make_unique<FixtureSegmenter>(log);
  };
}

// Fine vertical stripes: sharp where kept, a flat grey where blurred.
QImage stripesFrame(QSize size) {
  QImage image(size, QImage::Format_RGB32);
  for (int y = 0; y < size.height(); ++y)
    for (int x = 0; x < size.width(); ++x)
      image.setPixel(x, y, (x / 2) % 2 ? qRgb(250, 250, 250) : qRgb(10, 10, 10));
  return image;
}

// A controller with its windows shown over fake screens, no camera, private preferences.
struct Harness {
  QTemporaryDir dir;
  std::shared_ptr<test::TestSettings> settingsHolder;
  std::shared_ptr<CaptureSettings> settings;
  platform::UserDefaults positions{dir.filePath("positions.plist")};
  std::shared_ptr<test::FakeScreens> screens = std::make_shared<test::FakeScreens>();
  std::shared_ptr<SegmenterLog> log = std::make_shared<SegmenterLog>();
  std::unique_ptr<CameraPreviewController> controller;
  int shownFrames = 0;

  explicit Harness(CameraPreviewController::SegmenterFactory factory = {}, bool useFixture = true) {
    settingsHolder = std::make_shared<test::TestSettings>(dir.filePath("settings.plist"));
    settings = std::shared_ptr<CaptureSettings>(settingsHolder, &settingsHolder->settings);
    const auto main = test::fakeScreen("main", QRect(0, 0, 1000, 800), 1, 1);
    screens->list = {main, test::fakeScreen("right", QRect(1000, 0, 800, 600), 1, 2)};
    screens->main = main;
    CameraPreviewController::Options options;
    options.settings = settings;
    options.makeSegmenter = factory ? factory : (useFixture ? fixtureFactory(log) : nullptr);
    options.defaults = &positions;
    options.screens = screens;
    options.useCamera = false;
    controller = std::make_unique<CameraPreviewController>(options);
    QObject::connect(controller.get(), &CameraPreviewController::frameShown, [this] { ++shownFrames; });
  }

  // Feeds a frame, waits until it is on the render view and returns what the view holds.
  QImage show(const QImage& frame) {
    const int before = shownFrames;
    controller->captureOutput(frame);
    if (!test::waitUntil([&] { return shownFrames > before; }, test::kPatience, "the frame reaches the view"))
      return {};
    return controller->currentFrame();
  }
};

// --- Pipeline ---------------------------------------------------------------------------------------

TEST(CameraPreviewPipeline, EveryModeShowsTheMirroredFrameAndOnlySegmentedModesAskTheSegmenter) {
  const QImage frame = halvesFrame(QSize(64, 36), Qt::red, Qt::blue);
  const struct {
    Mode mode;
    int segmentersMade;
  } cases[] = {{Mode::camera, 0}, {Mode::transparent, 1}, {Mode::blurred, 1}};
  for (const auto& c : cases) {
    Harness h;
    h.log->mask = maskOf(QSize(64, 36), QRect(0, 0, 64, 36));  // all person: the picture unchanged
    h.controller->show();
    h.controller->setBackgroundMode(c.mode);
    QImage shown;
    for (int i = 0; i < 3; ++i) shown = h.show(frame);
    ASSERT_FALSE(shown.isNull()) << rawValue(c.mode).toStdString();
    EXPECT_EQ(h.log->made.load(), c.segmentersMade) << rawValue(c.mode).toStdString();
    EXPECT_EQ(h.log->requests.load(), 3 * c.segmentersMade) << rawValue(c.mode).toStdString();
    // Mirrored: red is now on the right.
    EXPECT_EQ(QColor(shown.pixel(5, 18)), QColor(Qt::blue)) << rawValue(c.mode).toStdString();
    EXPECT_EQ(QColor(shown.pixel(58, 18)), QColor(Qt::red)) << rawValue(c.mode).toStdString();
  }
}

TEST(CameraPreviewPipeline, FixtureMaskGivesTheReferenceImages) {
  const QSize size(320, 180);
  const QImage frame = stripesFrame(size);
  const QImage mirroredFrame = camera_frame::mirrored(frame);
  // The mask comes at half size (as segmenters give it) and is scaled to the frame; the person is the
  // left half of the mirrored picture.
  const QImage halfMask = maskOf(QSize(160, 90), QRect(0, 0, 80, 90));
  const QImage scaled = camera_frame::maskScaledTo(halfMask, size);
  ASSERT_EQ(scaled.constScanLine(40)[20], 255);
  ASSERT_EQ(scaled.constScanLine(40)[240], 0);

  {
    Harness h;
    h.log->mask = halfMask;
    h.controller->show();
    h.controller->setBackgroundMode(Mode::transparent);
    const QImage shown = h.show(frame);
    ASSERT_FALSE(shown.isNull());
    EXPECT_LE(maxDifference(shown, camera_frame::blendWithMask(mirroredFrame, QImage(), scaled)), 0);
    // Alpha from the mask: the person opaque and sharp, the background clear.
    EXPECT_EQ(qAlpha(shown.pixel(20, 40)), 255);
    EXPECT_EQ(shown.pixel(20, 40), mirroredFrame.pixel(20, 40));
    EXPECT_EQ(shown.pixel(22, 40), mirroredFrame.pixel(22, 40));
    EXPECT_EQ(qAlpha(shown.pixel(240, 40)), 0);
  }
  {
    Harness h;
    h.log->mask = halfMask;
    h.controller->show();
    h.controller->setBackgroundMode(Mode::blurred);
    const QImage shown = h.show(frame);
    ASSERT_FALSE(shown.isNull());
    const QImage blurred = camera_frame::gaussianBlurred(mirroredFrame, 20);
    EXPECT_LE(maxDifference(shown, camera_frame::blendWithMask(mirroredFrame, blurred, scaled)), 0);
    // The person sharp: neighbouring stripes keep their full contrast.
    EXPECT_GT(std::abs(qRed(shown.pixel(20, 40)) - qRed(shown.pixel(22, 40))), 200);
    // The background blurred: the stripes melt into a flat mid grey, still opaque away from the edges.
    const int a = qRed(shown.pixel(240, 90));
    const int b = qRed(shown.pixel(242, 90));
    EXPECT_LT(std::abs(a - b), 6);
    EXPECT_NEAR(a, 130, 25);
    EXPECT_EQ(qAlpha(shown.pixel(240, 90)), 255);
    // Near the edge the blur takes in the clear beyond the picture and fades.
    EXPECT_LT(qAlpha(shown.pixel(319, 0)), 128);
  }
}

TEST(CameraPreviewPipeline, FailedSegmentationShowsTheMirroredFrame) {
  const QImage frame = halvesFrame(QSize(48, 32), Qt::green, Qt::yellow);
  const QImage expected = camera_frame::mirrored(frame);
  auto noSegmenter = [] { return std::unique_ptr<platform::PersonSegmenter>(); };
  const struct {
    const char* name;
    CameraPreviewController::SegmenterFactory factory;  // empty: the fixture
    bool useFixture;
    std::optional<QImage> mask;
  } cases[] = {
      {"the system's segmenter (no model)", {}, false, std::nullopt},
      {"no segmenter could be made", noSegmenter, true, std::nullopt},
      {"no result", {}, true, std::nullopt},
      {"an empty mask", {}, true, QImage()},
  };
  for (const Mode mode : {Mode::transparent, Mode::blurred}) {
    for (const auto& c : cases) {
      Harness h(c.factory, c.useFixture);
      h.log->mask = c.mask;
      h.controller->show();
      h.controller->setBackgroundMode(mode);
      const QImage shown = h.show(frame);
      ASSERT_FALSE(shown.isNull()) << c.name;
      EXPECT_LE(maxDifference(shown, expected), 0) << c.name << " " << rawValue(mode).toStdString();
    }
  }
  EXPECT_FALSE(platform::PersonSegmenter::system()->isAvailable());
  EXPECT_FALSE(platform::PersonSegmenter::system()->personMask(frame).has_value());
}

TEST(CameraPreviewPipeline, CameraVideoFramesAreConvertedAndMirrored) {
  // What the camera's sink delivers: a mapped video frame, here blue on the left, red on the right.
  QVideoFrame video(QVideoFrameFormat(QSize(32, 16), QVideoFrameFormat::Format_BGRA8888));
  ASSERT_TRUE(video.map(QVideoFrame::WriteOnly));
  for (int y = 0; y < 16; ++y) {
    uchar* row = video.bits(0) + y * video.bytesPerLine(0);
    for (int x = 0; x < 32; ++x) {
      const bool left = x < 16;
      row[x * 4 + 0] = left ? 255 : 0;  // B
      row[x * 4 + 1] = 0;
      row[x * 4 + 2] = left ? 0 : 255;  // R
      row[x * 4 + 3] = 255;
    }
  }
  video.unmap();
  Harness h;
  h.controller->show();
  const int before = h.shownFrames;
  h.controller->captureOutput(video);
  ASSERT_TRUE(
      test::waitUntil([&] { return h.shownFrames > before; }, test::kPatience, "the video frame is shown"));
  const QImage shown = h.controller->currentFrame();
  ASSERT_EQ(shown.size(), QSize(32, 16));
  EXPECT_EQ(QColor(shown.pixel(2, 8)).rgb(), QColor(Qt::red).rgb());
  EXPECT_EQ(QColor(shown.pixel(29, 8)).rgb(), QColor(Qt::blue).rgb());
}

TEST(CameraPreviewPipeline, FrameWithoutPictureIsDropped) {
  Harness h;
  h.controller->show();
  h.controller->captureOutput(QImage());
  h.controller->captureOutput(QVideoFrame());
  h.controller->drainPipeline();
  QCoreApplication::processEvents();
  EXPECT_EQ(h.shownFrames, 0);
  EXPECT_TRUE(h.controller->currentFrame().isNull());
}

TEST(CameraPreviewPipeline, OnlyTheNewestWaitingFrameIsProcessed) {
  Harness h;
  h.log->holdFirst = true;
  h.log->mask = maskOf(QSize(8, 8), QRect(0, 0, 8, 8));
  h.controller->show();
  h.controller->setBackgroundMode(Mode::transparent);
  const QColor colours[] = {Qt::red, Qt::green, Qt::blue};
  h.controller->captureOutput(halvesFrame(QSize(16, 16), colours[0], colours[0]));
  ASSERT_TRUE(
      test::waitUntil([&] { return h.log->entered.load(); }, test::kPatience, "the first frame is in"));
  // The first is being processed; the second waits and the third takes its place.
  h.controller->captureOutput(halvesFrame(QSize(16, 16), colours[1], colours[1]));
  h.controller->captureOutput(halvesFrame(QSize(16, 16), colours[2], colours[2]));
  h.log->released = true;
  ASSERT_TRUE(test::waitUntil([&] { return h.shownFrames == 2; }, test::kPatience, "two frames shown"));
  h.controller->drainPipeline();
  QCoreApplication::processEvents();
  const std::vector<QRgb> seen = h.log->seenFrames();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(QColor(seen[0]), colours[0]);
  EXPECT_EQ(QColor(seen[1]), colours[2]);
  EXPECT_EQ(QColor(h.controller->currentFrame().pixel(8, 8)), colours[2]);
  EXPECT_EQ(h.shownFrames, 2);
}

TEST(CameraPreviewPipeline, ControllerGoneBeforeItsFrameArrivesDropsIt) {
  // A frame processed but not yet on the main thread when the controller goes.
  {
    Harness h;
    h.controller->show();
    h.controller->captureOutput(halvesFrame(QSize(16, 16), Qt::red, Qt::blue));
    h.controller->drainPipeline();
    h.controller.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(h.shownFrames, 0);
  }
  // A frame still being processed while the controller is destroyed: the destructor waits for it.
  {
    Harness h;
    h.log->holdFirst = true;
    h.log->mask = maskOf(QSize(8, 8), QRect(0, 0, 4, 8));
    h.controller->show();
    h.controller->setBackgroundMode(Mode::blurred);
    h.controller->captureOutput(halvesFrame(QSize(64, 64), Qt::red, Qt::blue));
    ASSERT_TRUE(test::waitUntil([&] { return h.log->entered.load(); }, test::kPatience, "the frame is in"));
    std::thread opener([&] {
      QThread::msleep(30);
      h.log->released = true;
    });
    h.controller.reset();
    opener.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(h.shownFrames, 0);
    EXPECT_EQ(h.log->requests.load(), 1);
  }
}

// --- Windows ----------------------------------------------------------------------------------------

TEST(CameraPreviewWindows, OverlayAndToolbarWindows) {
  Harness h;
  h.controller->show();
  QWidget* window = h.controller->window();
  QWidget* toolbar = h.controller->toolbarWindow();
  ASSERT_TRUE(window && toolbar);
  ASSERT_TRUE(h.controller->cameraView() && h.controller->containerView());
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(toolbar->isVisible());
  for (QWidget* w : {window, toolbar}) {
    const Qt::WindowFlags flags = w->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(flags.testFlag(Qt::Tool));  // out of the taskbar
    EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_FALSE(flags.testFlag(Qt::WindowTransparentForInput));  // takes clicks
  }
  // Medium: 22 % of the 800-point side, in the top-right corner of the main screen (y-up).
  const QRectF frame = h.controller->windowFrame();
  EXPECT_EQ(frame, QRectF(1000 - 20 - 176, 800 - 20 - 176, 176, 176));
  EXPECT_EQ(h.controller->toolbarFrame(), QRectF(frame.x(), frame.y() - 48, 176, 44));
  EXPECT_TRUE(h.controller->containerView()->isAncestorOf(h.controller->cameraView()));
  // No compositor here: the window is cut to what the views paint, and the toolbar to its rounded panel.
  EXPECT_TRUE(h.controller->containerView()->shapesWindow());
  EXPECT_FALSE(toolbar->mask().isEmpty());
  EXPECT_FALSE(toolbar->mask().contains(QPoint(0, 0)));
  EXPECT_TRUE(toolbar->mask().contains(QPoint(88, 22)));
  // Showing stores nothing.
  EXPECT_FALSE(h.positions.contains("cameraLastX"));

  h.controller->close();
  EXPECT_EQ(h.controller->window(), nullptr);
  EXPECT_EQ(h.controller->toolbarWindow(), nullptr);
  EXPECT_EQ(h.controller->cameraView(), nullptr);
}

TEST(CameraPreviewWindows, TheShownSideIsTheScreensShareKeptBetween80And500) {
  using S = CameraOverlaySize;
  const struct {
    QSize screen;
    S size;
    double side;
  } cases[] = {
      {{1920, 1080}, S::large, 324},  // 30 % of the shorter side
      {{1000, 800}, S::small, 120},   // 15 %
      {{640, 480}, S::small, 80},     // 72 goes up to 80
      {{320, 240}, S::large, 80},     // 72 goes up to 80
      {{2560, 1800}, S::large, 500},  // 540 comes down to 500
      {{5120, 2880}, S::medium, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.screen.width() << "x" << c.screen.height() << " " << int(c.size));
    Harness h;
    const auto main = test::fakeScreen("main", QRect(QPoint(0, 0), c.screen), 1, 1);
    h.screens->list = {main};
    h.screens->main = main;
    h.settings->setCameraSize(c.size);
    h.controller->show();
    EXPECT_EQ(h.controller->windowFrame().size(), QSizeF(c.side, c.side));
  }
}

TEST(CameraPreviewWindows, MoveStoresThePositionResizeDoesNot) {
  Harness h;
  h.controller->show();
  QWidget* window = h.controller->window();
  ASSERT_TRUE(window);

  // Resize: the toolbar follows in width and place; nothing is stored.
  window->resize(250, 250);
  ASSERT_TRUE(test::waitUntil([&] { return h.controller->toolbarFrame().width() == 250; }, test::kPatience,
                              "the toolbar follows the resize"));
  const QRectF resized = h.controller->windowFrame();
  EXPECT_EQ(resized.size(), QSizeF(250, 250));
  EXPECT_EQ(h.controller->toolbarFrame(), QRectF(resized.x(), resized.y() - 48, 250, 44));
  EXPECT_FALSE(h.positions.contains("cameraLastX"));
  EXPECT_FALSE(h.positions.contains("cameraLastY"));

  // Move: the toolbar follows and both keys hold the y-up origin.
  h.controller->setWindowFrame(QRectF(300, 200, 250, 250));
  ASSERT_TRUE(test::waitUntil([&] { return h.positions.contains("cameraLastY"); }, test::kPatience,
                              "the move is stored"));
  EXPECT_EQ(h.positions.doubleValue("cameraLastX"), 300);
  EXPECT_EQ(h.positions.doubleValue("cameraLastY"), 200);
  EXPECT_EQ(h.controller->toolbarFrame(), QRectF(300, 152, 250, 44));
  // In Qt's y-down points the window's top is 800 - 200 - 250.
  EXPECT_EQ(window->geometry(), QRect(300, 350, 250, 250));

  // Without the toolbar panel a move stores nothing.
  delete h.controller->toolbarWindow();
  ASSERT_EQ(h.controller->toolbarWindow(), nullptr);
  window->move(10, 20);
  ASSERT_TRUE(test::waitUntil([&] { return window->pos() == QPoint(10, 20); }, test::kPatience, "moved"));
  QCoreApplication::processEvents();
  EXPECT_EQ(h.positions.doubleValue("cameraLastX"), 300);
  EXPECT_EQ(h.positions.doubleValue("cameraLastY"), 200);
}

TEST(CameraPreviewWindows, PlacementKeepsTheStoredPositionOnAVisibleScreen) {
  const QRect main(0, 0, 1000, 800);
  const QRect right(1000, 0, 800, 600);
  const QList<QRect> screens{main, right};
  using P = CameraOverlayPosition;
  const struct {
    const char* name;
    std::optional<QPointF> stored;
    P corner;
    QRectF expected;  // y-up
  } cases[] = {
      {"inside the main screen", QPointF(100, 300), P::topRight, {100, 300, 200, 200}},
      {"past the right edge of the right screen", QPointF(1750, 300), P::topRight, {1600, 300, 200, 200}},
      {"above the top", QPointF(50, 700), P::topRight, {50, 600, 200, 200}},
      {"toolbar below the bottom", QPointF(50, 10), P::topRight, {50, 48, 200, 200}},
      // The right screen is 600 high: its area in y-up runs from 200 to 800.
      {"on the shorter right screen", QPointF(1200, 150), P::topRight, {1200, 248, 200, 200}},
      {"on no screen", QPointF(5000, 5000), P::bottomLeft, {20, 68, 200, 200}},
      {"not a number", QPointF(std::nan(""), 3), P::topLeft, {20, 580, 200, 200}},
      {"nothing stored, top right", std::nullopt, P::topRight, {780, 580, 200, 200}},
      {"nothing stored, bottom right", std::nullopt, P::bottomRight, {780, 68, 200, 200}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CameraPreviewController::placement(c.stored, 200, screens, main, main, c.corner), c.expected)
        << c.name;
  // The corner goes on the screen asked for.
  EXPECT_EQ(CameraPreviewController::placement(std::nullopt, 200, screens, main, right, P::topLeft),
            QRectF(1020, 580, 200, 200));
}

TEST(CameraPreviewWindows, StoredPositionIsReadBackWhenShown) {
  Harness h;
  h.positions.setValues({{"cameraLastX", 1500.0}, {"cameraLastY", 100.0}});
  h.controller->show();
  // On the right screen (y-up 200 to 800), lifted so that the toolbar fits.
  EXPECT_EQ(h.controller->windowFrame(), QRectF(1500, 248, 176, 176));
}

TEST(CameraPreviewWindows, SettingsAndToolbarFeedTheController) {
  Harness h;
  h.settings->setCameraBackgroundMode(Mode::blurred);
  h.settings->setCameraShape(CameraShape::square);
  h.controller->show();
  EXPECT_EQ(h.controller->backgroundMode(), Mode::blurred);
  EXPECT_EQ(h.controller->shape(), CameraShape::square);
  auto* background = h.controller->toolbarWindow()->findChild<QComboBox*>("cameraBackgroundPicker");
  auto* shape = h.controller->toolbarWindow()->findChild<QComboBox*>("cameraShapePicker");
  ASSERT_TRUE(background && shape);
  EXPECT_EQ(background->currentText(), "Blurred");
  EXPECT_EQ(shape->currentText(), "Square");

  // A later change reaches the controller on the next turn and rebuilds the views, keeping the picture.
  h.controller->captureOutput(halvesFrame(QSize(16, 16), Qt::red, Qt::red));
  ASSERT_TRUE(test::waitUntil([&] { return h.shownFrames == 1; }, test::kPatience, "a frame shown"));
  // Watched, not its address: the new view may well be made where the old one was.
  QPointer<CameraRenderView> firstView = h.controller->cameraView();
  ASSERT_TRUE(firstView);
  h.settings->setCameraShape(CameraShape::roundedSquare);
  h.settings->setCameraBorderWidth(0);
  ASSERT_TRUE(test::waitUntil([&] { return h.controller->shape() == CameraShape::roundedSquare; },
                              test::kPatience, "the shape follows the settings"));
  EXPECT_EQ(h.controller->borderWidth(), 0);
  ASSERT_NE(h.controller->cameraView(), nullptr);
  EXPECT_TRUE(firstView.isNull()) << "the old view is replaced, not kept";
  EXPECT_EQ(h.controller->cameraView()->shape(), CameraShape::roundedSquare);
  EXPECT_EQ(h.controller->cameraView()->borderWidth(), 0);
  EXPECT_FALSE(h.controller->currentFrame().isNull());
  // The pickers follow changes made elsewhere.
  EXPECT_EQ(shape->currentText(), "Rounded");
  h.controller->setBackgroundMode(Mode::camera);
  EXPECT_EQ(background->currentText(), "Camera BG");

  // The toolbar's pickers write the settings and tell the owner.
  int told = 0;
  h.controller->onSettingsChanged = [&] { ++told; };
  ASSERT_EQ(background->count(), 3);
  EXPECT_EQ(background->itemText(0), "Camera BG");
  EXPECT_EQ(background->itemText(1), "Transparent");
  EXPECT_EQ(background->itemText(2), "Blurred");
  EXPECT_EQ(shape->itemText(1), "Rounded");
  background->setCurrentIndex(1);
  emit background->activated(1);
  EXPECT_EQ(h.settings->cameraBackgroundMode(), Mode::transparent);
  EXPECT_EQ(h.controller->backgroundMode(), Mode::transparent);
  shape->setCurrentIndex(0);
  emit shape->activated(0);
  EXPECT_EQ(h.settings->cameraShape(), CameraShape::circle);
  EXPECT_EQ(h.controller->shape(), CameraShape::circle);
  EXPECT_EQ(told, 2);
}

TEST(CameraPreviewWindows, UncheckedStoredAppearanceIsMadeUsable) {
  const double nan = std::nan("");
  const struct {
    double border, opacity;
    double expectedBorder, expectedOpacity;
  } cases[] = {
      {nan, nan, 0, 1},
      {-4, -1, 0, 0},
      {1e9, 7, 125, 1},
      {2.5, 0.4, 2.5, 0.4},
  };
  for (const auto& c : cases) {
    Harness h;
    h.settings->setCameraBorderWidth(c.border);
    h.settings->setCameraOpacity(c.opacity);
    h.controller->show();
    EXPECT_EQ(h.controller->borderWidth(), c.expectedBorder) << c.border;
    EXPECT_EQ(h.controller->cameraView()->borderWidth(), c.expectedBorder) << c.border;
    EXPECT_EQ(h.controller->opacity(), c.expectedOpacity) << c.opacity;
  }
}

TEST(CameraPreviewWindows, MissingCameraShowsNoPictureAndIsLogged) {
  Harness h;
  h.settings->setSelectedCameraID("glimmora-test-no-such-camera");
  test::systemLog()->clear();
  CameraPreviewController::Options options;
  options.settings = h.settings;
  options.defaults = &h.positions;
  options.screens = h.screens;
  options.useCamera = true;
  CameraPreviewController controller(options);
  controller.show();
  ASSERT_NE(controller.window(), nullptr);
  EXPECT_TRUE(controller.window()->isVisible());
  ASSERT_NE(controller.captureSession(), nullptr);
  EXPECT_FALSE(controller.captureSession()->isActive());
  QCoreApplication::processEvents();
  EXPECT_TRUE(controller.currentFrame().isNull());
  bool logged = false;
  for (const auto& e : test::systemLog()->entries())
    logged = logged || e.message.find("glimmora-test-no-such-camera") != std::string::npos;
  EXPECT_TRUE(logged);
}

// With no camera on offer the overlay is not an empty ring: a dark shape says so, in the app's language,
// and the log has one line for it however often the overlay is shown.
TEST(CameraPreviewWindows, WithoutACameraTheOverlaySaysSoAndItIsLoggedOnce) {
  const struct {
    AppLanguage language;
    const char* text;
  } cases[] = {{AppLanguage::english, "No camera found"}, {AppLanguage::turkish, "Kamera bulunamadı"}};
  for (const auto& c : cases) {
    Harness h;
    h.settings->setAppLanguage(c.language);
    test::systemLog()->clear();
    CameraPreviewController::Options options;
    options.settings = h.settings;
    options.defaults = &h.positions;
    options.screens = h.screens;
    options.cameraDevices = [] { return QList<QByteArray>(); };
    CameraPreviewController controller(options);
    const auto noCameraLines = [] {
      int lines = 0;
      for (const auto& e : test::systemLog()->entries())
        lines += e.category == "CameraPreview" && e.message.find("camera") != std::string::npos;
      return lines;
    };
    for (int shown = 1; shown <= 2; ++shown) {
      controller.show();
      ASSERT_NE(controller.cameraView(), nullptr);
      QCoreApplication::processEvents();
      EXPECT_EQ(controller.cameraView()->message().toStdString(), c.text);
      CameraRenderView& view = *controller.cameraView();
      ASSERT_GT(view.width(), 80);
      const QImage image = test::render(view);
      // The words in white in the middle, on a dark, opaque fill inside the border.
      const QRect middle(view.width() / 4, view.height() / 4, view.width() / 2, view.height() / 2);
      EXPECT_GT(test::whiteInkHeight(image, middle), 5) << c.text;
      const QColor fill = image.pixelColor(view.width() / 2, view.height() / 8);
      EXPECT_EQ(fill.alpha(), 255) << c.text;
      EXPECT_LT(fill.lightness(), 60) << c.text;
      EXPECT_EQ(noCameraLines(), 1) << c.text << ", shown " << shown << " times";
      controller.close();
    }
  }
}

}  // namespace
}  // namespace glimmora
