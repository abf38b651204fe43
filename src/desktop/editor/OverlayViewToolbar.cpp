// The editor's main toolbar: tools, colour and width with their popups, undo, redo and Save & Copy,
// docked by the selection or left where the user dropped it. Rebuilt whole whenever what it shows
// changes.
#include <QKeySequence>
#include <QPainter>
#include <QPropertyAnimation>
#include <cmath>

#include "desktop/editor/EditorControls.h"
#include "desktop/editor/OverlayView.h"
#include "desktop/support/Symbols.h"
#include "platform/UserDefaults.h"

namespace glimmora {
namespace {

using CGFloat = platform::CGFloat;
using CGPoint = platform::CGPoint;
using CGSize = platform::CGSize;
using CGRect = platform::CGRect;

// The length follows from the contents: 16 for the grip, nine tools of 24, a separator of 9, two
// buttons of 24, another 9 and three actions of 24 end at 370, with 4 left as margin. One more
// button needs 24 more here, and the column's grip dots at 365 move along.
constexpr CGFloat kBarLength = 374;
constexpr CGFloat kBarThickness = 32;
const QColor kSystemBlue(0, 122, 255);
constexpr qreal kSymbolPoints = 15;        // a symbol of 11 pt type fills about this square
constexpr qreal kToolbarSymbolLine = 2.0;  // a little bolder than elsewhere, over the dark bar

// One tool button: the tool it selects, the name its symbol is looked up by and its tooltip.
struct ToolRow {
  AnnotationTool tool;
  const char* symbol;
  const char* tooltip;
};
// The order here is the order of the buttons along the bar.
constexpr ToolRow kToolRows[] = {
    {AnnotationTool::pointer, "cursorarrow", "Select"},
    {AnnotationTool::freehand, "pencil", "Draw"},
    {AnnotationTool::arrow, "arrow.up.right", "Arrow"},
    {AnnotationTool::line, "line.diagonal", "Line"},
    {AnnotationTool::rectangle, "rectangle", "Rect"},
    {AnnotationTool::ellipse, "oval", "Circle"},
    {AnnotationTool::highlight, "highlighter", "Highlight"},
    {AnnotationTool::blur, "aqi.medium", "Pixelate"},
    {AnnotationTool::text, "textformat", "Text"},
};

// Five rows of 24 and two margins of 6 make the 132 of the width popup. The values must be whole,
// because tapWidthButton passes them to tapWidth through qint64: 1.5 would arrive as 1.
constexpr CGFloat kStrokeWidths[] = {1, 2, 3, 5, 8};

// A child's frame given in its parent's y-up coordinates.
void place(QWidget* child, const CGRect& frame, CGFloat parentHeight) {
  // In a popup 54 high, a swatch at y 30 with height 18 reaches up to 48 and gets the widget top
  // 54 - 48 = 6, the upper row; one at y 6 gets 54 - 24 = 30.
  child->setGeometry(
      QRectF(frame.minX(), parentHeight - frame.maxY(), frame.width(), frame.height()).toAlignedRect());
}

// A white bar with round ends, as the width button and the width options show a stroke.
void paintStroke(QPainter& painter, const QRectF& box, qreal inset, qreal thickness) {
  // The inset is taken off both ends: 3 in a box of 22 leaves a bar of 16. A corner radius of half
  // the thickness makes the ends round.
  const QRectF bar(box.left() + inset, box.center().y() - thickness / 2, box.width() - 2 * inset, thickness);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  painter.drawRoundedRect(bar, thickness / 2, thickness / 2);
  painter.restore();
}

QString shortcutText(QKeyCombination keys) { return QKeySequence(keys).toString(QKeySequence::NativeText); }

LayerStyle popupStyle() {
  LayerStyle style;
  style.background = QColor::fromRgbF(0.15f, 0.15f, 0.15f, 0.96f);
  style.cornerRadius = 8;
  return style;
}

// Hides the view at once but deletes it later, because the handlers get here from the clicked
// signal of a button inside that very view. The pointer is cleared by hand, as a QPointer would
// keep pointing to the view until the deletion and the toolbar would still count as open.
void removeView(QPointer<QWidget>& view) {
  if (view) {
    view->hide();
    view->deleteLater();
  }
  view = nullptr;
}

}  // namespace

// The popups are placed by the toolbar's frame, so they cannot outlive it. Since showToolbar
// starts with this, each rebuild of the bar closes an open popup.
void OverlayView::hideToolbar() {
  removeView(toolbar);
  removeView(colorPopup);
  removeView(widthPopup);
}

// Places the bar 8 outside the docked edge of the selection, y pointing up. If there is no room it
// moves inside: in a view 900 high, a selection ending at 880 would put a bar of 32 at 888, past
// the limit of 892 with its top at 920, so it goes to 880 - 32 - 8 = 840.
OverlayView::CGRect OverlayView::computeToolbarFrame(const CGRect& sel, const CGSize& size) const {
  const CGFloat W = bounds().width();
  const CGFloat H = bounds().height();
  const CGFloat w = size.width;
  const CGFloat h = size.height;
  // The offset is a position in the view, not a distance from the selection. A docked bar uses
  // just the coordinate along its edge, x for top and bottom and y for left and right; the other
  // one follows the selection.
  const std::optional<CGPoint> o = userToolbarOffset;
  CGFloat x = 0;
  CGFloat y = 0;
  switch (toolbarEdge) {
    case ToolbarEdge::top:
      x = o ? o->x() : sel.midX() - w / 2;
      y = sel.maxY() + 8;
      if (y + h > H - 8) y = sel.maxY() - h - 8;  // inside the selection, along its top
      break;
    case ToolbarEdge::bottom:
      x = o ? o->x() : sel.midX() - w / 2;
      y = sel.minY() - h - 8;
      if (y < 8) y = sel.minY() + 8;
      break;
    case ToolbarEdge::left:
      x = sel.minX() - w - 8;
      y = o ? o->y() : sel.midY() - h / 2;
      if (x < 8) x = sel.minX() + 8;
      break;
    case ToolbarEdge::right:
      x = sel.maxX() + 8;
      y = o ? o->y() : sel.midY() - h / 2;
      if (x + w > W - 8) x = sel.maxX() - w - 8;
      break;
    case ToolbarEdge::free:
      // Left exactly where it was dropped.
      if (o) return CGRect(*o, size);
      x = sel.midX() - w / 2;
      y = sel.minY() - h - 8;
      break;
  }
  // Keeps the bar 8 away from the view's edges. The lower bound is applied last, so in a view too
  // small for the bar it starts at 8 and runs over the far side. A freely dropped bar with an
  // offset has returned above and is not moved.
  x = std::max(std::min(x, W - w - 8), CGFloat(8));
  y = std::max(std::min(y, H - h - 8), CGFloat(8));
  return CGRect(x, y, w, h);
}

// Builds a new bar for the selection and the current tool, colour and width, and drops the old
// one. The handlers set their state first and then call this without animation; with animation the
// new bar starts at the old one's frame and slides to its own.
void OverlayView::showToolbar(const CGRect& sel, bool animate) {
  std::optional<CGRect> oldFrame;
  // Must be read before hideToolbar, which clears the pointer.
  if (toolbar) oldFrame = frameOf(toolbar);
  hideToolbar();

  const bool vertical = isVerticalMode;
  const CGSize size = vertical ? CGSize{kBarThickness, kBarLength} : CGSize{kBarLength, kBarThickness};
  const CGRect target = computeToolbarFrame(sel, size);
  const CGRect start = animate && oldFrame ? *oldFrame : target;

  LayerStyle style;
  style.background = QColor::fromRgbF(0.12f, 0.12f, 0.12f, 0.96f);
  style.cornerRadius = 8;
  auto* bar = new EditorPanel(this, style, 4, 1, QColor(0, 0, 0, 102));
  bar->keyboardOwner = keyboardOwner();
  const CGFloat barHeight = size.height;

  // Positions along the bar: rightwards in a row, downwards (y falling) in a column.
  const CGFloat d = vertical ? -1 : 1;
  // The start of the next slot of 24. In a row it begins at 16, behind the grip. In a column y
  // falls, and a slot is known by its lower edge: 374 - 12 - 4 - 24 = 334 leaves the same 16 above
  // the first slot, and the last of the slots starts at 4.
  CGFloat p = vertical ? kBarLength - 12 - 4 - 24 : 16;
  // Lets both orientations share one layout: along runs with the bar and across over its
  // thickness, and the column merely swaps the two.
  auto alongFrame = [vertical](CGFloat along, CGFloat across, CGFloat length, CGFloat thickness) {
    return vertical ? CGRect(across, along, thickness, length) : CGRect(along, across, length, thickness);
  };

  // The grip dots and the separators are painted by the bar, so that a press on them drags it.
  QList<CGRect> separators;
  // Takes 9 of the bar: the line lies 4 on from the last slot and the next slot starts 5 beyond
  // it. With p at 232 after the nine tools, the line is at 236 and the colour button's slot at
  // 241.
  auto separator = [&] {
    const CGFloat at = p + 4 * d;
    separators << (vertical ? CGRect(6, at, 20, 1) : CGRect(at, 6, 1, 20));
    p = at + 5 * d;
  };
  QList<CGRect> dots;
  for (CGFloat a : {9, 15, 21}) dots << (vertical ? CGRect(a, 365, 3, 3) : CGRect(4, a, 3, 3));
  // The lists are captured by value, as the bar paints long after this function has returned. The
  // painter's y points down, hence the turn by barHeight.
  bar->decoration = [separators, dots, barHeight](QPainter& painter) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(1, 1, 1, 0.15f));
    for (const CGRect& s : separators)
      painter.drawRect(QRectF(s.minX(), barHeight - s.maxY(), s.width(), s.height()));
    painter.setBrush(QColor::fromRgbF(1, 1, 1, 0.3f));
    for (const CGRect& g : dots)
      painter.drawRoundedRect(QRectF(g.minX(), barHeight - g.maxY(), g.width(), g.height()), 1.5, 1.5);
  };

  // Adds a button of 22 centred in its slot of 24 and moves p on, so the order of the calls is the
  // order on the bar. A symbol that is not found leaves the button without a picture, but it still
  // works and has its tooltip.
  auto symbolButton = [&](const char* symbol, const QString& tooltip, const QColor& tint) {
    auto* button = new EditorButton(bar);
    if (const auto named = symbolNamed(QString::fromLatin1(symbol)))
      button->image = symbolPixmap(*named, kSymbolPoints, tint, devicePixelRatioF(), kToolbarSymbolLine);
    button->setToolTip(tooltip);
    button->setAccessibleDescription(tooltip);
    place(button, alongFrame(p + 1, 5, 22, 22), barHeight);
    p += 24 * d;
    return button;
  };

  for (const ToolRow& row : kToolRows) {
    auto* button = symbolButton(row.symbol, QString::fromLatin1(row.tooltip),
                                row.tool == tool ? kSystemBlue : QColor(Qt::white));
    // tapTool reads the tool back from this property, so it has to be the raw value that
    // fromRawValue understands.
    button->setProperty("identifier", rawValue(row.tool));
    button->setObjectName(QStringLiteral("tool.") + rawValue(row.tool));
    connect(button, &QAbstractButton::clicked, this, [this, button] { tapTool(button); });
  }
  separator();

  auto* colorButton = new EditorButton(bar);
  colorButton->layer.background = nsColor(color);
  colorButton->layer.cornerRadius = 7;
  colorButton->layer.borderWidth = 1.5;
  colorButton->layer.borderColor = Qt::white;
  colorButton->setToolTip(QStringLiteral("Color"));
  colorButton->setObjectName(QStringLiteral("toolbar.color"));
  place(colorButton, alongFrame(p + 5, 9, 14, 14), barHeight);
  p += 24 * d;
  connect(colorButton, &QAbstractButton::clicked, this, [this, colorButton] { tapColorButton(colorButton); });

  auto* widthButton = new EditorButton(bar);
  QPointer<OverlayView> self(this);
  // Reads the width at each painting rather than keeping a copy. The clamp to 1..8 concerns the
  // picture alone: a width of 0.5 is drawn as 1 and one of 20 as 8, while lw stays as it is.
  widthButton->painting = [self](QPainter& painter, const QRectF& box) {
    if (self) paintStroke(painter, box, 3, std::clamp<qreal>(self->lw, 1, 8));
  };
  widthButton->setToolTip(QStringLiteral("Stroke Width"));
  widthButton->setObjectName(QStringLiteral("toolbar.width"));
  place(widthButton, alongFrame(p + 1, 5, 22, 22), barHeight);
  p += 24 * d;
  connect(widthButton, &QAbstractButton::clicked, this, [this, widthButton] { tapWidthButton(widthButton); });
  separator();

  struct ActionRow {
    const char* symbol;
    QString tooltip;
    const char* identifier;
    void (OverlayView::*action)();
  };
  const ActionRow actions[] = {
      {"arrow.uturn.backward", QStringLiteral("Undo (%1)").arg(shortcutText(Qt::CTRL | Qt::Key_Z)),
       "toolbar.undo", &OverlayView::tapUndo},
      {"arrow.uturn.forward", QStringLiteral("Redo (%1)").arg(shortcutText(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)),
       "toolbar.redo", &OverlayView::tapRedo},
      {"doc.on.clipboard", QStringLiteral("Save & Copy (%1)").arg(shortcutText(Qt::CTRL | Qt::Key_C)),
       "toolbar.saveCopy", &OverlayView::tapCopy},
  };
  for (const ActionRow& row : actions) {
    auto* button = symbolButton(row.symbol, row.tooltip, Qt::white);
    button->setObjectName(QString::fromLatin1(row.identifier));
    const auto action = row.action;
    connect(button, &QAbstractButton::clicked, this, [this, action] { (this->*action)(); });
  }

  setFrameOf(bar, start);
  bar->show();
  bar->raise();
  toolbar = bar;

  if (animate && oldFrame && !(start.origin == target.origin && start.size == target.size)) {
    // The bar is the animation's parent, so a rebuild during the slide takes the animation away
    // with the old bar. The geometry property is in the widget's y-down coordinates, which is why
    // both frames go through flip_.
    auto* slide = new QPropertyAnimation(bar, "geometry", bar);
    slide->setDuration(150);
    slide->setEasingCurve(QEasingCurve::OutCubic);
    slide->setStartValue(flip_.toWidget(start).toAlignedRect());
    slide->setEndValue(flip_.toWidget(target).toAlignedRect());
    slide->start(QAbstractAnimation::DeleteWhenStopped);
  }
}

// Gives the panels a function instead of a widget, because the answer changes during their life:
// the text field while one is open, otherwise the view. It returns null once the view is gone, so
// callers must expect that.
std::function<QWidget*()> OverlayView::keyboardOwner() {
  QPointer<OverlayView> self(this);
  return [self]() -> QWidget* {
    if (!self) return nullptr;
    if (self->activeTextField) return self->activeTextField.data();
    return self.data();
  };
}

// A button's own geometry is relative to its bar, while the popups are children of the view; mapTo
// brings it into the view before the turn to y-up. The widget must be a descendant of this view,
// as mapTo requires. Null gives the null rectangle.
OverlayView::CGRect OverlayView::frameInView(const QWidget* widget) const {
  if (!widget) return CGRect::null();
  const QPoint topLeft = widget->mapTo(this, QPoint(0, 0));
  return flip_.toView(QRectF(topLeft, QSizeF(widget->size())));
}

OverlayView::CGRect OverlayView::popupFrame(const CGRect& button, const CGSize& size) const {
  // Above the toolbar, centred on the pressed button, kept inside the view; when there is no room
  // above the toolbar (a column at the top of the screen) the popup opens below it.
  const CGRect bar = frameOf(toolbar);
  // Needs an open toolbar, which both callers check. In a view 900 high, with the bar from 850 to
  // 882, a popup of 54 would start at 888 and end at 942, past 892, so it goes below to 850 - 6 -
  // 54 = 790. If there is no room below either, it stays above.
  const CGFloat W = bounds().width();
  const CGFloat H = bounds().height();
  CGFloat x = std::max(button.midX() - size.width / 2, CGFloat(8));
  x = std::max(std::min(x, W - size.width - 8), CGFloat(8));
  CGFloat y = bar.maxY() + 6;
  if (y + size.height > H - 8 && bar.minY() - 6 - size.height >= 8) y = bar.minY() - 6 - size.height;
  return CGRect(x, y, size.width, size.height);
}

// Opens the colour popup, or closes it when it is open already.
void OverlayView::tapColorButton(QObject* sender) {
  if (colorPopup) {
    removeView(colorPopup);
    return;
  }
  if (!toolbar) return;
  const CGRect button = frameInView(qobject_cast<QWidget*>(sender));

  const auto colors = allCases<AnnotationColor>();
  // Two rows, rounded up so that an odd colour goes to the upper one: seven colours make four
  // columns, 4 and 3. The width is 18 per column, 6 between them and 6 at each side; five columns
  // give 90 + 24 + 12 = 126.
  const int columns = int(std::ceil(colors.size() * 0.5));
  const CGSize size{CGFloat(18 * columns + 12 + 6 * (columns - 1)), 54};
  auto* popup = new EditorPanel(this, popupStyle(), 6, 2, QColor(0, 0, 0, 102));
  popup->keyboardOwner = keyboardOwner();
  for (int i = 0; i < int(colors.size()); ++i) {
    const AnnotationColor c = colors[std::size_t(i)];
    auto* swatch = new EditorButton(popup);
    swatch->layer.background = nsColor(c);
    swatch->layer.cornerRadius = 9;
    swatch->layer.borderWidth = c == color ? 2 : 0;
    swatch->layer.borderColor = Qt::white;
    swatch->setProperty("identifier", QStringLiteral("c_") + rawValue(c));
    swatch->setObjectName(QStringLiteral("color.") + rawValue(c));
    const int column = i % columns;
    const CGFloat y = i < columns ? 30 : 6;
    place(swatch, CGRect(6 + 24 * column, y, 18, 18), size.height);
    connect(swatch, &QAbstractButton::clicked, this, [this, swatch] { tapColor(swatch); });
  }
  setFrameOf(popup, popupFrame(button, size));
  popup->show();
  popup->raise();
  colorPopup = popup;
}

void OverlayView::tapWidthButton(QObject* sender) {
  // The colour popup goes first, since popupFrame would put both above the same bar, one over the
  // other.
  removeView(colorPopup);
  if (widthPopup) {
    removeView(widthPopup);
    return;
  }
  if (!toolbar) return;
  const CGRect button = frameInView(qobject_cast<QWidget*>(sender));
  const CGSize size{64, 132};
  auto* popup = new EditorPanel(this, popupStyle(), 6, 2, QColor(0, 0, 0, 102));
  popup->keyboardOwner = keyboardOwner();
  CGFloat y = 102;
  for (const CGFloat width : kStrokeWidths) {
    auto* option = new EditorButton(popup);
    // A tolerance instead of equality, as lw is a floating-point number. A width between the
    // options, such as 4, marks none of them.
    if (std::abs(lw - width) < 0.1) {
      option->layer.background = QColor(kSystemBlue.red(), kSystemBlue.green(), kSystemBlue.blue(), 77);
      option->layer.cornerRadius = 4;
    }
    option->painting = [width](QPainter& painter, const QRectF& box) {
      paintStroke(painter, box, 4, std::max<qreal>(width, 1));
    };
    const QString number = QString::number(qint64(width));
    option->setProperty("identifier", QStringLiteral("w_") + number);
    option->setObjectName(QStringLiteral("width.") + number);
    place(option, CGRect(6, y, 52, 24), size.height);
    // The rows run downwards from 102 to 6, with the thinnest stroke on top.
    y -= 24;
    connect(option, &QAbstractButton::clicked, this, [this, option] { tapWidth(option); });
  }
  setFrameOf(popup, popupFrame(button, size));
  popup->show();
  popup->raise();
  widthPopup = popup;
}

// Switches the tool and rebuilds the bar to highlight it. The tool is read from the sender before
// anything else, because both commitTextField and showToolbar can replace the bar that the sender
// sits in.
void OverlayView::tapTool(QObject* sender) {
  if (!sender) return;
  const std::optional<AnnotationTool> t =
      fromRawValue<AnnotationTool>(sender->property("identifier").toString());
  if (!t) return;
  // Must come before the tool is set: committing a field resets the tool to the pointer and would
  // undo the choice just made.
  commitTextField();
  // A drawing tool starts with nothing selected, so that later colour and width changes do not
  // reach the previous annotation. Choosing the pointer keeps the selection, including a text that
  // was committed a moment ago.
  if (*t != AnnotationTool::pointer) {
    document_.select(std::nullopt);
    removeTextToolbar();
  }
  tool = *t;
  platform::UserDefaults::standard().set(QStringLiteral("lastAnnotationTool"), rawValue(*t));
  removeView(colorPopup);
  if (document_.hasSelection()) showToolbar(selectionRect(), false);
  setNeedsDisplay();
}

void OverlayView::tapColor(QObject* sender) {
  if (!sender) return;
  // The identifier is c_ and the colour's raw value, and the last part is used. A raw value that
  // held an underscore itself would be cut here and not recognised.
  const QStringList parts = sender->property("identifier").toString().split('_', Qt::SkipEmptyParts);
  if (parts.isEmpty()) return;
  const std::optional<AnnotationColor> c = fromRawValue<AnnotationColor>(parts.last());
  if (!c) return;
  color = *c;
  platform::UserDefaults::standard().set(QStringLiteral("lastAnnotationColor"), rawValue(*c));
  // The colour becomes the default for new annotations in any case; the selected one is recoloured
  // as well.
  if (const auto index = document_.selectedIndex()) {
    document_.change(*index, [&](Annotation& a) { a.color = *c; });
    setNeedsDisplay();
  }
  // Closed here as well as in showToolbar, which is not reached without a selection to dock the
  // bar to.
  removeView(colorPopup);
  removeView(widthPopup);
  if (document_.hasSelection()) showToolbar(selectionRect(), false);
}

void OverlayView::tapWidth(QObject* sender) {
  if (!sender) return;
  const QStringList parts = sender->property("identifier").toString().split('_', Qt::SkipEmptyParts);
  if (parts.isEmpty()) return;
  bool ok = false;
  const double width = parts.last().toDouble(&ok);
  if (!ok || !std::isfinite(width)) return;
  lw = width;
  platform::UserDefaults::standard().set(QStringLiteral("lastLineWidth"), width);
  // A selected text keeps its line width, though the new value is still stored and used for the
  // next annotation.
  if (const auto index = document_.selectedIndex();
      index && document_.at(*index).tool != AnnotationTool::text) {
    document_.change(*index, [&](Annotation& a) { a.lineWidth = width; });
    setNeedsDisplay();
  }
  removeView(widthPopup);
  if (document_.hasSelection()) showToolbar(selectionRect(), false);
}

void OverlayView::tapUndo() { performUndo(); }
void OverlayView::tapRedo() { performRedo(); }
// True asks for the overlay to be released and hidden before the file is written. A text still
// being typed needs no care here, as saveAndCopyToClipboard commits it first.
void OverlayView::tapCopy() { saveAndCopyToClipboard(true); }

}  // namespace glimmora
