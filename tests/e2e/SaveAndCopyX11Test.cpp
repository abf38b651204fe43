// Save & Copy from the editor as other programs see it: xclip lists the clipboard's formats and reads
// back the rendered pixels, and the notification goes out on the session bus.
#include <gtest/gtest.h>

#include <QDir>

#include "NotifyMonitor.h"
#include "PrivateHome.h"
#include "TestSettings.h"
#include "WaitUntil.h"
#include "XClip.h"
#include "desktop/editor/OverlayView.h"
#include "platform/Autostart.h"
#include "platform/UserDefaults.h"
#include "shared/models/CaptureSettings.h"
#include "shared/services/LoginItemManager.h"
#include "shared/services/StorageService.h"

namespace glimmora {
namespace {

using CGPoint = platform::CGPoint;
using CGRect = platform::CGRect;

// Owns the CLIPBOARD selection of the harness's X server, so it runs alone.
TEST(SaveAndCopyX11Alone, TheEditorsCaptureReachesOtherProgramsAndTheNotificationServer) {
  test::PrivateHome home;
  // The preferences and the saved picture go under home, which is declared first and so destroyed
  // last, after the settings and the storage that use paths inside it.
  platform::UserDefaults defaults(home.file(QStringLiteral("prefs.plist")));
  LoginItemManager loginItems(std::make_unique<test::NoLoginItem>());
  CaptureSettings settings(defaults, loginItems);
  const QString folder = home.file(QStringLiteral("Pictures/Glimmora"));
  settings.setSaveDirectory(folder);
  StorageService storage(defaults, &settings);

  // Listening starts before the save, because a notification sent before the monitor runs would be
  // missed.
  test::NotifyMonitor monitor;
  ASSERT_TRUE(monitor.start()) << monitor.seen().toStdString();

  // A frozen screen of distinct pixels, a selection with a rectangle drawn in it.
  QImage frozen(400, 300, QImage::Format_RGB32);
  // Red is x and green is y, both below 256 inside the selection, so no two pixels there are alike
  // and a crop shifted by even one pixel fails the comparisons.
  for (int y = 0; y < frozen.height(); ++y)
    for (int x = 0; x < frozen.width(); ++x) frozen.setPixel(x, y, qRgb(x % 256, y % 256, (x * 7 + y) % 256));
  OverlayView view(CGRect(0, 0, 400, 300), frozen);
  view.captureSettings = &settings;
  view.storage = &storage;
  QImage delivered;
  std::optional<CaptureItem> saved;
  view.onDone = [&delivered, &saved](const QImage& image, const std::optional<CaptureItem>& item) {
    delivered = image;
    saved = item;
  };
  // The corners give 250 - 50 = 200 by 210 - 60 = 150 pixels, the size asserted for both the
  // rendered and the delivered image.
  view.document().setSelection(CGPoint(50, 60), CGPoint(250, 210));
  view.selected = true;
  view.document().setAnnotations(
      {Annotation(QUuid::createUuid(), AnnotationTool::rectangle, CGPoint(70, 80), CGPoint(200, 180), {},
                  AnnotationColor::blue, 4, 16, 1, QStringLiteral("Helvetica"), false, RGBAColor{}, 0.25)});
  // The expected picture is rendered before the save. A failed render becomes a null image, which
  // the size check rejects. QImage equality also compares formats, hence the fixed RGB32.
  const QImage rendered = view.renderFinal().value_or(QImage()).convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(rendered.size(), QSize(200, 150));

  view.saveAndCopyToClipboard(true);
  // The result arrives through onDone, so the test waits on the image that the callback fills in.
  ASSERT_TRUE(test::waitUntil([&] { return !delivered.isNull(); }, test::kPatience, "the delivery"));
  ASSERT_EQ(delivered.size(), QSize(200, 150));
  const QStringList files = QDir(folder).entryList(QDir::Files);
  // The call to files.first() below needs a non-empty list, and exactly one entry shows that the
  // save left no second file.
  ASSERT_EQ(files.size(), 1);
  const QUrl url = QUrl::fromLocalFile(QDir(folder).filePath(files.first()));
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->fileURL(), url);

  const QStringList targets =
      QString::fromUtf8(test::xclip(QStringLiteral("TARGETS"))).split('\n', Qt::SkipEmptyParts);
  for (const char* type : {"text/uri-list", "x-special/gnome-copied-files", "image/png", "image/tiff"})
    EXPECT_TRUE(targets.contains(QLatin1String(type))) << type << " in " << targets.join(' ').toStdString();
  // A URI list holds percent-encoded addresses and ends its lines with CR LF, so the text is
  // trimmed and compared with the encoded form.
  EXPECT_EQ(test::xclip(QStringLiteral("text/uri-list")).trimmed(), url.toEncoded());
  EXPECT_EQ(test::decodeImage(test::xclip(QStringLiteral("image/png")), "png"), rendered);
  EXPECT_EQ(test::decodeImage(test::xclip(QStringLiteral("image/tiff")), "tiff"), rendered);

  // The text may be sent as markup, with its ampersand escaped, or as plain text; either spelling
  // is accepted.
  const QByteArray expected = "string \"Screenshot saved &amp; copied to clipboard\"";
  const QByteArray plain = "string \"Screenshot saved & copied to clipboard\"";
  EXPECT_TRUE(
      monitor.waitFor([&](const QByteArray& seen) { return seen.contains(expected) || seen.contains(plain); },
                      std::chrono::milliseconds(10000)))
      << monitor.seen().toStdString();
}

}  // namespace
}  // namespace glimmora
