// The area road as a user walks it, with the real program on an X server of the test's own: the area
// shortcut, a selection dragged with the mouse, Return; then the file, the clipboard and the thumbnail.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>

#include "PrivateHome.h"
#include "PrivateXServer.h"
#include "TestSupport.h"
#include "WaitUntil.h"
#include "platform/Paths.h"

namespace glimmora {
namespace {

// The output of a program run against the private server.
QString output(const test::PrivateXServer& x, const QString& program, const QStringList& arguments) {
  QProcess process;
  process.setProcessEnvironment(x.environment());
  process.start(program, arguments);
  if (!process.waitForFinished(10000)) return {};
  return QString::fromUtf8(process.readAllStandardOutput());
}

// The geometry ("WxH+X+Y") of each mapped top-level window whose line in xwininfo's tree holds `text`.
QStringList mappedWindows(const test::PrivateXServer& x, const QString& text) {
  QStringList found;
  static const QRegularExpression geometry(QStringLiteral(R"((\d+x\d+\+-?\d+\+-?\d+))"));
  const QStringList lines =
      output(x, QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-children")})
          .split(u'\n');
  for (const QString& line : lines) {
    if (!line.contains(text)) continue;
    const QString id = line.trimmed().section(u' ', 0, 0);
    const QString state = output(x, QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
    if (!state.contains(QStringLiteral("Map State: IsViewable"))) continue;
    const auto match = geometry.match(line);
    if (match.hasMatch()) found << match.captured(1);
  }
  return found;
}

TEST(AreaCaptureX11Test, DragAndReturnWriteTheFileFillTheClipboardAndShowAThumbnailBottomRight) {
  test::PrivateHome home;
  test::PrivateXServer x(QSize(1024, 768));
  ASSERT_TRUE(x.ok());
  const QString folder = QDir(platform::paths::picturesFolder()).filePath(QStringLiteral("Glimmora"));

  QProcess program;
  program.setProcessEnvironment(x.environment());
  program.setProcessChannelMode(QProcess::ForwardedChannels);
  program.start(QStringLiteral(GLIMMORA_BUNDLE_EXECUTABLE), {});
  ASSERT_TRUE(program.waitForStarted(10000));
  const QString logFile = platform::paths::logsFolder() + QStringLiteral("/glimmora.log");
  ASSERT_TRUE(test::waitUntil(
      [&] { return test::readFile(logFile).contains("applicationDidFinishLaunching complete"); },
      std::chrono::milliseconds(20000), "the launch"));

  // The area shortcut: the overlay covers the whole screen.
  ASSERT_EQ(x.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+shift+9")}), 0);
  ASSERT_TRUE(test::waitUntil([&] { return mappedWindows(x, QStringLiteral("1024x768+0+0")).size() == 1; },
                              std::chrono::milliseconds(10000), "the overlay"));

  // A 300 x 200 selection, then Return.
  ASSERT_EQ(x.run(QStringLiteral("xdotool"), {"mousemove", "100", "100", "mousedown", "1", "mousemove", "250",
                                              "200", "mousemove", "400", "300", "mouseup", "1"}),
            0);
  ASSERT_EQ(x.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")}), 0);

  // The file.
  QString file;
  ASSERT_TRUE(test::waitUntil(
      [&] {
        const QStringList files = QDir(folder).entryList({QStringLiteral("Glimmora_*.jpg")}, QDir::Files);
        if (files.size() == 1) file = QDir(folder).filePath(files.front());
        return !file.isEmpty();
      },
      std::chrono::milliseconds(10000), "the saved file"));
  EXPECT_EQ(QImageReader(file).size(), QSize(300, 200));

  // The clipboard, as another program on that screen reads it.
  QString uris;
  test::waitUntil(
      [&] {
        uris = output(x, QStringLiteral("xclip"),
                      {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                       QStringLiteral("text/uri-list"), QStringLiteral("-o")});
        return !uris.isEmpty();
      },
      std::chrono::milliseconds(5000), "the clipboard");
  EXPECT_EQ(uris.trimmed(), QUrl::fromLocalFile(file).toString());

  // The overlay is gone and the thumbnail sits 16 from the bottom-right corner: 300 x 200 gives 140 x 93.
  ASSERT_TRUE(test::waitUntil(
      [&] {
        return mappedWindows(x, QStringLiteral("1024x768+0+0")).isEmpty() &&
               mappedWindows(x, QStringLiteral("capture.thumbnail")) ==
                   QStringList{QStringLiteral("140x93+868+659")};
      },
      std::chrono::milliseconds(10000), "the thumbnail in place of the overlay"));

  program.terminate();
  EXPECT_TRUE(program.waitForFinished(10000));
}

}  // namespace
}  // namespace glimmora
