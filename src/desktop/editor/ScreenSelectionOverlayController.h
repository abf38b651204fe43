#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>

#include "desktop/capture/ScreenCaptureService.h"
#include "platform/UserDefaults.h"
#include "shared/models/CaptureItem.h"

namespace glimmora {

class OverlayView;

// The overlay's window: frameless, above every other window (override-redirect), exactly over one
// screen, holding the keyboard and the pointer while it is shown and releasing them on every way it
// goes away (hidden, closed, destroyed): a grab left behind would lock the desktop.
class OverlayWindow : public QWidget {
  Q_OBJECT

 public:
  explicit OverlayWindow(const platform::ScreenDescription& screen);
  ~OverlayWindow() override;

  // The content view (the editor), sized to the window.
  void setContentView(QWidget* view);
  QWidget* contentView() const { return content_; }

  // Shows the window, gives it the focus and takes the keyboard and pointer. When another client holds
  // them, tries again every 50 ms for up to two seconds.
  void present();
  void releaseGrabs();
  bool holdsGrabs() const { return keyboardGrabbed_ && pointerGrabbed_; }

  // The copy command: the editor's Save & Copy with closing.
  void copy();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void tryGrab();

  QPointer<QWidget> content_;
  QTimer grabRetry_;
  int grabAttempts_ = 0;
  bool keyboardGrabbed_ = false;
  bool pointerGrabbed_ = false;
  // While a grab is held, a preferences file that does not answer must not hold the main thread.
  std::optional<platform::UserDefaults::MainThreadReadsFromMemory> preferencesFromMemory_;
};

// One area capture: freezes the screen under the pointer, shows it in the overlay with the editor, and
// passes the editor's outcome to its owner, who then calls dismiss() and drops the controller.
class ScreenSelectionOverlayController : public QObject {
  Q_OBJECT

 public:
  // The capture service is made per capture; tests and benchmarks give the sources through
  // ScreenCaptureService::setDefaultSources.
  explicit ScreenSelectionOverlayController(QObject* parent = nullptr);
  ~ScreenSelectionOverlayController() override;

  // The overlay window while it is up.
  QPointer<OverlayWindow> window;
  // Set by the owner before show(): the final image and its saved record (absent when saving failed)
  // when the editor finishes; and the capture ended without one (abandoned, not rendered, or the freeze
  // failed).
  std::function<void(const QImage& image, const std::optional<CaptureItem>& saved)> onCaptureComplete;
  std::function<void()> onCancelled;

  // Starts the capture on the screen under the pointer; returns at once.
  void show();
  // Closes the overlay; safe without one. A freeze still running is abandoned: its image is dropped.
  // Returns once the overlay is off the screen for other clients.
  void dismiss();

  OverlayView* overlayView() const;

 private:
  void presentOverlay(const platform::ScreenDescription& screen, const QImage& frozenImage);

  bool dismissed_ = false;
};

}  // namespace glimmora
