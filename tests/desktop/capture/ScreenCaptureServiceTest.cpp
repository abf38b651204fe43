/*
 * Checks which screen and display a full-screen capture takes, at what pixel size, and how a
 * failure is turned into an error or a fallback image. The service works on two fakes that a test
 * fills in first: one for the screens and the pointer, one for the displays and their pictures. A
 * capture runs on a worker thread and reports through a completion callback, so the tests wait for
 * that callback before they compare the outcome with what the fake display was asked for. The last
 * test uses the real X11 capture with a display that nobody serves.
 */
#include "desktop/capture/ScreenCaptureService.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QThreadPool>

#include "FakeCapture.h"
#include "ScopedEnvironment.h"
#include "TestSupport.h"
#include "WaitUntil.h"
#include "platform/X11DisplayCapture.h"
#include "shared/services/CrashLogger.h"

namespace glimmora {
namespace {

using platform::DisplayDescription;
using platform::PlatformError;
using test::fakeScreen;

// Waits for pending log lines to reach the file first; reading at once could miss the line a test
// has just caused.
QByteArray eventLog() {
  CrashLogger::shared().waitUntilWritten();
  return test::readFile(CrashLogger::shared().activeLogFile());
}

// Matches a part of the message, so a caller can leave out whatever else the line holds.
bool systemLogHas(const std::string& text) {
  for (const auto& e : test::systemLog()->entries()) {
    if (e.message.find(text) != std::string::npos) return true;
  }
  return false;
}

class ScreenCaptureServiceTest : public testing::Test {
 protected:
  // The fakes are declared before the service because it is built from them. Both sides share the
  // same objects, so what a test changes later is what the service sees.
  std::shared_ptr<test::FakeScreens> screens = std::make_shared<test::FakeScreens>();
  std::shared_ptr<test::FakeDisplayCapture> capture = std::make_shared<test::FakeDisplayCapture>();
  ScreenCaptureService service{screens, capture};

  // Makes the asynchronous capture look like a plain call by waiting until the completion has
  // filled result. If it does not come in time, a default outcome is returned.
  CaptureOutcome run(const std::optional<platform::ScreenDescription>& screen) {
    std::optional<CaptureOutcome> result;
    service.captureFullScreen(screen, nullptr, [&](CaptureOutcome o) { result = std::move(o); });
    if (!test::waitUntil([&] { return result.has_value(); }, test::kPatience, "the capture ends")) return {};
    return *result;
  }
};

TEST_F(ScreenCaptureServiceTest, ThePointersScreenIsChosenByTheHalfOpenRuleAndTheSmallerOfOverlappingOnes) {
  const auto left = fakeScreen("left", {0, 0, 1920, 1080}, 1, 11);
  const auto right = fakeScreen("right", {1920, 0, 1280, 1024}, 1, 12);
  const auto below = fakeScreen("below", {0, 1080, 1920, 1080}, 1, 13);
  const auto whole = fakeScreen("desktop", {0, 0, 3200, 2160}, 1, 14);  // Xvfb's whole-desktop monitor
  struct Case {
    const char* what;
    QList<platform::ScreenDescription> list;
    QPointF pointer;
    std::optional<QString> expected;
  };
  // A screen holds its left and top edge but not its right and bottom one: left covers x from 0 up
  // to, but not including, 1920. QRectF::contains() counts both edges as inside and would not fit
  // this rule. At (2000, 100) the 1280 x 1024 screen beats the 3200 x 2160 one, whichever is
  // listed first; at (2000, 2000) the pointer is below it and only the large one is left.
  const Case cases[] = {
      {"inside the second", {left, right}, {2000, 500}, "right"},
      {"on the seam between left and right: the pixel shown by right", {left, right}, {1920, 10}, "right"},
      {"last pixel row of the upper screen", {left, below}, {10, 1079.5}, "left"},
      {"on the upper edge of the screen below", {left, below}, {10, 1080}, "below"},
      {"outside every screen: the main screen", {left, right}, {5000, 5000}, "main"},
      {"a whole-desktop monitor over a real one: the real one", {whole, left, right}, {2000, 100}, "right"},
      {"listed after the real one, still the smaller wins", {left, whole}, {10, 10}, "left"},
      {"only the whole-desktop monitor holds it", {whole, left, right}, {2000, 2000}, "desktop"},
  };
  for (const Case& c : cases) {
    screens->list = c.list;
    // The main screen is not in the list and has a name of its own, so falling back to it cannot
    // be mistaken for a match.
    screens->main = fakeScreen("main", {0, 0, 800, 600}, 1, 1);
    screens->pointer = c.pointer;
    const auto chosen = service.activeScreen();
    ASSERT_TRUE(chosen.has_value()) << c.what;
    EXPECT_EQ(chosen->name, *c.expected) << c.what;
  }
  // The main screen has to go as well, since it is the answer when no listed screen holds the
  // pointer.
  screens->list.clear();
  screens->main.reset();
  EXPECT_FALSE(service.activeScreen().has_value()) << "no screen at all";
}

TEST_F(ScreenCaptureServiceTest, DisplayIdIsTheScreensMonitorElseTheMainDisplay) {
  screens->mainID = 77;
  // The screen's own number 5 wins over the main display's 77, which is used only when the screen
  // has none.
  EXPECT_EQ(service.displayID(fakeScreen("a", {0, 0, 10, 10}, 1, 5)), 5u);
  EXPECT_EQ(service.displayID(fakeScreen("b", {0, 0, 10, 10}, 1, std::nullopt)), 77u);
}

TEST_F(ScreenCaptureServiceTest, PixelSizeIsTheFrameTimesTheScaleWithTheFractionDropped) {
  struct Case {
    QSize points;
    double scale;
    QSize pixels;
  };
  // 1365 x 1.5 = 2047.5 and 767 x 1.5 = 1150.5 become 2047 and 1150; rounding would ask for one
  // pixel more each way. 1280 x 1.25 = 1600 comes out whole.
  const Case cases[] = {{{1512, 982}, 2, {3024, 1964}},
                        {{1920, 1080}, 1, {1920, 1080}},
                        {{1365, 767}, 1.5, {2047, 1150}},
                        {{1280, 720}, 1.25, {1600, 900}}};
  for (const Case& c : cases) {
    EXPECT_EQ(ScreenCaptureService::pixelSize(fakeScreen("s", QRect(QPoint(0, 0), c.points), c.scale, 1)),
              c.pixels);
  }
}

TEST_F(ScreenCaptureServiceTest, CapturesTheScreensOwnDisplayAtThePixelSizeOfItsScale) {
  // The wanted display is second in the list, so a service that just took the first would return a
  // 1000 x 1000 image.
  capture->displays = QList<DisplayDescription>{{3, {0, 0, 1000, 1000}}, {7, {1000, 0, 3024, 1964}}};
  const auto screen = fakeScreen("retina", {1000, 0, 1512, 982}, 2, 7);
  const CaptureOutcome outcome = run(screen);
  ASSERT_TRUE(outcome.succeeded()) << outcome.failure->localizedDescription().toStdString();
  EXPECT_EQ(outcome.image.size(), QSize(3024, 1964));
  ASSERT_EQ(capture->asked().size(), 1u);
  EXPECT_EQ(capture->asked()[0].id, 7u);
  // The log gives the screen's frame in points, while the success line gives pixels: 1512 x 982 at
  // scale 2 is 3024 x 1964.
  EXPECT_TRUE(systemLogHas("captureFullScreen: displayID=7, screen=(1000.0, 0.0, 1512.0, 982.0)"));
  EXPECT_TRUE(systemLogHas("captureFullScreen: screen capture success 3024x1964"));
}

TEST_F(ScreenCaptureServiceTest, WithoutAScreenTheActiveOneIsCapturedAndWithNoneAtAllNoDisplay) {
  capture->displays = QList<DisplayDescription>{{1, {0, 0, 640, 480}}};
  screens->list = {fakeScreen("only", {0, 0, 640, 480}, 1, 1)};
  screens->pointer = {5, 5};
  EXPECT_EQ(run(std::nullopt).image.size(), QSize(640, 480));

  // With neither a listed nor a main screen, activeScreen() has nothing to offer, and the capture
  // ends before any display is asked. The count below is still the one from the first run.
  screens->list.clear();
  screens->main.reset();
  const CaptureOutcome none = run(std::nullopt);
  ASSERT_FALSE(none.succeeded());
  EXPECT_TRUE(none.failure->is(CaptureError::noDisplay));
  EXPECT_EQ(none.failure->localizedDescription(), QStringLiteral("No display found"));
  EXPECT_EQ(capture->asked().size(), 1u) << "nothing is asked of the displays without a screen";
}

TEST_F(ScreenCaptureServiceTest, AnUnlistedDisplayFallsBackToTheFirstAtThatDisplaysOwnSize) {
  // The screen asks for 2880x1800 (1440x900 at 2), but its display is not listed; the first display is
  // a 1920x1080 monitor: its picture must not be stretched or cut to the other screen's size.
  capture->displays = QList<DisplayDescription>{{4, {0, 0, 1920, 1080}}, {5, {1920, 0, 1920, 1080}}};
  const CaptureOutcome outcome = run(fakeScreen("gone", {0, 0, 1440, 900}, 2, 99));
  ASSERT_TRUE(outcome.succeeded());
  ASSERT_EQ(capture->asked().size(), 1u);
  EXPECT_EQ(capture->asked()[0].id, 4u);
  // The size asked for is that of display 4 itself, not the 2880 x 1800 worked out for the missing
  // display.
  EXPECT_EQ(capture->asked()[0].size, QSize(1920, 1080));
  EXPECT_EQ(outcome.image.size(), QSize(1920, 1080));
}

TEST_F(ScreenCaptureServiceTest, AShortcutGoingDownReadiesTheDisplayAndSizeItsCaptureWillTake) {
  // screenDisplay is the number the pointer's screen claims, readied the one that must be
  // prepared. They differ when the claimed display is not listed.
  struct Case {
    const char* name;
    platform::DisplayID screenDisplay;
    bool listed;
    platform::DisplayID readied;
    QSize size;
  };
  for (const Case& c : {Case{"the screen's own display", 7, true, 7, {3024, 1964}},
                        Case{"an unlisted display: the first", 99, true, 3, {1920, 1080}},
                        Case{"no display list: nothing", 7, false, 0, {}}}) {
    SCOPED_TRACE(c.name);
    // Each case gets its own source and service, so the lists of prepared and asked displays start
    // out empty.
    auto source = std::make_shared<test::FakeDisplayCapture>();
    if (c.listed)
      source->displays = QList<DisplayDescription>{{3, {0, 0, 1920, 1080}}, {7, {1920, 0, 3024, 1964}}};
    else
      source->displays = PlatformError{QStringLiteral("X"), 1, QStringLiteral("no displays")};
    screens->list = {fakeScreen("pointer's", {1920, 0, 1512, 982}, 2, c.screenDisplay)};
    // Inside the only screen, which spans x from 1920 to 3432, so the active screen is the same
    // for the preparation and for the capture after it.
    screens->pointer = {2000, 100};
    ScreenCaptureService withSource{screens, source};

    withSource.prepareCapture();
    // The preparation runs on the global thread pool; without this wait prepared() could be read
    // before the work is done.
    QThreadPool::globalInstance()->waitForDone();
    if (!c.listed) {
      // If the displays cannot be listed there is nothing to prepare, and the case ends here
      // without a capture.
      EXPECT_TRUE(source->prepared().empty());
      continue;
    }
    ASSERT_EQ(source->prepared().size(), 1u);
    EXPECT_EQ(source->prepared()[0].id, c.readied);
    // For the unlisted display this is the first display's 1920 x 1080, although the pointer's
    // screen at scale 2 comes to 3024 x 1964.
    EXPECT_EQ(source->prepared()[0].size, c.size);
    // The capture that follows takes that display at that size.
    std::optional<CaptureOutcome> outcome;
    withSource.captureFullScreen(std::nullopt, nullptr, [&](CaptureOutcome o) { outcome = std::move(o); });
    ASSERT_TRUE(test::waitUntil([&] { return outcome.has_value(); }, test::kPatience, "the capture ends"));
    ASSERT_EQ(source->asked().size(), 1u);
    EXPECT_EQ(source->asked()[0].id, c.readied);
    EXPECT_EQ(source->asked()[0].size, c.size);
  }
}

TEST_F(ScreenCaptureServiceTest, NoListedDisplayIsNoDisplayWithoutALogLineOrFallback) {
  // The listing succeeds but is empty, which is a different case from a listing that fails with an
  // error.
  capture->displays = QList<DisplayDescription>{};
  // A working fallback image is on offer, so the failure below shows that the service did not turn
  // to it.
  capture->fallback = test::solidImage({10, 10}, Qt::red);
  const CaptureOutcome outcome = run(fakeScreen("empty-content", {0, 0, 100, 100}, 1, 1));
  ASSERT_FALSE(outcome.succeeded());
  EXPECT_TRUE(outcome.failure->is(CaptureError::noDisplay));
  EXPECT_TRUE(capture->fallbackScreens().empty());
  // The permission is not looked into either: an empty list is reported as noDisplay and not as
  // denied access.
  EXPECT_EQ(capture->preflightCalls.load(), 0);
}

TEST_F(ScreenCaptureServiceTest, FailuresAreClassifiedAsPermissionFallbackOrThePlatformsError) {
  struct Case {
    const char* what;
    PlatformError error;
    bool preflight;
    bool fallbackWorks;
    std::optional<CaptureError> expected;  // absent: success through the fallback, or the platform error
    bool expectImage;
  };
  const PlatformError declined{platform::kCaptureErrorDomain, platform::kCaptureUserDeclined, "declined-a1"};
  // The rows follow the order of the decision. A declined capture is permissionDenied even if the
  // preflight grants access; for other errors the preflight is consulted, and without access the
  // result is permissionDenied too. With access the fallback image is tried, and if that fails the
  // platform's own error is passed on.
  const Case cases[] = {
      {"declined, even with access granted", declined, true, true, CaptureError::permissionDenied, false},
      {"other error without access",
       {"org.glimmora.X11", 1, "no-display-b2"},
       false,
       true,
       CaptureError::permissionDenied,
       false},
      {"other error with access: the fallback image",
       {"org.glimmora.X11", 7, "broken-c3"},
       true,
       true,
       std::nullopt,
       true},
      {"the fallback fails too: the platform's error",
       {"org.glimmora.X11", 8, "broken-d4"},
       true,
       false,
       std::nullopt,
       false},
  };
  // One fake serves all the cases, so its list of fallback screens keeps growing. At the end it
  // must hold two names, since the first two cases may not reach the fallback.
  for (const Case& c : cases) {
    capture->displays = QList<DisplayDescription>{{1, {0, 0, 800, 600}}};
    capture->captureError = c.error;
    capture->preflight = c.preflight;
    // A null image stands for a fallback that failed.
    capture->fallback = c.fallbackWorks ? test::solidImage({800, 600}, Qt::blue) : QImage();
    // The case's text doubles as the screen's name, which lets the last check tell which cases
    // used the fallback.
    const CaptureOutcome outcome = run(fakeScreen(c.what, {0, 0, 800, 600}, 1, 1));
    // The event log still has the lines of earlier cases, so each error text ends in a mark of its
    // own that ties the line to its case.
    EXPECT_TRUE(
        eventLog().contains("[ERROR] [ScreenCapture] [t:") &&
        eventLog().contains(("captureFullScreen: screen capture failed: " + c.error.description).toUtf8()))
        << c.what;
    if (c.expected) {
      ASSERT_FALSE(outcome.succeeded()) << c.what;
      EXPECT_TRUE(outcome.failure->is(*c.expected)) << c.what;
      EXPECT_EQ(
          outcome.failure->localizedDescription(),
          QStringLiteral("Screen recording permission not granted. Go to Settings → Privacy & Security → "
                         "Screen Recording and enable Glimmora."));
    } else if (c.expectImage) {
      ASSERT_TRUE(outcome.succeeded()) << c.what;
      EXPECT_EQ(outcome.image.pixelColor(0, 0), QColor(Qt::blue));
      EXPECT_TRUE(systemLogHas("captureFullScreen: fallback image success 800x600"));
    } else {
      ASSERT_FALSE(outcome.succeeded()) << c.what;
      // No CaptureError is set here: the failure carries the platform's description, and the user
      // reads that text unchanged.
      EXPECT_FALSE(outcome.failure->captureError.has_value());
      EXPECT_EQ(outcome.failure->localizedDescription(), c.error.description);
    }
  }
  // The fallback is the requested screen's own image.
  EXPECT_EQ(capture->fallbackScreens(),
            (std::vector<QString>{"other error with access: the fallback image",
                                  "the fallback fails too: the platform's error"}));
}

TEST_F(ScreenCaptureServiceTest, TheCompletionIsDroppedWhenItsContextIsGone) {
  capture->displays = QList<DisplayDescription>{{1, {0, 0, 50, 50}}};
  // Holds the capture back until open(), which gives the test time to destroy the context while
  // the work is under way.
  capture->close();
  bool called = false;
  auto context = std::make_unique<QObject>();
  service.captureFullScreen(fakeScreen("s", {0, 0, 50, 50}, 1, 1), context.get(),
                            [&](CaptureOutcome) { called = true; });
  // The context must not go before the worker has begun; otherwise this would test a capture that
  // never started.
  ASSERT_TRUE(
      test::waitUntil([&] { return capture->asked().size() == 1; }, test::kPatience, "the capture starts"));
  // The capture is running and its completion is still to come, so the result will find its
  // context gone.
  context.reset();
  capture->open();
  // The worker ends and posts its result; delivering the posted events then runs or drops it.
  ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(5000));
  // Two rounds, so that anything posted while the first one is handled gets its turn before the
  // check.
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_FALSE(called);
}

TEST(ScreenCaptureServiceX11, NoDisplayAndAWaylandSessionAreThePermissionErrorNotABlackImage) {
  struct Case {
    const char* what;
    const char* wayland;
    const char* logged;
    const char* shown;  // what the user reads
  };
  const char* x11Text =
      "Glimmora captures the screen through X11, and this Wayland session does not let it read the screen. "
      "Log out and log in to an X11 session (such as \"GNOME on Xorg\" at the login screen).";
  const Case cases[] = {
      {"no X server at the display", nullptr,
       "captureFullScreen: screen capture failed: Cannot open the X display",
       "Screen recording permission not granted. Go to Settings → Privacy & Security → Screen Recording "
       "and enable Glimmora."},
      {"a Wayland session", "wayland-0",
       "captureFullScreen: screen capture failed: Glimmora captures the screen through X11, and this Wayland "
       "session "
       "does not let it read the screen. Log out and log in to an X11 session (such as \"GNOME on Xorg\" "
       "at the login screen).",
       x11Text},
  };
  for (const Case& c : cases) {
    // Both variables are set for each case, so the kind of session the tests themselves run in
    // does not decide the outcome.
    test::ScopedEnvironment env{{"WAYLAND_DISPLAY", c.wayland}, {"XDG_SESSION_TYPE", nullptr}};
    // A display nobody serves: nothing here reaches a real one.
    auto x11 = std::make_shared<platform::X11DisplayCapture>(":64999");
    // Access is refused in both cases, and that is what turns the platform's error into
    // permissionDenied further down.
    EXPECT_FALSE(x11->preflightScreenCaptureAccess()) << c.what;
    auto screens = std::make_shared<test::FakeScreens>();
    ScreenCaptureService service(screens, x11);
    std::optional<CaptureOutcome> outcome;
    service.captureFullScreen(fakeScreen("s", {0, 0, 100, 100}, 1, 1), nullptr,
                              [&](CaptureOutcome o) { outcome = std::move(o); });
    ASSERT_TRUE(test::waitUntil([&] { return outcome.has_value(); }, test::kPatience, "the capture ends"));
    ASSERT_FALSE(outcome->succeeded()) << c.what;
    EXPECT_TRUE(outcome->failure->is(CaptureError::permissionDenied)) << c.what;
    // Both cases carry the same error code but differ in what the user reads: without a server it
    // is the general permission text, under Wayland the explanation that names X11.
    EXPECT_EQ(outcome->failure->localizedDescription(), QString::fromUtf8(c.shown)) << c.what;
    // The log keeps the platform's own reason, so the missing X server can still be told from a
    // refused permission although the user's text does not mention it.
    EXPECT_TRUE(eventLog().contains(c.logged)) << c.what;
  }
}

}  // namespace
}  // namespace glimmora
