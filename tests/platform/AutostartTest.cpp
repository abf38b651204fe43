#include "platform/Autostart.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>

#include "PrivateHome.h"
#include "TestSupport.h"
#include "platform/Paths.h"

namespace glimmora::platform {
namespace {

// Reads an Exec value back as a launcher does: string-value escapes first, then the quoting rules.
QStringList execArguments(const QString& value) {
  QString unescaped;
  for (qsizetype i = 0; i < value.size(); ++i) {
    if (value[i] == u'\\' && i + 1 < value.size()) {
      const QChar next = value[++i];
      unescaped += next == u'n'   ? QChar(u'\n')
                   : next == u't' ? QChar(u'\t')
                   : next == u's' ? QChar(u' ')
                                  : next;
    } else {
      unescaped += value[i];
    }
  }
  QStringList arguments;
  QString current;
  bool quoted = false;
  for (qsizetype i = 0; i < unescaped.size(); ++i) {
    const QChar c = unescaped[i];
    if (quoted && c == u'\\' && i + 1 < unescaped.size()) {
      current += unescaped[++i];
    } else if (c == u'"') {
      quoted = !quoted;
    } else if (c == u'%' && i + 1 < unescaped.size() && unescaped[i + 1] == u'%') {
      current += c;
      ++i;
    } else if (c == u' ' && !quoted) {
      if (!current.isEmpty()) arguments.append(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.isEmpty()) arguments.append(current);
  return arguments;
}

QString execLine(const QByteArray& contents) {
  for (const QByteArray& line : contents.split('\n')) {
    if (line.startsWith("Exec=")) return QString::fromUtf8(line.mid(5));
  }
  return {};
}

class AutostartTest : public testing::Test {
 protected:
  test::PrivateHome home;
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
    EXPECT_EQ(execArguments(execLine(contents)), QStringList{path});
  }
  EXPECT_EQ(AutostartEntry::execArgument(QStringLiteral("/a b/\"q\"/$x\\y")),
            QStringLiteral(R"("/a b/\\"q\\"/\\$x\\\\y")"));
}

TEST_F(AutostartTest, EnabledMeansPresentAndNeitherHiddenNorDisabled) {
  const std::pair<const char*, bool> cases[] = {
      {"[Desktop Entry]\nType=Application\nExec=x\n", true},
      {"[Desktop Entry]\nHidden=true\nExec=x\n", false},
      {"[Desktop Entry]\nHidden = true\n", false},
      {"[Desktop Entry]\nHidden=false\n", true},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nExec=x\n[Desktop Action new]\nHidden=true\n", true},
      {"# no group\nExec=x\n", false},
      {"", false},
  };
  AutostartEntry entry(desktopFile, QStringLiteral("/bin/true"));
  EXPECT_FALSE(entry.isEnabled());
  for (const auto& [contents, enabled] : cases) {
    ASSERT_TRUE(test::writeFile(desktopFile, contents));
    EXPECT_EQ(entry.isEnabled(), enabled) << contents;
  }
}

TEST_F(AutostartTest, RegisterReplacesADisabledEntryAndUnregisterRemovesIt) {
  AutostartEntry entry(desktopFile, QStringLiteral("/bin/true"));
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
  ASSERT_TRUE(test::writeFile(home.file("blocked"), "x"));
  AutostartEntry entry(home.file("blocked/autostart/test.desktop"), QStringLiteral("/bin/true"));
  QString error;
  EXPECT_FALSE(entry.registerItem(error));
  EXPECT_FALSE(error.isEmpty());
  EXPECT_FALSE(entry.isEnabled());
}

TEST_F(AutostartTest, TheMainEntryLivesInTheAutostartFolder) {
  EXPECT_EQ(AutostartEntry::forMainBundle().desktopFilePath(),
            paths::configHome() + QStringLiteral("/autostart/com.quendry.glimmora.desktop"));
}

}  // namespace
}  // namespace glimmora::platform
