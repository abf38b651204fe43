// Named global shortcuts over a fake key grabber: what is in force, what is kept, what is grabbed and
// which handlers run.
#include "platform/GlobalShortcuts.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "FakeKeyGrabber.h"
#include "WaitUntil.h"
#include "platform/UserDefaults.h"

namespace glimmora::platform {
namespace {

using Keys = QKeyCombination;
constexpr Qt::KeyboardModifiers kCtrlShift = Qt::ControlModifier | Qt::ShiftModifier;
// The fixture gives these three combinations to its three names on every run, so after a start()
// without stored choices each of them is already held.
const Keys kArea(kCtrlShift, Qt::Key_9);
const Keys kFull(kCtrlShift, Qt::Key_8);
const Keys kHistory(kCtrlShift, Qt::Key_H);
// Held by no name at first, so a test can record it without being refused as a duplicate.
const Keys kCtrlAlt4(Qt::ControlModifier | Qt::AltModifier, Qt::Key_4);

// One program run with its preferences, fake grabber and shortcuts. Member order counts:
// defaultsFile is built from dir, and shortcuts comes after defaults so that it is destroyed
// first, never outliving the UserDefaults it was built on.
struct Fixture {
  QTemporaryDir dir;
  QString defaultsFile = dir.filePath(QStringLiteral("defaults.plist"));
  std::unique_ptr<UserDefaults> defaults = std::make_unique<UserDefaults>(defaultsFile);
  // Borrowed: the fake itself belongs to shortcuts after the move in start(), so this pointer is
  // good only until the next start().
  test::FakeKeyGrabber* grabber = nullptr;
  std::unique_ptr<GlobalShortcuts> shortcuts;
  QStringList fired;

  // Every fixture has already had one run when the test body begins, so a test that calls start()
  // itself is on its second run over the same file.
  Fixture() { start(); }

  // A new run of the program over the same preferences file.
  void start(QSet<int> takenElsewhere = {},
             std::chrono::milliseconds retryInterval = GlobalShortcuts::defaultRetryInterval) {
    // The old object goes before defaults is replaced. The other way round, the assignment below
    // would destroy the UserDefaults under a live GlobalShortcuts.
    shortcuts.reset();
    defaults = std::make_unique<UserDefaults>(defaultsFile);
    auto fake = std::make_unique<test::FakeKeyGrabber>();
    // Taken before the move further down, which leaves fake empty.
    grabber = fake.get();
    // Must be filled before define() runs below, because tests expect a taken combination to be
    // refused as soon as start() returns.
    grabber->takenElsewhere = std::move(takenElsewhere);
    shortcuts = std::make_unique<GlobalShortcuts>(*defaults, std::move(fake), nullptr, retryInterval);
    const std::pair<const char*, Keys> names[] = {
        {"captureArea", kArea}, {"captureFullScreen", kFull}, {"toggleHistory", kHistory}};
    for (const auto& [name, keys] : names) {
      shortcuts->define(QLatin1String(name), keys);
      // The name is captured as a view, which stays valid after the loop because it points at a
      // string literal. The captured this ties the handlers to this very Fixture, so it must not
      // be copied or moved.
      shortcuts->onKeyUp(QLatin1String(name), [this, n = QLatin1String(name)] { fired.append(n); });
    }
  }

  // Returns the names whose key-up handlers ran, in the order they ran. Only a release is sent,
  // and the event loop is then run because the handlers are queued. Clearing fired first keeps
  // earlier presses out of the result.
  QStringList press(Keys keys) {
    fired.clear();
    grabber->release(keys);
    QCoreApplication::processEvents();
    return fired;
  }
};

TEST(GlobalShortcutsTest, InitialCombinationsAreInForceAndGrabbedUntilSomethingIsRecorded) {
  Fixture f;
  EXPECT_EQ(f.shortcuts->shortcut(QStringLiteral("captureArea")), kArea);
  EXPECT_EQ(f.shortcuts->displayText(QStringLiteral("toggleHistory")), QStringLiteral("Ctrl+Shift+H"));
  EXPECT_EQ(f.shortcuts->status(QStringLiteral("captureFullScreen")), GlobalShortcuts::Status::active);
  // The whole set is compared, so a grab too many fails here just as a missing one does.
  EXPECT_EQ(f.grabber->grabbed, (QSet<int>{kArea.toCombined(), kFull.toCombined(), kHistory.toCombined()}));
  EXPECT_EQ(f.press(kArea), QStringList{"captureArea"});
  EXPECT_EQ(f.press(kHistory), QStringList{"toggleHistory"});
  EXPECT_FALSE(f.shortcuts->shortcut(QStringLiteral("unknownName")).has_value());

  // Defining a name again changes nothing.
  f.shortcuts->define(QStringLiteral("captureArea"), kCtrlAlt4);
  // The first define() wins: the Ctrl+Alt+4 offered by the second call must not replace
  // Ctrl+Shift+9 as the initial combination.
  EXPECT_EQ(f.shortcuts->initialShortcut(QStringLiteral("captureArea")), kArea);
}

TEST(GlobalShortcutsTest, ARecordedCombinationReplacesTheOldOneAtOnceAndLastsAcrossRuns) {
  Fixture f;
  QSignalSpy changed(f.shortcuts.get(), &GlobalShortcuts::shortcutChanged);
  ASSERT_TRUE(f.shortcuts->setShortcut(QStringLiteral("captureArea"), kCtrlAlt4));
  EXPECT_EQ(changed.count(), 1);
  // The preference key is the name behind a fixed prefix, and the value is readable text. Changing
  // either would cut users off from the choices they have already recorded.
  EXPECT_EQ(f.defaults->stringValue(QStringLiteral("GlobalShortcut_captureArea")),
            QStringLiteral("Ctrl+Alt+4"));
  EXPECT_FALSE(f.grabber->grabbed.contains(kArea.toCombined())) << "the old combination is let go";
  EXPECT_TRUE(f.press(kArea).isEmpty());
  EXPECT_EQ(f.press(kCtrlAlt4), QStringList{"captureArea"});

  // start() defines captureArea with Ctrl+Shift+9 again, so this shows that the recorded text wins
  // over the initial combination.
  f.start();
  EXPECT_EQ(f.shortcuts->shortcut(QStringLiteral("captureArea")), kCtrlAlt4);
  EXPECT_EQ(f.press(kCtrlAlt4), QStringList{"captureArea"});
  EXPECT_TRUE(f.press(kArea).isEmpty());
}

TEST(GlobalShortcutsTest, ARemovedCombinationStaysRemovedAcrossRuns) {
  Fixture f;
  ASSERT_TRUE(f.shortcuts->setShortcut(QStringLiteral("toggleHistory"), std::nullopt));
  EXPECT_FALSE(f.shortcuts->shortcut(QStringLiteral("toggleHistory")).has_value());
  EXPECT_EQ(f.shortcuts->displayText(QStringLiteral("toggleHistory")), QString());
  EXPECT_EQ(f.shortcuts->status(QStringLiteral("toggleHistory")), GlobalShortcuts::Status::none);
  EXPECT_TRUE(f.press(kHistory).isEmpty());
  // The new run offers Ctrl+Shift+H to define() once more. A removal must therefore leave a trace
  // in the file that differs from never having recorded anything, or the combination would come
  // back.
  f.start();
  EXPECT_FALSE(f.shortcuts->shortcut(QStringLiteral("toggleHistory")).has_value());
  EXPECT_FALSE(f.grabber->grabbed.contains(kHistory.toCombined()));
}

TEST(GlobalShortcutsTest, ResetRestoresTheInitialCombinationsOfTheListedNames) {
  Fixture f;
  ASSERT_TRUE(f.shortcuts->setShortcut(QStringLiteral("captureArea"), kCtrlAlt4));
  ASSERT_TRUE(f.shortcuts->setShortcut(QStringLiteral("captureFullScreen"), std::nullopt));
  // Changed as well but left out of the reset below, to show that names not listed keep what was
  // recorded.
  ASSERT_TRUE(f.shortcuts->setShortcut(QStringLiteral("toggleHistory"), Keys(Qt::MetaModifier, Qt::Key_F5)));
  // Created after the three recordings, so it counts only the signals of the reset: one for each
  // of the two listed names.
  QSignalSpy changed(f.shortcuts.get(), &GlobalShortcuts::shortcutChanged);
  f.shortcuts->reset({QStringLiteral("captureArea"), QStringLiteral("captureFullScreen")});
  EXPECT_EQ(changed.count(), 2);
  EXPECT_EQ(f.shortcuts->shortcut(QStringLiteral("captureArea")), kArea);
  EXPECT_EQ(f.shortcuts->shortcut(QStringLiteral("captureFullScreen")), kFull);
  EXPECT_EQ(f.shortcuts->shortcut(QStringLiteral("toggleHistory")), Keys(Qt::MetaModifier, Qt::Key_F5));
  EXPECT_EQ(f.press(kArea), QStringList{"captureArea"});
  EXPECT_EQ(f.press(kFull), QStringList{"captureFullScreen"});
  EXPECT_TRUE(f.press(kCtrlAlt4).isEmpty());
  // The reset has to reach the preferences file too, or the next run would bring Ctrl+Alt+4 back.
  f.start();
  EXPECT_EQ(f.shortcuts->shortcut(QStringLiteral("captureArea")), kArea);
}

TEST(GlobalShortcutsTest, ACombinationAnotherNameHoldsIsRefused) {
  Fixture f;
  EXPECT_FALSE(f.shortcuts->setShortcut(QStringLiteral("captureArea"), kFull));
  // A refused recording must leave the preferences untouched; otherwise the next run would load
  // the duplicate that was turned down here.
  EXPECT_FALSE(f.defaults->contains(QStringLiteral("GlobalShortcut_captureArea")));
  EXPECT_EQ(f.press(kFull), QStringList{"captureFullScreen"});
  // Recording a name's own combination again is fine, and so is an unknown name's refusal.
  EXPECT_TRUE(f.shortcuts->setShortcut(QStringLiteral("captureArea"), kArea));
  EXPECT_FALSE(f.shortcuts->setShortcut(QStringLiteral("noSuchName"), kCtrlAlt4));
}

TEST(GlobalShortcutsTest, TwoNamesOnOneCombinationAfterAResetBothAnswerAndShareTheGrab) {
  Fixture f;
  // setShortcut() refuses duplicates, but reset() can still make one. Removing toggleHistory frees
  // Ctrl+Shift+H, captureArea takes it, and the reset then gives it back to toggleHistory, so both
  // names hold it.
  ASSERT_TRUE(f.shortcuts->setShortcut(QStringLiteral("toggleHistory"), std::nullopt));
  ASSERT_TRUE(f.shortcuts->setShortcut(QStringLiteral("captureArea"), kHistory));
  f.shortcuts->reset({QStringLiteral("toggleHistory")});
  EXPECT_EQ(f.press(kHistory), (QStringList{"captureArea", "toggleHistory"}));
  // Moving one of them away keeps the grab for the other.
  ASSERT_TRUE(f.shortcuts->setShortcut(QStringLiteral("captureArea"), kCtrlAlt4));
  EXPECT_EQ(f.press(kHistory), QStringList{"toggleHistory"});
}

TEST(GlobalShortcutsTest, TwoNamesOnOneKeyWithOtherModifiersEachAnswerOnlyTheirOwn) {
  // captureArea keeps Ctrl+Shift+9; captureFullScreen moves to the same key with other modifiers.
  const Keys sameKey[] = {
      Keys(Qt::ControlModifier | Qt::AltModifier, Qt::Key_9),
      Keys(Qt::ControlModifier, Qt::Key_9),
      Keys(Qt::MetaModifier | Qt::ShiftModifier, Qt::Key_9),
  };
  for (const Keys& other : sameKey) {
    SCOPED_TRACE(GlobalShortcuts::toStoredText(other).toStdString());
    Fixture f;
    ASSERT_TRUE(f.shortcuts->setShortcut(QStringLiteral("captureFullScreen"), other));
    EXPECT_EQ(f.press(kArea), QStringList{"captureArea"});
    EXPECT_EQ(f.press(other), QStringList{"captureFullScreen"});
    // All the combinations here share the 9 key, so the lookup has to compare modifiers and key
    // together; by key alone it could answer captureArea.
    EXPECT_EQ(f.shortcuts->nameFor(other), QStringLiteral("captureFullScreen"));
  }
}

TEST(GlobalShortcutsTest, ACombinationAnotherProgramHoldsIsReportedAndKept) {
  Fixture f;
  f.start({kCtrlAlt4.toCombined()});
  // Attached after start(), which replaces the GlobalShortcuts object; a spy made earlier would be
  // watching the destroyed one. None of the initial combinations is taken, so the count starts
  // clean.
  QSignalSpy refused(f.shortcuts.get(), &GlobalShortcuts::registrationRefused);
  // True although the system refuses the grab. False is for an unknown name or a combination held
  // by another name; a refusal by the system is told through registrationRefused and status()
  // instead.
  ASSERT_TRUE(f.shortcuts->setShortcut(QStringLiteral("captureArea"), kCtrlAlt4));
  ASSERT_EQ(refused.count(), 1);
  EXPECT_EQ(refused[0][0].toString(), QStringLiteral("captureArea"));
  EXPECT_EQ(refused[0][1].value<QKeyCombination>(), kCtrlAlt4);
  EXPECT_EQ(f.shortcuts->status(QStringLiteral("captureArea")), GlobalShortcuts::Status::refused);
  EXPECT_EQ(f.shortcuts->shortcut(QStringLiteral("captureArea")), kCtrlAlt4) << "kept, not silently lost";
  EXPECT_EQ(f.shortcuts->status(QStringLiteral("captureFullScreen")), GlobalShortcuts::Status::active);
}

TEST(GlobalShortcutsTest, AGrabLostAfterAMappingChangeShowsInTheStatus) {
  Fixture f;
  QSignalSpy refused(f.shortcuts.get(), &GlobalShortcuts::registrationRefused);
  QSignalSpy changed(f.shortcuts.get(), &GlobalShortcuts::shortcutChanged);
  // The combination was grabbed at start and is now reported lost by the grabber, without any call
  // to setShortcut().
  f.grabber->lose(kFull, KeyGrabber::Result::refused);
  EXPECT_EQ(f.shortcuts->status(QStringLiteral("captureFullScreen")), GlobalShortcuts::Status::refused);
  ASSERT_EQ(refused.count(), 1);
  EXPECT_EQ(refused[0][0].toString(), QStringLiteral("captureFullScreen"));
  // The combination itself is the same as before: shortcutChanged also announces a change of
  // status.
  EXPECT_EQ(changed.count(), 1);
  f.grabber->lose(kHistory, KeyGrabber::Result::unmappable);
  EXPECT_EQ(f.shortcuts->status(QStringLiteral("toggleHistory")), GlobalShortcuts::Status::unmappable);
  // Still one: a key that the keyboard mapping no longer offers changes the status but is not
  // announced as a refusal by another program.
  EXPECT_EQ(refused.count(), 1);
  // Recording it again asks the system afresh.
  f.shortcuts->reset({QStringLiteral("toggleHistory")});
  ASSERT_TRUE(f.shortcuts->setShortcut(QStringLiteral("toggleHistory"), kCtrlAlt4));
  EXPECT_EQ(f.shortcuts->status(QStringLiteral("toggleHistory")), GlobalShortcuts::Status::active);
}

// Nothing tells us when another program lets go of a combination: it is asked for again after a
// keyboard-mapping change and on the retry timer, and the status says so while it is refused.
TEST(GlobalShortcutsTest, ARefusedCombinationIsGrabbedOnceItsHolderLetsGo) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::chrono::milliseconds retryInterval;
    std::function<void(Fixture&)> letTimePass;  // what brings the next try
  };
  // The first row keeps the default interval of thirty seconds, so it is the mapping change and
  // not the timer that brings its next try. The second shortens the interval so the test need not
  // wait that long.
  const Case cases[] = {
      {"after a keyboard-mapping change", GlobalShortcuts::defaultRetryInterval,
       [](Fixture& f) { f.grabber->changeMapping(); }},
      {"on the retry timer", 20ms,
       [](Fixture& f) {
         // Waits for the attempt counter to pass its present value instead of sleeping for a fixed
         // time, so a slow machine only makes the test slower.
         const int tries = f.grabber->grabAttempts;
         EXPECT_TRUE(test::waitUntil([&] { return f.grabber->grabAttempts > tries; }, test::kPatience,
                                     "the retry timer to ask again"));
       }},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    Fixture f;
    f.start({kArea.toCombined()}, row.retryInterval);
    QSignalSpy restored(f.shortcuts.get(), &GlobalShortcuts::registrationRestored);
    QSignalSpy changed(f.shortcuts.get(), &GlobalShortcuts::shortcutChanged);
    ASSERT_EQ(f.shortcuts->status(QStringLiteral("captureArea")), GlobalShortcuts::Status::refused);
    EXPECT_TRUE(f.shortcuts->retryPending());

    // Still held: asking again changes nothing and keeps asking.
    row.letTimePass(f);
    EXPECT_EQ(f.shortcuts->status(QStringLiteral("captureArea")), GlobalShortcuts::Status::refused);
    EXPECT_EQ(restored.count(), 0);
    EXPECT_TRUE(f.shortcuts->retryPending());
    EXPECT_TRUE(f.press(kArea).isEmpty());

    // Letting go sends no notice, so the status can change only through the retry that follows.
    f.grabber->takenElsewhere.clear();
    row.letTimePass(f);
    EXPECT_EQ(f.shortcuts->status(QStringLiteral("captureArea")), GlobalShortcuts::Status::active);
    ASSERT_EQ(restored.count(), 1);
    EXPECT_EQ(restored[0][0].toString(), QStringLiteral("captureArea"));
    EXPECT_TRUE(changed.contains(QVariantList{QStringLiteral("captureArea")}));
    EXPECT_FALSE(f.shortcuts->retryPending()) << "nothing left to ask for";
    EXPECT_EQ(f.press(kArea), QStringList{"captureArea"});
  }
}

TEST(GlobalShortcutsTest, ARefusedCombinationIsAskedForAgainEveryThirtySecondsByDefault) {
  // Built by hand because the fixture always passes a retry interval, which would hide the default
  // of the constructor under test.
  QTemporaryDir dir;
  UserDefaults defaults(dir.filePath(QStringLiteral("d.plist")));
  auto fake = std::make_unique<test::FakeKeyGrabber>();
  fake->takenElsewhere.insert(kArea.toCombined());
  // Made as shared() makes the program's own.
  GlobalShortcuts shortcuts(defaults, std::move(fake));
  // Nothing has been asked for before define(), so the retry may start only with the refusal that
  // define() meets.
  EXPECT_FALSE(shortcuts.retryPending()) << "nothing refused yet";
  shortcuts.define(QStringLiteral("captureArea"), kArea);
  EXPECT_EQ(shortcuts.retryInterval(), std::chrono::seconds(30));
  EXPECT_TRUE(shortcuts.retryPending());
}

TEST(GlobalShortcutsTest, StoredTextThatNamesNoCombinationLeavesTheInitialOne) {
  // Three outcomes are kept apart: readable text wins, a removal gives no combination, and text
  // that cannot be read falls back to Ctrl+Shift+9 as a whole, with no part of it used.
  const std::pair<const char*, std::optional<Keys>> cases[] = {
      {"Ctrl+Alt+4", kCtrlAlt4},
      {"Meta+F5", Keys(Qt::MetaModifier, Qt::Key_F5)},
      {"", std::nullopt},         // removed
      {"Ctrl+Shift+", kArea},     // damaged: the initial one
      {"Ctrl+A, Ctrl+B", kArea},  // a sequence, not one combination
      {"no such key at all", kArea},
  };
  for (const auto& [stored, expected] : cases) {
    SCOPED_TRACE(stored);
    Fixture f;
    // Written straight to the preferences, past setShortcut(), which could not produce the damaged
    // rows. The start() below then meets the text as something left by an earlier run.
    f.defaults->set(QStringLiteral("GlobalShortcut_captureArea"), QString::fromUtf8(stored));
    f.start();
    EXPECT_EQ(f.shortcuts->shortcut(QStringLiteral("captureArea")), expected);
  }
}

TEST(GlobalShortcutsTest, HandlersRunLaterOnTheMainThreadAndNotWhileSuspended) {
  Fixture f;
  // Calls the grabber directly because press() also runs the event loop, which would hide whether
  // the handler ran inside this call.
  f.grabber->release(kArea);
  EXPECT_TRUE(f.fired.isEmpty()) << "queued, never inside the grabber's event handling";
  QCoreApplication::processEvents();
  EXPECT_EQ(f.fired, QStringList{"captureArea"});

  f.shortcuts->setSuspended(true);
  EXPECT_TRUE(f.press(kArea).isEmpty());
  f.shortcuts->setSuspended(false);
  // Exactly one entry: the release made while suspended was dropped, not saved up to run after
  // resuming.
  EXPECT_EQ(f.press(kArea), QStringList{"captureArea"});
}

TEST(GlobalShortcutsTest, KeyDownHandlersRunWhenTheirCombinationGoesDownAndOnlyThen) {
  Fixture f;
  QStringList down;
  f.shortcuts->onKeyDown(QStringLiteral("captureFullScreen"), [&down] { down.append("captureFullScreen"); });

  f.grabber->pressDown(kFull);
  EXPECT_TRUE(down.isEmpty()) << "queued, never inside the grabber's event handling";
  QCoreApplication::processEvents();
  EXPECT_EQ(down, QStringList{"captureFullScreen"});
  EXPECT_TRUE(f.fired.isEmpty()) << "the key-up handlers wait for the release";

  // Another name's combination, and the release, run no key-down handler of this one.
  f.grabber->pressDown(kArea);
  // The press of kArea above is still queued at this point. press() runs the event loop, so that
  // press and the release of kFull are both delivered before down is checked.
  EXPECT_EQ(f.press(kFull), QStringList{"captureFullScreen"});
  EXPECT_EQ(down, QStringList{"captureFullScreen"});

  f.shortcuts->setSuspended(true);
  f.grabber->pressDown(kFull);
  QCoreApplication::processEvents();
  EXPECT_EQ(down, QStringList{"captureFullScreen"});
}

TEST(GlobalShortcutsTest, WithoutADisplayEverythingButTheGrabsWorks) {
  QTemporaryDir dir;
  UserDefaults defaults(dir.filePath(QStringLiteral("d.plist")));
  // The fixture's grabber is always available, so this test builds its own objects around one that
  // is not.
  GlobalShortcuts shortcuts(defaults, std::make_unique<test::FakeKeyGrabber>(/*available=*/false));
  shortcuts.define(QStringLiteral("captureArea"), kArea);
  EXPECT_FALSE(shortcuts.available());
  EXPECT_EQ(shortcuts.status(QStringLiteral("captureArea")), GlobalShortcuts::Status::unavailable);
  // Recording succeeds without any grab, so a choice made now is still accepted and shown.
  ASSERT_TRUE(shortcuts.setShortcut(QStringLiteral("captureArea"), kCtrlAlt4));
  EXPECT_EQ(shortcuts.displayText(QStringLiteral("captureArea")), QStringLiteral("Ctrl+Alt+4"));
}

}  // namespace
}  // namespace glimmora::platform
