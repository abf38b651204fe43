// The Shortcuts page's recorders and reset against real key grabs, typed with xdotool on an X server of
// the test's own.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "PrivateXServer.h"
#include "TestSettings.h"
#include "WaitUntil.h"
#include "desktop/preferences/ShortcutsTab.h"
#include "platform/GlobalShortcuts.h"
#include "platform/ShortcutRecorder.h"
#include "platform/UserDefaults.h"
#include "platform/X11KeyGrabber.h"
#include "shared/models/GlobalShortcutName.h"

namespace glimmora {
namespace {

using platform::GlobalShortcuts;

// Checks the page end to end: a click and a key press on the first row's recorder change the
// binding, and keys typed through the X server then show which combination is really grabbed. The
// fixture holds the private server and the shortcut registry, whose two handlers only count. Each
// test reads the capture count after type() has returned, because by then the marker proves that
// earlier keys were handled.
struct Fixture {
  test::PrivateXServer x;
  QTemporaryDir dir;
  platform::UserDefaults defaults{dir.filePath(QStringLiteral("d.plist"))};
  test::TestSettings settings{dir.filePath(QStringLiteral("settings.plist"))};
  // Declared after the server and the defaults it uses, so it is destroyed before them.
  std::unique_ptr<GlobalShortcuts> shortcuts;
  int captures = 0;
  int markers = 0;

  Fixture() {
    // Leaves shortcuts null when the server did not start, so a test has to assert x.ok() before
    // it touches them.
    if (!x.ok()) return;
    shortcuts =
        std::make_unique<GlobalShortcuts>(defaults, std::make_unique<platform::X11KeyGrabber>(x.display()));
    // What the launch registers: the area capture's handler, once.
    shortcuts->define(GlobalShortcutName::captureArea().name,
                      GlobalShortcutName::captureArea().initialShortcut);
    shortcuts->onKeyUp(GlobalShortcutName::captureArea().name, [this] { ++captures; });
    shortcuts->define(
        QStringLiteral("marker"),
        QKeyCombination(Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier, Qt::Key_F12));
    shortcuts->onKeyUp(QStringLiteral("marker"), [this] { ++markers; });
  }

  // Types the keys, then a marker only the test holds: once it arrived, so did everything before it.
  void type(const QString& keys) {
    ASSERT_EQ(x.run(QStringLiteral("xdotool"), {QStringLiteral("key"), keys}), 0);
    const int before = markers;
    ASSERT_EQ(x.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+alt+shift+F12")}),
              0);
    // The wait gives an unchanged capture count its meaning: without it, a combination that does
    // nothing would look the same as one not delivered yet. A failed assertion here leaves only
    // type(), not the calling test.
    ASSERT_TRUE(test::waitUntil([&] { return markers > before; }, test::kPatience, "the marker"));
  }
};

TEST(PreferencesShortcutsX11Test, ARecordedCombinationStartsCapturesAndResetBringsTheDefaultBack) {
  Fixture f;
  ASSERT_TRUE(f.x.ok());
  ShortcutsTab page(*f.shortcuts, f.settings.settings);
  page.show();
  platform::ShortcutRecorder* recorder = page.rows().at(0)->recorder();
  ASSERT_EQ(recorder->shortcutName(), GlobalShortcutName::captureArea().name);

  f.type(QStringLiteral("ctrl+shift+9"));
  EXPECT_EQ(f.captures, 1);

  QTest::mouseClick(recorder, Qt::LeftButton);
  ASSERT_TRUE(recorder->isRecording());
  // QTest hands this key straight to the widget, bypassing the X server, so recording it adds no
  // capture and the count is still 1 before the next type().
  QTest::keyClick(recorder, Qt::Key_A, Qt::ControlModifier | Qt::AltModifier);
  ASSERT_FALSE(recorder->isRecording());
  f.type(QStringLiteral("ctrl+alt+a"));
  EXPECT_EQ(f.captures, 2) << "the new combination captures";
  f.type(QStringLiteral("ctrl+shift+9"));
  EXPECT_EQ(f.captures, 2) << "the old one no longer does";

  // From here the roles swap back: ctrl+alt+a leaves the count at 2 and ctrl+shift+9 raises it to
  // 3.
  page.resetButton()->click();
  f.type(QStringLiteral("ctrl+alt+a"));
  EXPECT_EQ(f.captures, 2);
  f.type(QStringLiteral("ctrl+shift+9"));
  EXPECT_EQ(f.captures, 3);
  EXPECT_EQ(recorder->text(),
            GlobalShortcuts::displayText(GlobalShortcutName::captureArea().initialShortcut));
}

// What the tip offers, Print Screen alone or with Shift, is recorded and then grabbed for real.
TEST(PreferencesShortcutsX11Test, PrintScreenAloneOrWithShiftIsRecordedAndCaptures) {
  Fixture f;
  ASSERT_TRUE(f.x.ok());
  ShortcutsTab page(*f.shortcuts, f.settings.settings);
  page.show();
  platform::ShortcutRecorder* recorder = page.rows().at(0)->recorder();
  const std::pair<Qt::KeyboardModifiers, const char*> cases[] = {{Qt::NoModifier, "Print"},
                                                                 {Qt::ShiftModifier, "shift+Print"}};
  // The order matters: the Shift case runs last, so its binding is the one in force for the check
  // after the loop.
  for (const auto& [modifiers, typed] : cases) {
    SCOPED_TRACE(typed);
    QTest::mouseClick(recorder, Qt::LeftButton);
    ASSERT_TRUE(recorder->isRecording());
    QTest::keyClick(recorder, Qt::Key_Print, modifiers);
    ASSERT_FALSE(recorder->isRecording());
    EXPECT_EQ(f.shortcuts->status(GlobalShortcutName::captureArea().name), GlobalShortcuts::Status::active);
    // Taken anew in each pass because the count carries over: Print takes it from 0 to 1, then
    // shift+Print from 1 to 2.
    const int before = f.captures;
    f.type(QString::fromLatin1(typed));
    EXPECT_EQ(f.captures, before + 1);
  }
  // With Shift recorded, Print alone is left to the desktop.
  const int before = f.captures;
  f.type(QStringLiteral("Print"));
  EXPECT_EQ(f.captures, before);
}

}  // namespace
}  // namespace glimmora
