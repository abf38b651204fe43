#pragma once

#include <QImage>
#include <QList>
#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "desktop/editor/EditorDocument.h"
#include "platform/Geometry.h"
#include "platform/SystemLog.h"
#include "shared/models/Annotation.h"
#include "shared/models/CaptureItem.h"

class QKeyEvent;
class QMouseEvent;
class QPainter;

namespace glimmora {

class CaptureSettings;
class StorageService;
namespace platform {
class Pasteboard;
}

// The overlay's logger in the system log (category "CaptureOverlay"); its lines stay out of the event log.
const platform::SystemLog& overlayLogger();

// The single view of the area-capture overlay: the frozen screen, and the editor's document (the
// selection, the annotations and their history) drawn over it and changed by the pointer, keys, text
// fields and toolbars. One class spread over files by concern: this one and OverlayViewKeys.cpp /
// OverlayViewUndo.cpp hold the set-up, keys, Esc and undo; drawing, mouse, text and toolbar live in
// files of their own.
//
// Coordinates: the view keeps y-up geometry (origin bottom-left, in points); Qt's y-down positions are
// converted once, by flip(), where they come in and go out. The frozen image is in pixels, origin
// top-left.
class OverlayView : public QWidget {
  Q_OBJECT

 public:
  using CGFloat = platform::CGFloat;
  using CGPoint = platform::CGPoint;
  using CGSize = platform::CGSize;
  using CGRect = platform::CGRect;

  enum class ToolbarEdge { top, bottom, left, right, free };
  enum class ResizeHandle { none, topLeft, topRight, bottomLeft, bottomRight, left, right, top, bottom };
  enum class LineEndpoint { start, end };
  // The commands a text field hands to its delegate.
  enum class TextCommand { insertNewline, cancelOperation, other };

  // frame: the screen's frame in points (its size is the view's); frozenImage: that screen in pixels.
  OverlayView(const CGRect& frame, const QImage& frozenImage, QWidget* parent = nullptr);
  ~OverlayView() override;

  // ---- The editor's state, shared by the files of this class (and read by tests). ----
  // After Save & Copy with closing: the final image and its saved record (absent when saving failed).
  std::function<void(const QImage& image, const std::optional<CaptureItem>& saved)> onDone;
  // Abandoned, or the final image could not be made.
  std::function<void()> onCancel;
  QImage frozenImage;    // the frozen screen in pixels
  QImage frozenNSImage;  // the same pixels, drawn over the view's bounds in points
  bool selecting = false;
  bool selected = false;
  CGPoint mousePos;
  std::optional<Annotation> curAnnotation;
  bool drawing = false;
  QList<CGPoint> freehandPts;
  AnnotationTool tool = AnnotationTool::arrow;
  AnnotationColor color = AnnotationColor::red;
  CGFloat lw = 2;
  QPointer<QWidget> toolbar;
  QPointer<QWidget> colorPopup;
  QPointer<QWidget> widthPopup;
  QPointer<QWidget> textToolbar;
  std::optional<CGPoint> toolbarDragStart;
  std::optional<CGPoint> userToolbarOffset;
  ToolbarEdge toolbarEdge = ToolbarEdge::bottom;
  bool isVerticalMode = false;
  QPointer<QPlainTextEdit> activeTextField;
  CGPoint textInsertPoint;
  bool draggingAnno = false;
  bool resizingAnno = false;
  ResizeHandle resizingHandle = ResizeHandle::none;
  CGFloat resizeStartScale = 1;
  LineEndpoint resizingLineEndpoint = LineEndpoint::start;
  bool resizingSel = false;
  ResizeHandle selResizeHandle = ResizeHandle::none;

  // ---- Where Save & Copy delivers: null means the program's own settings, storage and clipboard
  // (tests give theirs). ----
  CaptureSettings* captureSettings = nullptr;
  StorageService* storage = nullptr;
  platform::Pasteboard* pasteboard = nullptr;

  // ---- What is edited: the selection, the annotations, their history and the selected one. ----
  EditorDocument& document() { return document_; }
  const EditorDocument& document() const { return document_; }

  // ---- Geometry at the boundary with Qt. ----
  const platform::YFlip& flip() const { return flip_; }
  CGRect bounds() const { return {0, 0, flip_.viewHeight() > 0 ? CGFloat(width()) : 0, flip_.viewHeight()}; }
  // The document's selection rectangle; null while there is none.
  CGRect selectionRect() const { return document_.selectionRect(); }
  // A child widget's frame in view coordinates, and placing a child by such a frame.
  CGRect frameOf(const QWidget* child) const;
  void setFrameOf(QWidget* child, const CGRect& frame) const;
  // Asks for a repaint.
  void setNeedsDisplay() { update(); }

  // ---- Keys, Esc, undo (this file, OverlayViewKeys.cpp, OverlayViewUndo.cpp). ----
  // The document's undo and redo, and the view brought up to date (a text style bar goes).
  void performUndo();
  void performRedo();
  // The Esc ladder: true when Esc had something to do.
  bool handleEscape();
  // Removes the key monitor; safe to call more than once.
  void removeKeyMonitor();
  bool hasKeyMonitor() const { return keyMonitor_ != nullptr; }
  // The key-equivalent pass for Ctrl combinations the monitor left alone.
  bool performKeyEquivalent(const QKeyEvent* event);
  // The text fields' delegate: a command typed into the active field; true when handled.
  bool control(QObject* field, TextCommand command);
  // The active field's text changed: grows it downward (top edge fixed) to fit the text.
  void controlTextDidChange(QObject* field);
  // The cursor for the current state: arrow once a selection is made, crosshair before.
  void resetCursorRects();

  // ---- Operations of the text, toolbar and drawing files. Virtual so that tests can watch the
  // routing of keys without the whole editor. ----
  // Turns the active text field into an annotation; nothing without a field.
  virtual void commitTextField();
  // Places the text style bar for a text field's frame.
  virtual void showTextToolbarForInput(const CGRect& fieldFrame);
  // Save & Copy: renders the selection and returns; with autoClose the overlay window is off the screen
  // and its grabs are released first. The file is saved on the storage's worker; then, on the main
  // thread, the image is copied, announced and, with autoClose, handed to onDone.
  virtual void saveAndCopyToClipboard(bool autoClose);
  // Removes the main toolbar and its two popups.
  virtual void hideToolbar();
  // Paints the overlay: `dirty` is the part to repaint, in view coordinates; the painter already maps
  // view coordinates onto the widget.
  virtual void draw(QPainter& painter, const CGRect& dirty);
  // Opens a new text field over a dragged-out box.
  virtual void placeTextField(const CGRect& box);
  // Styles the active text field by the stored text style.
  virtual void updateTextFieldPreview();
  // Shows the text style bar for a text annotation, placed by the given box.
  virtual void showTextToolbar(const Annotation& annotation, const CGRect& box);
  // Rebuilds the main toolbar for a selection rectangle at its dock edge; `animate` slides it.
  virtual void showToolbar(const CGRect& selection, bool animate);

  // ---- The main toolbar and its popups (OverlayViewToolbar.cpp). ----
  // The toolbar's frame for a selection at the dock edge (the size comes back unchanged).
  CGRect computeToolbarFrame(const CGRect& sel, const CGSize& toolbarSize) const;
  // Button actions; the sender is the pressed control, whose "identifier" property names its choice.
  void tapTool(QObject* sender);
  void tapColorButton(QObject* sender);
  void tapColor(QObject* sender);
  void tapWidthButton(QObject* sender);
  void tapWidth(QObject* sender);
  void tapUndo();
  void tapRedo();
  void tapCopy();

  // ---- Text boxes and the text style bar (OverlayViewText.cpp). ----
  // The font menu's entries (title, stored font name), the size menu's sizes in points and the
  // background presets (name, colour), in menu order.
  static const QList<QPair<QString, QString>>& availableFonts();
  static const QList<CGFloat>& availableFontSizes();
  static const QList<QPair<QString, RGBAColor>>& bgPresetColors();
  // The size menu's entry for a size: the equal one, else the nearest, the smaller on a tie.
  static int fontSizeMenuIndex(CGFloat size);
  // A number from the standard defaults: any numeric object (a Boolean as 0 or 1), never a string.
  static std::optional<double> storedNumber(const QString& key);
  // A new borderless, transparent, word-wrapping field over a frame, in a font and text colour.
  QPlainTextEdit* makeTextField(const CGRect& frame, const QFont& font, const QColor& textColor);
  // The style bar's actions; the sender is the control that changed.
  void textToolbarFontChanged(QObject* sender);
  void textToolbarFontSizeChanged(QObject* sender);
  void textToolbarBgToggle(QObject* sender);
  void textToolbarBgColorPreset(QObject* sender);
  void textToolbarOpacityChanged(QObject* sender);

  // ---- Drawing and the final image (OverlayViewDrawing.cpp). ----
  // Draws one annotation in view coordinates under the painter's transform (which must flip y, as the
  // view's and the final image's do); the painter's state is left as it was.
  void drawAnno(const Annotation& annotation, QPainter& painter) const;
  // The blur tool's mosaic of the frozen image under a view rectangle, one pixel per block (top row
  // first); none for a rectangle under a point wide or high, or one outside the image.
  std::optional<QImage> pixelated(const CGRect& r) const;
  // The selection cut from the frozen image at its pixel resolution with the committed annotations
  // drawn in; none without a selection or when nothing of the image lies under it. Save & Copy calls it.
  std::optional<QImage> renderFinal() const;
  // A view rectangle in the frozen image's pixels (origin top-left), cut to the image and expanded to
  // whole pixels; null when nothing of it lies on the image.
  CGRect imageRectFor(const CGRect& viewRect) const;
  // Text boxes: one layout both measures a text box and draws its text, so that a box sized by it holds
  // every line. The height a box of a width needs for a text in a font at a size in view points.
  static CGFloat textBoxHeight(const QString& text, const QFont& font, CGFloat fontSize, CGFloat boxWidth);
  // Grows a text annotation's box downward, its drawn top edge in place, until it holds every line of
  // its text in its own font and size; never shrinks it.
  static void fitTextBox(Annotation& annotation);

  // ---- Hit testing (OverlayViewHitTest.cpp). ----
  // The index of the topmost annotation under p, if any.
  std::optional<int> hitTestAnno(CGPoint p) const;
  // The handle of an annotation under p; `none` when there is none.
  static ResizeHandle hitTestResizeHandle(CGPoint p, const Annotation& annotation);
  // The box of a freehand stroke's points grown by 4; the zero rectangle without points.
  static CGRect freehandBounds(const Annotation& annotation);
  // A text annotation's box scaled about its centre by its scale, grown by 6: where it is hit.
  static CGRect scaledTextBox(const Annotation& annotation);

  // ---- Mouse (OverlayViewMouse.cpp), in view coordinates. Qt's events arrive through the protected
  // handlers below; tests may call these directly. ----
  void mouseDown(CGPoint p, int clickCount = 1);
  void mouseDragged(CGPoint p);
  void mouseUp(CGPoint p);
  void mouseMoved(CGPoint p);
  // Ends a press-drag gesture without its release (Esc, the view hidden): drops an annotation being
  // drawn, puts back a selection being resized, and gives the pointer its resting cursor.
  void cancelMouseGesture();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  friend class OverlayKeyMonitor;
  // The key monitor's handler: true when the key was consumed.
  bool handleKey(const QKeyEvent* event);
  void installKeyMonitor();
  void readEditorDefaults();
  // Drops the text style bar, if shown.
  void removeTextToolbar();
  // Grows the active text field downward (top edge fixed) to the height its text needs in its font.
  void growTextField();

  // Toolbar: a descendant's frame in view coordinates; where a popup of a toolbar button opens.
  CGRect frameInView(const QWidget* widget) const;
  CGRect popupFrame(const CGRect& button, const CGSize& size) const;
  // Who keeps the keyboard when a panel of the editor is pressed: the open text field, else the view.
  std::function<QWidget*()> keyboardOwner();
  // Text: the annotation the style bar's actions change (the one re-edited, else the selected one).
  std::optional<int> textStyleTarget() const;

  // Drawing: what a repaint covers, the crosshair's lines.
  void drawCrosshair(QPainter& painter) const;
  void drawSelectionMarks(QPainter& painter) const;
  CGRect selectionFootprint() const;
  void updateView(const CGRect& viewRect);
  // drawAnno with the blur's mosaic made beforehand (none: made here).
  void drawAnno(const Annotation& annotation, QPainter& painter, const std::optional<QImage>* mosaic) const;
  // Mouse: the pointer's cursor for where it rests, the selection as a resize found it, and the
  // fields of a text re-edit.
  void restCursor(CGPoint p);
  void editTextAgain(int index);

  EditorDocument document_;
  platform::YFlip flip_;
  QPointer<QObject> keyMonitor_;
  // Gestures: where each started, what stays put while it goes on.
  std::optional<CGRect> toolbarOrigFrame_;  // the toolbar's frame at the press of its drag
  CGPoint dragOffset_;                      // the pointer from a moved annotation's start point
  CGPoint resizeAnchor_;                    // the fixed corner of a box or stroke being resized
  CGPoint resizeStartMouse_;
  CGPoint resizeTextAnchor_;
  CGPoint selResizeAnchor_;  // the selection's corner opposite the dragged one
  std::optional<CGRect> selBeforeResize_;
  std::optional<CGPoint> toolbarDragPoint_;  // the pointer during a toolbar drag, for the docking hints
  bool pressed_ = false;                     // the left button went down on the view and is still down
};

}  // namespace glimmora
