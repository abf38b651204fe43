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

// Checks the window that presents a finished recording: its formatted texts, its shortened file
// name, its font sizes, its buttons and saving a copy. The formatting functions are static and
// tested directly, while the other tests write a dummy movie into a private home and open the
// window through its controller. The fixture answers alerts and file dialogs from its own fields,
// so no test waits for a user. Layout, copying and freeing a window finish later, which is why
// those checks poll with waitUntil.
TEST(RecordingReviewView, DurationsAndSizes) {
  const struct {
    // Minutes are not split into hours, so 3725 seconds read 62:05, and 59.9 is cut to 0:59. NaN,
    // infinity and 1e300 fit no integer type, where a plain conversion would be undefined, so they
    // must give 0:00.
    double seconds;
    const char* text;
  } durations[] = {{0, "0:00"},     {59.9, "0:59"},         {60, "1:00"},
                   {3725, "62:05"}, {std::nan(""), "0:00"}, {std::numeric_limits<double>::infinity(), "0:00"},
                   {1e300, "0:00"}};
  for (const auto& d : durations)
    EXPECT_EQ(RecordingReviewView::formattedDuration(d.seconds), d.text) << d.seconds;

  // Captures the current default before it is replaced. The default locale is shared by the whole
  // process, so it has to be put back for later tests.
  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  const struct {
    // Units are decimal: 1500000 bytes are 1.5 MB. Sizes from 1 byte up to 1000 read 1 KB, and
    // megabytes are the largest unit tested, so 5000000000, which needs 64 bits, reads 5,000 MB.
    qint64 bytes;
    const char* text;
  } sizes[] = {{0, "Zero KB"}, {1, "1 KB"},         {999, "1 KB"},
               {1000, "1 KB"}, {1500000, "1.5 MB"}, {5000000000, "5,000 MB"}};
  for (const auto& s : sizes) EXPECT_EQ(RecordingReviewView::formattedSize(s.bytes), s.text) << s.bytes;
  QLocale::setDefault(before);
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
  // Both halves matter: the ellipsis proves the text was shortened, and the width in the label's
  // own font proves it was shortened enough.
  const auto fitsShortened = [&] {
    return name->text().contains(QChar(0x2026)) &&
           name->fontMetrics().horizontalAdvance(name->text()) <= name->contentsRect().width();
  };
  // The window first grows and then shrinks, so the name has to be shortened afresh from the full
  // text each time, not from its last shortened form.
  for (const int width : {520, 700, 420}) {
    window->resize(width, 400);
    EXPECT_TRUE(test::waitUntil(fitsShortened, test::kPatience, "the name fits its label")) << width;
    // The tooltip keeps the full name whatever the label shows.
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

// Opens the review window on a 1.5 MB dummy movie before each test, with alerts recorded and file
// dialogs answered from fields that the test can set.
class ReviewWindowTest : public testing::Test {
 protected:
  test::PrivateHome home;
  // Initialized from home, so home has to be declared before it.
  QString movie = home.file(QStringLiteral("Movies/Glimmora_rec.mp4"));
  int deletes = 0;
  RecordingReviewWindowController controller;
  std::vector<platform::AlertRequest> alerts;
  // What the next file dialog returns; nullopt stands for a cancelled dialog.
  std::optional<QString> answer;
  platform::FileDialogRequest asked;

  void SetUp() override {
    ASSERT_TRUE(test::writeFile(movie, QByteArray(1500000, 'v')));
    // Installed before the window opens. The lambdas capture this fixture, so TearDown has to
    // remove them before it is destroyed.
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
    // Gives null once the controller has forgotten its window, so tests look a button up again
    // after each show.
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
  // Opening must not start playback; the player only has to exist.
  EXPECT_NE(controller.view()->player()->playbackState(), QMediaPlayer::PlayingState);
  // Follows from the fixture's values: 65 seconds are 1:05 and 1500000 bytes are 1.5 MB.
  EXPECT_EQ(controller.view()->detailText(), QStringLiteral("1:05 • 1.5 MB"));
  for (const char* help : {"Delete recording", "Save As...", "Show in File Manager"}) {
    bool found = false;
    for (auto* b : window->findChildren<QPushButton*>()) found = found || b->toolTip() == QLatin1String(help);
    EXPECT_TRUE(found) << help;
  }
}

TEST_F(ReviewWindowTest, DoneAndDeleteCloseAndForgetTheWindowTheTitleBarKeepsIt) {
  // The controller drops its pointer at once but the window is freed later, so a QPointer is
  // needed to see the deletion itself.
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
  // Playback is requested first so that the check after closing covers a player that was told to
  // run.
  view->player()->play();
  controller.window()->close();  // the title bar's close
  // Unlike Done and Delete, this close only hides the window, so the view pointer taken above can
  // still be used below.
  ASSERT_NE(controller.window(), nullptr);
  EXPECT_FALSE(controller.window()->isVisible());
  EXPECT_NE(view->player()->playbackState(), QMediaPlayer::PlayingState);
}

TEST_F(ReviewWindowTest, SaveAsCopiesReplacesOrSaysWhyNot) {
  const QString target = home.file(QStringLiteral("Elsewhere/copy.mp4"));
  // The old content is 13 bytes long, so waiting for 1500000 bytes cannot succeed before the copy
  // has replaced it.
  ASSERT_TRUE(test::writeFile(target, "an older file"));
  struct Case {
    const char* name;
    std::optional<QString> destination;
    // The recording is not written again afterwards, so a case that sets this has to come after
    // the ones that copy.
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
    // The dialog is asked with the recording's own file name in every case, even when the
    // recording itself is gone.
    EXPECT_EQ(asked.suggestedName, QStringLiteral("Glimmora_rec.mp4")) << c.name;
    EXPECT_TRUE(asked.filter.contains(QStringLiteral("*.mp4")) &&
                asked.filter.contains(QStringLiteral("*.mov")));
    if (c.copied) {
      ASSERT_TRUE(
          test::waitUntil([&] { return test::readFile(target).size() == 1500000; }, test::kPatience, c.name));
    }
    if (c.alerted) {
      // The failure is reported after saveAs returns or during it, so the alert is waited for
      // before its message is read.
      ASSERT_TRUE(test::waitUntil([&] { return !alerts.empty(); }, test::kPatience, c.name));
      EXPECT_FALSE(alerts[0].message.isEmpty()) << c.name;
    } else {
      // Lets events already queued run first, so that an alert pending there would be caught.
      QCoreApplication::processEvents();
      EXPECT_TRUE(alerts.empty()) << c.name;
    }
  }
}

}  // namespace
}  // namespace glimmora
