// Text annotations: the text box, its commit, the text style bar and the stored text style.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPlainTextDocumentLayout>
#include <QSlider>
#include <QTest>
#include <QTextBlock>

#include "desktop/editor/OverlayView.h"
#include "platform/FontResolver.h"
#include "platform/UserDefaults.h"

namespace glimmora {
namespace {

using CGPoint = platform::CGPoint;
using CGRect = platform::CGRect;

platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }

class TextView : public OverlayView {
 public:
  TextView() : OverlayView(CGRect(0, 0, 800, 600), frozen(800, 600, Qt::darkGray)) {}
  // A screen of its own size and colour, one pixel per point.
  TextView(int width, int height, QColor screen)
      : OverlayView(CGRect(0, 0, width, height), frozen(width, height, screen)) {}
  static QImage frozen(int width, int height, QColor screen) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(screen);
    return image;
  }
  template <typename T>
  T* bar(const QString& name) const {
    return textToolbar ? textToolbar->findChild<T*>(name) : nullptr;
  }
  QAbstractButton* swatch(int i) const {
    return bar<QAbstractButton>(QStringLiteral("textToolbar.swatch.%1").arg(i));
  }
  // The swatches whose ring is the bold white one.
  QList<int> ringedSwatches() const {
    QList<int> ringed;
    for (int i = 0; i < 14; ++i) {
      const QImage picture = swatch(i)->grab().toImage();
      // The ring's pixels at the middle of the left edge: white for the stored colour only.
      const QColor edge = picture.pixelColor(picture.width() > 14 ? 1 : 0, picture.height() / 2);
      if (edge.red() > 200 && edge.green() > 200 && edge.blue() > 200 && i != 1) ringed << i;
    }
    return ringed;
  }
  // Opens the text annotation at `index` again, as a double click with the pointer tool does.
  void reopen(int index) {
    const CGRect box = CGRect::boxOf(document().at(index).startPoint, document().at(index).endPoint);
    const CGPoint inside(box.midX(), box.midY());
    tool = AnnotationTool::pointer;
    mouseDown(inside, 1);
    mouseUp(inside);
    mouseDown(inside, 2);
    mouseUp(inside);
  }
  // Opens a text box as the text tool's drag does.
  QPlainTextEdit* type(const QString& text, CGRect box = CGRect(200, 300, 240, 40)) {
    tool = AnnotationTool::text;
    placeTextField(box);
    if (activeTextField) {
      activeTextField->setPlainText(text);
      activeTextField->moveCursor(QTextCursor::End);
    }
    return activeTextField.data();
  }
};

class OverlayTextTest : public testing::Test {
 protected:
  void SetUp() override {
    forgetTextStyle();
    view = std::make_unique<TextView>();
    view->document().setSelection(CGPoint(100, 100), CGPoint(700, 500));
    view->selected = true;
    view->show();
    QApplication::setActiveWindow(view.get());
  }
  // The stored style is the program's, shared by every test: each starts and leaves without one.
  void TearDown() override {
    view.reset();
    forgetTextStyle();
  }
  static void forgetTextStyle() {
    for (const char* key :
         {"annoTextFont", "annoTextFontSize", "annoTextBg", "annoTextBgColorIdx", "annoTextBgOpacity"})
      defaults().remove(QString::fromLatin1(key));
  }
  std::unique_ptr<TextView> view;
};

TEST_F(OverlayTextTest, AFirstTextUsesTheDefaultStyle) {
  QPlainTextEdit* field = view->type(QString());
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->placeholderText(), QStringLiteral("Type here\u2026"));
  EXPECT_EQ(view->frameOf(field), CGRect(200, 300, 240, 40));
  EXPECT_EQ(view->textInsertPoint, CGPoint(200, 300));
  EXPECT_TRUE(field->hasFocus());
  // Helvetica at 16 points of the view: 16 of the widget's pixels.
  EXPECT_EQ(QFontInfo(field->font()).family(), platform::fonts::installedFamily("Helvetica").value_or("?"));
  EXPECT_NEAR(QFontInfo(field->font()).pixelSize(), 16, 1);
  EXPECT_FALSE(field->viewport()->autoFillBackground());

  ASSERT_TRUE(view->textToolbar);
  EXPECT_EQ(view->frameOf(view->textToolbar), CGRect(320 - 270, 348, 540, 32));
  EXPECT_EQ(view->bar<QComboBox>("textToolbar.font")->currentText(), "Helvetica");
  EXPECT_EQ(view->bar<QComboBox>("textToolbar.size")->currentText(), "16pt");
  EXPECT_EQ(view->bar<QComboBox>("textToolbar.size")->itemText(0), "10pt");
  EXPECT_EQ(view->bar<QSlider>("textToolbar.opacity")->value(), 250);
  EXPECT_EQ(view->ringedSwatches(), QList<int>{0});
  EXPECT_EQ(view->bar<QAbstractButton>("textToolbar.background")->toolTip(), "Toggle Background");
}

TEST_F(OverlayTextTest, CommitRules) {
  // An empty new text: nothing is made, the tool becomes the pointer, and its style bar goes.
  view->type(QString());
  view->commitTextField();
  EXPECT_TRUE(view->document().annotations().isEmpty());
  EXPECT_EQ(view->document().undoCount(), 0);
  EXPECT_EQ(view->tool, AnnotationTool::pointer);
  EXPECT_FALSE(view->activeTextField);
  QApplication::processEvents();
  EXPECT_FALSE(view->textToolbar);

  // A new text: one undo step, the field's frame as its box, selected with its style bar; spaces count.
  QPlainTextEdit* field = view->type(QStringLiteral("  "));
  view->setFrameOf(field, CGRect(200, 280, 240, 60));  // grown while typing
  view->commitTextField();
  ASSERT_EQ(view->document().annotations().size(), 1);
  EXPECT_EQ(view->document().undoCount(), 1);
  const Annotation& a = view->document().annotations().first();
  EXPECT_EQ(a.tool, AnnotationTool::text);
  EXPECT_EQ(a.text, "  ");
  EXPECT_EQ(a.startPoint, QPointF(200, 280));
  EXPECT_EQ(a.endPoint, QPointF(440, 340));
  EXPECT_EQ(a.fontName, "Helvetica");
  EXPECT_EQ(a.fontSize, 16);
  EXPECT_EQ(a.scale, 1);
  EXPECT_EQ(a.color, view->color);
  EXPECT_FALSE(a.hasBackground);
  EXPECT_EQ(a.bgOpacity, 0.25);
  EXPECT_EQ(view->document().selectedIndex(), 0);
  ASSERT_TRUE(view->textToolbar);
  const CGRect box = OverlayView::scaledTextBox(a);
  EXPECT_EQ(view->frameOf(view->textToolbar).minY(), box.maxY() + 8);

  // Re-editing: the text and the stored font change, no undo step, the size stays the annotation's own
  // (not the one new texts get now); a cleared re-edit keeps the text.
  defaults().set("annoTextFont", QStringLiteral("Menlo"));
  defaults().set("annoTextFontSize", 28.0);
  view->document().setEditingIndex(0);
  view->document().select(0);
  view->type(QStringLiteral("changed"));
  view->document().setEditingIndex(0);  // type() opened the field as the text tool's drag does
  view->commitTextField();
  EXPECT_EQ(view->document().annotations().first().text, "changed");
  EXPECT_EQ(view->document().annotations().first().fontName, "Menlo");
  EXPECT_EQ(view->document().annotations().first().fontSize, 16);
  EXPECT_EQ(view->document().undoCount(), 1);
  EXPECT_FALSE(view->document().editingIndex());

  view->type(QString());
  view->document().setEditingIndex(0);
  view->commitTextField();
  EXPECT_EQ(view->document().annotations().first().text, "changed");
  EXPECT_EQ(view->document().annotations().size(), 1);
  EXPECT_EQ(view->tool, AnnotationTool::pointer);

  // A stale index to re-edit: the text is new.
  view->type(QStringLiteral("fresh"));
  view->document().setEditingIndex(7);
  view->commitTextField();
  EXPECT_EQ(view->document().annotations().size(), 2);
  EXPECT_EQ(view->document().undoCount(), 2);
}

TEST_F(OverlayTextTest, TheSizeMenuPreselectsTheEqualOrNearestSize) {
  const std::pair<double, const char*> cases[] = {{16, "16pt"},  {13, "12pt"}, {11, "10pt"}, {60, "48pt"},
                                                  {100, "48pt"}, {15, "14pt"}, {1, "10pt"},  {45, "42pt"}};
  for (const auto& [size, title] : cases) {
    Annotation a(QUuid::createUuid(), AnnotationTool::text, CGPoint(100, 100), CGPoint(300, 140), {},
                 AnnotationColor::red, 2, QStringLiteral("x"), size, 1, QStringLiteral("NoSuchFont"), true,
                 RGBAColor{1, 1, 1, 1}, 0.6);
    view->showTextToolbar(a, CGRect(100, 100, 200, 40));
    EXPECT_EQ(view->bar<QComboBox>("textToolbar.size")->currentText(), title) << size;
    // A font outside the table shows the first entry.
    EXPECT_EQ(view->bar<QComboBox>("textToolbar.font")->currentIndex(), 0);
    EXPECT_EQ(view->bar<QSlider>("textToolbar.opacity")->value(), 600);
  }
}

TEST_F(OverlayTextTest, TheBarsActionsStoreTheFiveKeysWithTheirTypes) {
  view->type(QStringLiteral("styled"));
  auto* fontMenu = view->bar<QComboBox>("textToolbar.font");
  fontMenu->setCurrentIndex(5);
  emit fontMenu->activated(5);
  EXPECT_EQ(defaults().object("annoTextFont"), QVariant(QStringLiteral("Noteworthy-Light")));

  auto* sizeMenu = view->bar<QComboBox>("textToolbar.size");
  sizeMenu->setCurrentIndex(10);
  emit sizeMenu->activated(10);
  const auto size = defaults().object("annoTextFontSize");
  ASSERT_TRUE(size);
  EXPECT_EQ(size->typeId(), QMetaType::Double);
  EXPECT_EQ(size->toDouble(), 42);
  EXPECT_NEAR(QFontInfo(view->activeTextField->font()).pixelSize(), 42, 1);

  view->bar<QAbstractButton>("textToolbar.background")->click();
  EXPECT_EQ(defaults().object("annoTextBg"), QVariant(true));

  view->swatch(10)->click();
  const auto index = defaults().object("annoTextBgColorIdx");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->toLongLong(), 10);
  EXPECT_NE(index->typeId(), QMetaType::Double);

  view->bar<QSlider>("textToolbar.opacity")->setValue(500);
  const auto opacity = defaults().object("annoTextBgOpacity");
  ASSERT_TRUE(opacity);
  EXPECT_EQ(opacity->typeId(), QMetaType::Double);
  EXPECT_EQ(opacity->toDouble(), 0.5);

  // The open field shows the stored background: Blue at opacity 0.5.
  EXPECT_TRUE(view->activeTextField->viewport()->autoFillBackground());
  const QColor shown = view->activeTextField->palette().color(QPalette::Base);
  EXPECT_EQ(shown.rgb(), RGBAColor({0.1, 0.45, 1, 1}).toQColor().rgb());
  EXPECT_NEAR(shown.alphaF(), 0.5, 0.01);

  // And the text committed now carries the whole stored style.
  view->commitTextField();
  ASSERT_EQ(view->document().annotations().size(), 1);
  const Annotation& a = view->document().annotations().first();
  EXPECT_EQ(a.fontName, "Noteworthy-Light");
  EXPECT_EQ(a.fontSize, 42);
  EXPECT_TRUE(a.hasBackground);
  EXPECT_EQ(a.bgColor, (RGBAColor{0.1, 0.45, 1, 1}));
  EXPECT_EQ(a.bgOpacity, 0.5);
}

TEST_F(OverlayTextTest, TheBackgroundSwitchWhileReEditingChangesTheAnnotationNotTheField) {
  view->type(QStringLiteral("again"));
  view->commitTextField();
  ASSERT_EQ(view->document().annotations().size(), 1);
  // Re-editing, as a double click opens it.
  view->document().setEditingIndex(0);
  view->document().select(0);
  view->type(QStringLiteral("again"));
  view->document().setEditingIndex(0);
  view->showTextToolbar(view->document().annotations().first(), CGRect(200, 300, 240, 40));

  view->bar<QAbstractButton>("textToolbar.background")->click();
  EXPECT_TRUE(view->document().annotations().first().hasBackground);
  EXPECT_EQ(defaults().object("annoTextBg"), QVariant(true));
  EXPECT_FALSE(view->activeTextField->viewport()->autoFillBackground());
  EXPECT_TRUE(view->document().undoCount() == 1);  // the bar's actions record no undo step

  // The size goes to the text being re-edited; the font only to a selected one.
  view->document().select(std::nullopt);
  auto* sizeMenu = view->bar<QComboBox>("textToolbar.size");
  sizeMenu->setCurrentIndex(0);
  emit sizeMenu->activated(0);
  EXPECT_EQ(view->document().annotations().first().fontSize, 10);
  auto* fontMenu = view->bar<QComboBox>("textToolbar.font");
  fontMenu->setCurrentIndex(3);
  emit fontMenu->activated(3);
  EXPECT_EQ(view->document().annotations().first().fontName, "Helvetica");
  EXPECT_EQ(defaults().stringValue("annoTextFont"), "Georgia");
}

// Both act on the selected text, and on a text opened again, also when nothing is selected then; what
// they set stays through the re-edit's commit.
TEST_F(OverlayTextTest, TheOpacitySliderAndSwatchesRestyleTheSelectedOrReEditedText) {
  struct Control {
    const char* what;
    void (*change)(TextView&);
    void (*expectChanged)(const Annotation&);
  };
  const Control controls[] = {
      {"opacity slider", [](TextView& v) { v.bar<QSlider>("textToolbar.opacity")->setValue(700); },
       [](const Annotation& a) { EXPECT_DOUBLE_EQ(a.bgOpacity, 0.7); }},
      {"Yellow swatch", [](TextView& v) { v.swatch(5)->click(); },
       [](const Annotation& a) { EXPECT_EQ(a.bgColor, OverlayView::bgPresetColors().at(5).second); }},
  };
  enum class Target { selected, reEdited, reEditedNothingSelected };
  const std::pair<Target, const char*> targets[] = {
      {Target::selected, "the selected text"},
      {Target::reEdited, "a text opened again"},
      {Target::reEditedNothingSelected, "a text opened again, nothing selected"},
  };
  for (const Control& control : controls) {
    for (const auto& [target, targetName] : targets) {
      SCOPED_TRACE(std::string(control.what) + " on " + targetName);
      SetUp();
      view->type(QStringLiteral("styled"));
      view->commitTextField();  // selected, with its style bar
      ASSERT_EQ(view->document().annotations().size(), 1);
      ASSERT_EQ(view->document().annotations().first().bgOpacity, 0.25);
      ASSERT_EQ(view->document().annotations().first().bgColor, (RGBAColor{0, 0, 0, 1}));
      if (target != Target::selected) {
        view->reopen(0);
        ASSERT_EQ(view->document().editingIndex(), 0);
      }
      if (target == Target::reEditedNothingSelected) view->document().select(std::nullopt);
      ASSERT_TRUE(view->textToolbar);

      control.change(*view);
      control.expectChanged(view->document().annotations().first());
      if (target != Target::selected) {
        view->commitTextField();
        control.expectChanged(view->document().annotations().first());
      }
    }
  }
}

// Esc on a text opened again, which is the selected annotation too: the first Esc commits the edit
// (the text stays selected), only the second deselects it.
TEST_F(OverlayTextTest, EscWhileReEditingCommitsTheEditBeforeDeselecting) {
  view->type(QStringLiteral("before"));
  view->commitTextField();
  ASSERT_EQ(view->document().annotations().size(), 1);
  view->reopen(0);
  ASSERT_TRUE(view->activeTextField);
  ASSERT_EQ(view->document().editingIndex(), 0);
  ASSERT_EQ(view->document().selectedIndex(), 0);
  view->activeTextField->setPlainText(QStringLiteral("after"));

  QTest::keyClick(view->windowHandle(), Qt::Key_Escape);
  EXPECT_FALSE(view->activeTextField);
  EXPECT_FALSE(view->document().editingIndex());
  EXPECT_EQ(view->document().annotations().first().text, QStringLiteral("after"));
  EXPECT_EQ(view->document().selectedIndex(), 0);
  EXPECT_TRUE(view->textToolbar);

  QTest::keyClick(view->windowHandle(), Qt::Key_Escape);
  EXPECT_FALSE(view->document().selectedIndex());
  EXPECT_FALSE(view->textToolbar);
  EXPECT_TRUE(view->selected);
  ASSERT_EQ(view->document().annotations().size(), 1);
  EXPECT_EQ(view->document().annotations().first().text, QStringLiteral("after"));
}

TEST_F(OverlayTextTest, AStoredColourIndexOutOfRangeMeansBlack) {
  defaults().set("annoTextBgColorIdx", qint64(20));
  defaults().set("annoTextBg", true);
  defaults().set("annoTextBgOpacity", QStringLiteral("not a number"));
  view->type(QStringLiteral("dark"));
  const QColor shown = view->activeTextField->palette().color(QPalette::Base);
  EXPECT_EQ(shown.rgb(), qRgb(0, 0, 0));
  EXPECT_NEAR(shown.alphaF(), 0.25, 0.01);
  EXPECT_TRUE(view->ringedSwatches().isEmpty());
  view->commitTextField();
  ASSERT_EQ(view->document().annotations().size(), 1);
  EXPECT_EQ(view->document().annotations().first().bgColor, (RGBAColor{0, 0, 0, 1}));
  EXPECT_EQ(view->document().annotations().first().bgOpacity, 0.25);

  // A swatch tag outside the table changes nothing.
  QObject stranger;
  stranger.setProperty("tag", 914);
  view->textToolbarBgColorPreset(&stranger);
  EXPECT_EQ(defaults().integerValue("annoTextBgColorIdx"), 20);
}

TEST_F(OverlayTextTest, TheStyleBarSitsAboveTheBoxAndMayRunPastTheEdges) {
  const std::pair<CGRect, CGPoint> cases[] = {
      {CGRect(300, 200, 200, 40), CGPoint(130, 248)},
      {CGRect(0, 200, 100, 40), CGPoint(4, 248)},     // held 4 pt from the left edge
      {CGRect(700, 580, 90, 15), CGPoint(475, 603)},  // past the right and the top edges
  };
  for (const auto& [box, origin] : cases) {
    view->showTextToolbarForInput(box);
    ASSERT_TRUE(view->textToolbar);
    EXPECT_EQ(view->frameOf(view->textToolbar).origin, origin) << box.debugDescription().toStdString();
  }
  // Rebuilt, never two.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(view->findChildren<QWidget*>("textToolbar").size(), 1);
}

// The lines a field shows its text in, as the field wraps it.
int shownLines(QPlainTextEdit* field) {
  QCoreApplication::processEvents();
  int lines = 0;
  QAbstractTextDocumentLayout* layout = field->document()->documentLayout();
  for (QTextBlock block = field->document()->begin(); block.isValid(); block = block.next()) {
    layout->blockBoundingRect(block);  // lays the block out
    lines += block.lineCount();
  }
  return lines;
}

// The lines a text annotation is drawn in: its box fitted to its text is as tall as one fitted to that
// many one-letter lines.
int drawnLines(const Annotation& a) {
  const auto fittedHeight = [](Annotation fitted) {
    fitted.endPoint = CGPoint(fitted.endPoint.x(), fitted.startPoint.y() + 1);
    OverlayView::fitTextBox(fitted);
    return CGRect::boxOf(fitted.startPoint, fitted.endPoint).height();
  };
  const double height = fittedHeight(a);
  for (int n = 1; n <= 100; ++n) {
    Annotation lines = a;
    lines.text = QStringList(n, QStringLiteral("x")).join(QLatin1Char('\n'));
    if (std::abs(fittedHeight(lines) - height) < 0.5) return n;
  }
  return -1;
}

// A text opened again shows the lines it is drawn in, in the font the first field had, whichever font
// of the menu it is in.
TEST_F(OverlayTextTest, AReopenedTextShowsTheLinesItIsDrawnIn) {
  // Short words: fonts of other widths put other numbers of them on a line.
  const QString text = QStringLiteral("a b c d e f g h i j k l m n o p q r s t u v w x y z");
  for (const auto& [title, name] : OverlayView::availableFonts()) {
    SCOPED_TRACE(title.toStdString());
    SetUp();
    defaults().set("annoTextFont", name);
    defaults().set("annoTextFontSize", 64.0);
    QPlainTextEdit* first = view->type(text, CGRect(100, 560, 420, 30));
    ASSERT_NE(first, nullptr);
    const QString family = QFontInfo(first->font()).family();
    const int typedLines = shownLines(first);
    view->commitTextField();
    ASSERT_EQ(view->document().annotations().size(), 1);
    const Annotation a = view->document().annotations().first();
    const int drawn = drawnLines(a);
    ASSERT_GT(drawn, 2) << "the text wraps";
    EXPECT_EQ(typedLines, drawn);

    view->reopen(0);
    ASSERT_TRUE(view->activeTextField);
    EXPECT_EQ(QFontInfo(view->activeTextField->font()).family(), family);
    EXPECT_NEAR(QFontInfo(view->activeTextField->font()).pixelSize(), 64, 1);
    EXPECT_EQ(shownLines(view->activeTextField), drawn);
  }
}

TEST(FontResolver, MapsStoredNamesOntoInstalledFamilies) {
  const QStringList families = QFontDatabase::families();
  ASSERT_FALSE(families.isEmpty());
  const QString installed = families.first();
  EXPECT_EQ(platform::fonts::installedFamily(installed.toUpper()), installed);
  EXPECT_EQ(platform::fonts::installedFamily(installed + "-Bold"), installed);
  EXPECT_EQ(platform::fonts::installedFamily(".AppleSystemUIFont"), platform::fonts::systemFamily());
  for (const auto& [title, name] : OverlayView::availableFonts()) {
    const auto family = platform::fonts::installedFamily(name);
    ASSERT_TRUE(family) << name.toStdString();
    EXPECT_TRUE(families.contains(*family)) << name.toStdString() << " -> " << family->toStdString();
  }
  EXPECT_FALSE(platform::fonts::installedFamily("Zzyzx Imaginary Sans"));
  EXPECT_FALSE(platform::fonts::installedFamily(""));
}

TEST_F(OverlayTextTest, ANameThatGivesNoFontTypesInTheMediumSystemFont) {
  defaults().set("annoTextFont", QStringLiteral("Zzyzx Imaginary Sans"));
  QPlainTextEdit* field = view->type(QStringLiteral("x"));
  EXPECT_EQ(QFontInfo(field->font()).family(),
            QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family());
  EXPECT_EQ(field->font().weight(), QFont::Medium);
  view->commitTextField();
  EXPECT_EQ(view->document().annotations().first().fontName, "Zzyzx Imaginary Sans");  // stored as it is
}

}  // namespace
}  // namespace glimmora

namespace glimmora {
namespace {

// Real presses on the style bar while typing: its switch acts, the bar's own background does nothing,
// and neither ends the text or takes the keyboard from it.
TEST_F(OverlayTextTest, PressesOnTheStyleBarLeaveTheTextOpenWithTheKeyboard) {
  QPlainTextEdit* field = view->type(QStringLiteral("keep typing"));
  ASSERT_TRUE(field->hasFocus());
  QTest::mouseClick(view->bar<QAbstractButton>("textToolbar.background"), Qt::LeftButton);
  EXPECT_TRUE(defaults().boolValue("annoTextBg"));
  QTest::mouseClick(view->textToolbar, Qt::LeftButton, {}, QPoint(172, 16));  // on the separator
  EXPECT_EQ(view->activeTextField, field);
  EXPECT_TRUE(field->hasFocus());
  QTest::keyClicks(field, QStringLiteral("!"));
  EXPECT_EQ(field->toPlainText(), "keep typing!");
}

}  // namespace
}  // namespace glimmora

namespace glimmora {
namespace {

// The bounding rectangle of the pixels that differ from the background; empty when none do.
QRect inkIn(const QImage& image, QRgb background) {
  int left = image.width(), right = -1, top = -1, bottom = -1;
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = line[x];
      if (std::abs(qRed(p) - qRed(background)) + std::abs(qGreen(p) - qGreen(background)) +
              std::abs(qBlue(p) - qBlue(background)) <=
          60)
        continue;
      left = std::min(left, x);
      right = std::max(right, x);
      if (top < 0) top = y;
      bottom = y;
    }
  }
  return top < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

void choose(QComboBox* menu, int index) {
  ASSERT_NE(menu, nullptr);
  menu->setCurrentIndex(index);
  emit menu->activated(index);
}

// Typed text reaches the saved image whole: wrapped words, a word longer than a line and line breaks,
// at any size, also one chosen after typing. The final image shows the committed text exactly as it
// shows the same text given room down to the bottom of the screen, and all of it inside its box.
TEST_F(OverlayTextTest, EveryTypedLineIsInTheSavedImage) {
  enum class Then { nothing, sizeWhileTyping, fontWhileTyping, sizeOfTheCommittedText, typedAgain };
  struct Plan {
    const char* what;
    double typedSize;
    Then then;
    int menuIndex;  // the entry of the size or font menu chosen afterwards
    double scale;   // the committed text's scale when its size is chosen
  };
  const Plan plans[] = {
      {"12 pt", 12, Then::nothing, 0, 1},
      {"16 pt", 16, Then::nothing, 0, 1},
      {"32 pt", 32, Then::nothing, 0, 1},
      {"48 pt", 48, Then::nothing, 0, 1},
      {"32 pt chosen after typing at 16", 16, Then::sizeWhileTyping, 8, 1},
      {"48 pt chosen after typing at 12", 12, Then::sizeWhileTyping, 11, 1},
      {"Menlo chosen after typing", 16, Then::fontWhileTyping, 2, 1},
      {"32 pt chosen for the committed text", 16, Then::sizeOfTheCommittedText, 8, 1},
      {"24 pt chosen for the committed text at scale 2", 16, Then::sizeOfTheCommittedText, 6, 2},
      {"typed into the committed text opened again", 16, Then::typedAgain, 0, 1},
  };
  struct Typed {
    const char* what;
    QString text;
    double width;
  };
  const Typed texts[] = {
      {"twelve words", QStringLiteral("one two three four five six seven eight nine ten eleven twelve"), 120},
      {"a word of 404 letters", QStringLiteral("LONG") + QString(400, QLatin1Char('x')), 600},
      {"line breaks", QStringLiteral("first line\nsecond\nthe third line\nfourth\nfifth line\nsixth"), 120},
  };
  constexpr int kWidth = 1400, kHeight = 2000;
  const QRgb black = qRgb(0, 0, 0);

  for (const Typed& typed : texts) {
    for (const Plan& plan : plans) {
      SCOPED_TRACE(std::string(typed.what) + ", " + plan.what);
      forgetTextStyle();
      view = std::make_unique<TextView>(kWidth, kHeight, Qt::black);
      view->document().setSelection(CGPoint(0, 0), CGPoint(kWidth, kHeight));
      view->selected = true;
      view->show();
      defaults().set("annoTextFontSize", plan.typedSize);
      const bool typedAgain = plan.then == Then::typedAgain;
      QPlainTextEdit* field =
          view->type(typedAgain ? QStringLiteral("hi") : typed.text, CGRect(400, 1800, typed.width, 40));
      ASSERT_NE(field, nullptr);
      if (plan.then == Then::sizeWhileTyping)
        choose(view->bar<QComboBox>("textToolbar.size"), plan.menuIndex);
      if (plan.then == Then::fontWhileTyping)
        choose(view->bar<QComboBox>("textToolbar.font"), plan.menuIndex);
      const CGRect fieldFrame = view->frameOf(field);
      view->commitTextField();
      ASSERT_EQ(view->document().annotations().size(), 1);
      if (plan.then != Then::sizeOfTheCommittedText && !typedAgain) {
        // The box seen while typing is the one kept: the field grew to hold the text.
        const Annotation& a = view->document().annotations().first();
        EXPECT_EQ(CGRect::boxOf(a.startPoint, a.endPoint), fieldFrame);
      }
      if (plan.then == Then::sizeOfTheCommittedText) {
        view->document().edit(0).scale = plan.scale;
        const double drawnTop = OverlayView::scaledTextBox(view->document().annotations().first()).maxY();
        choose(view->bar<QComboBox>("textToolbar.size"), plan.menuIndex);
        // The text grows downward.
        EXPECT_DOUBLE_EQ(OverlayView::scaledTextBox(view->document().annotations().first()).maxY(), drawnTop);
      }
      if (typedAgain) {
        view->reopen(0);
        ASSERT_TRUE(view->activeTextField);
        view->activeTextField->setPlainText(typed.text);
        view->commitTextField();
      }
      const Annotation a = view->document().annotations().first();
      ASSERT_EQ(a.text, typed.text);

      // The box as drawn, and the same text with room from its top down to the bottom of the screen.
      const double s = a.scale;
      const CGRect plain = CGRect::boxOf(a.startPoint, a.endPoint);
      const CGRect drawn(plain.midX() - s * plain.width() / 2, plain.midY() - s * plain.height() / 2,
                         s * plain.width(), s * plain.height());
      Annotation roomy = a;
      roomy.startPoint = CGPoint(plain.minX(), drawn.maxY() / 2 - drawn.maxY() / s / 2);
      roomy.endPoint = CGPoint(plain.maxX(), drawn.maxY() / 2 + drawn.maxY() / s / 2);

      const double left = std::floor(drawn.minX()) - 10;
      view->document().setSelection(CGPoint(left, 0), CGPoint(std::ceil(drawn.maxX()) + 10, kHeight));
      const QImage saved = view->renderFinal().value_or(QImage());
      view->document().setAnnotations({roomy});
      const QImage spacious = view->renderFinal().value_or(QImage());
      ASSERT_FALSE(saved.isNull());
      ASSERT_FALSE(spacious.isNull());
      const QRect all = inkIn(spacious, black);
      ASSERT_FALSE(all.isEmpty());
      // The comparison had room for two more lines below its last: it drew every line there is.
      QFont font(platform::fonts::installedFamily(a.fontName).value_or(a.fontName));
      font.setPixelSize(int(std::lround(a.fontSize)));
      const double line = s * 1.15 * QFontMetricsF(font).lineSpacing();
      ASSERT_LT(all.bottom() + 2 * line, kHeight);

      const QRect ink = inkIn(saved, black);
      EXPECT_EQ(ink.bottom(), all.bottom()) << "the last inked row";
      EXPECT_TRUE(saved == spacious);
      // And it lies in the committed box (rows count down from the top of the screen).
      EXPECT_GE(ink.top(), kHeight - drawn.maxY() - 1);
      EXPECT_LE(ink.bottom(), kHeight - drawn.minY() + 1);
      EXPECT_GE(ink.left(), drawn.minX() - left - 1);
      EXPECT_LE(ink.right(), drawn.maxX() - left + 1);
    }
  }
}

}  // namespace
}  // namespace glimmora
