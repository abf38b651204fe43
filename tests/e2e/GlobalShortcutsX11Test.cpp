// Global shortcuts on a real X server: keys typed with xdotool on an X server of the test's own.
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <xcb/xcb_keysyms.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTest>

#include "FakeSystemSources.h"
#include "PrivateXServer.h"
#include "TestSupport.h"
#include "WaitUntil.h"
#include "desktop/app/AppDelegate.h"
#include "platform/GlobalShortcuts.h"
#include "platform/ShortcutRecorder.h"
#include "platform/UserDefaults.h"
#include "platform/X11KeyGrabber.h"
#include "shared/models/GlobalShortcutName.h"
#include "shared/services/CrashLogger.h"

namespace glimmora {
namespace {

using platform::GlobalShortcuts;
using platform::KeyGrabber;
using platform::X11KeyGrabber;
using Keys = QKeyCombination;
// Drives global shortcuts with real key events on a private X server and checks which callbacks
// run, how often, and which grab status is reported. Most tests share a fixture that defines three
// shortcuts over an X11 key grabber and counts their releases by name. Its type() sends keys and
// then waits for a marker shortcut, so a count read after it is settled, even one that should not
// have changed. Other clients on the same server compete for combinations, and keyboard mapping
// changes force the grabs to be made anew.
constexpr Qt::KeyboardModifiers kCtrlShift = Qt::ControlModifier | Qt::ShiftModifier;
const Keys kArea(kCtrlShift, Qt::Key_9);
const Keys kFull(kCtrlShift, Qt::Key_8);
const Keys kHistory(kCtrlShift, Qt::Key_H);

// The three names over the X server's key grabs, each counting its releases.
struct Fixture {
  // Declared first and so destroyed last: the grabber inside shortcuts goes away while its X
  // server still runs, and defaults outlives the shortcuts that were built on it.
  test::PrivateXServer x;
  QTemporaryDir dir;
  platform::UserDefaults defaults{dir.filePath(QStringLiteral("d.plist"))};
  std::unique_ptr<GlobalShortcuts> shortcuts;
  // Keyed by shortcut name. A name that has not fired has no entry, and count() reads that as 0.
  QMap<QString, int> fired;

  explicit Fixture(std::chrono::milliseconds retryInterval = GlobalShortcuts::defaultRetryInterval) {
    // Without a server shortcuts stays null, so a test must assert x.ok() before it touches
    // anything else here.
    if (!x.ok()) return;
    shortcuts = std::make_unique<GlobalShortcuts>(defaults, std::make_unique<X11KeyGrabber>(x.display()),
                                                  nullptr, retryInterval);
    for (const auto* name : {&GlobalShortcutName::captureArea(), &GlobalShortcutName::captureFullScreen(),
                             &GlobalShortcutName::toggleHistory()}) {
      shortcuts->define(name->name, name->initialShortcut);
      // The callback keeps this, so the fixture must stay where it was built; the name is captured
      // by value.
      shortcuts->onKeyUp(name->name, [this, n = name->name] { ++fired[n]; });
    }
  }

  // Types with xdotool, then gives the events time to arrive: a marker combination that only the test
  // grabbed is typed last, so once it has fired everything typed before it has been seen.
  void type(const QStringList& xdotoolArguments) {
    // A failed ASSERT returns from type() only. The calling test is marked as failed but runs on
    // with its next line.
    ASSERT_EQ(x.run(QStringLiteral("xdotool"), xdotoolArguments), 0);
    const Keys marker(Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier, Qt::Key_F12);
    // Defined on the first call only. Handlers for one name add up instead of replacing each
    // other, so registering again would count one marker press several times.
    if (!markerDefined_) {
      shortcuts->define(QStringLiteral("marker"), marker);
      shortcuts->onKeyUp(QStringLiteral("marker"), [this] { ++markers_; });
      markerDefined_ = true;
    }
    // The marker count grows over the life of the fixture, so each call waits for a value above
    // the one it started from, not for a fixed number.
    const int before = markers_;
    ASSERT_EQ(x.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+alt+shift+F12")}),
              0);
    ASSERT_TRUE(test::waitUntil([&] { return markers_ > before; }, test::kPatience, "the marker shortcut"));
  }
  int count(const GlobalShortcutName& name) const { return fired.value(name.name); }

 private:
  bool markerDefined_ = false;
  int markers_ = 0;
};

TEST(GlobalShortcutsX11Test, TheDefaultsFireWithCapsAndNumLockOnAndEachOnlyItsOwn) {
  Fixture f;
  ASSERT_TRUE(f.x.ok());
  ASSERT_EQ(f.shortcuts->status(GlobalShortcutName::captureArea().name), GlobalShortcuts::Status::active);
  // The last two combinations each lack one of the modifiers. If a grab matched them as well, the
  // count of captureArea would be above 1.
  f.type({QStringLiteral("key"), QStringLiteral("ctrl+shift+9"), QStringLiteral("ctrl+shift+8"),
          QStringLiteral("ctrl+shift+h"), QStringLiteral("ctrl+9"), QStringLiteral("shift+9")});
  EXPECT_EQ(f.count(GlobalShortcutName::captureArea()), 1);
  EXPECT_EQ(f.count(GlobalShortcutName::captureFullScreen()), 1);
  EXPECT_EQ(f.count(GlobalShortcutName::toggleHistory()), 1);

  // An X key grab for given modifiers matches that exact state, and a lock that is on is part of
  // the state. Ctrl+Shift+9 therefore reaches the callback here only if the combination is also
  // grabbed together with the lock modifiers.
  ASSERT_EQ(f.x.run(QStringLiteral("xdotool"),
                    {QStringLiteral("key"), QStringLiteral("Caps_Lock"), QStringLiteral("Num_Lock")}),
            0);
  f.type({QStringLiteral("key"), QStringLiteral("ctrl+shift+9")});
  EXPECT_EQ(f.count(GlobalShortcutName::captureArea()), 2) << "Caps Lock and Num Lock on";
}

TEST(GlobalShortcutsX11Test, WithScrollLockOnAModifierEveryMixOfLocksStillFires) {
  Fixture f;
  ASSERT_TRUE(f.x.ok());
  // Xvfb gives Scroll Lock no modifier; desktops that do set it in every key event's state.
  ASSERT_EQ(
      f.x.run(QStringLiteral("xmodmap"), {QStringLiteral("-e"), QStringLiteral("add mod3 = Scroll_Lock")}),
      0);
  // Once the marker typed after the change has fired, the grabs have been renewed with the new masks.
  ASSERT_TRUE(test::waitUntil(
      [&] {
        // May run several times before the count rises, and more than one try can add to it, so
        // the condition is "above 0" and the final count is not known in advance.
        f.type({QStringLiteral("key"), QStringLiteral("ctrl+shift+9")});
        return f.count(GlobalShortcutName::captureArea()) > 0;
      },
      test::kPatience, "Ctrl+Shift+9 after the mapping change"));

  // The keys toggle, so the states build on each other and the order of the rows matters.
  // Caps_Lock is there twice: the second press turns it off again, which leaves Scroll and Num.
  const struct {
    const char* toggle;
    const char* locksOn;
  } steps[] = {
      {"Scroll_Lock", "Scroll"},
      {"Caps_Lock", "Scroll and Caps"},
      {"Num_Lock", "Scroll, Caps and Num"},
      {"Caps_Lock", "Scroll and Num"},
  };
  // Starts from whatever the wait above reached. If that was 1, the four steps expect 2, 3, 4 and
  // 5, so a press that is lost or counted twice fails at its own step.
  int expected = f.count(GlobalShortcutName::captureArea());
  for (const auto& step : steps) {
    SCOPED_TRACE(step.locksOn);
    ASSERT_EQ(f.x.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QString::fromLatin1(step.toggle)}),
              0);
    f.type({QStringLiteral("key"), QStringLiteral("ctrl+shift+9")});
    EXPECT_EQ(f.count(GlobalShortcutName::captureArea()), ++expected);
  }
}

TEST(GlobalShortcutsX11Test, TwoCombinationsOnOneKeyEachFireOnlyTheirOwn) {
  Fixture f;
  ASSERT_TRUE(f.x.ok());
  // Shares the 9 key with captureArea, so the key alone cannot tell the two apart; the modifiers
  // have to decide. Both counts are checked after each press to catch a callback that went to the
  // wrong name.
  const Keys ctrlAlt9(Qt::ControlModifier | Qt::AltModifier, Qt::Key_9);
  ASSERT_TRUE(f.shortcuts->setShortcut(GlobalShortcutName::captureFullScreen().name, ctrlAlt9));
  ASSERT_EQ(f.shortcuts->status(GlobalShortcutName::captureFullScreen().name),
            GlobalShortcuts::Status::active);
  f.type({QStringLiteral("key"), QStringLiteral("ctrl+alt+9")});
  EXPECT_EQ(f.count(GlobalShortcutName::captureFullScreen()), 1);
  EXPECT_EQ(f.count(GlobalShortcutName::captureArea()), 0);
  f.type({QStringLiteral("key"), QStringLiteral("ctrl+shift+9")});
  EXPECT_EQ(f.count(GlobalShortcutName::captureArea()), 1);
  EXPECT_EQ(f.count(GlobalShortcutName::captureFullScreen()), 1);
}

TEST(GlobalShortcutsX11Test, ARecordedCombinationFiresInsteadOfTheOldOneAndResetRestoresIt) {
  Fixture f;
  ASSERT_TRUE(f.x.ok());
  ASSERT_TRUE(f.shortcuts->setShortcut(GlobalShortcutName::captureArea().name,
                                       Keys(Qt::ControlModifier | Qt::AltModifier, Qt::Key_4)));
  f.type({QStringLiteral("key"), QStringLiteral("ctrl+shift+9")});
  EXPECT_EQ(f.count(GlobalShortcutName::captureArea()), 0);
  f.type({QStringLiteral("key"), QStringLiteral("ctrl+alt+4")});
  EXPECT_EQ(f.count(GlobalShortcutName::captureArea()), 1);

  // Reset brings back the combination given to define(). The counts are running totals: the old
  // recording must leave captureArea at 1, and the restored default then takes it to 2.
  f.shortcuts->reset({GlobalShortcutName::captureArea().name, GlobalShortcutName::captureFullScreen().name,
                      GlobalShortcutName::toggleHistory().name});
  f.type({QStringLiteral("key"), QStringLiteral("ctrl+alt+4")});
  EXPECT_EQ(f.count(GlobalShortcutName::captureArea()), 1);
  f.type({QStringLiteral("key"), QStringLiteral("ctrl+shift+9")});
  EXPECT_EQ(f.count(GlobalShortcutName::captureArea()), 2);
}

TEST(GlobalShortcutsX11Test, AHeldCombinationFiresOnceOnItsRelease) {
  Fixture f;
  ASSERT_TRUE(f.x.ok());
  // Its key going down is told once too, before the release, however often the held key repeats.
  QStringList areaEvents;
  // Added beside the fixture's own handler, which keeps counting; the list records the order that
  // a count cannot show.
  f.shortcuts->onKeyDown(GlobalShortcutName::captureArea().name,
                         [&areaEvents] { areaEvents.append("down"); });
  f.shortcuts->onKeyUp(GlobalShortcutName::captureArea().name, [&areaEvents] { areaEvents.append("up"); });
  // Fast auto-repeat, so that holding for a second repeats the key many times.
  ASSERT_EQ(f.x.run(QStringLiteral("xset"), {QStringLiteral("r"), QStringLiteral("on")}), 0);
  // A delay of 100 ms and 50 repeats a second: a key held for one second repeats about 45 times. X
  // reports a repeat as further key events, so without filtering the list below would hold many
  // entries.
  ASSERT_EQ(f.x.run(QStringLiteral("xset"), {QStringLiteral("r"), QStringLiteral("rate"),
                                             QStringLiteral("100"), QStringLiteral("50")}),
            0);
  f.type({QStringLiteral("keydown"), QStringLiteral("ctrl+shift+9"), QStringLiteral("sleep"),
          QStringLiteral("1"), QStringLiteral("keyup"), QStringLiteral("9"), QStringLiteral("keyup"),
          QStringLiteral("ctrl+shift")});
  EXPECT_EQ(f.count(GlobalShortcutName::captureArea()), 1);
  // Comparing the whole list checks the number of events and also that "down" came before "up".
  EXPECT_EQ(areaEvents, (QStringList{"down", "up"}));
  // Letting go of the modifiers first still counts as the release of the combination.
  f.type({QStringLiteral("keydown"), QStringLiteral("ctrl+shift+8"), QStringLiteral("keyup"),
          QStringLiteral("ctrl"), QStringLiteral("keyup"), QStringLiteral("shift"), QStringLiteral("keyup"),
          QStringLiteral("8")});
  EXPECT_EQ(f.count(GlobalShortcutName::captureFullScreen()), 1);
}

TEST(GlobalShortcutsX11Test, ACombinationAnotherClientHoldsIsRefusedAndOursAreLetGoOnDestruction) {
  Fixture f;
  ASSERT_TRUE(f.x.ok());
  X11KeyGrabber other(f.x.display());
  ASSERT_TRUE(other.available());
  const Keys ctrlAltK(Qt::ControlModifier | Qt::AltModifier, Qt::Key_K);
  // Taken before our shortcut is moved to it, so that the server has to refuse our grab further
  // down.
  ASSERT_EQ(other.grab(ctrlAltK), KeyGrabber::Result::grabbed);
  EXPECT_EQ(other.grab(kArea), KeyGrabber::Result::refused) << "we hold it";

  // A refused grab does not make setShortcut() fail: it still returns true, and only status()
  // tells that another client has the combination.
  ASSERT_TRUE(f.shortcuts->setShortcut(GlobalShortcutName::captureArea().name, ctrlAltK));
  EXPECT_EQ(f.shortcuts->status(GlobalShortcutName::captureArea().name), GlobalShortcuts::Status::refused);
  // The other client's grab did not leave half of ours behind: with it gone, a new recording works.
  other.ungrab(ctrlAltK);
  // Goes back to the default first, so the next setShortcut() is a real change and has to ask the
  // server for the combination again.
  f.shortcuts->reset({GlobalShortcutName::captureArea().name});
  ASSERT_TRUE(f.shortcuts->setShortcut(GlobalShortcutName::captureArea().name, ctrlAltK));
  EXPECT_EQ(f.shortcuts->status(GlobalShortcutName::captureArea().name), GlobalShortcuts::Status::active);
  f.type({QStringLiteral("key"), QStringLiteral("ctrl+alt+k")});
  EXPECT_EQ(f.count(GlobalShortcutName::captureArea()), 1);

  // Destroys the shortcuts while the server and the other client live on. The other client can
  // then take the combination set last and also kFull, which belonged to a name this test never
  // changed, so more than the latest grab was released.
  f.shortcuts.reset();
  EXPECT_EQ(other.grab(ctrlAltK), KeyGrabber::Result::grabbed);
  EXPECT_EQ(other.grab(kFull), KeyGrabber::Result::grabbed);
}

// Another client holds a default combination while the names are defined, then lets go of it: the next
// keyboard-mapping change, or the retry timer, takes it, and it fires.
TEST(GlobalShortcutsX11Test, ACombinationAnotherClientLetGoOfIsTakenOnTheNextTry) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::chrono::milliseconds retryInterval;
    bool changeMapping;
  };
  // Each row leaves one way to win the combination back. The second changes no mapping, so there
  // only the 50 ms timer can do it; the first keeps the default interval and relies on the mapping
  // change.
  for (const Case& row : {Case{"keyboard-mapping change", GlobalShortcuts::defaultRetryInterval, true},
                          Case{"retry timer", 50ms, false}}) {
    SCOPED_TRACE(row.name);
    test::PrivateXServer x;
    ASSERT_TRUE(x.ok());
    X11KeyGrabber other(x.display());
    ASSERT_TRUE(other.available());
    // Must come before define() below: the name then starts out refused, which is the state both
    // rows need.
    ASSERT_EQ(other.grab(kArea), KeyGrabber::Result::grabbed);
    QTemporaryDir dir;
    platform::UserDefaults defaults(dir.filePath(QStringLiteral("d.plist")));
    GlobalShortcuts shortcuts(defaults, std::make_unique<X11KeyGrabber>(x.display()), nullptr,
                              row.retryInterval);
    shortcuts.define(GlobalShortcutName::captureArea().name, kArea);
    int fired = 0;
    shortcuts.onKeyUp(GlobalShortcutName::captureArea().name, [&] { ++fired; });
    ASSERT_EQ(shortcuts.status(GlobalShortcutName::captureArea().name), GlobalShortcuts::Status::refused);

    other.ungrab(kArea);
    if (row.changeMapping) {
      // Key code 18 already carries 9 and parenleft, so no key moves. Setting the mapping is
      // enough for the server to announce a change to its clients.
      ASSERT_EQ(x.run(QStringLiteral("xmodmap"),
                      {QStringLiteral("-e"), QStringLiteral("keycode 18 = 9 parenleft")}),
                0);
    }
    ASSERT_TRUE(test::waitUntil(
        [&] {
          return shortcuts.status(GlobalShortcutName::captureArea().name) == GlobalShortcuts::Status::active;
        },
        test::kPatience, "the combination to be taken"));
    // Asks the server itself through the other client: a refusal shows that the grab is really
    // held and not merely reported as active.
    EXPECT_EQ(other.grab(kArea), KeyGrabber::Result::refused);
    ASSERT_EQ(x.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+shift+9")}), 0);
    EXPECT_TRUE(test::waitUntil([&] { return fired == 1; }, test::kPatience, "Ctrl+Shift+9 to fire"));
  }
}

TEST(GlobalShortcutsX11Test, AfterAKeyboardMappingChangeTheCombinationIsGrabbedWhereTheKeyNowIs) {
  Fixture f;
  ASSERT_TRUE(f.x.ok());
  // Swap the keys of 8 and 9: the 9 now comes from another key code.
  ASSERT_EQ(
      f.x.run(QStringLiteral("xmodmap"), {QStringLiteral("-e"), QStringLiteral("keycode 17 = 9 parenleft"),
                                          QStringLiteral("-e"), QStringLiteral("keycode 18 = 8 asterisk")}),
      0);
  // The tool looks up the key code for 9 in the current mapping, so this now presses code 17. It
  // is repeated until the grab has followed the key there.
  ASSERT_TRUE(test::waitUntil(
      [&] {
        f.type({QStringLiteral("key"), QStringLiteral("ctrl+shift+9")});
        return f.count(GlobalShortcutName::captureArea()) > 0;
      },
      test::kPatience, "Ctrl+Shift+9 under the new mapping"));
  // Code 17 was the 8 key before the swap. A grab left over from then would have counted the press
  // of 9 as a full-screen capture.
  EXPECT_EQ(f.count(GlobalShortcutName::captureFullScreen()), 0);
  f.type({QStringLiteral("key"), QStringLiteral("ctrl+shift+8")});
  EXPECT_EQ(f.count(GlobalShortcutName::captureFullScreen()), 1);

  // A mapping without an H key leaves the history shortcut with nothing to grab, and says so.
  ASSERT_EQ(f.x.run(QStringLiteral("xmodmap"), {QStringLiteral("-e"), QStringLiteral("keycode 43 =")}), 0);
  EXPECT_TRUE(test::waitUntil(
      [&] {
        return f.shortcuts->status(GlobalShortcutName::toggleHistory().name) ==
               GlobalShortcuts::Status::unmappable;
      },
      test::kPatience, "the history shortcut to be reported without a key"));
  // Losing the key of one shortcut must not disturb the grabs of the others.
  EXPECT_EQ(f.shortcuts->status(GlobalShortcutName::captureArea().name), GlobalShortcuts::Status::active);
}

// The recorder takes the key as the keyboard gives it unshifted, whatever character Shift made of it.
// Only reads the shared display's keyboard mapping; sends no input.
TEST(GlobalShortcutsX11Test, TheRecorderRecordsTheUnshiftedKeyOfTheKeyCode) {
  // Null unless the application runs on Qt's X11 platform, and then there is no connection to read
  // the mapping from.
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  ASSERT_NE(x11, nullptr);
  xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(x11->connection());
  const auto codeOf = [symbols](xcb_keysym_t keysym) -> quint32 {
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysym);
    // Takes the first key code that yields the symbol. 0 stands for "no such key", which cannot
    // clash with a real one because X key codes start at 8. The returned array belongs to the
    // caller, hence the free().
    const quint32 code = codes ? codes[0] : 0;
    std::free(codes);
    return code;
  };
  struct Case {
    xcb_keysym_t keysym;
    Qt::Key reported;  // what Qt reports for the key with the modifiers held
    Qt::KeyboardModifiers modifiers;
    Keys recorded;
  };
  // In the first row Shift has turned 9 into a parenthesis, yet Ctrl+Shift+9 must be recorded. The
  // row with Key_Ccedilla reports a character unrelated to its key, so a recorder that trusted the
  // reported key would fail it.
  const Case cases[] = {
      {XK_9, Qt::Key_ParenLeft, kCtrlShift, Keys(kCtrlShift, Qt::Key_9)},
      {XK_slash, Qt::Key_Question, Qt::ControlModifier | Qt::ShiftModifier, Keys(kCtrlShift, Qt::Key_Slash)},
      {XK_h, Qt::Key_H, kCtrlShift, Keys(kCtrlShift, Qt::Key_H)},
      // Whatever character the toolkit reports, the key code decides.
      {XK_9, Qt::Key_Ccedilla, Qt::ControlModifier | Qt::AltModifier,
       Keys(Qt::ControlModifier | Qt::AltModifier, Qt::Key_9)},
      {XK_F7, Qt::Key_F7, Qt::AltModifier, Keys(Qt::AltModifier, Qt::Key_F7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keysym);
    const quint32 code = codeOf(c.keysym);
    ASSERT_NE(code, 0u);
    // On X11 the native scan code is the key code, so code is what identifies the key. The event
    // is handed straight to the recorder and never sent to a window.
    const QKeyEvent event(QEvent::KeyPress, c.reported, c.modifiers, code, c.keysym, 0);
    EXPECT_EQ(platform::ShortcutRecorder::combinationFor(event), c.recorded);
  }
  xcb_key_symbols_free(symbols);
}

// The delegate's history shortcut over real key grabs: pressed twice, it opens and then closes.
TEST(GlobalShortcutsX11Test, TheHistoryShortcutPressedTwiceOpensThenClosesTheWindow) {
  Fixture f;
  ASSERT_TRUE(f.x.ok());
  CrashLogger::Options options{f.dir.filePath(QStringLiteral("logs")),
                               std::make_shared<platform::RecordingSink>()};
  test::FakeSources fakes;
  fakes.fill(options);
  // Set after fill(), so this value holds whatever fill() wrote into the options.
  options.installCrashHandlers = false;
  CrashLogger logger(std::move(options));
  bool visible = false;
  QStringList calls;
  AppDelegate::Components c;
  c.importSandboxSettings = [] { return false; };
  c.logger = &logger;
  // The fixture keeps ownership. The delegate is declared later and so is destroyed before the
  // shortcuts it points to.
  c.shortcuts = f.shortcuts.get();
  c.powerOff = std::make_unique<test::FakePowerEvents>();
  c.launchLogFolder = f.dir.filePath(QStringLiteral("logs"));
  // A plain flag takes the place of the window. The show and close callbacks must update it,
  // because the second press can only turn into a close if the window is reported as visible by
  // then.
  c.isHistoryWindowVisible = [&] { return visible; };
  c.showHistoryWindow = [&] {
    calls.append(QStringLiteral("show"));
    visible = true;
  };
  c.closeHistoryWindow = [&] {
    calls.append(QStringLiteral("close"));
    visible = false;
  };
  AppDelegate delegate(std::move(c));
  // Has to come before the first key press: the history shortcut is expected to act on the window
  // only once launching has finished.
  delegate.applicationDidFinishLaunching();
  f.type({QStringLiteral("key"), QStringLiteral("ctrl+shift+h")});
  EXPECT_EQ(calls, QStringList{"show"});
  f.type({QStringLiteral("key"), QStringLiteral("ctrl+shift+h")});
  EXPECT_EQ(calls, (QStringList{"show", "close"}));
}

}  // namespace
}  // namespace glimmora
