// The pointer side of the overlay editor: presses, drags, releases and moves become a selection, new
// annotations, moves and resizes, a second editing of a text, and a new place for the main toolbar.
#include <QAbstractButton>
#include <QMouseEvent>
#include <algorithm>
#include <cmath>

#include "desktop/editor/OverlayView.h"
#include "platform/UserDefaults.h"

namespace glimmora {

namespace {

using platform::CGFloat;
using platform::CGPoint;
using platform::CGRect;
using ResizeHandle = OverlayView::ResizeHandle;

CGFloat distance(CGPoint a, CGPoint b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

bool isCorner(ResizeHandle h) {
  return h == ResizeHandle::bottomLeft || h == ResizeHandle::bottomRight || h == ResizeHandle::topLeft ||
         h == ResizeHandle::topRight;
}

// The corner of r diagonally opposite the named one.
CGPoint oppositeCorner(const CGRect& r, ResizeHandle h) {
  switch (h) {
    case ResizeHandle::bottomLeft: return {r.maxX(), r.maxY()};
    case ResizeHandle::bottomRight: return {r.minX(), r.maxY()};
    case ResizeHandle::topLeft: return {r.maxX(), r.minY()};
    case ResizeHandle::topRight: return {r.minX(), r.minY()};
    default: return {};
  }
}

// The text size the user last chose, for the fields of non-text annotations.
CGFloat storedTextSize() {
  return OverlayView::storedNumber(QStringLiteral("annoTextFontSize")).value_or(16);
}

bool isSelectionSizable(const CGRect& r) { return r.width() > 5 && r.height() > 5; }

// A text's scale goes into its box (about the same centre) and its font size.
void bakeTextScale(Annotation& a) {
  if (a.tool != AnnotationTool::text || a.scale == 1) return;
  const CGRect b = CGRect::boxOf(a.startPoint, a.endPoint);
  const CGPoint c(b.midX(), b.midY());
  const CGPoint h(b.width() / 2 * a.scale, b.height() / 2 * a.scale);
  a.startPoint = c - h;
  a.endPoint = c + h;
  a.fontSize *= a.scale;
  a.scale = 1;
}

}  // namespace

// ---- Qt's events, in widget coordinates, into the handlers below. ----

void OverlayView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  pressed_ = true;
  mouseDown(flip_.toView(event->position()), 1);
}

void OverlayView::mouseDoubleClickEvent(QMouseEvent* event) {
  // Qt delivers the second press of a double click as this event alone.
  if (event->button() != Qt::LeftButton) return;
  pressed_ = true;
  mouseDown(flip_.toView(event->position()), 2);
}

void OverlayView::mouseMoveEvent(QMouseEvent* event) {
  const CGPoint p = flip_.toView(event->position());
  if (pressed_ && event->buttons().testFlag(Qt::LeftButton)) {
    mouseDragged(p);
  } else {
    mouseMoved(p);
  }
}

void OverlayView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressed_) return;
  pressed_ = false;
  mouseUp(flip_.toView(event->position()));
}

void OverlayView::leaveEvent(QEvent* event) {
  // Over a toolbar or a text field, or off the view: no hover cursor of the view's stays behind.
  if (!pressed_) resetCursorRects();
  QWidget::leaveEvent(event);
}

void OverlayView::hideEvent(QHideEvent* event) {
  if (pressed_) cancelMouseGesture();
  QWidget::hideEvent(event);
}

// ---- The gestures, in view coordinates. ----

void OverlayView::mouseDown(CGPoint p, int clickCount) {
  // 1. Leaving the text field commits it.
  if (activeTextField && !frameOf(activeTextField).contains(p) &&
      !(textToolbar && frameOf(textToolbar).contains(p)))
    commitTextField();

  // 2. The text style bar takes every press on it.
  if (textToolbar && frameOf(textToolbar).contains(p)) {
    const QPoint local = textToolbar->mapFrom(this, flip_.toWidget(p).toPoint());
    if (auto* button = qobject_cast<QAbstractButton*>(textToolbar->childAt(local))) button->click();
    return;
  }

  // 3. The main toolbar's background starts a toolbar drag.
  if (toolbar && frameOf(toolbar).contains(p)) {
    const QPoint local = toolbar->mapFrom(this, flip_.toWidget(p).toPoint());
    if (!toolbar->childAt(local)) {
      toolbarDragStart = p;
      toolbarOrigFrame_ = frameOf(toolbar);
      toolbarDragPoint_ = p;
      return;
    }
  }

  // 4. Without a selection, any press starts one.
  if (!selected) {
    document_.setSelection(p, p);
    selecting = true;
    setNeedsDisplay();
    return;
  }

  const CGRect sel = selectionRect();
  // 5. A corner of the selection, whatever the tool, before the selected annotation's handles.
  const std::pair<ResizeHandle, CGPoint> corners[] = {
      {ResizeHandle::bottomLeft, {sel.minX(), sel.minY()}},
      {ResizeHandle::bottomRight, {sel.maxX(), sel.minY()}},
      {ResizeHandle::topLeft, {sel.minX(), sel.maxY()}},
      {ResizeHandle::topRight, {sel.maxX(), sel.maxY()}},
  };
  for (const auto& [handle, corner] : corners) {
    if (distance(p, corner) <= 8) {
      selResizeHandle = handle;
      selResizeAnchor_ = oppositeCorner(sel, handle);
      resizingSel = true;
      selBeforeResize_ = sel;
      return;
    }
  }

  // 6. A handle of the selected annotation, anywhere in the view.
  if (const Annotation* selectedAnno = document_.selectedAnnotation();
      tool == AnnotationTool::pointer && selectedAnno) {
    const Annotation& a = *selectedAnno;
    const ResizeHandle h = hitTestResizeHandle(p, a);
    if (h != ResizeHandle::none) {
      switch (a.tool) {
        case AnnotationTool::arrow:
        case AnnotationTool::line:
          resizingLineEndpoint =
              distance(p, a.startPoint) < distance(p, a.endPoint) ? LineEndpoint::start : LineEndpoint::end;
          break;
        case AnnotationTool::freehand:
          if (isCorner(h)) resizeAnchor_ = oppositeCorner(freehandBounds(a), h);
          resizeStartMouse_ = p;
          break;
        case AnnotationTool::text:
          resizeStartScale = a.scale;
          resizeStartMouse_ = p;
          if (isCorner(h)) resizeTextAnchor_ = oppositeCorner(scaledTextBox(a), h);
          break;
        default:
          if (isCorner(h)) resizeAnchor_ = oppositeCorner(CGRect::boxOf(a.startPoint, a.endPoint), h);
          break;
      }
      resizingHandle = h;
      resizingAnno = true;
      document_.recordUndo();
      return;
    }
  }

  // 8. Outside the selection a press only commits the text being typed.
  if (!sel.contains(p)) {
    commitTextField();
    return;
  }

  // 7. Inside the selection, by the tool as it was before the commit.
  const AnnotationTool t = tool;
  commitTextField();
  if (t != AnnotationTool::pointer) {
    drawing = true;
    if (t == AnnotationTool::freehand) freehandPts = {p};
    const bool text = t == AnnotationTool::text;
    curAnnotation =
        Annotation(QUuid::createUuid(), t, p, p, {}, color, lw, std::nullopt, text ? 16 : storedTextSize(), 1,
                   QStringLiteral("Helvetica"), false, RGBAColor{0, 0, 0, 1}, 0.25);
    if (!text) setNeedsDisplay();  // a text box shows once it is dragged out
    return;
  }
  if (clickCount == 2) {
    if (const auto i = hitTestAnno(p); i && document_.at(*i).tool == AnnotationTool::text) {
      editTextAgain(*i);
      return;
    }
  }
  document_.select(hitTestAnno(p));
  if (const Annotation* hit = document_.selectedAnnotation()) {
    const Annotation& a = *hit;
    dragOffset_ = p - a.startPoint;
    draggingAnno = true;
    document_.recordUndo();
    if (a.tool == AnnotationTool::text) {
      showTextToolbar(a, scaledTextBox(a));
      setNeedsDisplay();
      return;
    }
  }
  removeTextToolbar();
  setNeedsDisplay();
}

void OverlayView::mouseDragged(CGPoint p) {
  // 1. The main toolbar follows the pointer; the colour popup closes.
  if (toolbarDragStart && toolbarOrigFrame_ && toolbar) {
    const CGRect current = frameOf(toolbar);
    setFrameOf(toolbar, CGRect(toolbarOrigFrame_->origin + (p - *toolbarDragStart), current.size));
    if (colorPopup) {
      colorPopup->hide();
      colorPopup->deleteLater();
    }
    colorPopup = nullptr;
    toolbarDragPoint_ = p;
    updateView(selectionRect().grownBy(14));  // the docking hints
    return;
  }

  // 2. A corner of the selection, with the toolbar following.
  if (resizingSel) {
    const CGRect before = selectionFootprint();
    document_.setSelection(selResizeAnchor_, p);
    showToolbar(selectionRect(), false);
    updateView(before.unionWith(selectionFootprint()));
    return;
  }

  const auto selectedIndex = document_.selectedIndex();

  // 3. A handle of the selected annotation.
  if (resizingAnno && selectedIndex) {
    Annotation& a = document_.edit(*selectedIndex);
    switch (a.tool) {
      case AnnotationTool::arrow:
      case AnnotationTool::line:
        (resizingLineEndpoint == LineEndpoint::start ? a.startPoint : a.endPoint) = p;
        break;
      case AnnotationTool::freehand: {
        const CGRect f = freehandBounds(a);
        if (f.width() > 1 && f.height() > 1) {
          const CGPoint c = resizeAnchor_;
          CGFloat fx = (p.x() - c.x()) / (resizeStartMouse_.x() - c.x());
          CGFloat fy = (p.y() - c.y()) / (resizeStartMouse_.y() - c.y());
          if (!std::isfinite(fx)) fx = 1;
          if (!std::isfinite(fy)) fy = 1;
          for (CGPoint& q : a.points) q = CGPoint(c.x() + (q.x() - c.x()) * fx, c.y() + (q.y() - c.y()) * fy);
          if (!a.points.isEmpty()) {
            a.startPoint = a.points.first();
            a.endPoint = a.points.last();
          }
          resizeStartMouse_ = p;
        }
        break;
      }
      case AnnotationTool::text:
        switch (resizingHandle) {
          case ResizeHandle::left: a.startPoint.setX(std::min(a.endPoint.x() - 30, p.x())); break;
          case ResizeHandle::right: a.endPoint.setX(std::max(p.x(), a.startPoint.x() + 30)); break;
          case ResizeHandle::top: a.endPoint.setY(std::max(p.y(), a.startPoint.y() + 20)); break;
          case ResizeHandle::bottom: a.startPoint.setY(std::min(a.endPoint.y() - 20, p.y())); break;
          case ResizeHandle::none: break;
          default: {
            const CGFloat ratio = std::max<CGFloat>(distance(p, resizeTextAnchor_), 1) /
                                  std::max<CGFloat>(distance(resizeStartMouse_, resizeTextAnchor_), 1);
            a.scale = std::max<CGFloat>(std::min<CGFloat>(resizeStartScale * ratio, 10), 0.3);
            break;
          }
        }
        break;
      default:
        a.startPoint = resizeAnchor_;
        a.endPoint = p;
        break;
    }
    setNeedsDisplay();
    return;
  }

  // 4. Moving the selected annotation.
  if (draggingAnno && selectedIndex) {
    Annotation& a = document_.edit(*selectedIndex);
    const CGPoint shift = (p - dragOffset_) - a.startPoint;
    a.startPoint += shift;
    a.endPoint += shift;
    for (CGPoint& q : a.points) q += shift;
    dragOffset_ = p - a.startPoint;
    if (a.tool == AnnotationTool::text && textToolbar) showTextToolbar(a, scaledTextBox(a));
    setNeedsDisplay();
    return;
  }

  // 5. Drawing.
  if (drawing) {
    if (tool == AnnotationTool::freehand) {
      freehandPts.append(p);
      if (curAnnotation) curAnnotation->points = freehandPts;
    } else if (curAnnotation) {
      curAnnotation->endPoint = p;
    }
    updateView(selectionFootprint());
    return;
  }

  // 6. Selecting.
  if (selecting) {
    const CGRect before = selectionFootprint();
    document_.setSelectionEnd(p);
    updateView(before.unionWith(selectionFootprint()));
  }
}

void OverlayView::mouseUp(CGPoint p) {
  // 1. Dropping the main toolbar: docked by the side whose line is nearest within 50 pt, else free.
  if (toolbarDragStart) {
    if (document_.hasSelection()) {
      const CGRect s = selectionRect();
      if (toolbar) userToolbarOffset = frameOf(toolbar).origin;
      const CGPoint nearest(std::clamp(p.x(), s.minX(), s.maxX()), std::clamp(p.y(), s.minY(), s.maxY()));
      if (distance(p, nearest) < 50) {
        const CGFloat dL = std::abs(p.x() - s.minX());
        const CGFloat dR = std::abs(p.x() - s.maxX());
        const CGFloat dT = std::abs(p.y() - s.maxY());
        const CGFloat dB = std::abs(p.y() - s.minY());
        const CGFloat m = std::min({dL, dR, dT, dB});
        if (m == dL) {
          toolbarEdge = ToolbarEdge::left;
          isVerticalMode = true;
        } else if (m == dR) {
          toolbarEdge = ToolbarEdge::right;
          isVerticalMode = true;
        } else if (m == dT) {
          toolbarEdge = ToolbarEdge::top;
          isVerticalMode = false;
        } else {
          toolbarEdge = ToolbarEdge::bottom;
          isVerticalMode = false;
        }
      } else {
        toolbarEdge = ToolbarEdge::free;  // keeps its orientation where it was dropped
      }
      showToolbar(s, true);
    }
    toolbarDragStart.reset();
    toolbarOrigFrame_.reset();
    toolbarDragPoint_.reset();
    setNeedsDisplay();
    restCursor(p);
    return;
  }

  const auto selectedIndex = document_.selectedIndex();

  // 2. Moving.
  if (draggingAnno) {
    draggingAnno = false;
    setNeedsDisplay();
  } else if (resizingAnno) {
    // 3. Resizing: a text's scale is baked into its box and font size.
    if (selectedIndex) bakeTextScale(document_.edit(*selectedIndex));
    resizingAnno = false;
    resizingHandle = ResizeHandle::none;
    setNeedsDisplay();
  } else if (resizingSel) {
    // 4. Resizing the selection. One squeezed to nothing could not be rendered: Save & Copy would then
    // close the overlay and lose the annotations. It goes back to where it was at the press.
    resizingSel = false;
    selResizeHandle = ResizeHandle::none;
    if (!isSelectionSizable(selectionRect()) && selBeforeResize_) {
      document_.setSelection(selBeforeResize_->origin,
                             CGPoint(selBeforeResize_->maxX(), selBeforeResize_->maxY()));
      showToolbar(selectionRect(), false);
    }
    selBeforeResize_.reset();
    setNeedsDisplay();
  } else if (drawing) {
    // 5. Drawing ends: the annotation is added, or a text field opens over a large enough box.
    if (curAnnotation) {
      Annotation c = *curAnnotation;
      if (tool == AnnotationTool::freehand) {
        freehandPts.append(p);
        c.points = freehandPts;
        freehandPts.clear();
      } else {
        c.endPoint = p;
      }
      curAnnotation.reset();
      drawing = false;
      if (tool == AnnotationTool::text) {
        const CGRect r = CGRect::boxOf(c.startPoint, c.endPoint);
        if (r.width() > 30 && r.height() > 20) placeTextField(r);
      } else {
        document_.add(c);
      }
    }
    curAnnotation.reset();
    drawing = false;
    setNeedsDisplay();
  } else if (selecting) {
    // 6. Selecting ends: made when wider and taller than 5 pt, else dropped.
    selecting = false;
    document_.setSelectionEnd(p);
    const CGRect r = CGRect::boxOf(*document_.selectionStart(), p);
    if (isSelectionSizable(r)) {
      selected = true;
      resetCursorRects();
      showToolbar(r, false);
    } else {
      document_.clearSelection();
    }
    setNeedsDisplay();
  }
  restCursor(p);
}

void OverlayView::mouseMoved(CGPoint p) {
  const CGPoint before = mousePos;
  mousePos = p;
  if (!selected) {
    // Only the crosshair's lines, old and new, are repainted.
    if (!document_.hasSelection()) {
      const CGRect b = bounds();
      for (const CGPoint& c : {before, p}) {
        updateView(CGRect(c.x() - 2, b.minY(), 4, b.height()));
        updateView(CGRect(b.minX(), c.y() - 2, b.width(), 4));
      }
    }
    return;
  }
  restCursor(p);
}

void OverlayView::restCursor(CGPoint p) {
  if (const Annotation* selectedAnno = document_.selectedAnnotation();
      selected && tool == AnnotationTool::pointer && selectedAnno) {
    switch (hitTestResizeHandle(p, *selectedAnno)) {
      case ResizeHandle::none: setCursor(Qt::ArrowCursor); return;
      case ResizeHandle::left:
      case ResizeHandle::right: setCursor(Qt::SizeHorCursor); return;
      case ResizeHandle::top:
      case ResizeHandle::bottom: setCursor(Qt::SizeVerCursor); return;
      default: setCursor(Qt::CrossCursor); return;
    }
  }
  // Nothing to hover: the resting cursor of the state, never a handle's cursor left over.
  resetCursorRects();
}

void OverlayView::cancelMouseGesture() {
  pressed_ = false;  // the rest of this drag moves the pointer only, and its release does nothing
  if (toolbarDragStart) {
    if (toolbar && toolbarOrigFrame_) setFrameOf(toolbar, *toolbarOrigFrame_);
    toolbarDragStart.reset();
    toolbarOrigFrame_.reset();
    toolbarDragPoint_.reset();
  }
  if (resizingSel) {
    resizingSel = false;
    selResizeHandle = ResizeHandle::none;
    if (selBeforeResize_) {
      document_.setSelection(selBeforeResize_->origin,
                             CGPoint(selBeforeResize_->maxX(), selBeforeResize_->maxY()));
      if (selected) showToolbar(selectionRect(), false);
    }
    selBeforeResize_.reset();
  }
  if (drawing) {
    drawing = false;
    curAnnotation.reset();
    freehandPts.clear();
  }
  if (const auto index = document_.selectedIndex(); resizingAnno && index)
    bakeTextScale(document_.edit(*index));
  draggingAnno = false;
  resizingAnno = false;
  resizingHandle = ResizeHandle::none;
  resetCursorRects();
  setNeedsDisplay();
}

}  // namespace glimmora
