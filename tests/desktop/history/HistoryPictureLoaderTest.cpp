// The history cards' picture reader: what a record names is read only when it is a regular file.
#include "desktop/history/HistoryPictureLoader.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageWriter>
#include <QThread>
#include <optional>
#include <vector>

#include "PathKinds.h"
#include "PrivateHome.h"
#include "WaitUntil.h"

namespace glimmora {
namespace {

QByteArray pngOf(QSize size) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter(&buffer, "png").write(image);
  return bytes;
}

// More records naming a FIFO than the loader has threads, as many naming /dev/zero and folders: none
// is read, and the picture of a real capture asked for after them arrives.
TEST(HistoryPictureLoader, RecordsNamingNoRegularFileAreNotRead) {
  test::PrivateHome home;
  const QByteArray png = pngOf(QSize(120, 60));
  const int many = std::max(2, QThread::idealThreadCount()) + 1;
  struct Load {
    test::PathKind kind;
    std::optional<QImage> delivered;
  };
  std::vector<Load> loads;
  // Declared before the loader so that a read caught on a FIFO is fed and ends before the loader waits.
  std::vector<std::unique_ptr<test::FifoFeeder>> feeders;
  std::vector<std::shared_ptr<HistoryPictureLoader::Request>> requests;
  HistoryPictureLoader loader;
  QObject receiver;
  const auto load = [&](test::PathKind kind, const QString& path) {
    feeders.push_back(test::makePath(kind, path, png));
    loads.push_back({kind, std::nullopt});
    const std::size_t index = loads.size() - 1;
    requests.push_back(loader.load(path, QSize(60, 30), &receiver,
                                   [&loads, index](const QImage& image) { loads[index].delivered = image; }));
  };
  loads.reserve(3 * many + 1);
  for (const test::PathKind kind : {test::PathKind::fifo, test::PathKind::devZero, test::PathKind::folder})
    for (int i = 0; i < many; ++i) load(kind, home.file(QStringLiteral("%1-%2.png").arg(int(kind)).arg(i)));
  load(test::PathKind::regular, home.file(QStringLiteral("capture.png")));

  ASSERT_TRUE(test::waitUntil(
      [&] {
        return std::all_of(loads.begin(), loads.end(), [](const Load& l) { return l.delivered.has_value(); });
      },
      test::kPatience, "every picture handed over"));
  for (const Load& l : loads) {
    SCOPED_TRACE(test::name(l.kind));
    if (l.kind == test::PathKind::regular) {
      EXPECT_EQ(l.delivered->size(), QSize(60, 30));  // read at the size asked for
    } else {
      EXPECT_TRUE(l.delivered->isNull()) << "read " << l.delivered->width() << "x" << l.delivered->height();
    }
  }
  loader.waitForIdle();
}

}  // namespace
}  // namespace glimmora
