// The history window on a real X server: a long history of real files scrolls with its pictures, and
// a card dragged onto another window hands over its file URL.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include "HistoryFixture.h"
#include "WaitUntil.h"
#include "desktop/history/HistoryGrid.h"
#include "desktop/history/HistoryPictureLoader.h"
#include "desktop/history/HistoryView.h"
#include "platform/ImageEncoder.h"

namespace glimmora {
namespace {

// Checks the history window on screen, from records on disk to the pixels the X server shows, and
// a drag of a card to another window. The fixture writes one JPEG per record in a colour computed
// from its index, so a picture can be recognised by colour alone: hue moves 37 degrees per record
// and wraps at 360, giving 0 for record 0, 37 for record 1 and 103 for record 499. The scrolling
// test runs in this process, while the drag runs in a probe program on an X server started for it.
QColor colourOf(int index) { return QColor::fromHsv((index * 37) % 360, 200, 220); }

class HistoryWindowTest : public testing::Test, public test::HistoryFixture {
 protected:
  // Records 0 (newest) to count-1, each a JPEG of its own colour.
  QList<CaptureItem> jpegHistory(int count) {
    QList<CaptureItem> items;
    const auto& jpeg = platform::ImageEncoder::forEncoding(platform::ImageEncoding::jpeg);
    QDir().mkpath(folder);
    for (int i = 0; i < count; ++i) {
      QImage image(320, 180, QImage::Format_RGB32);
      image.fill(colourOf(i));
      // The number is padded to three digits, so record 7 becomes Glimmora_007.jpg.
      const QString path =
          QDir(folder).filePath(QStringLiteral("Glimmora_%1.jpg").arg(i, 3, 10, QLatin1Char('0')));
      EXPECT_TRUE(test::writeFile(path, jpeg.encode(image, 0.9, nullptr).value()));
      // Dates fall as the index rises, from 100000 for record 0 to 99501 for record 499, so the
      // list is already in newest-first order.
      items << CaptureItem(QUuid::createUuid(), CaptureItemType::screenshot, Date{double(100000 - i)}, path,
                           std::nullopt, 320, 180, QFileInfo(path).size(), std::nullopt);
    }
    store(items);
    return items;
  }

  static bool allPicturesIn(HistoryGrid* grid) {
    const auto cards = grid->visibleCards();
    // all_of() is true for an empty range, so a grid that has not laid out any cards yet must be
    // ruled out first.
    return !cards.isEmpty() && std::all_of(cards.begin(), cards.end(),
                                           [](HistoryItemCard* card) { return card->hasThumbnail(); });
  }

  // The colour the X server shows in the middle of a card's picture.
  static QColor shownColour(HistoryView& view, HistoryItemCard* card) {
    const QPoint centre =
        card->pictureArea()->mapTo(&view, card->pictureArea()->rect().center() + QPoint(0, 25));
    const QImage shot = view.screen()->grabWindow(view.winId()).toImage();
    // The point is in device-independent pixels but the grabbed image is in real ones: at a ratio
    // of 2, (100, 80) is read at (200, 160).
    return shot.pixelColor(centre * shot.devicePixelRatio());
  }

  // JPEG is lossy, so the shown colour is not exactly the one filled in. A tolerance of 12 per
  // channel still tells records apart: 0 and 1 differ by about 106 in green.
  static bool near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) <= 12 && std::abs(a.green() - b.green()) <= 12 &&
           std::abs(a.blue() - b.blue()) <= 12;
  }
};

TEST_F(HistoryWindowTest, FiveHundredRealRecordsScrollWithTheirPictures) {
  const QList<CaptureItem> items = jpegHistory(500);
  // Declared before the view, so it is destroyed after the view that uses it.
  HistoryPictureLoader loader;
  HistoryView view(HistoryStore::over(&storage), nullptr, &loader);
  view.setGeometry(40, 40, 600, 500);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  HistoryGrid* grid = view.grid();
  ASSERT_EQ(grid->items().size(), 500);
  ASSERT_TRUE(
      test::waitUntil([&] { return allPicturesIn(grid); }, test::kPatience, "first screen of pictures"));
  // Taken before any scrolling, as the measure for the number of card widgets at the end.
  const int firstScreen = grid->cardWidgetCount();
  HistoryItemCard* first = grid->visibleCards().first();
  EXPECT_EQ(first->item()->id(), items.first().id());
  ASSERT_TRUE(test::waitUntil([&] { return near(shownColour(view, first), colourOf(0)); }, test::kPatience,
                              "first picture on screen"));

  // Down with the wheel, a notch at a time, then to the end.
  QScrollBar* bar = grid->verticalScrollBar();
  const QPoint inside = grid->viewport()->rect().center();
  for (int notch = 0; notch < 20; ++notch) {
    // An angle delta of 120 is one wheel notch, and the negative sign scrolls down.
    QWheelEvent wheel(inside, grid->viewport()->mapToGlobal(inside), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(grid->viewport(), &wheel);
    QApplication::processEvents();
  }
  EXPECT_GT(bar->value(), 0);
  bar->setValue(bar->maximum());
  ASSERT_TRUE(
      test::waitUntil([&] { return allPicturesIn(grid); }, test::kPatience, "last screen of pictures"));
  HistoryItemCard* last = grid->visibleCards().last();
  EXPECT_EQ(last->item()->id(), items.last().id());
  EXPECT_TRUE(test::waitUntil([&] { return near(shownColour(view, last), colourOf(499)); }, test::kPatience,
                              "last picture on screen"));
  // Only the cards around the screen exist, however far the grid scrolled.
  EXPECT_LE(grid->cardWidgetCount(), firstScreen + 2 * grid->columnCount());
}

TEST(HistoryWindowDrag, ACardDroppedOnAnotherWindowDeliversItsFileUrl) {
  // Input is sent with xdotool: on an X server of this test's own, never the shared one.
  QProcess server;
  // With -displayfd 1 Xvfb picks a free display itself and writes its number to standard output,
  // so no number has to be agreed on beforehand.
  server.start(
      QStringLiteral("Xvfb"),
      {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
       QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1280x800x24")});
  ASSERT_TRUE(server.waitForStarted(10000));
  QByteArray display;
  ASSERT_TRUE(test::waitUntil(
      [&] {
        server.waitForReadyRead(50);
        // The number may arrive in pieces; only the line break shows that it is complete.
        display += server.readAllStandardOutput();
        return display.contains('\n');
      },
      test::kPatience, "Xvfb's display number"));
  QProcess probe;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("DISPLAY"), u':' + QString::fromLatin1(display.trimmed()));
  probe.setProcessEnvironment(environment);
  // A separate program, because this process is already connected to the shared display. Only
  // DISPLAY differs in its environment, so it has the same home folder.
  probe.start(QStringLiteral(GLIMMORA_HISTORY_DRAG_PROBE), {});
  ASSERT_TRUE(probe.waitForStarted(10000));
  const bool finished = probe.waitForFinished(60000);
  const QByteArray output = probe.readAllStandardOutput();
  // The probe and the server are stopped before the assertion on finished, which would otherwise
  // return from the test with both still running.
  if (!finished) probe.kill();
  server.terminate();
  server.waitForFinished(5000);
  ASSERT_TRUE(finished);
  EXPECT_EQ(probe.exitCode(), 0) << output.toStdString() << probe.readAllStandardError().toStdString();
  const QString expected =
      QUrl::fromLocalFile(QDir::home().filePath(QStringLiteral(
                              "Pictures/Glimmora/Glimmora_2026-12-17_09-00-00-000_ABCD1234.png")))
          .toString();
  EXPECT_TRUE(output.contains("DROPPED " + expected.toUtf8())) << output.toStdString();
}

}  // namespace
}  // namespace glimmora
