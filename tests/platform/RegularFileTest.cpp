// The one reader of files named by stored data or found in the user's folders.
#include "platform/RegularFile.h"

#include <gtest/gtest.h>

#include "PathKinds.h"
#include "PrivateHome.h"

namespace glimmora::platform {
namespace {

TEST(RegularFile, ReadsOnlyRegularFilesUpToTheLimit) {
  test::PrivateHome home;
  constexpr qint64 kLimit = 100;
  const struct {
    const char* name;
    test::PathKind kind;
    qint64 size;
    // The errno expected after the call: EFBIG for one byte too many, EINVAL for whatever is not a
    // regular file.
    int error;  // 0: read whole
  } cases[] = {
      {"empty file", test::PathKind::regular, 0, 0},
      {"at the limit", test::PathKind::regular, kLimit, 0},
      {"one byte over", test::PathKind::regular, kLimit + 1, EFBIG},
      {"FIFO", test::PathKind::fifo, 10, EINVAL},
      {"link to /dev/zero", test::PathKind::devZero, 0, EINVAL},
      {"folder", test::PathKind::folder, 0, EINVAL},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = home.file(QStringLiteral("file-%1").arg(index++));
    const QByteArray content(static_cast<qsizetype>(c.size), 'x');
    // Named, so that what makePath returns lives to the end of the iteration and thus through the
    // read.
    const auto feeder = test::makePath(c.kind, path, content);
    QString error;
    const auto read = readRegularFile(path, kLimit, &error);
    // Copied before anything else runs, since later calls, the assertions' included, may overwrite
    // errno.
    const int code = errno;
    if (c.error == 0) {
      // ASSERT rather than EXPECT, because the next line dereferences the optional.
      ASSERT_TRUE(read.has_value()) << error.toStdString();
      EXPECT_EQ(*read, content);
      EXPECT_TRUE(error.isEmpty());
    } else {
      EXPECT_FALSE(read.has_value()) << "read " << read->size() << " bytes";
      EXPECT_EQ(code, c.error);
      EXPECT_FALSE(error.isEmpty());
    }
  }
  // Reduced to a bool first, so that errno can be saved in the very next statement, ahead of the
  // assertions.
  const bool missingRead = readRegularFile(home.file(QStringLiteral("missing")), kLimit).has_value();
  const int missingError = errno;
  EXPECT_FALSE(missingRead);
  EXPECT_EQ(missingError, ENOENT);
}

}  // namespace
}  // namespace glimmora::platform
