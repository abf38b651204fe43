/*
 * Describes Qt's screens together with the RandR monitors that stand for them, and picks the
 * screen under a point. Each query reads the monitors afresh over Qt's X11 connection and matches
 * them to screens by name, then by pixels. Without such a connection the monitor list is empty and
 * screens are still described, but without a display number.
 */
#include "platform/Screens.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <QCursor>
#include <QGuiApplication>
#include <cstdlib>

namespace glimmora::platform {

namespace {

// Null before the application object exists and on any Qt platform other than X11. Qt owns the
// connection, so it is never closed here.
xcb_connection_t* qtConnection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

struct Monitor {
  DisplayID name = 0;
  QRect rect;
  bool primary = false;
};

// The active RandR monitors on Qt's own connection (main thread only).
QList<Monitor> monitors() {
  QList<Monitor> result;
  xcb_connection_t* c = qtConnection();
  if (!c) return result;
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_randr_id);
  if (!ext || !ext->present) return result;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  if (!screen) return result;
  // The final 1 asks for active monitors only.
  auto* reply = xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, screen->root, 1), nullptr);
  if (!reply) return result;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem; xcb_randr_monitor_info_next(&it)) {
    result.append({it.data->name, QRect(it.data->x, it.data->y, it.data->width, it.data->height),
                   it.data->primary != 0});
  }
  std::free(reply);
  return result;
}

QString atomName(xcb_connection_t* c, DisplayID atom) {
  auto* reply = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr);
  if (!reply) return {};
  QString name = QString::fromLatin1(xcb_get_atom_name_name(reply), xcb_get_atom_name_name_length(reply));
  std::free(reply);
  return name;
}

// The monitor that stands for a Qt screen: the one of the same name, else the one covering the
// screen's device pixels exactly.
std::optional<DisplayID> monitorFor(const QScreen* screen, const QList<Monitor>& all) {
  // Names come first because two mirrored monitors can cover the same rectangle. Each comparison
  // costs a round trip to the server.
  xcb_connection_t* c = qtConnection();
  for (const Monitor& m : all) {
    if (c && atomName(c, m.name) == screen->name()) return m.name;
  }
  const double dpr = screen->devicePixelRatio();
  // Only the size is scaled: 1920x1080 points at a ratio of 2 become 3840x2160 pixels, while the
  // origin is compared as Qt gives it.
  const QRect device(screen->geometry().topLeft(), QSize(qRound(screen->geometry().width() * dpr),
                                                         qRound(screen->geometry().height() * dpr)));
  for (const Monitor& m : all) {
    if (m.rect == device) return m.name;
  }
  return std::nullopt;
}

ScreenDescription describe(QScreen* screen, const QList<Monitor>& all) {
  ScreenDescription d;
  d.name = screen->name();
  d.frame = screen->geometry();
  d.scaleFactor = screen->devicePixelRatio();
  d.displayNumber = monitorFor(screen, all);
  // Becomes null by itself when Qt deletes the screen, so a description that is kept must be
  // checked before use.
  d.screen = screen;
  return d;
}

class QtScreenSource final : public ScreenSource {
 public:
  QList<ScreenDescription> screens() const override {
    QList<ScreenDescription> result;
    // One monitor list serves all the screens of a call.
    const QList<Monitor> all = monitors();
    for (QScreen* s : QGuiApplication::screens()) result.append(describe(s, all));
    return result;
  }
  std::optional<ScreenDescription> mainScreen() const override {
    QScreen* s = QGuiApplication::primaryScreen();
    if (!s) return std::nullopt;
    return describe(s, monitors());
  }
  QPointF pointerLocation() const override { return QCursor::pos(); }
  DisplayID mainDisplayID() const override {
    const auto main = mainScreen();
    if (main && main->displayNumber) return *main->displayNumber;
    // No monitor matched the primary screen: the one RandR marks as primary is taken instead.
    for (const Monitor& m : monitors()) {
      if (m.primary) return m.name;
    }
    return 0;
  }
};

// Multiplied as doubles, so large frames cannot overflow an int.
double area(const QRect& r) { return double(r.width()) * double(r.height()); }

}  // namespace

std::shared_ptr<ScreenSource> ScreenSource::system() {
  // Made on the first call and shared by all later callers.
  static const auto source = std::make_shared<QtScreenSource>();
  return source;
}

std::optional<ScreenDescription> screenContaining(const QList<ScreenDescription>& screens, QPointF point,
                                                  const std::optional<ScreenDescription>& mainScreen) {
  const ScreenDescription* best = nullptr;
  for (const ScreenDescription& s : screens) {
    const QRect& f = s.frame;
    // Written out because QRect::right() is x + width - 1. For a frame at 0 that is 1920 wide,
    // 1919.5 is inside and 1920 belongs to the neighbour.
    const bool inside = point.x() >= f.x() && point.x() < f.x() + f.width() && point.y() >= f.y() &&
                        point.y() < f.y() + f.height();
    // The strict comparison keeps the earlier screen when areas are equal.
    if (inside && (!best || area(f) < area(best->frame))) best = &s;
  }
  if (best) return *best;
  return mainScreen;
}

}  // namespace glimmora::platform
