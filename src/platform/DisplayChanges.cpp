/*
 * Turns Qt's screen signals and one X11 property change into two signals of its own. The
 * constructor connects the Qt side first, then selects property events on the root window and
 * installs itself as a native event filter. Without an X connection it stops after the Qt part,
 * and activeSpaceChanged() is not emitted.
 */
#include "platform/DisplayChanges.h"

#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <cstdlib>

namespace glimmora::platform {

DisplayChanges::DisplayChanges(QObject* parent) : QObject(parent) {
  auto* app = qGuiApp;
  if (!app) return;
  connect(app, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
    watchScreen(screen);
    emit screenParametersChanged();
  });
  connect(app, &QGuiApplication::screenRemoved, this, [this] { emit screenParametersChanged(); });
  connect(app, &QGuiApplication::primaryScreenChanged, this, [this] { emit screenParametersChanged(); });
  for (QScreen* screen : QGuiApplication::screens()) watchScreen(screen);

  auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  if (!connection) return;
  const xcb_setup_t* setup = xcb_get_setup(connection);
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
  if (!screens.rem) return;
  rootWindow_ = screens.data->root;
  static const char kName[] = "_NET_CURRENT_DESKTOP";
  // The 0 creates the atom if nobody has yet, so a desktop property first set later still matches.
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof kName - 1, kName), nullptr);
  if (!atom) return;
  currentDesktopAtom_ = atom->atom;
  std::free(atom);
  // Add property changes to whatever this client already selects on the root window.
  xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
      connection, xcb_get_window_attributes(connection, rootWindow_), nullptr);
  // The server replaces this client's whole event mask on the root window, so the old bits must be
  // read and kept; otherwise events already selected over Qt's connection would stop.
  uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  if (attributes) {
    mask |= attributes->your_event_mask;
    std::free(attributes);
  }
  xcb_change_window_attributes(connection, rootWindow_, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(connection);
  QCoreApplication::instance()->installNativeEventFilter(this);
}

DisplayChanges::~DisplayChanges() {
  if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
}

void DisplayChanges::watchScreen(QScreen* screen) {
  connect(screen, &QScreen::geometryChanged, this, [this] { emit screenParametersChanged(); });
  connect(screen, &QScreen::availableGeometryChanged, this, [this] { emit screenParametersChanged(); });
}

bool DisplayChanges::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType != "xcb_generic_event_t" || !currentDesktopAtom_) return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  // The top bit marks events sent by a client with SendEvent; masking it lets both kinds match.
  if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
  const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event);
  if (property->window == rootWindow_ && property->atom == currentDesktopAtom_) emit activeSpaceChanged();
  // False passes the event on, so that Qt still handles it.
  return false;
}

}  // namespace glimmora::platform
