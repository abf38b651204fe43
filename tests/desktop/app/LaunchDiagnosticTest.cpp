/*
 * Runs writeLaunchDiagnostic against real temporary folders and checks what reaches launch.log
 * and, when the log cannot be written, standard error. The failure tests put the wrong kind of
 * entry in the way: a file where the folder belongs, or a folder where the file belongs.
 * CapturedStderr must exist before the calls under test, and asking for its text ends the capture.
 */
#include "desktop/app/LaunchDiagnostic.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdio>

#include "TestSupport.h"

namespace glimmora {
namespace {

// Sends standard error into a file for as long as it lives.
class CapturedStderr {
 public:
  CapturedStderr() {
    std::fflush(stderr);
    // The copy keeps the original target open while descriptor 2 points at the file.
    saved_ = ::dup(STDERR_FILENO);
    file_ = std::tmpfile();
    ::dup2(::fileno(file_), STDERR_FILENO);
  }
  ~CapturedStderr() {
    restore();
    std::fclose(file_);
  }
  // Stops capturing first. A second call rewinds and returns the same bytes, which the failure
  // message of an assertion relies on.
  QByteArray text() {
    restore();
    // Descriptor 2 shared this file's offset, which the writes left at the end.
    std::rewind(file_);
    QByteArray all;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0)
      all.append(buffer, static_cast<qsizetype>(n));
    return all;
  }

 private:
  void restore() {
    // -1 means already restored, so the destructor can follow text() without using a closed
    // descriptor.
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  int saved_ = -1;
  std::FILE* file_ = nullptr;
};

TEST(LaunchDiagnosticTest, LinesAppendWithAnIsoUtcStampAcrossLaunches) {
  QTemporaryDir dir;
  const QString folder = dir.filePath(QStringLiteral("Logs/Glimmora"));  // made with its parents
  writeLaunchDiagnostic(QStringLiteral("applicationDidFinishLaunching pid=11"), folder);
  writeLaunchDiagnostic(QStringLiteral("status item ready ✓"), folder);
  writeLaunchDiagnostic(QStringLiteral("applicationDidFinishLaunching pid=12"), folder);

  const QStringList lines =
      QString::fromUtf8(test::readFile(folder + QStringLiteral("/launch.log"))).split(QLatin1Char('\n'));
  // Three lines, each ended by a line feed, split into four pieces, the last one empty.
  ASSERT_EQ(lines.size(), 4) << lines.join(QLatin1Char('|')).toStdString();
  EXPECT_EQ(lines[3], QString()) << "every line ends with a line feed";
  const QRegularExpression line(QStringLiteral(R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\] (.*)$)"));
  const QString messages[] = {QStringLiteral("applicationDidFinishLaunching pid=11"),
                              QStringLiteral("status item ready ✓"),
                              QStringLiteral("applicationDidFinishLaunching pid=12")};
  for (int i = 0; i < 3; ++i) {
    const auto match = line.match(lines[i]);
    ASSERT_TRUE(match.hasMatch()) << lines[i].toStdString();
    EXPECT_EQ(match.captured(1), messages[i]);
  }
}

TEST(LaunchDiagnosticTest, AFileWhereTheFolderShouldBeGivesOneStandardErrorLinePerCall) {
  QTemporaryDir dir;
  const QString folder = dir.filePath(QStringLiteral("Glimmora"));
  ASSERT_TRUE(test::writeFile(folder, "not a folder"));
  CapturedStderr captured;
  writeLaunchDiagnostic(QStringLiteral("first"), folder);
  writeLaunchDiagnostic(QStringLiteral("second"), folder);
  // Two reports give three pieces here, the last one empty.
  const QList<QByteArray> lines = captured.text().split('\n');
  ASSERT_EQ(lines.size(), 3) << captured.text().toStdString();
  for (int i = 0; i < 2; ++i)
    EXPECT_TRUE(lines[i].startsWith("Glimmora launch diagnostic failed: ")) << lines[i].toStdString();
  // The failed calls left the obstructing file as it was.
  EXPECT_EQ(test::readFile(folder), "not a folder");
}

TEST(LaunchDiagnosticTest, AFileThatCannotBeOpenedIsReported) {
  QTemporaryDir dir;
  ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("launch.log")));  // a folder in the file's place
  CapturedStderr captured;
  writeLaunchDiagnostic(QStringLiteral("new"), dir.path());
  const QByteArray text = captured.text();
  // The text after the prefix is the system's wording for EISDIR, the reason the open failed.
  EXPECT_TRUE(text.startsWith("Glimmora launch diagnostic failed: Is a directory")) << text.toStdString();
  EXPECT_EQ(text.count('\n'), 1);
}

}  // namespace
}  // namespace glimmora
