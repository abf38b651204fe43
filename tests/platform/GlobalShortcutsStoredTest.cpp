// Stored combinations are checked as they are loaded: one the recorder would refuse, or one that another
// name already has, gives way to the initial combination before anything is grabbed.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "FakeKeyGrabber.h"
#include "WaitUntil.h"
#include "platform/GlobalShortcuts.h"
#include "platform/UserDefaults.h"

namespace glimmora::platform {
namespace {

using Keys = QKeyCombination;
constexpr Qt::KeyboardModifiers kCtrlShift = Qt::ControlModifier | Qt::ShiftModifier;
constexpr Qt::KeyboardModifiers kCtrlAlt = Qt::ControlModifier | Qt::AltModifier;
const Keys kArea(kCtrlShift, Qt::Key_9);
const Keys kFull(kCtrlShift, Qt::Key_8);
const Keys kHistory(kCtrlShift, Qt::Key_H);
const QString kNames[] = {QStringLiteral("captureArea"), QStringLiteral("captureFullScreen"),
                          QStringLiteral("toggleHistory")};

struct Case {
  const char* stored[3];  // per name; null: nothing stored
  std::optional<Keys> inForce[3];
  QStringList rejected;  // names whose stored text was dropped, in that order
};

TEST(GlobalShortcutsStoredTest, WhatALoadedCombinationBecomes) {
  const Case cases[] = {
      // Valid and distinct: kept.
      {{"Ctrl+Alt+4", "Meta+F5", "Print"},
       {Keys(kCtrlAlt, Qt::Key_4), Keys(Qt::MetaModifier, Qt::Key_F5), Keys(Qt::NoModifier, Qt::Key_Print)},
       {}},
      {{"Shift+Print", "F5", "Shift+F12"},
       {Keys(Qt::ShiftModifier, Qt::Key_Print), Keys(Qt::NoModifier, Qt::Key_F5),
        Keys(Qt::ShiftModifier, Qt::Key_F12)},
       {}},
      {{"", nullptr, nullptr}, {std::nullopt, kFull, kHistory}, {}},  // removed by the user
      // What typing needs: never taken.
      {{"A", nullptr, nullptr}, {kArea, kFull, kHistory}, {"captureArea"}},
      {{"Shift+A", nullptr, nullptr}, {kArea, kFull, kHistory}, {"captureArea"}},
      {{nullptr, "5", "Space"}, {kArea, kFull, kHistory}, {"captureFullScreen", "toggleHistory"}},
      {{"Num+5", nullptr, nullptr}, {kArea, kFull, kHistory}, {"captureArea"}},
      {{"Ctrl+Num+5", nullptr, nullptr}, {kArea, kFull, kHistory}, {"captureArea"}},  // never recorded so
      // Text that names no single combination.
      {{"Ctrl+Shift+", nullptr, nullptr}, {kArea, kFull, kHistory}, {"captureArea"}},
      {{"Ctrl+Shift", nullptr, nullptr}, {kArea, kFull, kHistory}, {"captureArea"}},
      {{"Ctrl+A, Ctrl+B", nullptr, nullptr}, {kArea, kFull, kHistory}, {"captureArea"}},
      // Duplicates: the later one gives way.
      {{"Ctrl+Alt+4", "Ctrl+Alt+4", nullptr},
       {Keys(kCtrlAlt, Qt::Key_4), kFull, kHistory},
       {"captureFullScreen"}},
      {{"Ctrl+Alt+4", "Ctrl+Alt+4", "Ctrl+Alt+4"},
       {Keys(kCtrlAlt, Qt::Key_4), kFull, kHistory},
       {"captureFullScreen", "toggleHistory"}},
      // A recorded combination that is another name's initial one: the recorded one gives way.
      {{"Ctrl+Shift+8", nullptr, nullptr}, {kArea, kFull, kHistory}, {"captureArea"}},
      {{"Ctrl+Shift+8", "", nullptr}, {kFull, std::nullopt, kHistory}, {}},  // that name has none now
      // Giving way can free an initial combination that another recorded one now collides with.
      {{"Ctrl+Shift+H", "Ctrl+Shift+9", nullptr},
       {kArea, kFull, kHistory},
       {"captureArea", "captureFullScreen"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(
        QStringList({c.stored[0], c.stored[1], c.stored[2]}).join(QLatin1String(" | ")).toStdString());
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("d.plist"));
    {
      UserDefaults defaults(file);
      for (int i = 0; i < 3; ++i)
        if (c.stored[i])
          defaults.set(GlobalShortcuts::defaultsKey(kNames[i]), QString::fromUtf8(c.stored[i]));
    }
    UserDefaults defaults(file);
    auto fake = std::make_unique<test::FakeKeyGrabber>();
    test::FakeKeyGrabber* grabber = fake.get();
    GlobalShortcuts shortcuts(defaults, std::move(fake));
    QSignalSpy rejected(&shortcuts, SIGNAL(storedShortcutRejected(QString, QString, QString)));
    ASSERT_TRUE(rejected.isValid());
    QStringList fired;
    const Keys initial[] = {kArea, kFull, kHistory};
    for (int i = 0; i < 3; ++i) {
      shortcuts.define(kNames[i], initial[i]);
      shortcuts.onKeyUp(kNames[i], [&fired, name = kNames[i]] { fired.append(name); });
    }

    QSet<int> wanted;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(shortcuts.shortcut(kNames[i]), c.inForce[i]) << kNames[i].toStdString();
      if (c.inForce[i]) wanted.insert(c.inForce[i]->toCombined());
    }
    EXPECT_EQ(grabber->grabbed, wanted) << "only what is in force is grabbed";
    // One press, one action.
    for (int i = 0; i < 3; ++i) {
      if (!c.inForce[i]) continue;
      fired.clear();
      grabber->release(*c.inForce[i]);
      QCoreApplication::processEvents();
      EXPECT_EQ(fired, QStringList{kNames[i]});
    }

    ASSERT_TRUE(defaults.waitForPendingWrites(test::kPatience));
    QStringList names;
    for (const QList<QVariant>& signal : rejected) {
      names << signal.at(0).toString();
      const int i = static_cast<int>(std::find(std::begin(kNames), std::end(kNames), names.last()) - kNames);
      ASSERT_LT(i, 3);
      EXPECT_EQ(signal.at(1).toString(), QString::fromUtf8(c.stored[i])) << "the text that was stored";
      EXPECT_FALSE(signal.at(2).toString().isEmpty()) << "why";
      // Dropped for good: the next run does not meet it again.
      EXPECT_FALSE(UserDefaults(file).contains(GlobalShortcuts::defaultsKey(names.last())));
    }
    EXPECT_EQ(names, c.rejected);
  }
}

TEST(GlobalShortcutsStoredTest, TheReasonSaysWhatIsWrong) {
  const std::pair<const char*, const char*> cases[] = {
      {"A", "without Ctrl, Alt or Super"},
      {"Ctrl+Shift+", "names no single key combination"},
      {"Ctrl+Shift+8", "already used by captureFullScreen"},
  };
  for (const auto& [stored, reason] : cases) {
    SCOPED_TRACE(stored);
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("d.plist")));
    defaults.set(GlobalShortcuts::defaultsKey(kNames[0]), QString::fromUtf8(stored));
    GlobalShortcuts shortcuts(defaults, std::make_unique<test::FakeKeyGrabber>());
    QSignalSpy rejected(&shortcuts, SIGNAL(storedShortcutRejected(QString, QString, QString)));
    ASSERT_TRUE(rejected.isValid());
    shortcuts.define(kNames[0], kArea);
    shortcuts.define(kNames[1], kFull);
    ASSERT_EQ(rejected.count(), 1);
    EXPECT_TRUE(rejected.at(0).at(2).toString().contains(QLatin1String(reason)))
        << rejected.at(0).at(2).toString().toStdString();
  }
}

}  // namespace
}  // namespace glimmora::platform
