// Text annotations: the text box typed into, its commit into an annotation, and the text style bar
// with the stored text style (font, size, background, its colour and opacity).
#include <QComboBox>
#include <QPainter>
#include <QSlider>
#include <QTextCursor>
#include <cmath>

#include "desktop/editor/EditorControls.h"
#include "desktop/editor/OverlayView.h"
#include "desktop/support/SystemFont.h"
#include "platform/FontResolver.h"
#include "platform/UserDefaults.h"

namespace glimmora {
namespace {

using CGFloat = platform::CGFloat;
using CGRect = platform::CGRect;

// Keys of the stored text style. The handlers of the style bar write them and the small readers
// below take them back, so the style chosen for one text is what the next new text starts with.
// Renaming a key loses what is stored under the old name.
const QString kFontKey = QStringLiteral("annoTextFont");
const QString kFontSizeKey = QStringLiteral("annoTextFontSize");
const QString kBackgroundKey = QStringLiteral("annoTextBg");
const QString kBackgroundColorKey = QStringLiteral("annoTextBgColorIdx");
const QString kBackgroundOpacityKey = QStringLiteral("annoTextBgOpacity");
// Swatch i carries the tag 900 + i, set in showTextToolbar and turned back into an index in
// textToolbarBgColorPreset; both must use the same base.
constexpr int kSwatchTagBase = 900;
const QColor kSystemBlue(0, 122, 255);
constexpr int kOpacitySteps = 1000;  // the slider's integer steps per unit of opacity

platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }

QString storedFontName() { return defaults().stringValue(kFontKey).value_or(QStringLiteral("Helvetica")); }
// A size that was not stored yet counts as 16, and an opacity below as 0.25.
CGFloat storedFontSize() { return OverlayView::storedNumber(kFontSizeKey).value_or(16); }
bool storedBackground() { return defaults().boolValue(kBackgroundKey); }
qint64 storedColorIndex() { return defaults().integerValue(kBackgroundColorKey); }
CGFloat storedOpacity() { return OverlayView::storedNumber(kBackgroundOpacityKey).value_or(0.25); }

// The preset of an index; black for one outside the table.
RGBAColor presetColor(qint64 index) {
  const auto& presets = OverlayView::bgPresetColors();
  // The index comes from the preferences, so it can be negative or lie past the end of a table
  // that has since become shorter; checking here keeps at() within its bounds.
  if (index < 0 || index >= presets.size()) return RGBAColor{0, 0, 0, 1};
  return presets.at(int(index)).second;
}

// A font of a stored name at a size in the view's points; the system font of that size and the given
// weight when the name gives no font.
QFont fieldFont(const QString& name, CGFloat size, QFont::Weight fallbackWeight, int logicalDpi) {
  // Points of the view are the widget's pixels: a point size at 72 dpi.
  const qreal points = std::max<CGFloat>(size, 0.01) * 72.0 / std::max(1, logicalDpi);
  // At 96 dpi a size of 16 becomes 16 * 72 / 96 = 12 typographic points, which Qt lays out 16
  // pixels high again. The floor of 0.01 keeps the size positive, as setPointSizeF demands, and
  // the floor of 1 on the dpi avoids a division by zero. The fallback weight matters only when the
  // name is not installed.
  const auto family = platform::fonts::installedFamily(name);
  if (!family) return systemFontOfPoints(points, fallbackWeight);
  QFont font(*family);
  font.setPointSizeF(points);
  return font;
}

// Gives the BG button its on or off look, both when the bar is built and after a toggle, so the
// two cannot drift apart. On is the system blue at 153 / 255 = 60% opacity, off a faint white.
void styleBackgroundSwitch(EditorButton* button, bool on) {
  button->titleColor = on ? QColor(Qt::white) : QColor(Qt::gray);
  button->layer.background = on ? QColor(kSystemBlue.red(), kSystemBlue.green(), kSystemBlue.blue(), 153)
                                : QColor::fromRgbF(1, 1, 1, 0.1f);
  button->layer.cornerRadius = 4;
  button->update();
}

// The dark look of the bar's menus and slider.
const QString& darkControlsStyle() {
  static const QString style = QStringLiteral(
      "QComboBox { color: white; background: transparent; border: none; padding-left: 4px; }"
      "QComboBox:hover { background: rgba(255,255,255,26); border-radius: 4px; }"
      "QComboBox::drop-down { border: none; width: 12px; }"
      "QComboBox::down-arrow { image: none; }"
      "QComboBox QAbstractItemView { color: white; background: #2b2b2b; border: 1px solid #444;"
      " selection-background-color: #0a64d6; outline: none; }"
      "QSlider::groove:horizontal { height: 4px; background: rgba(255,255,255,60); border-radius: 2px; }"
      "QSlider::sub-page:horizontal { background: #0a84ff; border-radius: 2px; }"
      "QSlider::handle:horizontal { background: #e6e6e6; width: 12px; height: 12px; margin: -4px 0;"
      " border-radius: 6px; }");
  return style;
}

// A child's frame given in its parent's y-up coordinates.
void place(QWidget* child, const CGRect& frame, CGFloat parentHeight) {
  // A y-up frame has its top at maxY, which lies parentHeight - maxY below the parent's upper
  // edge: the slider's (452, 6, 80, 20) in a bar of 32 gets the top 32 - 26 = 6. toAlignedRect
  // rounds outwards, so a fractional frame is never cut.
  child->setGeometry(
      QRectF(frame.minX(), parentHeight - frame.maxY(), frame.width(), frame.height()).toAlignedRect());
}

}  // namespace

// Pairs of menu title and font name. The name is what gets stored and written into annotations,
// the title is just for show. Menu rows and table rows share their index, which
// textToolbarFontChanged relies on, so the order may change but the menu must be filled straight
// from this table.
const QList<QPair<QString, QString>>& OverlayView::availableFonts() {
  static const QList<QPair<QString, QString>> fonts{
      {QStringLiteral("Helvetica"), QStringLiteral("Helvetica")},
      {QStringLiteral("SF Pro"), QStringLiteral(".AppleSystemUIFont")},
      {QStringLiteral("Menlo"), QStringLiteral("Menlo")},
      {QStringLiteral("Georgia"), QStringLiteral("Georgia")},
      {QStringLiteral("Marker Felt"), QStringLiteral("Marker Felt")},
      {QStringLiteral("Noteworthy"), QStringLiteral("Noteworthy-Light")},
  };
  return fonts;
}

// Ascending order matters: fontSizeMenuIndex settles a tie in favour of the earlier entry. The
// values must be whole numbers, since the menu prints them through qint64.
const QList<OverlayView::CGFloat>& OverlayView::availableFontSizes() {
  static const QList<CGFloat> sizes{10, 12, 14, 16, 18, 20, 24, 28, 32, 36, 42, 48};
  return sizes;
}

// The position in this list is what the preferences keep as the background colour. Inserting or
// moving an entry therefore changes the colour that a stored index stands for; new ones belong at
// the end.
const QList<QPair<QString, RGBAColor>>& OverlayView::bgPresetColors() {
  static const QList<QPair<QString, RGBAColor>> colors{
      {QStringLiteral("Black"), {0, 0, 0, 1}},         {QStringLiteral("White"), {1, 1, 1, 1}},
      {QStringLiteral("Red"), {1, 0.15, 0.15, 1}},     {QStringLiteral("Coral"), {1, 0.4, 0.3, 1}},
      {QStringLiteral("Orange"), {1, 0.55, 0, 1}},     {QStringLiteral("Yellow"), {1, 0.85, 0, 1}},
      {QStringLiteral("Lime"), {0.45, 0.95, 0.15, 1}}, {QStringLiteral("Green"), {0.15, 0.85, 0.3, 1}},
      {QStringLiteral("Teal"), {0, 0.8, 0.7, 1}},      {QStringLiteral("Cyan"), {0, 0.85, 1, 1}},
      {QStringLiteral("Blue"), {0.1, 0.45, 1, 1}},     {QStringLiteral("Purple"), {0.6, 0.3, 0.95, 1}},
      {QStringLiteral("Magenta"), {0.9, 0.2, 0.7, 1}}, {QStringLiteral("Pink"), {1, 0.4, 0.65, 1}},
  };
  return colors;
}

// The menu row for a size, exact if there is one and otherwise the nearest. For 22 both 20 and 24
// are 2 away, so row 5 (20) is returned; 100 gives the last row, 48. The annotation keeps its own
// size, as this merely picks what the menu shows.
int OverlayView::fontSizeMenuIndex(CGFloat size) {
  const auto& sizes = availableFontSizes();
  int best = 0;
  for (int i = 0; i < sizes.size(); ++i) {
    if (sizes.at(i) == size) return i;
    // Strictly nearer only: on a tie the smaller, earlier size stays.
    if (std::abs(sizes.at(i) - size) < std::abs(sizes.at(best) - size)) best = i;
  }
  return best;
}

// Opens an empty text box for a new annotation in the stored style. No annotation exists yet:
// commitTextField creates it from the field's frame and text, and leaves nothing if the text is
// empty.
void OverlayView::placeTextField(const CGRect& r) {
  const QString name = storedFontName();
  const CGFloat size = storedFontSize();

  QPlainTextEdit* field =
      makeTextField(r, fieldFont(name, size, QFont::Medium, logicalDpiY()), nsColor(color));
  field->setPlaceholderText(QStringLiteral("Type here\u2026"));
  field->setCursor(Qt::IBeamCursor);

  textInsertPoint = r.origin;
  field->show();
  // Must be set before updateTextFieldPreview, which works on activeTextField and returns without
  // doing anything while there is none.
  activeTextField = field;
  field->setFocus(Qt::OtherFocusReason);

  updateTextFieldPreview();
  showTextToolbarForInput(r);
}

// Opens a field over an existing text annotation, filled with its text and in its own font and
// colour. The index must be a valid one. The annotation stays in the document meanwhile, marked
// through the editing index, and that mark is what makes commitTextField write back into it
// instead of adding a second one.
void OverlayView::editTextAgain(int index) {
  const Annotation& a = document_.at(index);
  const CGRect box = CGRect::boxOf(a.startPoint, a.endPoint);
  // The font the text is drawn in, as the first field had it: the same lines, wrapped at the same words.
  QPlainTextEdit* field =
      makeTextField(box, fieldFont(a.fontName, a.fontSize, QFont::Normal, logicalDpiY()), nsColor(a.color));
  // textChanged is connected in makeTextField already, so controlTextDidChange runs from inside
  // this call, before activeTextField and the editing index have been set for this field.
  field->setPlainText(a.text.value_or(QString()));
  field->moveCursor(QTextCursor::End);

  textInsertPoint = box.origin;
  document_.setEditingIndex(index);
  field->show();
  activeTextField = field;
  field->setFocus();
  document_.select(index);
  updateTextFieldPreview();
  showTextToolbar(document_.at(index), box);
  setNeedsDisplay();
}

// Builds the bare, see-through field that placeTextField and editTextAgain share; they fill, show
// and focus it. The view is its parent and so its owner, until commitTextField schedules its
// deletion. An invalid colour falls back to red so that the text stays visible.
QPlainTextEdit* OverlayView::makeTextField(const CGRect& frame, const QFont& font, const QColor& textColor) {
  auto* field = new QPlainTextEdit(this);
  setFrameOf(field, frame);
  field->setFont(font);
  QPalette palette = field->palette();
  palette.setColor(QPalette::Text, textColor.isValid() ? textColor : QColor(Qt::red));
  palette.setColor(QPalette::Base, Qt::transparent);
  field->setPalette(palette);
  field->setAutoFillBackground(false);
  field->viewport()->setAutoFillBackground(false);
  field->setFrameShape(QFrame::NoFrame);
  field->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  field->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  // Without scroll bars, text beyond the frame would be out of sight, so the field itself has to
  // grow with its lines. The wrapping at the widget's width keeps growth to the height, and a word
  // longer than a line is broken anywhere.
  field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  field->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The lambda holds a QPointer, not the raw pointer: once the field is destroyed the handler
  // would be handed null rather than a dangling address.
  QPointer<QPlainTextEdit> watched = field;
  connect(field, &QPlainTextEdit::textChanged, this,
          [this, watched] { controlTextDidChange(watched.data()); });
  return field;
}

// Shows the stored background behind the text being typed. It may be called at any time, as it
// returns when no field is open. The colour is the stored preset with its alpha replaced by the
// stored opacity, clamped to 0..1 because setAlphaF takes no other values.
void OverlayView::updateTextFieldPreview() {
  QPlainTextEdit* field = activeTextField.data();
  if (!field) return;
  QPalette palette = field->palette();
  if (storedBackground()) {
    QColor c = presetColor(storedColorIndex()).toQColor();
    c.setAlphaF(float(std::clamp<CGFloat>(storedOpacity(), 0, 1)));
    palette.setColor(QPalette::Base, c);
    field->setPalette(palette);
    // The palette alone paints nothing here: the viewport must fill itself with its Base colour,
    // and the other branch has to switch that off again, or a background turned off would linger.
    field->viewport()->setAutoFillBackground(true);
  } else {
    palette.setColor(QPalette::Base, Qt::transparent);
    field->setPalette(palette);
    field->viewport()->setAutoFillBackground(false);
  }
  field->viewport()->update();
  field->update();
}

// The bar takes its values from an Annotation, and a new text has none yet. This one only carries
// the stored style to showTextToolbar: it has a null id and empty points and is not added to the
// document.
void OverlayView::showTextToolbarForInput(const CGRect& fieldFrame) {
  const Annotation style(QUuid(), AnnotationTool::text, {}, {}, {}, AnnotationColor::red, 0, std::nullopt,
                         storedFontSize(), 1, storedFontName(), storedBackground(),
                         presetColor(storedColorIndex()), storedOpacity());
  showTextToolbar(style, fieldFrame);
}

// Builds the style bar for a text and its box, replacing the bar there was. It is rebuilt rather
// than updated after a font or size change, as the box it hangs on may have changed its size too.
// Font, size, background switch and opacity show the values of the annotation passed in.
void OverlayView::showTextToolbar(const Annotation& a, const CGRect& r) {
  removeTextToolbar();

  constexpr CGFloat kWidth = 540;
  constexpr CGFloat kHeight = 32;
  // Centred on the box and 8 above its top, y pointing up. Near the left edge it stops at 4: a box
  // centred at 100 would put the bar at 100 - 270 = -170.
  const CGRect frame(std::max<CGFloat>(r.midX() - kWidth / 2, 4), r.maxY() + 8, kWidth, kHeight);
  LayerStyle style;
  style.background = QColor::fromRgbF(0, 0, 0, 0.75f);
  style.cornerRadius = 8;
  style.borderWidth = 0.5;
  style.borderColor = QColor::fromRgbF(1, 1, 1, 0.2f);
  auto* bar = new EditorPanel(this, style, 0, 0, Qt::transparent);
  bar->keyboardOwner = keyboardOwner();
  bar->setObjectName(QStringLiteral("textToolbar"));
  bar->setStyleSheet(darkControlsStyle());
  bar->decoration = [](QPainter& painter) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(1, 1, 1, 0.2f));
    // The lines stand in the gaps of the fixed layout: the size menu ends at 112 + 56 = 168 and
    // the BG button starts at 177; the last of 14 swatches ends at 208 + 17 * 13 + 14 = 443 and
    // the slider starts at 452. Another swatch would need a wider bar and a new place for the
    // second line.
    for (const CGFloat x : {172.0, 447.0}) painter.drawRect(QRectF(x, kHeight - 26, 1, 20));
  };

  const QFont menuFont = systemFont(11);

  auto* fontMenu = new PopUpMenu(bar);
  fontMenu->setObjectName(QStringLiteral("textToolbar.font"));
  fontMenu->setFont(menuFont);
  for (const auto& [title, fontName] : availableFonts()) fontMenu->addItem(title, fontName);
  int fontIndex = 0;  // a name outside the table shows the first entry
  for (int i = 0; i < availableFonts().size(); ++i) {
    if (availableFonts().at(i).second == a.fontName) {
      fontIndex = i;
      break;
    }
  }
  fontMenu->setCurrentIndex(fontIndex);
  place(fontMenu, CGRect(8, 4, 100, 24), kHeight);
  // activated comes from a choice by the user and not from setCurrentIndex. The handler may
  // rebuild this whole bar, so a signal sent while the bar is being built would lead back into
  // building it.
  connect(fontMenu, &QComboBox::activated, this, [this, fontMenu] { textToolbarFontChanged(fontMenu); });

  auto* sizeMenu = new PopUpMenu(bar);
  sizeMenu->setObjectName(QStringLiteral("textToolbar.size"));
  sizeMenu->setFont(menuFont);
  for (const CGFloat size : availableFontSizes()) sizeMenu->addItem(QString::number(qint64(size)) + "pt");
  sizeMenu->setCurrentIndex(fontSizeMenuIndex(a.fontSize));
  place(sizeMenu, CGRect(112, 4, 56, 24), kHeight);
  connect(sizeMenu, &QComboBox::activated, this, [this, sizeMenu] { textToolbarFontSizeChanged(sizeMenu); });

  auto* backgroundSwitch = new EditorButton(bar);
  backgroundSwitch->setObjectName(QStringLiteral("textToolbar.background"));
  backgroundSwitch->setText(QStringLiteral("BG"));
  backgroundSwitch->setFont(systemFont(10, QFont::Bold));
  backgroundSwitch->setToolTip(QStringLiteral("Toggle Background"));
  styleBackgroundSwitch(backgroundSwitch, a.hasBackground);
  place(backgroundSwitch, CGRect(177, 4, 28, 24), kHeight);
  connect(backgroundSwitch, &QAbstractButton::clicked, this,
          [this, backgroundSwitch] { textToolbarBgToggle(backgroundSwitch); });

  const qint64 storedIndex = storedColorIndex();
  for (int i = 0; i < bgPresetColors().size(); ++i) {
    auto* swatch = new EditorButton(bar);
    swatch->setObjectName(QStringLiteral("textToolbar.swatch.%1").arg(i));
    swatch->layer.background = bgPresetColors().at(i).second.toQColor();
    swatch->layer.cornerRadius = 7;
    if (i == storedIndex) {
      swatch->layer.borderWidth = 2;
      swatch->layer.borderColor = Qt::white;
    } else {
      swatch->layer.borderWidth = 1;
      swatch->layer.borderColor = QColor::fromRgbF(1, 1, 1, 0.3f);
    }
    swatch->setProperty("tag", kSwatchTagBase + i);
    place(swatch, CGRect(208 + 17 * i, 9, 14, 14), kHeight);
    connect(swatch, &QAbstractButton::clicked, this, [this, swatch] { textToolbarBgColorPreset(swatch); });
  }

  auto* opacity = new QSlider(Qt::Horizontal, bar);
  opacity->setObjectName(QStringLiteral("textToolbar.opacity"));
  // The slider must not take the keyboard, or dragging it would pull the focus out of the text
  // being typed.
  opacity->setFocusPolicy(Qt::NoFocus);
  // QSlider knows only integers, so an opacity of 0.05 to 1 becomes 50 to 1000, and 0.25 is 250.
  // An annotation below 0.05 is shown at the lower end but keeps its value until the slider moves.
  opacity->setRange(int(std::lround(0.05 * kOpacitySteps)), kOpacitySteps);
  opacity->setValue(int(std::lround(std::clamp<CGFloat>(a.bgOpacity, 0.05, 1.0) * kOpacitySteps)));
  place(opacity, CGRect(452, 6, 80, 20), kHeight);
  // Connected after setValue, so that building the bar does not store an opacity or change an
  // annotation.
  connect(opacity, &QSlider::valueChanged, this, [this, opacity] { textToolbarOpacityChanged(opacity); });

  setFrameOf(bar, frame);
  bar->show();
  bar->raise();
  textToolbar = bar;
}

// The annotation that a style change goes to: the one being typed into again comes before the
// selected one. With neither, as for a new text with nothing selected, it is empty and the
// handlers change just the stored style and the open field.
std::optional<int> OverlayView::textStyleTarget() const {
  if (const auto editing = document_.editingIndex()) return editing;
  return document_.selectedIndex();
}

void OverlayView::textToolbarFontChanged(QObject* sender) {
  auto* menu = qobject_cast<QComboBox*>(sender);
  if (!menu) return;
  const int i = menu->currentIndex();
  if (i < 0 || i >= availableFonts().size()) return;
  const QString name = availableFonts().at(i).second;
  // Stored before anything else, because commitTextField reads the font name from the preferences
  // and not from the field.
  defaults().set(kFontKey, name);
  const CGFloat size = storedFontSize();
  // Text takes more or fewer lines in another font: the field grows to hold it, and so does the box.
  if (activeTextField) {
    activeTextField->setFont(fieldFont(name, size, QFont::Normal, logicalDpiY()));
    growTextField();
  }
  // The font goes to the selected annotation only.
  if (const auto index = document_.selectedIndex()) {
    Annotation& a = document_.edit(*index);
    a.fontName = name;
    fitTextBox(a);
    setNeedsDisplay();
    // Comes last: fitTextBox has to settle the box that the new bar is placed by, and this call
    // replaces the bar that the sending menu belongs to.
    showTextToolbar(a, scaledTextBox(a));
  }
}

void OverlayView::textToolbarFontSizeChanged(QObject* sender) {
  auto* menu = qobject_cast<QComboBox*>(sender);
  if (!menu) return;
  const int i = menu->currentIndex();
  if (i < 0 || i >= availableFontSizes().size()) return;
  const CGFloat size = availableFontSizes().at(i);
  defaults().set(kFontSizeKey, double(size));
  if (activeTextField) {
    activeTextField->setFont(fieldFont(storedFontName(), size, QFont::Normal, logicalDpiY()));
    growTextField();
  }
  if (const auto target = textStyleTarget()) {
    Annotation& a = document_.edit(*target);
    a.fontSize = size;
    fitTextBox(a);
    setNeedsDisplay();
    showTextToolbar(a, scaledTextBox(a));
  }
}

// With a target, its own flag is flipped and the result stored, so the preference follows the
// annotation: one without background becomes true even if true was stored already. Without a
// target the stored flag itself is flipped. A sender that is no EditorButton costs only the
// button's new look.
void OverlayView::textToolbarBgToggle(QObject* sender) {
  auto* button = dynamic_cast<EditorButton*>(sender);
  if (const auto target = textStyleTarget()) {
    Annotation& a = document_.edit(*target);
    a.hasBackground = !a.hasBackground;
    defaults().set(kBackgroundKey, a.hasBackground);
    if (button) styleBackgroundSwitch(button, a.hasBackground);
    setNeedsDisplay();
    return;
  }
  const bool on = !storedBackground();
  defaults().set(kBackgroundKey, on);
  if (button) styleBackgroundSwitch(button, on);
  updateTextFieldPreview();
}

void OverlayView::textToolbarBgColorPreset(QObject* sender) {
  if (!sender) return;
  bool ok = false;
  // Tag 903 gives 3, Coral. A sender without the property leaves ok false, and then neither the
  // preferences nor the annotation are touched.
  const int i = sender->property("tag").toInt(&ok) - kSwatchTagBase;
  if (!ok || i < 0 || i >= bgPresetColors().size()) return;
  defaults().set(kBackgroundColorKey, qint64(i));
  if (const auto target = textStyleTarget()) {
    document_.edit(*target).bgColor = bgPresetColors().at(i).second;
    setNeedsDisplay();
  }
  updateTextFieldPreview();
}

// Runs for every step while the slider is dragged; 250 is stored as 0.25. The bar is not rebuilt
// here, since that would replace the slider under the pointer in the middle of the drag.
void OverlayView::textToolbarOpacityChanged(QObject* sender) {
  auto* slider = qobject_cast<QSlider*>(sender);
  if (!slider) return;
  const double v = double(slider->value()) / kOpacitySteps;
  defaults().set(kBackgroundOpacityKey, v);
  if (const auto target = textStyleTarget()) {
    document_.edit(*target).bgOpacity = v;
    setNeedsDisplay();
  }
  updateTextFieldPreview();
}

// Ends typing: the text becomes a new annotation or goes back into the one being edited, and the
// editor returns to the pointer tool. Without an open field it does nothing, so
// saveAndCopyToClipboard and tapTool can call it unconditionally. Text of blanks alone counts as
// text. Emptying an existing annotation does not delete it; its old text stays.
void OverlayView::commitTextField() {
  QPlainTextEdit* field = activeTextField.data();
  if (!field) return;
  const QString s = field->toPlainText();
  // Read before the tool is reset below. Any tool but the pointer counts, since the toolbar then
  // still highlights a tool that is no longer current.
  const bool wasTextTool = tool != AnnotationTool::pointer;
  const auto editing = document_.editingIndex();
  if (!s.isEmpty()) {
    const QString fontName = storedFontName();
    const bool background = storedBackground();
    if (!editing) {
      const CGRect frame = frameOf(field);
      Annotation a(QUuid::createUuid(), AnnotationTool::text, {frame.minX(), frame.minY()},
                   {frame.maxX(), frame.maxY()}, {}, color, lw, s, storedFontSize(), 1, fontName, background,
                   presetColor(storedColorIndex()), storedOpacity());
      // The field was grown in the font it shows; the box must hold the text in the font it is drawn in.
      fitTextBox(a);
      document_.add(a);
      document_.select(document_.count() - 1);
      showTextToolbar(a, scaledTextBox(a));
    } else {
      const int k = *editing;
      Annotation& a = document_.edit(k);
      a.text = s;
      a.fontName = fontName;
      // The box grows with the text typed into it again.
      fitTextBox(a);
      document_.select(k);
      showTextToolbar(a, scaledTextBox(a));
    }
    setNeedsDisplay();
  } else if (!editing) {
    // An empty new text leaves nothing behind, its style bar included.
    removeTextToolbar();
  }

  // The editing mark and the field pointer go before the field is hidden. Hiding a focused field
  // moves the focus, and a commitTextField reached from there returns at once instead of adding
  // the text a second time.
  document_.setEditingIndex(std::nullopt);
  activeTextField = nullptr;
  field->hide();
  // Deferred, so that a commit started from one of the field's own events does not free the field
  // while that event is still being handled.
  field->deleteLater();
  setFocus(Qt::OtherFocusReason);
  tool = AnnotationTool::pointer;
  // The toolbar shows the pointer as the current tool from now on.
  if (wasTextTool && toolbar && document_.hasSelection()) showToolbar(selectionRect(), false);
  setNeedsDisplay();
}

}  // namespace glimmora
