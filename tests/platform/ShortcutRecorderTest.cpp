// The recorder control over a fake key grabber: what it shows and what a recording stores.
#include "platform/ShortcutRecorder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>
#include <thread>

#include "FakeKeyGrabber.h"
#include "platform/GlobalShortcuts.h"
#include "platform/UserDefaults.h"

namespace glimmora::platform {
namespace {

using Keys = QKeyCombination;
constexpr Qt::KeyboardModifiers kCtrlShift = Qt::ControlModifier | Qt::ShiftModifier;
const QString kArea = QStringLiteral("captureArea");
const QString kFull = QStringLiteral("captureFullScreen");

// A recorder for kArea over real GlobalShortcuts and a preferences file in a temporary folder;
// only the key grabber is fake. Members are destroyed in reverse order, so the recorder goes
// before the shortcuts it refers to, and those before the defaults. The key-up callback captures
// this, so a Fixture must stay where it was built.
struct Fixture {
  QTemporaryDir dir;
  UserDefaults defaults{dir.filePath(QStringLiteral("d.plist"))};
  // Not owned: the fake belongs to shortcuts, and this pointer is good only as long as that object
  // keeps it.
  test::FakeKeyGrabber* grabber = nullptr;
  std::unique_ptr<GlobalShortcuts> shortcuts;
  std::unique_ptr<ShortcutRecorder> recorder;
  int fired = 0;

  explicit Fixture(QSet<int> takenElsewhere = {}) {
    auto fake = std::make_unique<test::FakeKeyGrabber>();
    // Taken before the move below, which leaves fake empty.
    grabber = fake.get();
    grabber->takenElsewhere = std::move(takenElsewhere);
    shortcuts = std::make_unique<GlobalShortcuts>(defaults, std::move(fake));
    shortcuts->define(kArea, Keys(kCtrlShift, Qt::Key_9));
    shortcuts->define(kFull, Keys(kCtrlShift, Qt::Key_8));
    shortcuts->onKeyUp(kArea, [this] { ++fired; });
    recorder = std::make_unique<ShortcutRecorder>(*shortcuts, kArea);
    recorder->show();
  }

  // Presses near the left end, away from the clear button at the right, so the click starts a
  // recording.
  void click() { QTest::mouseClick(recorder.get(), Qt::LeftButton, {}, QPoint(20, recorder->height() / 2)); }
  void key(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
    QTest::keyClick(recorder.get(), key, modifiers);
  }
};

TEST(ShortcutRecorderTest, AClickThenACombinationStoresItAtOnce) {
  Fixture f;
  EXPECT_EQ(f.recorder->text(), QStringLiteral("Ctrl+Shift+9"));
  EXPECT_EQ(f.recorder->objectName(), QStringLiteral("shortcutRecorder.captureArea"));
  f.click();
  ASSERT_TRUE(f.recorder->isRecording());
  EXPECT_EQ(f.recorder->text(), QStringLiteral("Press Shortcut"));
  f.key(Qt::Key_4, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_FALSE(f.recorder->isRecording());
  EXPECT_EQ(f.shortcuts->shortcut(kArea), Keys(Qt::ControlModifier | Qt::AltModifier, Qt::Key_4));
  // The combination must reach the preferences as well as the shortcuts object and the control's
  // text, with no further step to confirm it.
  EXPECT_EQ(f.defaults.stringValue(GlobalShortcuts::defaultsKey(kArea)), QStringLiteral("Ctrl+Alt+4"));
  EXPECT_EQ(f.recorder->text(), QStringLiteral("Ctrl+Alt+4"));
}

// While it records, the recorder holds the keyboard: the preferences are read from memory then, a file
// system that stops answering must not freeze the desktop. Another program's change shows once it stops.
TEST(ShortcutRecorderTest, WhileRecordingThePreferencesAreReadFromMemory) {
  Fixture f;
  f.click();
  ASSERT_TRUE(f.recorder->isRecording());
  std::thread([&] {
    // A second UserDefaults on the same file plays the other program. The join makes sure its set
    // has returned before the shortcut is read.
    UserDefaults(f.defaults.filePath())
        .set(GlobalShortcuts::defaultsKey(kFull), QStringLiteral("Ctrl+Alt+5"));
  }).join();
  EXPECT_EQ(f.shortcuts->shortcut(kFull), Keys(kCtrlShift, Qt::Key_8));
  f.key(Qt::Key_Escape);
  ASSERT_FALSE(f.recorder->isRecording());
  // The same read now gives the other program's value: ending the recording is enough to bring the
  // file's contents back into view.
  EXPECT_EQ(f.shortcuts->shortcut(kFull), Keys(Qt::ControlModifier | Qt::AltModifier, Qt::Key_5));
}

TEST(ShortcutRecorderTest, EscCancelsAndBackspaceOrDeleteClear) {
  for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Backspace, Qt::Key_Delete}) {
    SCOPED_TRACE(key);
    // Built anew for each key, so that a cleared shortcut does not carry over to the next round.
    Fixture f;
    f.click();
    f.key(key);
    EXPECT_FALSE(f.recorder->isRecording());
    if (key == Qt::Key_Escape) {
      EXPECT_EQ(f.shortcuts->shortcut(kArea), Keys(kCtrlShift, Qt::Key_9));
      // Cancelling writes nothing: the shortcut is still the defined default, not a stored copy of
      // it.
      EXPECT_FALSE(f.defaults.contains(GlobalShortcuts::defaultsKey(kArea)));
    } else {
      EXPECT_FALSE(f.shortcuts->shortcut(kArea).has_value());
      EXPECT_EQ(f.recorder->text(), QStringLiteral("Record Shortcut"));
    }
  }
}

TEST(ShortcutRecorderTest, WhatAKeyPressRecords) {
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    std::optional<Keys> recorded;
  };
  // Function keys and Print Screen may stand alone or with Shift; the other keys need Ctrl, Alt or
  // Meta. The keypad flag is dropped before that is judged: Meta+Keypad+A records Meta+A, while
  // Keypad+5 is left as a bare 5 and refused.
  const Case cases[] = {
      {Qt::Key_ParenLeft, kCtrlShift, Keys(kCtrlShift, Qt::Key_9)},  // Shift+9 arrives as "("
      {Qt::Key_H, kCtrlShift, Keys(kCtrlShift, Qt::Key_H)},
      {Qt::Key_F5, Qt::NoModifier, Keys(Qt::NoModifier, Qt::Key_F5)},
      {Qt::Key_F5, Qt::ShiftModifier, Keys(Qt::ShiftModifier, Qt::Key_F5)},
      {Qt::Key_F35, Qt::NoModifier, Keys(Qt::NoModifier, Qt::Key_F35)},
      // Print Screen types nothing: alone or with Shift, as the Shortcuts tip suggests.
      {Qt::Key_Print, Qt::NoModifier, Keys(Qt::NoModifier, Qt::Key_Print)},
      {Qt::Key_Print, Qt::ShiftModifier, Keys(Qt::ShiftModifier, Qt::Key_Print)},
      {Qt::Key_Print, Qt::ControlModifier, Keys(Qt::ControlModifier, Qt::Key_Print)},
      {Qt::Key_Print, Qt::AltModifier, Keys(Qt::AltModifier, Qt::Key_Print)},
      {Qt::Key_Print, Qt::KeypadModifier, Keys(Qt::NoModifier, Qt::Key_Print)},
      {Qt::Key_A, Qt::MetaModifier | Qt::KeypadModifier, Keys(Qt::MetaModifier, Qt::Key_A)},
      {Qt::Key_A, Qt::NoModifier, std::nullopt},     // plain typing
      {Qt::Key_A, Qt::ShiftModifier, std::nullopt},  // so is Shift alone
      {Qt::Key_5, Qt::NoModifier, std::nullopt},
      {Qt::Key_Space, Qt::NoModifier, std::nullopt},
      {Qt::Key_Space, Qt::ShiftModifier, std::nullopt},
      {Qt::Key_Return, Qt::ShiftModifier, std::nullopt},
      {Qt::Key_Escape, Qt::NoModifier, std::nullopt},
      {Qt::Key_5, Qt::KeypadModifier, std::nullopt},  // the keypad's 5 is still a digit
      {Qt::Key_Control, Qt::ControlModifier, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QKeySequence(c.key).toString().toStdString());
    // The event goes straight to the static function, so no widget, focus or recording state plays
    // a part.
    QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers);
    EXPECT_EQ(ShortcutRecorder::combinationFor(event), c.recorded);
  }
}

TEST(ShortcutRecorderTest, ModifiersAloneKeepRecordingAndShowWhatIsHeld) {
  Fixture f;
  f.click();
  // Sent as a press alone, because keyClick would add the release and the modifier would no longer
  // be held when the text is checked.
  QKeyEvent ctrl(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
  QCoreApplication::sendEvent(f.recorder.get(), &ctrl);
  EXPECT_TRUE(f.recorder->isRecording());
  EXPECT_EQ(f.recorder->text(), QStringLiteral("Ctrl+…"));
  f.key(Qt::Key_A);  // no modifier: not a shortcut, still listening
  EXPECT_TRUE(f.recorder->isRecording());
  EXPECT_EQ(f.shortcuts->shortcut(kArea), Keys(kCtrlShift, Qt::Key_9));
}

TEST(ShortcutRecorderTest, ACombinationOfAnotherNameIsNotTakenAndSaysWhy) {
  Fixture f;
  f.click();
  // The fixture defines this combination for kFull. A clash ends the recording, unlike a key that
  // makes no shortcut, and leaves the old combination in place.
  f.key(Qt::Key_8, kCtrlShift);
  EXPECT_FALSE(f.recorder->isRecording());
  EXPECT_EQ(f.shortcuts->shortcut(kArea), Keys(kCtrlShift, Qt::Key_9));
  EXPECT_EQ(f.recorder->problem(), QStringLiteral("Ctrl+Shift+8 is already used by captureFullScreen"));
  EXPECT_EQ(f.recorder->toolTip(), f.recorder->problem());
}

TEST(ShortcutRecorderTest, ACombinationAnotherProgramHoldsIsStoredAndShownRefused) {
  const Keys taken(Qt::ControlModifier | Qt::AltModifier, Qt::Key_T);
  // The fake takes combinations as the integers of toCombined(), and this one is marked as held
  // before any shortcut is defined.
  Fixture f({taken.toCombined()});
  f.click();
  f.key(Qt::Key_T, Qt::ControlModifier | Qt::AltModifier);
  // Stored despite the refusal, unlike a clash between two of our own names: the choice is kept
  // and the problem text tells why it does not work.
  EXPECT_EQ(f.shortcuts->shortcut(kArea), taken);
  EXPECT_EQ(f.recorder->problem(), QStringLiteral("Ctrl+Alt+T is taken by another application"));
  // Recording a free one clears the warning.
  f.click();
  f.key(Qt::Key_Y, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_EQ(f.recorder->problem(), QString());
  EXPECT_EQ(f.recorder->toolTip(), QString());
}

TEST(ShortcutRecorderTest, OwnShortcutsAreQuietWhileRecordingAndAResetShows) {
  Fixture f;
  f.click();
  // Plays the release of the combination as the grabber would report it, which outside a recording
  // counts up fired.
  f.grabber->release(Keys(kCtrlShift, Qt::Key_9));
  // The recorder holds the keyboard: the combination is left to it to record.
  EXPECT_FALSE(f.grabber->releaseInOwnWindow(Keys(kCtrlShift, Qt::Key_9)));
  // Gives a queued callback its chance to run, so that a count of 0 means it was held back and not
  // merely late.
  QCoreApplication::processEvents();
  EXPECT_EQ(f.fired, 0);
  f.key(Qt::Key_Escape);
  f.grabber->release(Keys(kCtrlShift, Qt::Key_9));
  QCoreApplication::processEvents();
  EXPECT_EQ(f.fired, 1);
  // Another window of ours holding the keyboard (the overlay) does not keep it from the shortcut.
  EXPECT_TRUE(f.grabber->releaseInOwnWindow(Keys(kCtrlShift, Qt::Key_9)));
  QCoreApplication::processEvents();
  EXPECT_EQ(f.fired, 2);

  // Changed behind the recorder's back: its text must follow the shortcuts object without a click
  // or a key, first to the empty state and then, after the reset, to the default given to define.
  ASSERT_TRUE(f.shortcuts->setShortcut(kArea, std::nullopt));
  EXPECT_EQ(f.recorder->text(), QStringLiteral("Record Shortcut"));
  f.shortcuts->reset({kArea, kFull});
  EXPECT_EQ(f.recorder->text(), QStringLiteral("Ctrl+Shift+9"));
}

TEST(ShortcutRecorderTest, TheClearButtonRemovesTheCombination) {
  Fixture f;
  // Gives the control its natural size, so that the point 13 pixels from the right edge falls on
  // the clear button.
  f.recorder->resize(f.recorder->sizeHint());
  QTest::mouseClick(f.recorder.get(), Qt::LeftButton, {},
                    QPoint(f.recorder->width() - 13, f.recorder->height() / 2));
  // The click must be used up by the button and not start a recording as well.
  EXPECT_FALSE(f.recorder->isRecording());
  EXPECT_FALSE(f.shortcuts->shortcut(kArea).has_value());
}

}  // namespace
}  // namespace glimmora::platform
