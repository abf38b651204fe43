#include "desktop/editor/OverlayView.h"

#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "platform/UserDefaults.h"
#include "shared/services/CrashLogger.h"

namespace glimmora {

const platform::SystemLog& overlayLogger() {
  static const platform::SystemLog log(CrashLogger::subsystem, "CaptureOverlay");
  return log;
}

OverlayView::OverlayView(const CGRect& frame, const QImage& image, QWidget* parent)
    : QWidget(parent), frozenImage(image), frozenNSImage(image), flip_(frame.height()) {
  setObjectName(QStringLiteral("capture.overlay.view"));
  setGeometry(0, 0, int(frame.width()), int(frame.height()));
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);  // mouse moves without a button, for the crosshair and hovers
  // Opaque: the frozen screen covers every pixel, and X servers without a compositor show no alpha.
  setAttribute(Qt::WA_OpaquePaintEvent);
  readEditorDefaults();
  resetCursorRects();
  installKeyMonitor();
}

OverlayView::~OverlayView() { removeKeyMonitor(); }

void OverlayView::readEditorDefaults() {
  auto& defaults = platform::UserDefaults::standard();
  if (auto object = defaults.object(QStringLiteral("lastAnnotationTool"));
      object && object->typeId() == QMetaType::QString) {
    if (auto t = fromRawValue<AnnotationTool>(object->toString())) tool = *t;
  }
  if (auto object = defaults.object(QStringLiteral("lastAnnotationColor"));
      object && object->typeId() == QMetaType::QString) {
    if (auto c = fromRawValue<AnnotationColor>(object->toString())) color = *c;
  }
  // Any number converts (a Boolean too, as 0 or 1); a string does not.
  if (auto number = storedNumber(QStringLiteral("lastLineWidth"))) lw = *number;
}

std::optional<double> OverlayView::storedNumber(const QString& key) {
  const auto object = platform::UserDefaults::standard().object(key);
  if (!object) return std::nullopt;
  switch (object->typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::ULongLong:
    case QMetaType::UInt:
    case QMetaType::Bool: return object->toDouble();
    default: return std::nullopt;
  }
}

OverlayView::CGRect OverlayView::frameOf(const QWidget* child) const {
  if (!child) return CGRect::null();
  return flip_.toView(QRectF(child->geometry()));
}

void OverlayView::setFrameOf(QWidget* child, const CGRect& frame) const {
  if (!child) return;
  child->setGeometry(flip_.toWidget(frame).toAlignedRect());
}

void OverlayView::resetCursorRects() { setCursor(selected ? Qt::ArrowCursor : Qt::CrossCursor); }

void OverlayView::resizeEvent(QResizeEvent* event) {
  flip_ = platform::YFlip(height());
  QWidget::resizeEvent(event);
}

void OverlayView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.setTransform(flip_.painterTransform());
  draw(painter, flip_.toView(QRectF(event->rect())));
}

void OverlayView::keyPressEvent(QKeyEvent* event) {
  // Keys nobody handled end here, quietly, like the overlay window's own key handler.
  event->accept();
}

void OverlayView::removeTextToolbar() {
  if (textToolbar) {
    textToolbar->hide();
    textToolbar->deleteLater();
  }
  textToolbar = nullptr;
}

void OverlayView::controlTextDidChange(QObject* field) {
  if (!field || field != activeTextField.data()) return;
  growTextField();
  if (textToolbar) showTextToolbarForInput(frameOf(activeTextField));
}

void OverlayView::growTextField() {
  QPlainTextEdit* edit = activeTextField.data();
  if (!edit) return;
  const QFont font = edit->font();
  // The field's font is sized for the screen; its size in view points is the one the text is drawn at.
  const CGFloat size =
      font.pixelSize() > 0 ? CGFloat(font.pixelSize()) : font.pointSizeF() * logicalDpiY() / 72.0;
  const CGRect frame = frameOf(edit);
  QString text = edit->toPlainText();
  if (text.isEmpty()) text = QStringLiteral(" ");
  // Measured by the layout the annotation is drawn with, so the box committed from this frame holds
  // every line of it.
  const CGFloat needed = std::max(frame.height(), textBoxHeight(text, font, size, frame.width()));
  if (needed > frame.height()) {
    // Grows downward: the top edge stays where it is.
    setFrameOf(edit, CGRect(frame.minX(), frame.maxY() - needed, frame.width(), needed));
  }
}

bool OverlayView::control(QObject* field, TextCommand command) {
  Q_UNUSED(field);
  switch (command) {
    case TextCommand::insertNewline: commitTextField(); return true;
    case TextCommand::cancelOperation: handleEscape(); return true;
    case TextCommand::other: return false;
  }
  return false;
}

}  // namespace glimmora
