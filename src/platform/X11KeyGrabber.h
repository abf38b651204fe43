#pragma once

#include <QAbstractNativeEventFilter>
#include <QHash>
#include <QObject>
#include <QString>
#include <memory>
#include <vector>

#include "platform/GlobalShortcuts.h"

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

class QSocketNotifier;

namespace glimmora::platform {

// Key grabs on the root window of an X display, over a connection of its own, so that a grab never
// changes how the toolkit's own windows see the keyboard. Each combination is grabbed with every
// variant of Caps, Num and Scroll Lock; a held combination reports one release (detectable auto-repeat);
// after a keyboard-mapping change every combination is grabbed again under its new key code.
// While a window of the program holds the keyboard (the overlay, a recorder), the X server hands the
// combinations to that window instead of to the root grab: on the display the toolkit uses, the
// grabber then watches the toolkit's key events and takes the combinations it is allowed to claim.
class X11KeyGrabber final : public QObject, public KeyGrabber, public QAbstractNativeEventFilter {
 public:
  // Connects to the named display (empty: $DISPLAY). available() is false when that fails.
  explicit X11KeyGrabber(const QString& display = QString());
  ~X11KeyGrabber() override;

  bool available() const override { return connection_ != nullptr; }
  Result grab(QKeyCombination combination) override;
  void ungrab(QKeyCombination combination) override;

  // The X keysym a key produces unshifted, and the key of a keysym (Qt::Key_unknown when none).
  static quint32 keysymFor(Qt::Key key);
  static Qt::Key keyForKeysym(quint32 keysym);

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  struct Grab {
    quint8 keycode = 0;
    quint16 modifiers = 0;
  };

  bool lookUp(QKeyCombination combination, Grab& grab) const;
  Result grabVariants(const Grab& grab);
  void ungrabVariants(const Grab& grab);
  std::vector<quint16> lockVariants() const;
  void readLockMasks();
  void readEvents();
  void handle(const xcb_generic_event_t* event);
  // Keeps a grabbed combination's key as down; reports the press unless the key was down already.
  void notePress(quint8 keycode, int combined);
  // A release seen in one of our windows counts unless a press of its time came with it.
  void finishRelease(quint8 keycode, quint32 time);
  int grabbedCombination(quint8 keycode, quint16 state) const;
  bool keyIsDown(quint8 keycode);
  void mappingChanged();

  xcb_connection_t* connection_ = nullptr;
  quint32 root_ = 0;
  xcb_key_symbols_t* symbols_ = nullptr;
  quint8 xkbFirstEvent_ = 0;
  bool detectableAutoRepeat_ = false;
  quint16 numLockMask_ = 0;
  quint16 scrollLockMask_ = 0;
  QSocketNotifier* notifier_ = nullptr;
  bool watchesOwnWindows_ = false;
  QHash<int, Grab> grabs_;                  // grabbed combinations, by QKeyCombination::toCombined()
  QHash<quint8, int> pressedKeys_;          // key code -> combination pressed and not yet released
  QHash<quint8, quint32> pendingReleases_;  // key code -> time of a release in our window, not yet told
};

// The grabber of the running desktop: X11 when there is an X display, else one that is unavailable.
std::unique_ptr<KeyGrabber> makeSystemKeyGrabber();

}  // namespace glimmora::platform
