/*
 * Carries a camera picture from capture to an on-screen overlay. A frame enters through
 * captureOutput(), waits in a one-slot mailbox, is mirrored and if wanted segmented on the serial
 * queue, and is then posted to the main thread, where showFrame() gives it to the render view.
 * show() builds the window, the views and the toolbar before it opens the camera; close() stops
 * the camera before it deletes the windows. The background mode is atomic because the main thread
 * sets it while the queue reads it. Window positions are converted between Qt's y-down points and
 * y-up points measured from the main screen's bottom edge.
 */
#include "desktop/camera/CameraPreviewController.h"

#include <QComboBox>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <utility>

#include "desktop/camera/CameraImageEffects.h"
#include "desktop/camera/CameraOverlayViews.h"
#include "desktop/preferences/PreferencesText.h"
#include "platform/CameraCapture.h"
#include "platform/Compositor.h"
#include "platform/OverlayWindow.h"
#include "platform/PersonSegmenter.h"
#include "platform/Screens.h"
#include "platform/SerialQueue.h"
#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"
#include "shared/models/CaptureSettings.h"

namespace glimmora {

namespace {

// Built on first use. The queue logs through it as well as the main thread, which works because
// C++ initialises a function's static once even when threads race.
const platform::SystemLog& cameraLog() {
  static const platform::SystemLog log("com.glimmora", "CameraPreview");
  return log;
}

// The x and y keys count as a pair: show() ignores the stored position unless both are present.
const QString kLastXKey = QStringLiteral("cameraLastX");
constexpr prefs::BilingualText kNoCamera{"No camera found", "Kamera bulunamadı"};
const QString kLastYKey = QStringLiteral("cameraLastY");
// Applies to the corner placement only; an overlay restored from a stored position may touch the
// screen's edge.
constexpr double kScreenMargin = 20;

}  // namespace

CameraPreviewController::CameraPreviewController() : CameraPreviewController(Options{}) {}

CameraPreviewController::CameraPreviewController(Options options)
    : options_(std::move(options)), queue_(std::make_unique<platform::SerialQueue>("camera.preview.queue")) {
  if (auto settings = options_.settings.lock()) {
    // No window or session exists yet, so this fills in the fields without building views or
    // starting a camera.
    readSettings();
    // objectWillChange comes before the write: read the new values on a later turn.
    connect(settings.get(), &CaptureSettings::objectWillChange, this, &CameraPreviewController::readSettings,
            Qt::QueuedConnection);
  }
}

CameraPreviewController::~CameraPreviewController() {
  // The queue is then shut down explicitly because it is declared before the segmenter and the
  // buffers. Members are destroyed in reverse order, so it would otherwise outlive what its tasks
  // use.
  close();
  // Frames still in the pipeline finish here; what they post to this object is dropped with it.
  queue_->shutdown();
}

platform::UserDefaults& CameraPreviewController::defaults() const {
  return options_.defaults ? *options_.defaults : platform::UserDefaults::standard();
}

// --- Pipeline ---------------------------------------------------------------------------------------

void CameraPreviewController::captureOutput(const QVideoFrame& frame) {
  // The video frame is passed on unconverted; turning it into a QImage is left to the queue, so
  // the capturing thread is not held up by it.
  enqueue(PendingFrame{QImage(), frame});
}

void CameraPreviewController::captureOutput(const QImage& frame) {
  enqueue(PendingFrame{frame, QVideoFrame()});
}

// At most one task is scheduled at a time. If frames 2, 3 and 4 arrive while frame 1 is being
// processed, 2 schedules a task, 3 and 4 overwrite the slot, and that task sees only 4.
void CameraPreviewController::enqueue(PendingFrame frame) {
  std::lock_guard lock(pendingMutex_);
  pending_ = std::move(frame);  // a frame still waiting is replaced
  if (drainScheduled_) return;
  drainScheduled_ = true;
  queue_->async([this] { processPending(); });
}

void CameraPreviewController::processPending() {
  PendingFrame frame;
  {
    // The lock covers just the hand-over. Conversion and segmentation run outside it, so a
    // capturing thread does not wait for them.
    std::lock_guard lock(pendingMutex_);
    // Cleared under the same lock that empties the slot. With a gap between the two, a new frame
    // could see the flag still set, schedule nothing and stay in the slot until another arrived.
    drainScheduled_ = false;
    if (!pending_) return;
    frame = std::move(*pending_);
    pending_.reset();
  }
  QImage image = frame.video.isValid() ? frame.video.toImage() : frame.image;
  if (image.isNull()) return;  // no picture in it: dropped
  process(image);
}

void CameraPreviewController::process(const QImage& frame) {
  // Mirroring comes first, so a person mask is made from the mirrored picture and lines up with it
  // without being flipped.
  const QImage mirroredFrame = camera_frame::mirrored(frame, freeShownBuffer());
  // Read once, so one frame is handled in one mode and a change made meanwhile applies from the
  // next frame. Relaxed order is enough because no other data is published with the mode.
  const CameraBackgroundMode mode = backgroundMode_.load(std::memory_order_relaxed);
  if (mode == CameraBackgroundMode::camera) {
    updateView(mirroredFrame);
    return;
  }
  processWithSegmentation(mirroredFrame, mode);
}

// A buffer is free when it is null or when isDetached() says that no other QImage shares its
// pixels. A segmented frame asks twice, for the mirrored image and for the blend, while the render
// view may still hold a third.
QImage* CameraPreviewController::freeShownBuffer() {
  for (QImage& buffer : shownBuffers_)
    if (buffer.isNull() || buffer.isDetached()) return &buffer;
  return nullptr;  // all still held: the step makes a new image
}

platform::PersonSegmenter* CameraPreviewController::segmentationRequest() {
  // A flag rather than a null check, because the factory may return null: it is still asked only
  // once, and the notice is logged only once instead of at every frame.
  if (!segmenterMade_) {
    segmenterMade_ = true;
    segmenter_ = options_.makeSegmenter ? options_.makeSegmenter() : platform::PersonSegmenter::system();
    if (!segmenter_ || !segmenter_->isAvailable())
      cameraLog().notice("Person segmentation is not available; the background stays as it is");
  }
  return segmenter_.get();
}

// Each step that yields nothing (mask, scaling, blur or blend) falls back to the plain mirrored
// image, so the overlay keeps moving when the effect cannot be made.
void CameraPreviewController::processWithSegmentation(const QImage& image, CameraBackgroundMode mode) {
  platform::PersonSegmenter* segmenter = segmentationRequest();
  const std::optional<QImage> mask = segmenter ? segmenter->personMask(image) : std::nullopt;
  if (!mask || mask->isNull()) {
    updateView(image);
    return;
  }
  const QImage scaledMask = camera_frame::maskScaledTo(*mask, image.size(), &maskBuffer_);
  if (scaledMask.isNull()) {
    updateView(image);
    return;
  }
  QImage background;  // clear, for transparent
  // Any mode other than transparent gets the blur. That would include the camera mode if a caller
  // passed it, but process() handles that one before it gets here.
  if (mode != CameraBackgroundMode::transparent) {
    background = camera_frame::gaussianBlurred(image, camera_frame::kBlurRadius, &blurBuffer_);
    // A null background tells the blend to leave the surroundings clear, so a failed blur has to
    // stop here; passed on, it would look like transparent mode.
    if (background.isNull()) {
      updateView(image);
      return;
    }
  }
  const QImage blended = camera_frame::blendWithMask(image, background, scaledMask, freeShownBuffer());
  updateView(blended.isNull() ? image : blended);
}

void CameraPreviewController::updateView(const QImage& image) {
  if (image.isNull()) return;
  // The lambda's copy of the image shares its pixels, so freeShownBuffer() does not hand out that
  // buffer while the frame waits for the main thread.
  QPointer<CameraPreviewController> self(this);
  QMetaObject::invokeMethod(
      this,
      [self, image] {
        if (self) self->showFrame(image);
      },
      Qt::QueuedConnection);
}

void CameraPreviewController::showFrame(const QImage& image) {
  // A frame posted before close() can arrive after it. The QPointer is null by then, so the frame
  // is dropped and frameShown is not emitted.
  if (!cameraView_) return;
  cameraView_->setCurrentFrame(image);
  emit frameShown();
}

void CameraPreviewController::drainPipeline() { queue_->drain(); }

QImage CameraPreviewController::currentFrame() const {
  return cameraView_ ? cameraView_->currentFrame() : QImage();
}

// --- Settings ---------------------------------------------------------------------------------------

void CameraPreviewController::readSettings() {
  auto settings = options_.settings.lock();
  if (!settings) return;
  setBackgroundMode(settings->cameraBackgroundMode());
  setAppearance(settings->cameraShape(), settings->cameraBorderWidth(), settings->cameraBorderColor());
  setOpacity(settings->cameraOpacity());
  // Compared first, so that an unrelated change such as opacity does not restart the camera. The
  // id is stored before the restart because startCamera() reads it. A session whose start failed
  // still exists, so choosing another camera tries again.
  if (settings->selectedCameraID() != cameraID_) {
    cameraID_ = settings->selectedCameraID();
    if (captureSession_) startCamera();
  }
}

void CameraPreviewController::setBackgroundMode(CameraBackgroundMode mode) {
  backgroundMode_.store(mode);
  syncToolbar();
}

// Called for changes from the settings as well as from the pickers. setCurrentIndex() does not
// emit activated, so this does not loop back into the settings. A value missing from the list
// gives index -1, which shows no selection.
void CameraPreviewController::syncToolbar() {
  if (shapePicker_) shapePicker_->setCurrentIndex(shapePicker_->findData(int(shape_)));
  if (backgroundPicker_)
    backgroundPicker_->setCurrentIndex(backgroundPicker_->findData(int(backgroundMode())));
}

void CameraPreviewController::setAppearance(CameraShape shape, double borderWidth, QColor borderColor) {
  // Stored settings come unchecked: a border that is not a number or negative is none, and one wider
  // than the largest overlay would leave no picture.
  borderWidth =
      std::isfinite(borderWidth) ? std::clamp(borderWidth, 0.0, kCameraOverlayMaximumSide / 4) : 0.0;
  if (!borderColor.isValid()) borderColor = Qt::white;
  // Compared after the clean-up above: a stored NaN has become 0 by now and matches on the next
  // read, whereas a raw NaN never equals itself. Without this return every settings change would
  // rebuild the views and lose the selection or a drag in progress.
  if (shape == shape_ && borderWidth == borderWidth_ && borderColor == borderColor_) return;
  shape_ = shape;
  borderWidth_ = borderWidth;
  borderColor_ = borderColor;
  syncToolbar();
  if (window_) buildViews();
}

void CameraPreviewController::setOpacity(double opacity) {
  // Finiteness is tested first because clamp lets a NaN through. NaN becomes 1.0, 1.7 becomes 1.0
  // and -0.2 becomes 0.0.
  opacity_ = std::clamp(std::isfinite(opacity) ? opacity : 1.0, 0.0, 1.0);
  if (window_) window_->setWindowOpacity(opacity_);
}

// --- Windows ----------------------------------------------------------------------------------------

QRect CameraPreviewController::mainScreenFrame() const {
  const auto source = options_.screens ? options_.screens : platform::ScreenSource::system();
  if (auto main = source->mainScreen()) return main->frame;
  // Used when no main screen is reported, so the y flip still has a bottom edge to measure from.
  return QRect(0, 0, 800, 600);
}

QRectF CameraPreviewController::windowFrame() const {
  if (!window_) return {};
  const QRect main = mainScreenFrame();
  const QRect g = window_->geometry();
  // On a 1920 x 1080 main screen at the origin, a 200 x 200 window at (100, 50) gives y = 1080 -
  // 250 = 830. The edge is computed as y + height because QRect::bottom() is one less.
  return QRectF(g.x(), double(main.y() + main.height()) - (g.y() + g.height()), g.width(), g.height());
}

void CameraPreviewController::setWindowFrame(const QRectF& frame) {
  if (!window_) return;
  const QRect main = mainScreenFrame();
  // The inverse of windowFrame(): y 830 with height 200 gives 1080 - 1030 = 50. toRect() then
  // rounds to whole points.
  const double top = double(main.y() + main.height()) - (frame.y() + frame.height());
  window_->setGeometry(QRectF(frame.x(), top, frame.width(), frame.height()).toRect());
}

QRectF CameraPreviewController::toolbarFrame() const {
  if (!toolbarWindow_) return {};
  const QRect main = mainScreenFrame();
  const QRect g = toolbarWindow_->geometry();
  return QRectF(g.x(), double(main.y() + main.height()) - (g.y() + g.height()), g.width(), g.height());
}

// Works in y-down points throughout and flips just the result, through toYUp. The toolbar counts
// towards the height that must fit, but the returned frame is the overlay's square alone.
QRectF CameraPreviewController::placement(std::optional<QPointF> stored, double side,
                                          const QList<QRect>& screens, const QRect& main, const QRect& home,
                                          CameraOverlayPosition corner) {
  const double mainBottom = main.y() + main.height();
  // What must stay visible: the overlay and the toolbar panel under it, in Qt's global points.
  const double height = side + kToolbarGap + kToolbarHeight;
  auto toYUp = [&](QPointF topLeft) {
    return QRectF(topLeft.x(), mainBottom - topLeft.y() - side, side, side);
  };

  if (stored && std::isfinite(stored->x()) && std::isfinite(stored->y())) {
    // With a main screen 1080 high and a side of 200, a stored y of 830 gives a top of 50 and a
    // height of 200 + 4 + 44 = 248.
    const QRectF wanted(stored->x(), mainBottom - stored->y() - side, side, height);
    const QRect* best = nullptr;
    double bestArea = 0;
    for (const QRect& screen : screens) {
      const QRectF overlap = wanted.intersected(QRectF(screen));
      const double area = overlap.width() * overlap.height();
      // Screens that do not overlap give an area of 0 and are passed over, so best stays null if
      // the stored screen is gone and the corner is used. On a tie the earlier screen wins.
      if (area > bestArea) {
        bestArea = area;
        best = &screen;
      }
    }
    if (best) {
      const QRectF s(*best);
      // A stored x of 1850 with side 200 on a screen 1920 wide becomes 1720. The outer max wins if
      // the screen is smaller than the overlay, which keeps the left and top edges in view.
      const double x = std::max(s.left(), std::min(wanted.left(), s.right() - side));
      const double y = std::max(s.top(), std::min(wanted.top(), s.bottom() - height));
      return toYUp({x, y});
    }
  }
  const QRectF s(home);
  const bool left = corner == CameraOverlayPosition::topLeft || corner == CameraOverlayPosition::bottomLeft;
  const bool top = corner == CameraOverlayPosition::topLeft || corner == CameraOverlayPosition::topRight;
  const double x = left ? s.left() + kScreenMargin : s.right() - kScreenMargin - side;
  // At the bottom of a 1080 high screen with side 200 this is 1080 - 20 - 248 = 812, so the
  // toolbar ends at 1060 and it is the toolbar that keeps the margin.
  const double y = top ? s.top() + kScreenMargin : s.bottom() - kScreenMargin - height;
  return toYUp({x, y});
}

void CameraPreviewController::show(QScreen* screen) {
  close();
  // Settings changes arrive through a queued connection, so one may still be on its way; reading
  // here uses the current values.
  readSettings();
  composited_ = platform::compositingActive();

  const auto source = options_.screens ? options_.screens : platform::ScreenSource::system();
  QList<QRect> frames;
  for (const auto& s : source->screens()) frames.append(s.frame);
  const QRect main = mainScreenFrame();
  QRect home = screen ? screen->geometry() : main;
  CameraOverlayPosition corner = CameraOverlayPosition::topRight;
  CameraOverlaySize size = CameraOverlaySize::medium;
  if (auto settings = options_.settings.lock()) {
    corner = settings->cameraPosition();
    size = settings->cameraSize();
  }
  // Based on the shorter edge, so a size looks alike on portrait and landscape screens. Only the
  // origin is stored, so the side is worked out afresh at each show.
  const double side = std::clamp(std::round(fraction(size) * std::min(home.width(), home.height())),
                                 kCameraOverlayMinimumSide, kCameraOverlayMaximumSide);
  std::optional<QPointF> stored;
  const auto x = defaults().object(kLastXKey);
  const auto y = defaults().object(kLastYKey);
  if (x && y) stored = QPointF(platform::UserDefaults::toDouble(*x), platform::UserDefaults::toDouble(*y));
  const QRectF frame = placement(stored, side, frames, main, home, corner);

  window_ = new QWidget();
  window_->setObjectName(QStringLiteral("cameraOverlayWindow"));
  window_->setWindowTitle(QStringLiteral("Camera"));
  platform::makeOverlayWindow(window_, /*passThrough=*/false, /*takesKeyboard=*/false);
  // Without a compositor the alpha of an ARGB window shows black: the window is cut to the picture.
  window_->setAttribute(Qt::WA_TranslucentBackground, composited_);
  auto* layout = new QVBoxLayout(window_);
  layout->setContentsMargins(0, 0, 0, 0);
  buildViews();
  setWindowFrame(frame);
  window_->setWindowOpacity(opacity_);

  buildToolbar();
  placeToolbar();
  window_->show();
  toolbarWindow_->show();
  applyWindowShape();
  // Registered after the window is in place, so that showing it stores nothing.
  window_->installEventFilter(this);

  // Comes last because startCamera() sets or clears the notice on the render view, which has to
  // exist by then.
  if (options_.useCamera) startCamera();
}

void CameraPreviewController::buildViews() {
  if (!window_) return;
  // Taken from the old view before it is deleted, so a change of shape or border does not blank
  // the picture or the notice.
  QImage frame = cameraView_ ? cameraView_->currentFrame() : QImage();
  const QString message = cameraView_ ? cameraView_->message() : QString();
  // If the container is the render view's parent, deleting it also clears cameraView_, and the
  // second delete then does nothing; otherwise the second delete frees the view.
  delete containerView_;
  delete cameraView_;
  cameraView_ = new CameraRenderView(shape_, borderWidth_, borderColor_, nullptr);
  containerView_ = new CameraContainerView(cameraView_, window_);
  containerView_->setObjectName(QStringLiteral("cameraContainerView"));
  cameraView_->setObjectName(QStringLiteral("cameraRenderView"));
  containerView_->onResized = [this](double) { applyWindowShape(); };
  window_->layout()->addWidget(containerView_);
  if (!frame.isNull()) cameraView_->setCurrentFrame(frame);
  cameraView_->setMessage(message);
  containerView_->show();
  applyWindowShape();
}

void CameraPreviewController::applyWindowShape() {
  if (!window_ || !containerView_) return;
  containerView_->setShapesWindow(!composited_);
}

void CameraPreviewController::buildToolbar() {
  toolbarWindow_ = new QWidget();
  toolbarWindow_->setObjectName(QStringLiteral("cameraToolbarWindow"));
  toolbarWindow_->setWindowTitle(QStringLiteral("Camera Toolbar"));
  platform::makeOverlayWindow(toolbarWindow_, /*passThrough=*/false, /*takesKeyboard=*/false);
  // Set after makeOverlayWindow(), so the panel paints a solid background whatever that call
  // chose.
  toolbarWindow_->setAttribute(Qt::WA_TranslucentBackground, false);
  toolbarWindow_->setAttribute(Qt::WA_NoSystemBackground, false);
  toolbarWindow_->setAutoFillBackground(true);
  QPalette palette = toolbarWindow_->palette();
  palette.setColor(QPalette::Window, QColor(44, 44, 48));
  palette.setColor(QPalette::WindowText, Qt::white);
  toolbarWindow_->setPalette(palette);

  auto* layout = new QHBoxLayout(toolbarWindow_);
  layout->setContentsMargins(6, 8, 6, 8);
  layout->setSpacing(4);

  auto* shapeBox = new QComboBox(toolbarWindow_);
  shapeBox->setObjectName(QStringLiteral("cameraShapePicker"));
  shapeBox->setToolTip(QStringLiteral("Shape"));
  // Each entry carries its enum value as data and is looked up by that value, so the order of the
  // table does not matter to the pickers.
  for (const auto& c : RawValues<CameraShape>::table) shapeBox->addItem(displayName(c.value), int(c.value));
  shapeBox->setCurrentIndex(shapeBox->findData(int(shape_)));
  auto* backgroundBox = new QComboBox(toolbarWindow_);
  backgroundBox->setObjectName(QStringLiteral("cameraBackgroundPicker"));
  backgroundBox->setToolTip(QStringLiteral("Background"));
  for (const auto& c : RawValues<CameraBackgroundMode>::table)
    backgroundBox->addItem(displayName(c.value), int(c.value));
  backgroundBox->setCurrentIndex(backgroundBox->findData(int(backgroundMode())));
  shapePicker_ = shapeBox;
  backgroundPicker_ = backgroundBox;
  for (QComboBox* box : {shapeBox, backgroundBox}) {
    // Clicking a picker leaves the keyboard focus where it was.
    box->setFocusPolicy(Qt::NoFocus);
    // Both shrink with a small overlay rather than push the panel wider than it.
    box->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    box->setMinimumContentsLength(4);
    layout->addWidget(box, 1);
  }

  connect(shapeBox, &QComboBox::activated, this, [this, shapeBox](int index) {
    const auto shape = CameraShape(shapeBox->itemData(index).toInt());
    if (auto settings = options_.settings.lock()) settings->setCameraShape(shape);
    // Applied directly as well, so the picker works without a settings object. When the settings
    // then announce the change, readSettings() finds equal values and nothing is rebuilt a second
    // time.
    setAppearance(shape, borderWidth_, borderColor_);
    if (onSettingsChanged) onSettingsChanged();
  });
  connect(backgroundBox, &QComboBox::activated, this, [this, backgroundBox](int index) {
    const auto mode = CameraBackgroundMode(backgroundBox->itemData(index).toInt());
    if (auto settings = options_.settings.lock()) settings->setCameraBackgroundMode(mode);
    setBackgroundMode(mode);
    if (onSettingsChanged) onSettingsChanged();
  });
}

void CameraPreviewController::placeToolbar() {
  if (!window_ || !toolbarWindow_) return;
  const QRect g = window_->geometry();
  // y-up: (x, y - 44 - 4); in Qt's points that is 4 below the overlay's bottom edge.
  toolbarWindow_->setGeometry(g.x(), g.y() + g.height() + int(kToolbarGap), g.width(), int(kToolbarHeight));
  // Rounded corners cut by the window's shape, so they show with or without a compositor.
  QPainterPath outline;
  outline.addRoundedRect(QRectF(0, 0, g.width(), kToolbarHeight), 8, 8);
  // The mask is in the panel's own coordinates and depends on its width, so it is made anew each
  // time the overlay moves or changes size.
  toolbarWindow_->setMask(QRegion(outline.toFillPolygon().toPolygon()));
  toolbarWindow_->update();
}

void CameraPreviewController::windowDidMove() {
  if (!window_ || !toolbarWindow_) return;
  placeToolbar();
  autoSavePosition();
}

void CameraPreviewController::windowDidResize() {
  if (!window_ || !toolbarWindow_) return;
  placeToolbar();
}

void CameraPreviewController::autoSavePosition() {
  if (!window_) return;
  const QRectF frame = windowFrame();
  defaults().setValues({{kLastXKey, frame.x()}, {kLastYKey, frame.y()}});
}

// Only watches: the base class returns false, so the window still handles its own events.
bool CameraPreviewController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_) {
    if (event->type() == QEvent::Move) windowDidMove();
    if (event->type() == QEvent::Resize) windowDidResize();
  }
  return QObject::eventFilter(watched, event);
}

void CameraPreviewController::startCamera() {
  if (!captureSession_) captureSession_ = std::make_unique<platform::CameraCapture>();
  const QList<QByteArray> devices =
      options_.cameraDevices ? options_.cameraDevices() : platform::CameraCapture::availableDeviceIds();
  // With no devices the && skips start() altogether, and both cases end in the same notice.
  const bool started =
      !devices.isEmpty() &&
      captureSession_->start(cameraID_, [this](const QVideoFrame& frame) { captureOutput(frame); });
  if (!started) {
    showNoCamera();
    return;
  }
  // Allows the next failure to be logged again.
  noCameraLogged_ = false;
  if (cameraView_) cameraView_->setMessage({});
}

void CameraPreviewController::showNoCamera() {
  AppLanguage language = AppLanguage::system;
  if (auto settings = options_.settings.lock()) language = settings->appLanguage();
  // Set on every failure, even when nothing is logged, because each show() starts with a new
  // render view that has no message.
  if (cameraView_) cameraView_->setMessage(prefs::text(kNoCamera, language));
  // exchange() returns the old value: the first failure logs, and later ones return here until a
  // camera has started.
  if (std::exchange(noCameraLogged_, true)) return;
  cameraLog().error(cameraID_.isEmpty()
                        ? std::string("No camera available: the overlay shows a notice instead of a picture")
                        : "Camera not found: " + cameraID_.toStdString() +
                              ": the overlay shows a notice instead of a picture");
}

// May be called with nothing open, as show() does the first time. Deleting the windows also clears
// the QPointers to the views and pickers inside them, which the null checks elsewhere depend on.
void CameraPreviewController::close() {
  if (captureSession_) captureSession_->stop();
  captureSession_.reset();
  if (window_) window_->removeEventFilter(this);
  delete toolbarWindow_;
  delete window_;  // with the container and render views
}

}  // namespace glimmora
