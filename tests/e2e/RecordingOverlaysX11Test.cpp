// The recording overlays on a real X server of each test's own, with and without a compositing
// manager: a known pattern of another client's windows lies below, the overlays are shown by a child
// program, xdotool drives the mouse and keyboard, and the screen and the recorded movies are read back.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QThread>
#include <cmath>
#include <deque>
#include <functional>
#include <vector>

#include "MovieDecoding.h"
#include "PrivateHome.h"
#include "PrivateXServer.h"
#include "WaitUntil.h"

namespace glimmora {
namespace {

using namespace std::chrono_literals;

constexpr QSize kScreen(1024, 768);
constexpr int kCell = 64;

// The desktop below the overlays: cells of four colours far from the overlays' yellow, blue and white.
QRgb patternAt(int x, int y) {
  static constexpr QRgb colours[] = {qRgb(170, 60, 60), qRgb(60, 150, 70), qRgb(120, 120, 120),
                                     qRgb(150, 90, 150)};
  const int cx = x / kCell, cy = y / kCell;
  return colours[(cx + 2 * cy + (cx * cy) % 3) % 4];
}

QRgb scaled(QRgb c, double factor) {
  return qRgb(int(std::lround(qRed(c) * factor)), int(std::lround(qGreen(c) * factor)),
              int(std::lround(qBlue(c) * factor)));
}

int distance(QRgb a, QRgb b) {
  return std::max(
      {std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// The overlays' own colours, which the pattern never comes near.
bool yellowish(QRgb c) { return std::min(qRed(c), qGreen(c)) - qBlue(c) > 50; }
bool borderColoured(QRgb c) {
  return qBlue(c) - std::max(qRed(c), qGreen(c)) > 70 || std::min({qRed(c), qGreen(c), qBlue(c)}) > 200;
}

// Keeps what the test saw when GLIMMORA_KEEP_SHOTS names a folder (for looking at it by eye).
void keep(const QImage& image, const QString& name) {
  const QString folder = qEnvironmentVariable("GLIMMORA_KEEP_SHOTS");
  if (!folder.isEmpty()) image.save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

// Another client's window over the whole screen, painted with the pattern and listening for presses.
class PatternWindow {
 public:
  explicit PatternWindow(const test::PrivateXServer& server) : c_(server.connect()) {
    if (!c_) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window_ = xcb_generate_id(c_);
    const uint32_t parent[] = {0, XCB_EVENT_MASK_BUTTON_PRESS};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, uint16_t(kScreen.width()),
                      uint16_t(kScreen.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, parent);
    // The cells are windows of their own; their presses go up to the parent.
    for (int y = 0; y < kScreen.height(); y += kCell) {
      for (int x = 0; x < kScreen.width(); x += kCell) {
        const xcb_window_t cell = xcb_generate_id(c_);
        const uint32_t pixel[] = {patternAt(x, y) & 0xffffffu};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, cell, window_, int16_t(x), int16_t(y), kCell, kCell, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, pixel);
      }
    }
    xcb_map_subwindows(c_, window_);
    xcb_map_window(c_, window_);
    xcb_flush(c_);
  }
  ~PatternWindow() {
    if (c_) xcb_disconnect(c_);
  }
  PatternWindow(const PatternWindow&) = delete;
  PatternWindow& operator=(const PatternWindow&) = delete;

  bool ok() const { return c_ != nullptr; }

  // The presses that reached the window so far, at their root positions.
  const std::vector<QPoint>& presses() {
    while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
      if ((e->response_type & 0x7f) == XCB_BUTTON_PRESS) {
        const auto* press = reinterpret_cast<xcb_button_press_event_t*>(e);
        presses_.emplace_back(press->root_x, press->root_y);
      }
      std::free(e);
    }
    return presses_;
  }

 private:
  xcb_connection_t* c_ = nullptr;
  xcb_window_t window_ = XCB_WINDOW_NONE;
  std::vector<QPoint> presses_;
};

// The child program that shows the overlays and records, spoken to one line at a time.
class OverlayChild {
 public:
  OverlayChild() = default;
  ~OverlayChild() {
    if (process_.state() == QProcess::NotRunning) return;
    send(QStringLiteral("quit"));
    if (!process_.waitForFinished(10000)) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }
  OverlayChild(const OverlayChild&) = delete;
  OverlayChild& operator=(const OverlayChild&) = delete;

  // Starts the child on `server`, its screen `scale` device pixels to a point.
  bool start(const test::PrivateXServer& server, const QString& movies, int scale) {
    QProcessEnvironment env = server.environment();
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(scale));
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral(GLIMMORA_RECORDING_OVERLAYS_CHILD), {movies});
    return process_.waitForStarted(10000);
  }
  void send(const QString& line) {
    process_.write((line + u'\n').toUtf8());
    process_.waitForBytesWritten(1000);
  }
  // The first line not read yet that starts with one of `prefixes` (lines before it are dropped);
  // empty on time-out, which fails the test.
  QString waitForLine(const QStringList& prefixes, std::chrono::milliseconds timeout = 15s) {
    QString found;
    test::waitUntil(
        [&] {
          read();
          while (!lines_.empty() && found.isEmpty()) {
            for (const QString& prefix : prefixes)
              if (found.isEmpty() && lines_.front().startsWith(prefix)) found = lines_.front();
            lines_.pop_front();
          }
          return !found.isEmpty();
        },
        timeout, ("the child says " + prefixes.join(u'/')).toStdString());
    return found;
  }
  // Every line read so far and not yet taken.
  QStringList pending() {
    read();
    return QStringList(lines_.begin(), lines_.end());
  }

 private:
  void read() {
    process_.waitForReadyRead(1);
    buffer_ += process_.readAllStandardOutput();
    qsizetype end;
    while ((end = buffer_.indexOf('\n')) >= 0) {
      lines_.push_back(QString::fromUtf8(buffer_.left(end)));
      buffer_.remove(0, end + 1);
    }
  }

  QProcess process_;
  QByteArray buffer_;
  std::deque<QString> lines_;
};

// The video frames of a movie as images.
std::vector<QImage> decodeFrames(const QString& path) {
  std::vector<QImage> frames;
  test::decodeMovie(path, [&](double, const QImage& frame) { frames.push_back(frame); });
  return frames;
}

// The pixels of `image` (whose top left is `origin` on the screen) that differ from the pattern as
// `expected` turns it, leaving out those for which `ignore` holds.
std::vector<QPoint> differences(const QImage& image, QPoint origin, const std::function<QRgb(QRgb)>& expected,
                                int tolerance, const std::function<bool(QPoint)>& ignore = {}) {
  std::vector<QPoint> found;
  for (int y = 0; y < image.height(); ++y) {
    const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const QPoint p = origin + QPoint(x, y);
      if (ignore && ignore(p)) continue;
      if (distance(line[x], expected(patternAt(p.x(), p.y()))) > tolerance) found.push_back(p);
    }
  }
  return found;
}

std::string describe(const std::vector<QPoint>& points) {
  std::string text = std::to_string(points.size()) + " pixels, first";
  for (size_t i = 0; i < std::min<size_t>(points.size(), 5); ++i)
    text += " (" + std::to_string(points[i].x()) + "," + std::to_string(points[i].y()) + ")";
  return text;
}

QRect parseRect(const QStringList& words, int at) {
  return QRect(words[at].toInt(), words[at + 1].toInt(), words[at + 2].toInt(), words[at + 3].toInt());
}

// Each case runs without a compositor and with xcompmgr, and on a screen of two pixels a point, where
// points and the screen's pixels part.
struct Setup {
  bool compositor;
  int scale;
};

class RecordingOverlaysX11 : public testing::TestWithParam<Setup> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.ok());
    if (GetParam().compositor) {
      QString error;
      ASSERT_TRUE(server.startCompositor(&error)) << error.toStdString();
    }
    ASSERT_TRUE(pattern.ok());
    // The pattern is on the screen before any overlay.
    ASSERT_TRUE(test::waitUntil(
        [&] {
          const QImage shot = server.grab();
          return !shot.isNull() && differences(
                                       shot, {}, [](QRgb c) { return c; }, 0)
                                       .empty();
        },
        test::kPatience, "the pattern is on the screen"));
    ASSERT_TRUE(QDir().mkpath(movies));
    ASSERT_TRUE(child.start(server, movies, s));
  }

  QString name(const QString& what) const {
    return what + (GetParam().compositor ? QStringLiteral("-composited") : QStringLiteral("-plain")) +
           QStringLiteral("-x") + QString::number(s);
  }

  // Waits until a read-back of `rect` passes `check`; the last read-back in `shot`.
  bool screenShows(QRect rect, const std::function<bool(const QImage&)>& check, QImage& shot,
                   std::string_view what, std::chrono::milliseconds timeout = test::kPatience) {
    return test::waitUntil(
        [&] {
          shot = server.grab(rect);
          return !shot.isNull() && check(shot);
        },
        timeout, what);
  }

  // Waits until the whole screen is the bare pattern again: every overlay gone.
  bool screenShowsOnlyThePattern(std::string_view what) {
    QImage shot;
    return screenShows(
        QRect(QPoint(), kScreen),
        [](const QImage& image) {
          return differences(
                     image, {}, [](QRgb c) { return c; }, 0)
              .empty();
        },
        shot, what);
  }

  int xdotool(const QStringList& arguments) { return server.run(QStringLiteral("xdotool"), arguments); }

  test::PrivateHome home;
  test::PrivateXServer server{kScreen};
  PatternWindow pattern{server};
  QString movies = home.file(QStringLiteral("Movies"));
  OverlayChild child;
  const int s = GetParam().scale;  // device pixels a point
};

TEST_P(RecordingOverlaysX11, ClicksRippleWhereTheyHappenReachTheWindowBelowAndAreRecorded) {
  const QPoint click(300, 200);
  ASSERT_EQ(xdotool({"mousemove", "700", "500"}), 0);
  child.send(QStringLiteral("clicks"));
  ASSERT_FALSE(child.waitForLine({"ready"}).isEmpty());
  child.send(QStringLiteral("record 0 0 %1 %2").arg(kScreen.width()).arg(kScreen.height()));
  ASSERT_EQ(child.waitForLine({"recording", "error"}), QStringLiteral("recording"));
  // The ripple stays on the screen until the movie has it, however long the recorder waits for the
  // processor.
  child.send(QStringLiteral("hold"));
  ASSERT_EQ(child.waitForLine({"held", "error"}), QStringLiteral("held"));

  ASSERT_EQ(xdotool({"mousemove", QString::number(click.x()), QString::number(click.y()), "click", "1"}), 0);
  ASSERT_EQ(child.waitForLine({"ripple held", "error"}), QStringLiteral("ripple held"));
  // The ripple on the screen: what differs from the desktop near the click is centred on it.
  const QRect around(click - QPoint(40, 40) * s, QSize(81, 81) * s);
  std::vector<QPoint> changed;
  QImage shot;
  ASSERT_TRUE(screenShows(
      around,
      [&](const QImage& image) {
        changed = differences(
            image, around.topLeft(), [](QRgb c) { return c; }, 24);
        return changed.size() >= 20;
      },
      shot, "the ripple on the screen"));
  keep(shot, name("ripple"));
  QPointF centre;
  for (const QPoint& p : changed) centre += p;
  centre /= double(changed.size());
  EXPECT_NEAR(centre.x(), click.x(), 2.0) << describe(changed);
  EXPECT_NEAR(centre.y(), click.y(), 2.0) << describe(changed);
  EXPECT_TRUE(std::any_of(changed.begin(), changed.end(), [&](QPoint p) {
    return yellowish(shot.pixel(p - around.topLeft()));
  })) << "the ripple is drawn in the click colour";
  // Everything beyond the ripple's reach (radius 30 points, line and slack) is the desktop, untouched.
  const QImage screen = server.grab();
  keep(screen, name("ripple-screen"));
  const auto outside = differences(
      screen, {}, [](QRgb c) { return c; }, 0,
      [&](QPoint p) { return std::hypot(p.x() - click.x(), p.y() - click.y()) <= 34 * s; });
  EXPECT_TRUE(outside.empty()) << describe(outside);

  // The press went through the overlay to the window below.
  EXPECT_TRUE(
      test::waitUntil([&] { return !pattern.presses().empty(); }, test::kPatience, "the press below"));
  if (!pattern.presses().empty()) {
    EXPECT_EQ(pattern.presses().front(), click);
  }

  // The recording shows the ripple, around the click, in some frame.
  child.send(QStringLiteral("release"));
  ASSERT_EQ(child.waitForLine({"released", "error"}, 30s), QStringLiteral("released"));
  child.send(QStringLiteral("stop"));
  const QString stopped = child.waitForLine({"recorded", "error"}, 30s);
  ASSERT_TRUE(stopped.startsWith(QStringLiteral("recorded "))) << stopped.toStdString();
  const std::vector<QImage> frames = decodeFrames(stopped.mid(9));
  ASSERT_GT(frames.size(), 5u);
  ASSERT_EQ(frames.front().size(), kScreen);
  int rippleFrames = 0;
  for (const QImage& frame : frames) {
    // The ring's yellow around the click, on both sides of it (the pointer covers the centre).
    int left = 0, right = 0;
    for (int y = click.y() - 36 * s; y <= click.y() + 36 * s; ++y) {
      for (int x = click.x() - 36 * s; x <= click.x() + 36 * s; ++x) {
        if (!yellowish(frame.pixel(x, y))) continue;
        (x < click.x() ? left : right) += 1;
      }
    }
    if (left >= 5 && right >= 5) {
      if (rippleFrames++ == 0) keep(frame, name("ripple-recorded"));
    }
    // Nowhere else is there any yellow.
    int farAway = 0;
    for (int y = 0; y < frame.height(); y += 2)
      for (int x = 0; x < frame.width(); x += 2)
        if (std::hypot(x - click.x(), y - click.y()) > 40 * s && yellowish(frame.pixel(x, y))) ++farAway;
    EXPECT_EQ(farAway, 0);
  }
  EXPECT_GE(rippleFrames, 1) << "of " << frames.size() << " frames";
}

TEST_P(RecordingOverlaysX11, ARecordedAreaNeverContainsItsBorderWhileTheScreenAroundShowsIt) {
  const QRect area(200, 150, 400, 300);  // screen pixels
  // The pointer, drawn into recordings, stays out of the area.
  ASSERT_EQ(xdotool({"mousemove", "1000", "740"}), 0);
  child.send(QStringLiteral("border %1 %2 %3 %4").arg(200 / s).arg(150 / s).arg(400 / s).arg(300 / s));
  ASSERT_FALSE(child.waitForLine({"ready"}).isEmpty());

  // The border on the screen: its line 1 to 3 points outside the area, its dots on the corners.
  const int out = 2 * s;  // the line's middle and the dots' centres, outside the area
  const QRect around = area.adjusted(-12 * s, -12 * s, 12 * s, 12 * s);
  QImage shot;
  ASSERT_TRUE(screenShows(
      around,
      [&](const QImage& image) {
        int onTop = 0;
        for (int x = area.left() + 10; x < area.right() - 10; ++x)
          onTop += borderColoured(image.pixel(x - around.x(), area.top() - out - around.y()));
        return onTop > 100;
      },
      shot, "the border on the screen"));
  keep(shot, name("border"));
  for (const QPoint corner :
       {QPoint(area.left() - out, area.top() - out), QPoint(area.right() + 1 + out, area.top() - out),
        QPoint(area.left() - out, area.bottom() + 1 + out),
        QPoint(area.right() + 1 + out, area.bottom() + 1 + out)}) {
    EXPECT_TRUE(borderColoured(shot.pixel(corner - around.topLeft())))
        << "corner dot at " << corner.x() << "," << corner.y();
  }
  // Away from the line and the dots, the desktop is untouched, inside the area and around it.
  const QImage screen = server.grab();
  keep(screen, name("border-screen"));
  const QRect line = area.adjusted(-4 * s, -4 * s, 4 * s, 4 * s);
  const auto changed = differences(
      screen, {}, [](QRgb c) { return c; }, 0,
      [&](QPoint p) {
        const bool onLine = line.contains(p) && !area.contains(p);
        const bool onDot =
            std::abs(p.x() - (p.x() < area.center().x() ? area.left() - out : area.right() + 1 + out)) <=
                6 * s &&
            std::abs(p.y() - (p.y() < area.center().y() ? area.top() - out : area.bottom() + 1 + out)) <=
                6 * s;
        return onLine || onDot;
      });
  EXPECT_TRUE(changed.empty()) << describe(changed);

  // A recording of the area: about a second of frames, none with a trace of the border.
  child.send(
      QStringLiteral("record %1 %2 %3 %4").arg(area.x()).arg(area.y()).arg(area.width()).arg(area.height()));
  ASSERT_EQ(child.waitForLine({"recording", "error"}), QStringLiteral("recording"));
  QThread::msleep(1000);
  child.send(QStringLiteral("stop"));
  const QString stopped = child.waitForLine({"recorded", "error"}, 30s);
  ASSERT_TRUE(stopped.startsWith(QStringLiteral("recorded "))) << stopped.toStdString();
  const std::vector<QImage> frames = decodeFrames(stopped.mid(9));
  ASSERT_GT(frames.size(), 10u);
  ASSERT_EQ(frames.front().size(), area.size());
  keep(frames.back(), name("border-recorded"));
  for (size_t i = 0; i < frames.size(); ++i) {
    std::vector<QPoint> border;
    for (int y = 0; y < frames[i].height(); ++y)
      for (int x = 0; x < frames[i].width(); ++x)
        if (borderColoured(frames[i].pixel(x, y))) border.emplace_back(x, y);
    EXPECT_TRUE(border.empty()) << "frame " << i << ": " << describe(border);
  }
  // The frames are the desktop (the movie is lossy: the mean error stays small).
  double error = 0;
  const QImage& last = frames.back();
  for (int y = 0; y < last.height(); ++y)
    for (int x = 0; x < last.width(); ++x)
      error += distance(last.pixel(x, y), patternAt(area.x() + x, area.y() + y));
  EXPECT_LT(error / (last.width() * last.height()), 6.0);
}

TEST_P(RecordingOverlaysX11, TheSelectorDimsTheDesktopReportsADraggedRectangleAndEscCancels) {
  ASSERT_EQ(xdotool({"mousemove", "10", "10"}), 0);
  child.send(QStringLiteral("selector"));
  ASSERT_FALSE(child.waitForLine({"ready"}).isEmpty());
  // Lightly dimmed (black at 0.15), the instruction in the middle.
  const QRect instruction(kScreen.width() / 2 - 260 * s, kScreen.height() / 2 - 40 * s, 520 * s, 80 * s);
  const auto dimmed = [](QRgb c) { return scaled(c, 0.85); };
  QImage shot;
  std::vector<QPoint> changed;
  EXPECT_TRUE(screenShows(
      QRect(QPoint(), kScreen),
      [&](const QImage& image) {
        changed = differences(image, {}, dimmed, 3, [&](QPoint p) { return instruction.contains(p); });
        return changed.empty();
      },
      shot, "the dimmed desktop"))
      << describe(changed);
  keep(shot, name("selector"));

  // A drag from (100, 120) to (420, 380): while it runs, the selection shows the desktop undimmed.
  ASSERT_EQ(xdotool({"mousemove", "100", "120", "mousedown", "1", "mousemove", "250", "250", "mousemove",
                     "420", "380"}),
            0);
  const QRect inside(104, 124, 312, 252);
  EXPECT_TRUE(screenShows(
      inside,
      [&](const QImage& image) {
        changed = differences(
            image, inside.topLeft(), [](QRgb c) { return c; }, 3);
        return changed.empty();
      },
      shot, "the selection undimmed"))
      << describe(changed);
  keep(server.grab(), name("selector-drag"));
  ASSERT_EQ(xdotool({"mouseup", "1"}), 0);
  const QString selected = child.waitForLine({"selected"});
  const QStringList words = selected.split(u' ');
  ASSERT_EQ(words.size(), 10) << selected.toStdString();
  EXPECT_EQ(parseRect(words, 1), QRect(100 / s, 120 / s, 320 / s, 260 / s)) << "points";
  EXPECT_EQ(parseRect(words, 6), QRect(100, 120, 320, 260)) << "the screen's pixels";
  // The selector is gone: the desktop as it was.
  EXPECT_TRUE(screenShowsOnlyThePattern("the selector gone"));

  // Again, and Esc: cancelled, nothing selected.
  child.send(QStringLiteral("selector"));
  ASSERT_FALSE(child.waitForLine({"ready"}).isEmpty());
  ASSERT_EQ(xdotool({"key", "Escape"}), 0);
  EXPECT_EQ(child.waitForLine({"cancelled"}), QStringLiteral("cancelled"));
  EXPECT_TRUE(screenShowsOnlyThePattern("the selector gone after Esc"));
  // A drag after Esc reaches the window below, not a selector.
  ASSERT_EQ(xdotool({"mousemove", "100", "120", "mousedown", "1", "mousemove", "420", "380", "mouseup", "1"}),
            0);
  EXPECT_TRUE(
      test::waitUntil([&] { return !pattern.presses().empty(); }, test::kPatience, "the press below"));
  EXPECT_FALSE(child.pending().join(u'|').contains(QStringLiteral("selected")));
}

TEST_P(RecordingOverlaysX11, TheCountdownDimsTheDesktopWithoutHidingIt) {
  ASSERT_EQ(xdotool({"mousemove", "10", "10"}), 0);
  child.send(QStringLiteral("countdown"));
  ASSERT_FALSE(child.waitForLine({"ready"}).isEmpty());
  // Black at 0.4 over the whole screen; the disc (140 across) in the middle, darker still, with the count.
  const QPoint centre(kScreen.width() / 2, kScreen.height() / 2);
  const auto inDisc = [&](QPoint p) { return std::hypot(p.x() - centre.x(), p.y() - centre.y()) <= 72 * s; };
  QImage shot;
  std::vector<QPoint> changed;
  ASSERT_TRUE(screenShows(
      QRect(QPoint(), kScreen),
      [&](const QImage& image) {
        changed = differences(
            image, {}, [](QRgb c) { return scaled(c, 0.6); }, 3, inDisc);
        return changed.empty();
      },
      shot, "the dimmed desktop", 2500ms))
      << describe(changed);
  keep(shot, name("countdown"));
  // Inside the disc, between the rim and the number: the desktop under both dimmings.
  const QPoint inner = centre + QPoint(-55, -20) * s;
  EXPECT_LE(distance(shot.pixel(inner), scaled(patternAt(inner.x(), inner.y()), 0.6 * 0.4)), 3);
  int white = 0;
  for (int y = centre.y() - 30 * s; y <= centre.y() + 30 * s; ++y)
    for (int x = centre.x() - 25 * s; x <= centre.x() + 25 * s; ++x) white += qGray(shot.pixel(x, y)) > 240;
  EXPECT_GT(white, 50) << "the count in white";
}

INSTANTIATE_TEST_SUITE_P(Compositing, RecordingOverlaysX11,
                         testing::Values(Setup{false, 1}, Setup{true, 1}, Setup{false, 2}),
                         [](const testing::TestParamInfo<Setup>& info) {
                           std::string name = info.param.compositor ? "WithCompositor" : "WithoutCompositor";
                           if (info.param.scale != 1) name += "AtScale" + std::to_string(info.param.scale);
                           return name;
                         });

}  // namespace
}  // namespace glimmora
