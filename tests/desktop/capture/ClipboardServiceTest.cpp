/*
 * Checks what a copied screenshot puts on the clipboard: a reference to the saved file when that
 * file exists, and the image as PNG and TIFF in each case. Most tests pass a recording pasteboard
 * to ClipboardService and then inspect the calls made and the item left behind; the last one goes
 * through the desktop's own clipboard. Log lines are part of the result too, so the shared system
 * log is cleared before each test.
 */
#include "desktop/capture/ClipboardService.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageReader>
#include <memory>

#include "PrivateHome.h"
#include "RecordingPasteboard.h"
#include "TestSupport.h"
#include "platform/Pasteboard.h"

namespace glimmora {
namespace {

QImage screenshot() {
  // Distinct pixels, so that mixed-up channels, rows or columns are caught.
  QImage image(7, 5, QImage::Format_ARGB32);
  // Red grows by column and green by row. The corner (6, 4) gets 180, 200 and 200 - 120 = 80, so
  // no channel leaves the range 0 to 255.
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      image.setPixelColor(x, y, QColor(x * 30, y * 50, 200 - x * y * 5));
  return image;
}

// The conversion is needed for comparing with screenshot(), because images of different formats
// are never equal. Data that cannot be read gives a null image, which fails the comparison.
QImage decode(const QByteArray& data, const char* format) {
  QBuffer buffer;
  buffer.setData(data);
  QImageReader reader(&buffer, format);
  return reader.read().convertToFormat(QImage::Format_ARGB32);
}

// Keeps only the lines of this category, in the order they were logged, so messages from other
// parts of the program do not disturb the comparison.
std::vector<std::string> clipboardLines() {
  std::vector<std::string> lines;
  for (const auto& entry : test::systemLog()->entries())
    if (entry.category == "Clipboard") lines.push_back(entry.message);
  return lines;
}

class ClipboardServiceTest : public testing::Test {
 protected:
  void SetUp() override { test::systemLog()->clear(); }

  test::PrivateHome home;
  test::RecordingPasteboard pasteboard;
};

TEST_F(ClipboardServiceTest, TheItemDependsOnWhetherTheSavedFileIsThere) {
  const QString saved = home.file(QStringLiteral("Glimmora 1/Glimmora_2026-12-17 ä.png"));
  ASSERT_TRUE(test::writeFile(saved, "file"));
  const QString deleted = home.file(QStringLiteral("Glimmora_gone.png"));
  // formats() is compared as a list, so the order counts as well: the file types come before the
  // image types, and PNG before TIFF.
  const QStringList imageOnly{ClipboardService::kPNGType, ClipboardService::kTIFFType};

  struct Case {
    const char* name;
    std::optional<QUrl> url;
    QStringList types;
    std::vector<std::string> log;
  };
  // No URL means the save had already failed, and the fallback to the image is silent. A URL whose
  // file has gone gives the same types but also logs one line with the path.
  const Case cases[] = {
      {"saved file",
       QUrl::fromLocalFile(saved),
       {ClipboardService::kFileURLType, ClipboardService::kFileListType, ClipboardService::kPNGType,
        ClipboardService::kTIFFType},
       {}},
      {"failed save", std::nullopt, imageOnly, {}},
      {"file deleted after saving",
       QUrl::fromLocalFile(deleted),
       imageOnly,
       {"Clipboard file missing at " + deleted.toStdString() + "; image-only fallback"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::systemLog()->clear();
    pasteboard.calls.clear();
    // The pasteboard starts out with some text, so an item that was added to instead of replaced
    // would show an extra format.
    pasteboard.item = std::make_unique<QMimeData>();
    pasteboard.item->setText(QStringLiteral("earlier contents"));

    ClipboardService::copyScreenshot(screenshot(), c.url, pasteboard);

    // One clear, then one write; in the other order the new item would be wiped.
    EXPECT_EQ(pasteboard.calls, (QStringList{"clear", "write"}));
    ASSERT_NE(pasteboard.item, nullptr);
    EXPECT_EQ(pasteboard.item->formats(), c.types);
    EXPECT_EQ(clipboardLines(), c.log);
    for (const auto& entry : test::systemLog()->entries())
      if (entry.category == "Clipboard") {
        EXPECT_EQ(entry.subsystem, "com.glimmora");
        EXPECT_EQ(entry.type, platform::SystemLogType::Error);
      }
    // Whatever the case, the image reads back pixel for pixel in both encodings.
    EXPECT_EQ(decode(pasteboard.item->data(ClipboardService::kPNGType), "png"), screenshot());
    EXPECT_EQ(decode(pasteboard.item->data(ClipboardService::kTIFFType), "tiff"), screenshot());
  }
}

TEST_F(ClipboardServiceTest, TheFileIsOfferedAsAUriListAndAsTheFileManagersCopiedFiles) {
  // The space and the # need escaping: an unescaped # would start the URL's fragment and cut the
  // file name short at "a b".
  const QString saved = home.file(QStringLiteral("shots/a b#1.png"));
  ASSERT_TRUE(test::writeFile(saved, "file"));
  const QUrl url = QUrl::fromLocalFile(saved);
  ClipboardService::copyScreenshot(screenshot(), url, pasteboard);
  ASSERT_NE(pasteboard.item, nullptr);
  const QByteArray encoded = url.toEncoded();
  EXPECT_TRUE(encoded.contains("a%20b%231.png")) << encoded.toStdString();
  // The two forms end differently: the URI list closes its line with a carriage return and line
  // feed, while the other has the word copy on a line of its own and nothing after the URL.
  EXPECT_EQ(pasteboard.item->data(ClipboardService::kFileURLType), encoded + "\r\n");
  EXPECT_EQ(pasteboard.item->data(ClipboardService::kFileListType), "copy\n" + encoded);
  // Programs in this process read the same item back as the file.
  ASSERT_EQ(pasteboard.item->urls().size(), 1);
  EXPECT_EQ(pasteboard.item->urls().first().toLocalFile(), saved);
}

TEST_F(ClipboardServiceTest, ImageDataIsEncodedOnlyWhenAskedFor) {
  ClipboardService::copyScreenshot(screenshot(), std::nullopt, pasteboard);
  // The recorder holds the item as plain QMimeData; whether a type has been encoded yet can only
  // be asked of a PasteboardItem.
  auto* item = dynamic_cast<platform::PasteboardItem*>(pasteboard.item.get());
  ASSERT_NE(item, nullptr);
  EXPECT_FALSE(item->isResolved(ClipboardService::kPNGType));
  EXPECT_FALSE(item->isResolved(ClipboardService::kTIFFType));
  // Asking for the TIFF data encodes that type alone, so PNG is still unresolved on the next line.
  EXPECT_FALSE(item->data(ClipboardService::kTIFFType).isEmpty());
  EXPECT_FALSE(item->isResolved(ClipboardService::kPNGType));
  EXPECT_TRUE(item->isResolved(ClipboardService::kTIFFType));
}

TEST_F(ClipboardServiceTest, TheHistoryCopyHoldsTheImageAloneEvenWhenAFileExists) {
  ClipboardService::copyScreenshot(screenshot(), QUrl::fromLocalFile(home.file("x.png")), pasteboard);
  pasteboard.calls.clear();
  // Flipped top to bottom, so this picture differs from the first one and a leftover of the
  // earlier copy would be noticed.
  QImage other = screenshot().mirrored();
  ClipboardService::copyImage(other, pasteboard);
  EXPECT_EQ(pasteboard.calls, (QStringList{"clear", "write"}));
  ASSERT_NE(pasteboard.item, nullptr);
  EXPECT_EQ(pasteboard.item->formats(),
            (QStringList{ClipboardService::kPNGType, ClipboardService::kTIFFType}));
  EXPECT_FALSE(pasteboard.item->hasUrls());
  EXPECT_EQ(decode(pasteboard.item->data(ClipboardService::kPNGType), "png"), other);
}

TEST_F(ClipboardServiceTest, TheDesktopClipboardHoldsTheSameItem) {
  auto& general = platform::Pasteboard::general();
  const QString saved = home.file(QStringLiteral("shot.png"));
  ASSERT_TRUE(test::writeFile(saved, "file"));
  ClipboardService::copyScreenshot(screenshot(), QUrl::fromLocalFile(saved), general);
  const QMimeData* contents = general.contents();
  ASSERT_NE(contents, nullptr);
  // Only the first four formats are compared, which leaves room for others the desktop clipboard
  // may list after them.
  EXPECT_EQ(contents->formats().mid(0, 4),
            (QStringList{ClipboardService::kFileURLType, ClipboardService::kFileListType,
                         ClipboardService::kPNGType, ClipboardService::kTIFFType}));
  EXPECT_EQ(decode(contents->data(ClipboardService::kPNGType), "png"), screenshot());
  ClipboardService::copyImage(screenshot(), general);
  // The contents are fetched again, because the pointer from the first copy may no longer be valid
  // once a new item has replaced it.
  ASSERT_NE(general.contents(), nullptr);
  EXPECT_FALSE(general.contents()->hasUrls());
}

}  // namespace
}  // namespace glimmora
