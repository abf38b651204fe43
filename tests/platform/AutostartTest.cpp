/*
 * Checks the desktop entry that starts the program at login: how its Exec line is quoted and read
 * back, when the entry counts as enabled, and how registering and unregistering change it. Each
 * test works on a desktop file in a private home, either written by hand or produced by
 * registerItem, and then asks an AutostartEntry about it. One entry object is queried again after
 * the file is rewritten, so its answers must follow the file's present contents and not an earlier
 * reading.
 */
#include "platform/Autostart.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>

#include "PrivateHome.h"
#include "TestSupport.h"
#include "platform/Paths.h"

namespace glimmora::platform {
namespace {

// Returns the raw text after the first "Exec=", with its escapes left in, whichever group the line
// is in. The result is empty when there is no such line.
QString execLine(const QByteArray& contents) {
  for (const QByteArray& line : contents.split('\n')) {
    if (line.startsWith("Exec=")) return QString::fromUtf8(line.mid(5));
  }
  return {};
}

class AutostartTest : public testing::Test {
 protected:
  test::PrivateHome home;
  // Initialised from home, so it must stay declared after it.
  QString desktopFile = home.file(QStringLiteral(".config/autostart/test.desktop"));
};

TEST_F(AutostartTest, ExecQuotesPathsWithSpacesQuotesAndSpecialCharacters) {
  const QString paths[] = {
      QStringLiteral("/opt/Glimmora.app/Contents/bin/glimmora"),
      QStringLiteral("/home/a b/My \"Apps\"/Glimmora.app/Contents/bin/glimmora"),
      QStringLiteral("/home/it's/back\\slash/$HOME/`cmd`/100%/tab\there/glimmora"),
      QStringLiteral("/home/ünï cödé/glimmora"),
  };
  for (const QString& path : paths) {
    SCOPED_TRACE(path.toStdString());
    AutostartEntry entry(desktopFile, path);
    QString error;
    ASSERT_TRUE(entry.registerItem(error)) << error.toStdString();
    const QByteArray contents = test::readFile(desktopFile);
    EXPECT_TRUE(contents.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(contents.contains("\nType=Application\n"));
    // The round trip must give back exactly one argument: a space that escaped the quoting would
    // split the path in two.
    EXPECT_EQ(AutostartEntry::execArguments(execLine(contents)), QStringList{path});
    // Two layers of escaping show here. Quoting the argument turns " into \", and storing that as
    // a string value doubles the backslash, giving \\".
    if (path.contains(u'"')) {
      EXPECT_EQ(execLine(contents),
                QStringLiteral(R"("/home/a b/My \\"Apps\\"/Glimmora.app/Contents/bin/glimmora")"))
          << "quoted for the launcher, then escaped as a string value";
    }
    EXPECT_EQ(AutostartEntry::execProgram(execLine(contents)), path);
  }
  // The same two layers for the other special characters: $ becomes \$ and then \\$, while a
  // single backslash becomes two and then four.
  EXPECT_EQ(AutostartEntry::execArgument(QStringLiteral("/a b/\"q\"/$x\\y")),
            QStringLiteral(R"("/a b/\\"q\\"/\\$x\\\\y")"));
}

TEST_F(AutostartTest, EnabledMeansPresentAndNeitherHiddenNorDisabled) {
  // Only keys in the [Desktop Entry] group count, so Hidden=true under an action group changes
  // nothing, and spaces around the equals sign are tolerated. An entry without any Exec line still
  // counts as enabled, but a file without the group does not.
  const std::pair<const char*, bool> cases[] = {
      {"[Desktop Entry]\nType=Application\nExec=/bin/sh\n", true},
      {"[Desktop Entry]\nHidden=true\nExec=/bin/sh\n", false},
      {"[Desktop Entry]\nHidden = true\n", false},
      {"[Desktop Entry]\nHidden=false\n", true},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nExec=/bin/sh\n[Desktop Action new]\nHidden=true\n", true},
      {"# no group\nExec=/bin/sh\n", false},
      {"", false},
  };
  AutostartEntry entry(desktopFile, QStringLiteral("/bin/true"));
  // No file has been written yet: an absent entry is off.
  EXPECT_FALSE(entry.isEnabled());
  for (const auto& [contents, enabled] : cases) {
    ASSERT_TRUE(test::writeFile(desktopFile, contents));
    EXPECT_EQ(entry.isEnabled(), enabled) << contents;
  }
}

TEST_F(AutostartTest, AnEntryWhoseProgramIsGoneIsOffAndNamesTheProgram) {
  // A program that exists, at a path that needs quoting.
  const QString present = home.file(QStringLiteral("My \"Apps\"/Glimmora.app/glimmora"));
  ASSERT_TRUE(test::writeFile(present, "#!/bin/sh\n"));
  ASSERT_TRUE(QFile::setPermissions(present, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  // Written without the execute permission, so it exists and still has to be reported as missing.
  const QString notExecutable = home.file(QStringLiteral("plain/glimmora"));
  ASSERT_TRUE(test::writeFile(notExecutable, "data"));
  struct Case {
    QString exec;
    // No value means the program was found. An empty Exec value gives an empty string instead,
    // which still counts as missing.
    std::optional<QString> missing;
  };
  // The missing program is named unquoted and without its arguments: "/gone/a b/glimmora" --hidden
  // yields /gone/a b/glimmora. Bare names are resolved too, so sh is found while the made-up name
  // is reported as it was written.
  const Case cases[] = {
      {QStringLiteral("/gone/Glimmora.app/Contents/bin/glimmora"),
       QStringLiteral("/gone/Glimmora.app/Contents/bin/glimmora")},
      {QStringLiteral(R"("/gone/a b/glimmora" --hidden)"), QStringLiteral("/gone/a b/glimmora")},
      {QStringLiteral("no-such-program-glimmora"), QStringLiteral("no-such-program-glimmora")},
      {QString(), QString()},
      {notExecutable, notExecutable},
      {AutostartEntry::execArgument(present), std::nullopt},
      {AutostartEntry::execArgument(present) + QStringLiteral(" --hidden"), std::nullopt},
      {QStringLiteral("/bin/sh -c true"), std::nullopt},
      {QStringLiteral("sh -c true"), std::nullopt},
  };
  AutostartEntry entry(desktopFile, present);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exec.toStdString());
    ASSERT_TRUE(
        test::writeFile(desktopFile, "[Desktop Entry]\nType=Application\nExec=" + c.exec.toUtf8() + "\n"));
    EXPECT_EQ(entry.missingProgram(), c.missing);
    // The two answers must agree: for an entry that is not switched off, a missing program alone
    // makes it disabled.
    EXPECT_EQ(entry.isEnabled(), !c.missing.has_value());
  }
  // Switched off, a gone program is nothing to repair.
  ASSERT_TRUE(test::writeFile(desktopFile, "[Desktop Entry]\nExec=/gone/glimmora\nHidden=true\n"));
  EXPECT_EQ(entry.missingProgram(), std::nullopt);
  // Registering points the entry at the program again.
  ASSERT_TRUE(test::writeFile(desktopFile, "[Desktop Entry]\nExec=/gone/glimmora\n"));
  QString error;
  ASSERT_TRUE(entry.registerItem(error)) << error.toStdString();
  EXPECT_EQ(entry.missingProgram(), std::nullopt);
  EXPECT_TRUE(entry.isEnabled());
}

TEST_F(AutostartTest, RegisterReplacesADisabledEntryAndUnregisterRemovesIt) {
  AutostartEntry entry(desktopFile, QStringLiteral("/bin/true"));
  // Starts from a switched-off entry, so registering has to clear Hidden and not merely find that
  // a file exists.
  ASSERT_TRUE(test::writeFile(desktopFile, "[Desktop Entry]\nHidden=true\n"));
  QString error;
  ASSERT_TRUE(entry.registerItem(error));
  EXPECT_TRUE(entry.isEnabled());
  ASSERT_TRUE(entry.unregisterItem(error));
  EXPECT_FALSE(QFile::exists(desktopFile));
  EXPECT_FALSE(entry.isEnabled());
  EXPECT_TRUE(entry.unregisterItem(error)) << "removing an absent entry is no failure";
}

TEST_F(AutostartTest, RegisterFailsWhenTheFolderCannotBeMade) {
  // A regular file stands where a parent folder is needed, so creating the folder fails whatever
  // the user's permissions are.
  ASSERT_TRUE(test::writeFile(home.file("blocked"), "x"));
  AutostartEntry entry(home.file("blocked/autostart/test.desktop"), QStringLiteral("/bin/true"));
  QString error;
  EXPECT_FALSE(entry.registerItem(error));
  EXPECT_FALSE(error.isEmpty());
  EXPECT_FALSE(entry.isEnabled());
}

TEST_F(AutostartTest, TheMainEntryLivesInTheAutostartFolder) {
  // The expected path is built from configHome(), so the check holds wherever that points, while
  // the file name itself is fixed.
  EXPECT_EQ(AutostartEntry::forMainBundle().desktopFilePath(),
            paths::configHome() + QStringLiteral("/autostart/com.quendry.glimmora.desktop"));
}

}  // namespace
}  // namespace glimmora::platform
