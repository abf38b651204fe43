#include "platform/X11KeyGrabber.h"

#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
// xkb.h names a struct member "explicit", which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <cstdlib>
#include <set>
#include <utility>

namespace glimmora::platform {
namespace {

template <class T>
struct FreeDeleter {
  void operator()(T* p) const { std::free(p); }
};
template <class T>
using XcbPtr = std::unique_ptr<T, FreeDeleter<T>>;

constexpr quint16 kUsedModifiers =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
constexpr quint8 kBadAccess = 10;

// Keys whose keysym is not their Latin-1 code.
constexpr std::pair<Qt::Key, quint32> kSpecialKeys[] = {
    {Qt::Key_Escape, XK_Escape},
    {Qt::Key_Tab, XK_Tab},
    {Qt::Key_Backtab, XK_ISO_Left_Tab},
    {Qt::Key_Backspace, XK_BackSpace},
    {Qt::Key_Return, XK_Return},
    {Qt::Key_Enter, XK_KP_Enter},
    {Qt::Key_Insert, XK_Insert},
    {Qt::Key_Delete, XK_Delete},
    {Qt::Key_Pause, XK_Pause},
    {Qt::Key_Print, XK_Print},
    {Qt::Key_SysReq, XK_Sys_Req},
    {Qt::Key_Home, XK_Home},
    {Qt::Key_End, XK_End},
    {Qt::Key_Left, XK_Left},
    {Qt::Key_Up, XK_Up},
    {Qt::Key_Right, XK_Right},
    {Qt::Key_Down, XK_Down},
    {Qt::Key_PageUp, XK_Page_Up},
    {Qt::Key_PageDown, XK_Page_Down},
    {Qt::Key_Menu, XK_Menu},
    {Qt::Key_Space, XK_space},
};

quint16 modifierMask(Qt::KeyboardModifiers modifiers) {
  quint16 mask = 0;
  if (modifiers & Qt::ShiftModifier) mask |= XCB_MOD_MASK_SHIFT;
  if (modifiers & Qt::ControlModifier) mask |= XCB_MOD_MASK_CONTROL;
  if (modifiers & Qt::AltModifier) mask |= XCB_MOD_MASK_1;
  if (modifiers & Qt::MetaModifier) mask |= XCB_MOD_MASK_4;
  return mask;
}

class UnavailableKeyGrabber final : public KeyGrabber {
 public:
  bool available() const override { return false; }
  Result grab(QKeyCombination) override { return Result::unavailable; }
  void ungrab(QKeyCombination) override {}
};

}  // namespace

quint32 X11KeyGrabber::keysymFor(Qt::Key key) {
  for (const auto& [qtKey, keysym] : kSpecialKeys) {
    if (qtKey == key) return keysym;
  }
  if (key >= Qt::Key_F1 && key <= Qt::Key_F35) return XK_F1 + (key - Qt::Key_F1);
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return XK_a + (key - Qt::Key_A);
  if ((key > 0x20 && key <= 0x7e) || (key >= 0xa0 && key <= 0xff)) return static_cast<quint32>(key);
  return 0;
}

Qt::Key X11KeyGrabber::keyForKeysym(quint32 keysym) {
  for (const auto& [qtKey, sym] : kSpecialKeys) {
    if (sym == keysym) return qtKey;
  }
  if (keysym >= XK_F1 && keysym <= XK_F35) return static_cast<Qt::Key>(Qt::Key_F1 + (keysym - XK_F1));
  if (keysym >= XK_a && keysym <= XK_z) return static_cast<Qt::Key>(Qt::Key_A + (keysym - XK_a));
  if (keysym == XK_KP_Enter) return Qt::Key_Enter;
  if ((keysym > 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff)) {
    // Latin-1 lower-case letters map to Qt's upper-case key codes.
    if (keysym >= 0xe0 && keysym <= 0xfe && keysym != 0xf7) return static_cast<Qt::Key>(keysym - 0x20);
    return static_cast<Qt::Key>(keysym);
  }
  return Qt::Key_unknown;
}

X11KeyGrabber::X11KeyGrabber(const QString& display) {
  const QByteArray name = display.toLocal8Bit();
  int screenNumber = 0;
  xcb_connection_t* connection = xcb_connect(name.isEmpty() ? nullptr : name.constData(), &screenNumber);
  if (!connection || xcb_connection_has_error(connection)) {
    if (connection) xcb_disconnect(connection);
    return;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
  if (!screens.rem) {
    xcb_disconnect(connection);
    return;
  }
  connection_ = connection;
  root_ = screens.data->root;
  symbols_ = xcb_key_symbols_alloc(connection_);

  // A held key then sends repeated presses and one release, instead of a release and press per repeat.
  const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(connection_, &xcb_xkb_id);
  if (xkb && xkb->present) {
    XcbPtr<xcb_xkb_use_extension_reply_t> use(xcb_xkb_use_extension_reply(
        connection_, xcb_xkb_use_extension(connection_, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION),
        nullptr));
    if (use && use->supported) {
      xkbFirstEvent_ = xkb->first_event;
      XcbPtr<xcb_xkb_per_client_flags_reply_t> flags(xcb_xkb_per_client_flags_reply(
          connection_,
          xcb_xkb_per_client_flags(connection_, XCB_XKB_ID_USE_CORE_KBD,
                                   XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                   XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0),
          nullptr));
      detectableAutoRepeat_ = flags && (flags->value & XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT);
      const quint16 mapEvents = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
      const quint16 mapParts =
          XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP;
      xcb_xkb_select_events(connection_, XCB_XKB_ID_USE_CORE_KBD, mapEvents, 0, mapEvents, mapParts, mapParts,
                            nullptr);
    }
  }
  readLockMasks();
  xcb_flush(connection_);

  notifier_ = new QSocketNotifier(xcb_get_file_descriptor(connection_), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { readEvents(); });

  // The toolkit's windows are on $DISPLAY; key events of another display's windows are not ours.
  const bool toolkitDisplay = name.isEmpty() || name == qgetenv("DISPLAY");
  if (toolkitDisplay && QGuiApplication::platformName() == QLatin1String("xcb")) {
    QCoreApplication::instance()->installNativeEventFilter(this);
    watchesOwnWindows_ = true;
  }
}

X11KeyGrabber::~X11KeyGrabber() {
  if (!connection_) return;
  if (watchesOwnWindows_ && QCoreApplication::instance())
    QCoreApplication::instance()->removeNativeEventFilter(this);
  delete notifier_;
  for (const Grab& grab : std::as_const(grabs_)) ungrabVariants(grab);
  xcb_flush(connection_);
  if (symbols_) xcb_key_symbols_free(symbols_);
  xcb_disconnect(connection_);
}

// Num Lock and Scroll Lock sit on whichever modifier the keyboard mapping gives them.
void X11KeyGrabber::readLockMasks() {
  numLockMask_ = 0;
  scrollLockMask_ = 0;
  XcbPtr<xcb_get_modifier_mapping_reply_t> mapping(
      xcb_get_modifier_mapping_reply(connection_, xcb_get_modifier_mapping(connection_), nullptr));
  if (!mapping) return;
  const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mapping.get());
  const auto maskOf = [&](xcb_keysym_t keysym) -> quint16 {
    XcbPtr<xcb_keycode_t> wanted(xcb_key_symbols_get_keycode(symbols_, keysym));
    if (!wanted) return 0;
    for (int modifier = 0; modifier < 8; ++modifier) {
      for (int i = 0; i < mapping->keycodes_per_modifier; ++i) {
        const xcb_keycode_t code = codes[modifier * mapping->keycodes_per_modifier + i];
        if (code == XCB_NO_SYMBOL) continue;
        for (const xcb_keycode_t* w = wanted.get(); *w != XCB_NO_SYMBOL; ++w) {
          if (*w == code) return static_cast<quint16>(1u << modifier);
        }
      }
    }
    return 0;
  };
  numLockMask_ = maskOf(XK_Num_Lock);
  scrollLockMask_ = maskOf(XK_Scroll_Lock);
}

std::vector<quint16> X11KeyGrabber::lockVariants() const {
  std::set<quint16> variants;
  const quint16 locks[] = {XCB_MOD_MASK_LOCK, numLockMask_, scrollLockMask_};
  for (int bits = 0; bits < 8; ++bits) {
    quint16 mask = 0;
    for (int i = 0; i < 3; ++i) {
      if (bits & (1 << i)) mask |= locks[i];
    }
    variants.insert(mask);
  }
  return {variants.begin(), variants.end()};
}

bool X11KeyGrabber::lookUp(QKeyCombination combination, Grab& grab) const {
  const quint32 keysym = keysymFor(combination.key());
  if (!keysym) return false;
  XcbPtr<xcb_keycode_t> codes(xcb_key_symbols_get_keycode(symbols_, keysym));
  if (!codes || codes.get()[0] == XCB_NO_SYMBOL) return false;
  grab.keycode = codes.get()[0];
  grab.modifiers = modifierMask(combination.keyboardModifiers());
  return true;
}

KeyGrabber::Result X11KeyGrabber::grabVariants(const Grab& grab) {
  const std::vector<quint16> variants = lockVariants();
  std::vector<xcb_void_cookie_t> cookies;
  for (const quint16 variant : variants) {
    cookies.push_back(xcb_grab_key_checked(connection_, 1, root_, grab.modifiers | variant, grab.keycode,
                                           XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  }
  bool refused = false;
  std::vector<quint16> held;
  for (std::size_t i = 0; i < cookies.size(); ++i) {
    XcbPtr<xcb_generic_error_t> error(xcb_request_check(connection_, cookies[i]));
    if (!error) {
      held.push_back(variants[i]);
    } else if (error->error_code == kBadAccess) {
      refused = true;
    }
  }
  if (refused || held.size() != variants.size()) {
    // Half a grab would fire only with some lock keys on: let go of all of it.
    for (const quint16 variant : held)
      xcb_ungrab_key(connection_, grab.keycode, root_, grab.modifiers | variant);
    xcb_flush(connection_);
    return refused ? Result::refused : Result::unmappable;
  }
  return Result::grabbed;
}

void X11KeyGrabber::ungrabVariants(const Grab& grab) {
  for (const quint16 variant : lockVariants()) {
    xcb_ungrab_key(connection_, grab.keycode, root_, grab.modifiers | variant);
  }
}

KeyGrabber::Result X11KeyGrabber::grab(QKeyCombination combination) {
  if (!connection_) return Result::unavailable;
  Grab grab;
  if (!lookUp(combination, grab)) return Result::unmappable;
  const Result result = grabVariants(grab);
  if (result == Result::grabbed) grabs_.insert(combination.toCombined(), grab);
  // Waiting for the replies may have read events into the connection's queue.
  QMetaObject::invokeMethod(
      this, [this] { readEvents(); }, Qt::QueuedConnection);
  return result;
}

void X11KeyGrabber::ungrab(QKeyCombination combination) {
  if (!connection_) return;
  const auto it = grabs_.find(combination.toCombined());
  if (it == grabs_.end()) return;
  ungrabVariants(*it);
  grabs_.erase(it);
  for (auto pressed = pressedKeys_.begin(); pressed != pressedKeys_.end();) {
    pressed = pressed.value() == combination.toCombined() ? pressedKeys_.erase(pressed) : std::next(pressed);
  }
  xcb_flush(connection_);
}

void X11KeyGrabber::readEvents() {
  if (!connection_) return;
  XcbPtr<xcb_generic_event_t> event(xcb_poll_for_event(connection_));
  while (event) {
    XcbPtr<xcb_generic_event_t> next(xcb_poll_for_event(connection_));
    const quint8 type = event->response_type & 0x7f;
    // Without detectable auto-repeat a held key sends release and press with one time stamp.
    if (!detectableAutoRepeat_ && type == XCB_KEY_RELEASE && next &&
        (next->response_type & 0x7f) == XCB_KEY_PRESS) {
      const auto* release = reinterpret_cast<const xcb_key_release_event_t*>(event.get());
      const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(next.get());
      if (release->detail == press->detail && release->time == press->time) {
        event.reset(xcb_poll_for_event(connection_));
        continue;
      }
    }
    handle(event.get());
    event = std::move(next);
  }
  if (xcb_connection_has_error(connection_)) {
    // The display went away: nothing more will arrive.
    notifier_->setEnabled(false);
  }
}

// The grabbed combination (toCombined()) a key press gives, whatever lock keys are on; 0 for none.
int X11KeyGrabber::grabbedCombination(quint8 keycode, quint16 state) const {
  const quint16 modifiers = state & kUsedModifiers;
  for (auto it = grabs_.cbegin(); it != grabs_.cend(); ++it) {
    if (it->keycode == keycode && it->modifiers == modifiers) return it.key();
  }
  return 0;
}

// Whether the X server has the key down now. The toolkit's connection has no detectable auto-repeat, so a
// held key sends it a release before every repeated press: such a release leaves the key down.
bool X11KeyGrabber::keyIsDown(quint8 keycode) {
  XcbPtr<xcb_query_keymap_reply_t> keymap(
      xcb_query_keymap_reply(connection_, xcb_query_keymap(connection_), nullptr));
  // Waiting for the reply may have read events into the connection's queue.
  QMetaObject::invokeMethod(
      this, [this] { readEvents(); }, Qt::QueuedConnection);
  return keymap && (keymap->keys[keycode / 8] & (1u << (keycode % 8)));
}

// Key events on the toolkit's connection, before any widget sees them. A grabbed combination arrives
// here only at one of our own windows that holds the keyboard; its release then counts as the
// shortcut's, as a release at the root grab would. Only queues the handlers (see GlobalShortcuts), so
// none of them runs inside the window's own event handling.
bool X11KeyGrabber::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType != "xcb_generic_event_t" || !message) return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  const quint8 type = event->response_type & 0x7f;
  if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return false;
  const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
  if (key->event == root_) return false;
  if (type == XCB_KEY_PRESS) {
    const int combined = grabbedCombination(key->detail, key->state);
    if (!combined || !claims(QKeyCombination::fromCombined(combined))) return false;
    // The press of an auto-repeat pair: the release before it was no release.
    const auto pending = pendingReleases_.constFind(key->detail);
    if (pending != pendingReleases_.cend() && pending.value() == key->time) {
      pendingReleases_.erase(pending);
      return true;
    }
    notePress(key->detail, combined);  // a held key's repeated presses are taken too
    return true;
  }
  if (!pressedKeys_.contains(key->detail)) return false;
  // A held key gives this connection a release and a press of one time for each repeat, sent together.
  // Whether a press follows is known once the events read with this one are through; asking the
  // server whether the key is down instead answers for a later moment, when the keys taken for the
  // release of a repeat may have been let go already (a second release, then, from one press).
  pendingReleases_.insert(key->detail, key->time);
  QMetaObject::invokeMethod(
      this, [this, keycode = key->detail, time = key->time] { finishRelease(keycode, time); },
      Qt::QueuedConnection);
  return true;
}

void X11KeyGrabber::finishRelease(quint8 keycode, quint32 time) {
  const auto pending = pendingReleases_.constFind(keycode);
  if (pending == pendingReleases_.cend() || pending.value() != time) return;  // its press came
  pendingReleases_.erase(pending);
  // The press may not have been read yet: a key still down is then a repeat.
  if (keyIsDown(keycode)) return;
  const auto it = pressedKeys_.find(keycode);
  if (it == pressedKeys_.end()) return;
  const QKeyCombination combination = QKeyCombination::fromCombined(it.value());
  pressedKeys_.erase(it);
  released(combination);
}

void X11KeyGrabber::notePress(quint8 keycode, int combined) {
  // A held key repeats its press; the combination went down once.
  const bool repeated = pressedKeys_.contains(keycode);
  pressedKeys_.insert(keycode, combined);
  if (!repeated) pressed(QKeyCombination::fromCombined(combined));
}

void X11KeyGrabber::handle(const xcb_generic_event_t* event) {
  const quint8 type = event->response_type & 0x7f;
  if (type == XCB_KEY_PRESS) {
    const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event);
    if (const int combined = grabbedCombination(press->detail, press->state))
      notePress(press->detail, combined);
  } else if (type == XCB_KEY_RELEASE) {
    // The combination counts as released with its key, whichever modifier was let go first.
    const auto* release = reinterpret_cast<const xcb_key_release_event_t*>(event);
    const auto it = pressedKeys_.find(release->detail);
    if (it == pressedKeys_.end()) return;
    const QKeyCombination combination = QKeyCombination::fromCombined(it.value());
    pressedKeys_.erase(it);
    released(combination);
  } else if (type == XCB_MAPPING_NOTIFY) {
    auto* notify =
        const_cast<xcb_mapping_notify_event_t*>(reinterpret_cast<const xcb_mapping_notify_event_t*>(event));
    if (notify->request == XCB_MAPPING_POINTER) return;
    xcb_refresh_keyboard_mapping(symbols_, notify);
    mappingChanged();
  } else if (xkbFirstEvent_ && type == xkbFirstEvent_) {
    const quint8 xkbType = reinterpret_cast<const quint8*>(event)[1];
    if (xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY || xkbType == XCB_XKB_MAP_NOTIFY) {
      xcb_key_symbols_free(symbols_);
      symbols_ = xcb_key_symbols_alloc(connection_);
      mappingChanged();
    }
  }
}

// Key codes and lock modifiers may have moved: grab every combination that moved again where it now is.
// One that stays where it was is kept as it is: letting go of it and grabbing it again would let another
// client take it in between, and many mapping changes (a second notice for the same change, an
// unrelated key) move nothing.
void X11KeyGrabber::mappingChanged() {
  quint16 numLockThen = numLockMask_;
  quint16 scrollLockThen = scrollLockMask_;
  readLockMasks();
  const bool locksMoved = numLockMask_ != numLockThen || scrollLockMask_ != scrollLockThen;
  std::vector<int> moved;
  for (auto it = grabs_.cbegin(); it != grabs_.cend(); ++it) {
    Grab now;
    if (locksMoved || !lookUp(QKeyCombination::fromCombined(it.key()), now) || now.keycode != it->keycode ||
        now.modifiers != it->modifiers)
      moved.push_back(it.key());
  }
  pressedKeys_.clear();
  if (moved.empty()) {
    keyboardMappingChanged();
    return;
  }
  // Let go where they were, with the lock modifiers of then.
  std::swap(numLockMask_, numLockThen);
  std::swap(scrollLockMask_, scrollLockThen);
  for (const int key : moved) ungrabVariants(grabs_.value(key));
  std::swap(numLockMask_, numLockThen);
  std::swap(scrollLockMask_, scrollLockThen);
  std::vector<std::pair<QKeyCombination, Result>> lostNow;
  for (const int key : moved) {
    const QKeyCombination combination = QKeyCombination::fromCombined(key);
    Grab grab;
    const Result result = lookUp(combination, grab) ? grabVariants(grab) : Result::unmappable;
    if (result == Result::grabbed) {
      grabs_.insert(key, grab);
    } else {
      grabs_.remove(key);
      lostNow.emplace_back(combination, result);
    }
  }
  xcb_flush(connection_);
  for (const auto& [combination, result] : lostNow) lost(combination, result);
  keyboardMappingChanged();
}

std::unique_ptr<KeyGrabber> makeSystemKeyGrabber() {
  // The offscreen and minimal platforms (tests, headless runs) never reach a display.
  const QString platform = QGuiApplication::platformName();
  const bool x11 = platform == QLatin1String("xcb") ||
                   (platform.startsWith(QLatin1String("wayland")) && qEnvironmentVariableIsSet("DISPLAY"));
  if (x11) {
    auto grabber = std::make_unique<X11KeyGrabber>();
    if (grabber->available()) return grabber;
  }
  return std::make_unique<UnavailableKeyGrabber>();
}

}  // namespace glimmora::platform
