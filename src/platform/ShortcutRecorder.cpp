/*
 * Turns key presses into a stored global shortcut and draws the state of it. A click, Space or
 * Return leads to startRecording(), which suspends the global shortcuts and grabs the keyboard;
 * stopRecording() undoes both. In between, event() hands key presses straight to keyPressEvent(),
 * and combinationFor() decides whether a press completes a combination. The combination itself is
 * kept by GlobalShortcuts and read back by name; the widget holds just the recording state and the
 * problem text, which refresh() brings in line with the status.
 */
#include "platform/ShortcutRecorder.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "platform/GlobalShortcuts.h"
#include "platform/ShortcutRules.h"
#include "platform/X11KeyGrabber.h"

namespace glimmora::platform {
namespace {

// What Shift makes of the keys of a US keyboard, for events that carry no key code.
constexpr std::pair<Qt::Key, Qt::Key> kShifted[] = {
    {Qt::Key_Exclam, Qt::Key_1},
    {Qt::Key_At, Qt::Key_2},
    {Qt::Key_NumberSign, Qt::Key_3},
    {Qt::Key_Dollar, Qt::Key_4},
    {Qt::Key_Percent, Qt::Key_5},
    {Qt::Key_AsciiCircum, Qt::Key_6},
    {Qt::Key_Ampersand, Qt::Key_7},
    {Qt::Key_Asterisk, Qt::Key_8},
    {Qt::Key_ParenLeft, Qt::Key_9},
    {Qt::Key_ParenRight, Qt::Key_0},
    {Qt::Key_Underscore, Qt::Key_Minus},
    {Qt::Key_Plus, Qt::Key_Equal},
    {Qt::Key_BraceLeft, Qt::Key_BracketLeft},
    {Qt::Key_BraceRight, Qt::Key_BracketRight},
    {Qt::Key_Bar, Qt::Key_Backslash},
    {Qt::Key_Colon, Qt::Key_Semicolon},
    {Qt::Key_QuoteDbl, Qt::Key_Apostrophe},
    {Qt::Key_Less, Qt::Key_Comma},
    {Qt::Key_Greater, Qt::Key_Period},
    {Qt::Key_Question, Qt::Key_Slash},
    {Qt::Key_AsciiTilde, Qt::Key_QuoteLeft},
    {Qt::Key_Backtab, Qt::Key_Tab},
};

// The modifier a modifier key itself stands for.
Qt::KeyboardModifiers modifierOfKey(int key) {
  // A press adds this to the prompt's modifiers and a release masks it out, so the prompt is right
  // whether or not the event's own modifiers count the key. For other keys the empty result
  // changes nothing.
  switch (key) {
    case Qt::Key_Shift: return Qt::ShiftModifier;
    case Qt::Key_Control: return Qt::ControlModifier;
    case Qt::Key_Alt: return Qt::AltModifier;
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R: return Qt::MetaModifier;
    default: return Qt::NoModifier;
  }
}

// The key the pressed key code gives without Shift, as the X server's keyboard mapping says.
std::optional<Qt::Key> unshiftedFromDisplay(quint32 keycode) {
#if QT_CONFIG(xcb)
  // X key codes have eight bits, and 0 stands for an event without one. A larger value would be
  // cut by the cast below: 300 would be looked up as 44.
  if (keycode == 0 || keycode > 255) return std::nullopt;
  // There is no X11 interface when Qt runs on another platform plugin. The caller then falls back
  // on kShifted.
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x11 || !x11->connection()) return std::nullopt;
  xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(x11->connection());
  if (!symbols) return std::nullopt;
  // Column 0 is the key's plain symbol, whatever is held: on a US layout Shift+1 gives the symbol
  // of 1, not of the exclamation mark. The table belongs to this function, and the symbol is a
  // plain number that outlives it.
  const xcb_keysym_t keysym = xcb_key_symbols_get_keysym(symbols, static_cast<xcb_keycode_t>(keycode), 0);
  xcb_key_symbols_free(symbols);
  const Qt::Key key = X11KeyGrabber::keyForKeysym(keysym);
  if (key == Qt::Key_unknown) return std::nullopt;
  return key;
#else
  Q_UNUSED(keycode);
  return std::nullopt;
#endif
}

}  // namespace

ShortcutRecorder::ShortcutRecorder(GlobalShortcuts& shortcuts, QString name, QWidget* parent)
    : QWidget(parent), shortcuts_(&shortcuts), name_(std::move(name)) {
  // The parameter has been moved from by now, so the member is read.
  setObjectName(QStringLiteral("shortcutRecorder.") + name_);
  setFocusPolicy(Qt::ClickFocus);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The signal tells of every name, hence the filter. With this widget as the context, the
  // connection ends when the widget does.
  connect(&shortcuts, &GlobalShortcuts::shortcutChanged, this, [this](const QString& changed) {
    if (changed != name_) return;
    // A refusal was about the combination the name had then.
    problem_.clear();
    // Puts a text back if the new combination is refused too. During a recording that waits for
    // the refresh() in stopRecording().
    refresh();
  });
  refresh();
}

ShortcutRecorder::~ShortcutRecorder() {
  // The suspension lies in the shared object and would outlast the widget. That object may have
  // gone first, in which case the QPointer is null.
  if (recording_ && shortcuts_) shortcuts_->setSuspended(false);
}

std::optional<QKeyCombination> ShortcutRecorder::combinationFor(const QKeyEvent& event) {
  const int pressed = event.key();
  if (isModifierKey(pressed)) return std::nullopt;
  const Qt::KeyboardModifiers modifiers = event.modifiers() & kShortcutModifiers;
  Qt::Key key = static_cast<Qt::Key>(pressed);
  // The display's mapping comes first because it knows the real layout. The table is tried only
  // with Shift held, as a layout may have a key of its own for such a symbol. Without a key code,
  // Ctrl+Shift+1 arrives as Key_Exclam and leaves the loop as Key_1, with both modifiers kept.
  if (const std::optional<Qt::Key> unshifted = unshiftedFromDisplay(event.nativeScanCode())) {
    key = *unshifted;
  } else if (modifiers & Qt::ShiftModifier) {
    for (const auto& [shifted, plain] : kShifted) {
      if (shifted == key) key = plain;
    }
  }
  const QKeyCombination combination(modifiers, key);
  if (!shortcutFault(combination).isEmpty()) return std::nullopt;
  return combination;
}

QString ShortcutRecorder::text() const {
  if (recording_) {
    if (heldModifiers_ == Qt::NoModifier) return tr("Press Shortcut");
    // The held modifiers so far, e.g. "Ctrl+Shift+…".
    QString held =
        QKeySequence(QKeyCombination(heldModifiers_, Qt::Key_A)).toString(QKeySequence::NativeText);
    // The letter A is there only to make a complete sequence: "Ctrl+Shift+A" loses its last
    // character and keeps the trailing plus sign.
    held.chop(1);
    return held + QStringLiteral("…");
  }
  const QString shown = shortcuts_ ? shortcuts_->displayText(name_) : QString();
  return shown.isEmpty() ? tr("Record Shortcut") : shown;
}

void ShortcutRecorder::startRecording() {
  // A second call does nothing, so each suspension is matched by one release.
  if (recording_ || !shortcuts_) return;
  recording_ = true;
  heldModifiers_ = Qt::NoModifier;
  // Our own global shortcuts must not fire while their combinations are being pressed here.
  shortcuts_->setSuspended(true);
  setFocus(Qt::MouseFocusReason);
  // The grab brings the keys here wherever the focus is. The focus is still needed, because losing
  // it is what cancels the recording in focusOutEvent().
  grabKeyboard();
  preferencesFromMemory_.emplace();
  update();
}

void ShortcutRecorder::cancelRecording() { stopRecording(); }

void ShortcutRecorder::stopRecording() {
  if (!recording_) return;
  // Must be cleared before refresh(), which leaves the status unread while a recording runs. The
  // suspension is lifted before it too, so that the status read is the one after recording.
  recording_ = false;
  releaseKeyboard();
  preferencesFromMemory_.reset();
  if (shortcuts_) shortcuts_->setSuspended(false);
  refresh();
}

void ShortcutRecorder::refresh() {
  if (shortcuts_ && !recording_) {
    // A text taken from the status goes when the status no longer says refused. One about another
    // name is set with refusedProblem_ down and so survives a refresh.
    if (shortcuts_->status(name_) == GlobalShortcuts::Status::refused) {
      problem_ = tr("%1 is taken by another application").arg(shortcuts_->displayText(name_));
      refusedProblem_ = true;
    } else if (refusedProblem_) {
      problem_.clear();
      refusedProblem_ = false;
    }
  }
  setToolTip(problem_);
  // The size policy is fixed, so a longer text gets room only when the layout asks sizeHint()
  // again.
  updateGeometry();
  update();
  if (problem_ != shownProblem_) {
    // Stored before the signal goes out: a slot that leads back here finds the texts equal and
    // nothing is announced twice.
    shownProblem_ = problem_;
    emit problemChanged(problem_);
  }
}

bool ShortcutRecorder::showsClearButton() const {
  return !recording_ && shortcuts_ && shortcuts_->shortcut(name_).has_value();
}

QRect ShortcutRecorder::clearButtonRect() const {
  const int side = 14;
  // At 140 by 24 the button sits at x = 120, y = 5. With its margin it takes 20 pixels, within the
  // 22 that paintEvent() keeps free of text on either side.
  return QRect(width() - side - 6, (height() - side) / 2, side, side);
}

QSize ShortcutRecorder::sizeHint() const {
  const QFontMetrics metrics(font());
  // The placeholder is measured even when a shorter combination shows, so the control does not
  // shrink below it. A text 100 wide gives 100 + 52 = 152; up to 88 the minimum of 140 holds.
  int textWidth = metrics.horizontalAdvance(tr("Record Shortcut"));
  textWidth = std::max(textWidth, metrics.horizontalAdvance(text()));
  return QSize(std::max(140, textWidth + 2 * 26), std::max(24, metrics.height() + 10));
}

void ShortcutRecorder::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // A pen is centred on its path, so the half pixel puts a line of width 1 on whole pixels instead
  // of across two.
  const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const bool refused =
      !recording_ && shortcuts_ && shortcuts_->status(name_) == GlobalShortcuts::Status::refused;
  QColor border = palette().color(QPalette::Mid);
  if (recording_) border = palette().color(QPalette::Highlight);
  if (refused) border = QColor(0xd7, 0x3a, 0x3a);
  painter.setPen(QPen(border, recording_ ? 2.0 : 1.0));
  painter.setBrush(palette().color(QPalette::Base));
  painter.drawRoundedRect(frame, 6, 6);

  const bool placeholder = !recording_ && (!shortcuts_ || !shortcuts_->shortcut(name_));
  QColor textColor = palette().color(placeholder || recording_ ? QPalette::PlaceholderText : QPalette::Text);
  if (refused) textColor = QColor(0xd7, 0x3a, 0x3a);
  painter.setPen(textColor);
  QString shown = text();
  if (refused) shown = QStringLiteral("⚠ ") + shown;
  painter.drawText(rect().adjusted(22, 0, -22, 0), Qt::AlignCenter, shown);

  if (showsClearButton()) {
    const QRectF button = clearButtonRect();
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::PlaceholderText));
    painter.drawEllipse(button);
    painter.setPen(QPen(palette().color(QPalette::Base), 1.5, Qt::SolidLine, Qt::RoundCap));
    const QRectF cross = button.adjusted(4, 4, -4, -4);
    painter.drawLine(cross.topLeft(), cross.bottomRight());
    painter.drawLine(cross.topRight(), cross.bottomLeft());
  }
}

void ShortcutRecorder::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // Tested before the recording toggle, or a click on the button would start a recording. The area
  // that reacts is 3 pixels wider on each side than the circle drawn.
  if (showsClearButton() && clearButtonRect().adjusted(-3, -3, 3, 3).contains(event->position().toPoint())) {
    problem_.clear();
    if (shortcuts_) shortcuts_->setShortcut(name_, std::nullopt);
    refresh();
    return;
  }
  if (recording_) {
    cancelRecording();
  } else {
    startRecording();
  }
}

void ShortcutRecorder::keyPressEvent(QKeyEvent* event) {
  if (!recording_) {
    // The keyboard way in: Space or Return starts a recording.
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return) {
      startRecording();
      return;
    }
    QWidget::keyPressEvent(event);
    return;
  }
  event->accept();
  const Qt::KeyboardModifiers modifiers = event->modifiers() & kShortcutModifiers;
  // These keys are commands only when pressed alone. Ctrl+Backspace goes on to be recorded like
  // any other combination.
  if (modifiers == Qt::NoModifier) {
    if (event->key() == Qt::Key_Escape) {
      cancelRecording();
      return;
    }
    if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) {
      problem_.clear();
      if (shortcuts_) shortcuts_->setShortcut(name_, std::nullopt);
      stopRecording();
      return;
    }
  }
  const std::optional<QKeyCombination> combination = combinationFor(*event);
  if (!combination) {
    // The press was a lone modifier or a combination that is refused, so the recording goes on.
    // Shift pressed while Ctrl is down makes the prompt "Ctrl+Shift+…"; a plain letter leaves it
    // at "Press Shortcut".
    heldModifiers_ = modifiers | modifierOfKey(event->key());
    update();
    return;
  }
  if (!shortcuts_) return;
  // The name's own combination is no conflict and may be recorded again. For a real one the text
  // is set before stopRecording(), whose refresh() announces it.
  if (const std::optional<QString> holder = shortcuts_->nameFor(*combination); holder && *holder != name_) {
    problem_ = conflictText_
                   ? conflictText_(*combination, *holder)
                   : tr("%1 is already used by %2").arg(GlobalShortcuts::displayText(*combination), *holder);
    stopRecording();
    return;
  }
  problem_.clear();
  // Stored before stopRecording(), so that refresh() there reads the status of the new
  // combination.
  shortcuts_->setShortcut(name_, *combination);
  stopRecording();
}

// A popup that takes the focus leaves the recording running.
void ShortcutRecorder::focusOutEvent(QFocusEvent* event) {
  // Clicking elsewhere ends a recording without a change.
  if (recording_ && event->reason() != Qt::PopupFocusReason) cancelRecording();
  QWidget::focusOutEvent(event);
}

bool ShortcutRecorder::event(QEvent* event) {
  // Tab and Backtab would otherwise move the focus instead of being recorded.
  if (recording_ && event->type() == QEvent::KeyPress) {
    keyPressEvent(static_cast<QKeyEvent*>(event));
    return true;
  }
  if (recording_ && event->type() == QEvent::KeyRelease) {
    const auto* release = static_cast<QKeyEvent*>(event);
    // The released key is masked out in case the event still counts it: letting go of Shift while
    // Ctrl is down leaves "Ctrl+…".
    heldModifiers_ = release->modifiers() & kShortcutModifiers & ~modifierOfKey(release->key());
    update();
  }
  return QWidget::event(event);
}

}  // namespace glimmora::platform
