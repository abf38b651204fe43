// The review window's texts, buttons and Save As, offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QLabel>
#include <QLocale>
#include <QMediaPlayer>
#include <QPushButton>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <algorithm>
#include <cmath>
#include <limits>

#include "PrivateHome.h"
#include "TestSupport.h"
#include "WaitUntil.h"
#include "desktop/recording/RecordingReviewView.h"
#include "desktop/recording/RecordingReviewWindowController.h"
#include "platform/AlertPresenter.h"

namespace glimmora {
namespace {

TEST(RecordingReviewView, DurationsAndSizes) {
  const struct {
    double seconds;
    const char* text;
  } durations[] = {{0, "0:00"},     {59.9, "0:59"},         {60, "1:00"},
                   {3725, "62:05"}, {std::nan(""), "0:00"}, {std::numeric_limits<double>::infinity(), "0:00"},
                   {1e300, "0:00"}};
  for (const auto& d : durations)
    EXPECT_EQ(RecordingReviewView::formattedDuration(d.seconds), d.text) << d.seconds;

  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  const struct {
    qint64 bytes;
    const char* text;
  } sizes[] = {{0, "Zero KB"}, {1, "1 KB"},         {999, "1 KB"},
               {1000, "1 KB"}, {1500000, "1.5 MB"}, {5000000000, "5,000 MB"}};
  for (const auto& s : sizes) EXPECT_EQ(RecordingReviewView::formattedSize(s.bytes), s.text) << s.bytes;
  QLocale::setDefault(before);
}

// A 4x4 YUV 4:2:0 frame: each 2x2 block one chroma pair, the luma varying inside it.
QVideoFrame yuvFrame(QVideoFrameFormat::PixelFormat pixelFormat, QVideoFrameFormat::ColorSpace space,
                     QVideoFrameFormat::ColorRange range, uchar y0, uchar u, uchar v) {
  QVideoFrameFormat format(QSize(4, 4), pixelFormat);
  format.setColorSpace(space);
  format.setColorRange(range);
  QVideoFrame frame(format);
  EXPECT_TRUE(frame.map(QVideoFrame::WriteOnly));
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col)
      frame.bits(0)[row * frame.bytesPerLine(0) + col] = uchar(y0 + row * 8 + col);
  for (int row = 0; row < 2; ++row)
    for (int col = 0; col < 2; ++col) {
      // The right-hand blocks carry other chroma, so a wrong plane step or stride shows.
      const uchar cu = uchar(u + col * 40), cv = uchar(v - row * 30);
      if (pixelFormat == QVideoFrameFormat::Format_NV12) {
        frame.bits(1)[row * frame.bytesPerLine(1) + col * 2] = cu;
        frame.bits(1)[row * frame.bytesPerLine(1) + col * 2 + 1] = cv;
      } else {
        frame.bits(1)[row * frame.bytesPerLine(1) + col] = cu;
        frame.bits(2)[row * frame.bytesPerLine(2) + col] = cv;
      }
    }
  frame.unmap();
  return frame;
}

// The colour a YCbCr sample stands for, from the standard's luma weights.
QRgb referenceRgb(uchar y, uchar u, uchar v, bool bt601, bool full) {
  const double kr = bt601 ? 0.299 : 0.2126, kb = bt601 ? 0.114 : 0.0722;
  const double luma = full ? y : (y - 16) * 255.0 / 219;
  const double cb = full ? u - 128.0 : (u - 128) * 255.0 / 224,
               cr = full ? v - 128.0 : (v - 128) * 255.0 / 224;
  const double r = luma + 2 * (1 - kr) * cr, b = luma + 2 * (1 - kb) * cb;
  const double g = (luma - kr * r - kb * b) / (1 - kr - kb);
  auto byte = [](double x) { return int(std::lround(std::clamp(x, 0.0, 255.0))); };
  return qRgb(byte(r), byte(g), byte(b));
}

TEST(RecordingReviewView, FramesConvertToTheColoursTheirFormatNames) {
  using F = QVideoFrameFormat;
  const struct {
    F::PixelFormat pixelFormat;
    F::ColorSpace space;
    F::ColorRange range;
    uchar y0, u, v;
    bool bt601, full;  // what the frame is read as: no colour space is BT.709, no range the video range
  } cases[] = {
      {F::Format_YUV420P, F::ColorSpace_BT709, F::ColorRange_Video, 60, 90, 200, false, false},
      {F::Format_YUV420P, F::ColorSpace_BT601, F::ColorRange_Video, 120, 160, 100, true, false},
      {F::Format_YUV420P, F::ColorSpace_BT709, F::ColorRange_Full, 10, 60, 220, false, true},
      {F::Format_YUV420P, F::ColorSpace_BT601, F::ColorRange_Full, 200, 128, 128, true, true},
      {F::Format_YUV420P, F::ColorSpace_Undefined, F::ColorRange_Unknown, 100, 70, 180, false, false},
      {F::Format_NV12, F::ColorSpace_BT709, F::ColorRange_Video, 60, 90, 200, false, false},
      {F::Format_NV12, F::ColorSpace_BT601, F::ColorRange_Full, 230, 30, 240, true, true},
  };
  for (const auto& c : cases) {
    const QVideoFrame frame = yuvFrame(c.pixelFormat, c.space, c.range, c.y0, c.u, c.v);
    const QImage ours = RecordingReviewView::frameImage(frame);
    ASSERT_EQ(ours.size(), QSize(4, 4));
    for (int row = 0; row < 4; ++row)
      for (int col = 0; col < 4; ++col) {
        const QRgb want = referenceRgb(uchar(c.y0 + row * 8 + col), uchar(c.u + (col / 2) * 40),
                                       uchar(c.v - (row / 2) * 30), c.bt601, c.full);
        const QRgb got = ours.pixel(col, row);
        EXPECT_LE(std::abs(qRed(got) - qRed(want)), 1) << c.pixelFormat << " " << c.space << " " << c.range;
        EXPECT_LE(std::abs(qGreen(got) - qGreen(want)), 1)
            << c.pixelFormat << " " << c.space << " " << c.range;
        EXPECT_LE(std::abs(qBlue(got) - qBlue(want)), 1) << c.pixelFormat << " " << c.space << " " << c.range;
      }
  }

  // At half size each 2x2 block is one pixel: its four luma samples averaged, with its chroma.
  for (const auto pixelFormat : {F::Format_YUV420P, F::Format_NV12}) {
    const QImage half = RecordingReviewView::frameImage(
        yuvFrame(pixelFormat, F::ColorSpace_BT709, F::ColorRange_Video, 60, 90, 200), {}, true);
    ASSERT_EQ(half.size(), QSize(2, 2));
    for (int row = 0; row < 2; ++row)
      for (int col = 0; col < 2; ++col) {
        // The block's luma: 60 + 16 row + 2 col, plus 0, 1, 8 and 9.
        const int average = (4 * (60 + 16 * row + 2 * col) + 18 + 2) / 4;
        const QRgb want =
            referenceRgb(uchar(average), uchar(90 + col * 40), uchar(200 - row * 30), false, false);
        const QRgb got = half.pixel(col, row);
        EXPECT_LE(std::abs(qRed(got) - qRed(want)), 1) << pixelFormat << " " << col << "," << row;
        EXPECT_LE(std::abs(qGreen(got) - qGreen(want)), 1) << pixelFormat << " " << col << "," << row;
        EXPECT_LE(std::abs(qBlue(got) - qBlue(want)), 1) << pixelFormat << " " << col << "," << row;
      }
  }

  // Qt's own conversion reads every frame as BT.601 video range: there the two must agree.
  const QVideoFrame bt601 =
      yuvFrame(F::Format_YUV420P, F::ColorSpace_BT601, F::ColorRange_Video, 120, 160, 100);
  const QImage qt = bt601.toImage().convertToFormat(QImage::Format_RGB32);
  const QImage ours = RecordingReviewView::frameImage(bt601);
  ASSERT_EQ(qt.size(), ours.size());
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col) {
      const QRgb a = ours.pixel(col, row), b = qt.pixel(col, row);
      EXPECT_LE(std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)),
                6)
          << col << "," << row;
    }

  // Fixed points that need no reference: video-range black and white, and a full-range grey.
  const QImage black = RecordingReviewView::frameImage(
      yuvFrame(F::Format_YUV420P, F::ColorSpace_BT709, F::ColorRange_Video, 16, 128, 128));
  EXPECT_EQ(black.pixel(0, 0), qRgb(0, 0, 0));
  const QImage white = RecordingReviewView::frameImage(
      yuvFrame(F::Format_NV12, F::ColorSpace_BT709, F::ColorRange_Video, 235, 128, 128));
  EXPECT_EQ(white.pixel(0, 0), qRgb(255, 255, 255));
  EXPECT_EQ(white.pixel(1, 1), qRgb(255, 255, 255));  // above video white: clamped
  const QImage grey = RecordingReviewView::frameImage(
      yuvFrame(F::Format_YUV420P, F::ColorSpace_BT601, F::ColorRange_Full, 100, 128, 128));
  EXPECT_EQ(grey.pixel(1, 0), qRgb(101, 101, 101));

  // A reused image of the right size is filled in place; one of another size is replaced.
  const QVideoFrame frame =
      yuvFrame(F::Format_YUV420P, F::ColorSpace_BT709, F::ColorRange_Video, 60, 90, 200);
  QImage reuse(4, 4, QImage::Format_RGB32);
  const uchar* before = reuse.constBits();
  const QImage filled = RecordingReviewView::frameImage(frame, std::move(reuse));
  EXPECT_EQ(filled.constBits(), before);
  EXPECT_EQ(RecordingReviewView::frameImage(frame, QImage(8, 2, QImage::Format_RGB32)).size(), QSize(4, 4));
  EXPECT_TRUE(RecordingReviewView::frameImage(QVideoFrame()).isNull());
}

// A long file name is shortened in the middle to what its label shows, also after the window is resized.
TEST(RecordingReviewView, ALongNameIsShortenedToItsLabel) {
  test::PrivateHome home;
  const QString movie = home.file(
      QStringLiteral("Movies/Glimmora_2026-12-17_13-04-38-739_04FA4C2E-9B1D-4E0A-8C55-1234567890AB.mp4"));
  ASSERT_TRUE(test::writeFile(movie, QByteArray(1000, 'v')));
  RecordingReviewWindowController controller;
  controller.show(movie, 3, [] {});
  QWidget* window = controller.window();
  ASSERT_NE(window, nullptr);
  auto* name = window->findChild<QLabel*>(QStringLiteral("recording.review.name"));
  ASSERT_NE(name, nullptr);
  const auto fitsShortened = [&] {
    return name->text().contains(QChar(0x2026)) &&
           name->fontMetrics().horizontalAdvance(name->text()) <= name->contentsRect().width();
  };
  for (const int width : {520, 700, 420}) {
    window->resize(width, 400);
    EXPECT_TRUE(test::waitUntil(fitsShortened, test::kPatience, "the name fits its label")) << width;
    EXPECT_EQ(name->toolTip(), QFileInfo(movie).fileName());
  }
  test::deleteReviewWindows();
}

// The name (11 points) and the duration and size (10 points) in points of the window, that is
// device-independent pixels, as the font the label really got has them, whatever the screen's dpi.
TEST(RecordingReviewView, TextsAreSizedInPointsOfTheWindow) {
  test::PrivateHome home;
  const QString movie = home.file(QStringLiteral("Movies/Glimmora_rec.mp4"));
  ASSERT_TRUE(test::writeFile(movie, QByteArray(1000, 'v')));
  RecordingReviewWindowController controller;
  controller.show(movie, 3, [] {});
  ASSERT_NE(controller.window(), nullptr);
  const struct {
    const char* label;
    int size;
  } cases[] = {{"recording.review.name", 11}, {"recording.review.detail", 10}};
  for (const auto& c : cases) {
    auto* label = controller.window()->findChild<QLabel*>(QLatin1String(c.label));
    ASSERT_NE(label, nullptr) << c.label;
    EXPECT_EQ(QFontInfo(label->font()).pixelSize(), c.size) << c.label;
  }
  test::deleteReviewWindows();
}

class ReviewWindowTest : public testing::Test {
 protected:
  test::PrivateHome home;
  QString movie = home.file(QStringLiteral("Movies/Glimmora_rec.mp4"));
  int deletes = 0;
  RecordingReviewWindowController controller;
  std::vector<platform::AlertRequest> alerts;
  std::optional<QString> answer;
  platform::FileDialogRequest asked;

  void SetUp() override {
    ASSERT_TRUE(test::writeFile(movie, QByteArray(1500000, 'v')));
    platform::AlertPresenter::setResponder(
        platform::AlertPresenter::Responder{[this](const platform::AlertRequest& r) {
                                              alerts.push_back(r);
                                              return 0;
                                            },
                                            [this](const platform::FileDialogRequest& r) {
                                              asked = r;
                                              return answer;
                                            }});
    controller.show(movie, 65, [this] { ++deletes; });
  }
  void TearDown() override {
    platform::AlertPresenter::setResponder(std::nullopt);
    // Review windows outlive their controllers by design; none may outlive the test.
    test::deleteReviewWindows();
  }

  QPushButton* button(const char* name) {
    return controller.window() ? controller.window()->findChild<QPushButton*>(QLatin1String(name)) : nullptr;
  }
};

TEST_F(ReviewWindowTest, OpensAtItsSizeAboveOthersWithThePlayerStopped) {
  QWidget* window = controller.window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->size(), QSize(520, 400));
  EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(window->windowFlags() & Qt::WindowCloseButtonHint);
  ASSERT_NE(controller.view(), nullptr);
  ASSERT_NE(controller.view()->player(), nullptr);
  EXPECT_NE(controller.view()->player()->playbackState(), QMediaPlayer::PlayingState);
  EXPECT_EQ(controller.view()->detailText(), QStringLiteral("1:05 • 1.5 MB"));
  for (const char* help : {"Delete recording", "Save As...", "Show in File Manager"}) {
    bool found = false;
    for (auto* b : window->findChildren<QPushButton*>()) found = found || b->toolTip() == QLatin1String(help);
    EXPECT_TRUE(found) << help;
  }
}

TEST_F(ReviewWindowTest, DoneAndDeleteCloseAndForgetTheWindowTheTitleBarKeepsIt) {
  QPointer<QWidget> window = controller.window();
  button("recording.review.done")->click();
  EXPECT_EQ(controller.window(), nullptr);
  EXPECT_EQ(deletes, 0);
  EXPECT_TRUE(test::waitUntil([&] { return window.isNull(); }, test::kPatience, "the window is freed"));

  controller.show(movie, 1, [this] { ++deletes; });
  button("recording.review.delete")->click();
  EXPECT_EQ(deletes, 1);
  EXPECT_EQ(controller.window(), nullptr);

  controller.show(movie, 1, [this] { ++deletes; });
  RecordingReviewView* view = controller.view();
  view->player()->play();
  controller.window()->close();  // the title bar's close
  ASSERT_NE(controller.window(), nullptr);
  EXPECT_FALSE(controller.window()->isVisible());
  EXPECT_NE(view->player()->playbackState(), QMediaPlayer::PlayingState);
}

TEST_F(ReviewWindowTest, SaveAsCopiesReplacesOrSaysWhyNot) {
  const QString target = home.file(QStringLiteral("Elsewhere/copy.mp4"));
  ASSERT_TRUE(test::writeFile(target, "an older file"));
  struct Case {
    const char* name;
    std::optional<QString> destination;
    bool removeSource;
    bool copied;
    bool alerted;
  };
  const Case cases[] = {
      {"cancel", std::nullopt, false, false, false},
      {"existing name replaced", target, false, true, false},
      {"unwritable folder", QStringLiteral("/proc/no/such/folder/copy.mp4"), false, false, true},
      {"missing recording", home.file(QStringLiteral("Elsewhere/other.mp4")), true, false, true},
  };
  for (const Case& c : cases) {
    alerts.clear();
    answer = c.destination;
    if (c.removeSource) QFile::remove(movie);
    controller.view()->saveAs();
    EXPECT_EQ(asked.suggestedName, QStringLiteral("Glimmora_rec.mp4")) << c.name;
    EXPECT_TRUE(asked.filter.contains(QStringLiteral("*.mp4")) &&
                asked.filter.contains(QStringLiteral("*.mov")));
    if (c.copied) {
      ASSERT_TRUE(
          test::waitUntil([&] { return test::readFile(target).size() == 1500000; }, test::kPatience, c.name));
    }
    if (c.alerted) {
      ASSERT_TRUE(test::waitUntil([&] { return !alerts.empty(); }, test::kPatience, c.name));
      EXPECT_FALSE(alerts[0].message.isEmpty()) << c.name;
    } else {
      QCoreApplication::processEvents();
      EXPECT_TRUE(alerts.empty()) << c.name;
    }
  }
}

}  // namespace
}  // namespace glimmora
