#include "platform/AtomicFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <functional>

#include "PrivateHome.h"
#include "TestSupport.h"

namespace glimmora::platform {
namespace {

// A file moves only to a free name; whatever is at the name already stays, and so does the file.
TEST(AtomicFile, RenameWithoutReplacingNeverReplaces) {
  test::PrivateHome home;
  const QString from = home.file(QStringLiteral("from.png"));
  const QString to = home.file(QStringLiteral("to.png"));
  const QString elsewhere = home.file(QStringLiteral("elsewhere.png"));
  const struct {
    const char* name;
    std::function<bool()> make;   // what is at `to` before; null: nothing
    std::function<bool()> stays;  // that it is there, unchanged, after
  } cases[] = {
      {"a free name", nullptr, nullptr},
      {"a file", [&] { return test::writeFile(to, "theirs"); },
       [&] { return test::readFile(to) == "theirs"; }},
      {"a symbolic link to nothing", [&] { return QFile::link(elsewhere, to); },
       [&] { return QFileInfo(to).symLinkTarget() == elsewhere && !QFileInfo::exists(elsewhere); }},
      {"an empty folder", [&] { return QDir().mkpath(to); }, [&] { return QFileInfo(to).isDir(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(test::writeFile(from, "ours"));
    if (c.make) {
      ASSERT_TRUE(c.make());
    }
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(from).constData(), &before), 0);
    int error = 0;
    const bool moved = renameWithoutReplacing(from, to, &error);
    if (!c.make) {
      EXPECT_TRUE(moved);
      EXPECT_FALSE(QFileInfo::exists(from));
      struct stat after {};
      ASSERT_EQ(::stat(QFile::encodeName(to).constData(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino);  // the very file, not a copy
      EXPECT_EQ(test::readFile(to), "ours");
    } else {
      EXPECT_FALSE(moved);
      EXPECT_EQ(error, EEXIST);
      EXPECT_EQ(test::readFile(from), "ours");
      EXPECT_TRUE(c.stays());
    }
    QFile::remove(from);
    if (!QDir().rmdir(to)) QFile::remove(to);
  }
  // A file that is not there: the system's reason.
  int error = 0;
  EXPECT_FALSE(renameWithoutReplacing(home.file(QStringLiteral("missing.png")), to, &error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_FALSE(QFileInfo::exists(to));
}

}  // namespace
}  // namespace glimmora::platform
