/*
 * Lets the user record and reset the global shortcuts, and helps free keys the desktop has taken.
 * The constructor defines the shortcut names, then builds one recorder row for each and keeps the
 * rows in rows_, which conflictText later searches to turn a shortcut's name into the title the
 * user sees. Recording itself happens in the platform recorder; a row only shows the problem it
 * reports. keyboardSettingsCommand looks up the desktop's settings program both to decide whether
 * the button is shown and to start it on a click.
 */
#include "desktop/preferences/ShortcutsTab.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "desktop/preferences/PreferencesForm.h"
#include "desktop/preferences/PreferencesText.h"
#include "desktop/support/Symbols.h"
#include "desktop/support/SystemFont.h"
#include "platform/GlobalShortcuts.h"
#include "platform/ShortcutRecorder.h"
#include "shared/models/CaptureSettings.h"
#include "shared/models/GlobalShortcutName.h"
#include "shared/services/CrashLogger.h"

namespace glimmora {

namespace {

// Where each desktop keeps its keyboard shortcuts, in order of preference. These are the desktops' own
// programs, not ours to install: the button shows only where one of them is found.
struct DesktopKeyboardSettings {
  const char* desktop;  // an entry of XDG_CURRENT_DESKTOP, compared without case
  const char* program;
  const char* argument;  // null: none
};
// Where a desktop has several entries, the first whose program is installed wins. On KDE with
// kcmshell5 but no kcmshell6, the first KDE entry is passed over and kcmshell5 runs with kcm_keys.
constexpr DesktopKeyboardSettings kDesktopKeyboardSettings[] = {
    {"GNOME", "gnome-control-center", "keyboard"},
    {"KDE", "kcmshell6", "kcm_keys"},
    {"KDE", "kcmshell5", "kcm_keys"},
    {"KDE", "systemsettings", "kcm_keys"},
    {"XFCE", "xfce4-keyboard-settings", nullptr},
    {"X-Cinnamon", "cinnamon-settings", "keyboard"},
    {"Cinnamon", "cinnamon-settings", "keyboard"},
    // MATE keeps the shortcuts in a program of their own; the keyboard preferences are the fallback.
    {"MATE", "mate-keybinding-properties", nullptr},
    {"MATE", "mate-keyboard-properties", nullptr},
};

// A rounded box filled and outlined in the given colours.
class RoundedBox final : public QFrame {
 public:
  RoundedBox(QColor fill, QColor stroke, QWidget* parent) : QFrame(parent), fill_(fill), stroke_(stroke) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The 0.5 wide outline is centred on the path, so half of it, 0.25, falls outside. The inset
    // keeps that half within the widget, where it would otherwise be clipped.
    path.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 8, 8);
    // Filled before it is outlined, or the fill would cover the inner half of the line.
    p.fillPath(path, fill_);
    p.setPen(QPen(stroke_, 0.5));
    p.drawPath(path);
  }

 private:
  QColor fill_, stroke_;
};

// The number of a step on an accent circle.
class StepNumber final : public QLabel {
 public:
  StepNumber(const QString& number, QWidget* parent) : QLabel(number, parent) {
    setFixedSize(18, 18);
    setAlignment(Qt::AlignCenter);
    setFont(systemFont(11, QFont::Bold));
  }

 protected:
  // Replaces the label's own painting completely; the text and font are still taken from the
  // label.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // No pen while the circle is drawn, so it gets no outline. The pen is set again below because
    // text is drawn with it.
    p.setPen(Qt::NoPen);
    p.setBrush(prefs::accent(palette()));
    p.drawEllipse(QRectF(rect()));
    p.setPen(Qt::white);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
  }
};

// The text wraps, so a long sentence grows downward instead of widening the page. The secondary
// colour is derived from the label's own palette.
QLabel* makeText(const QString& text, const QFont& font, QWidget* parent, bool secondary = false) {
  auto* label = new QLabel(text, parent);
  label->setFont(font);
  label->setWordWrap(true);
  if (secondary) prefs::setTextColor(label, prefs::secondary(label->palette()));
  return label;
}

}  // namespace

// The shortcut must already be defined in shortcuts when the row is made, as the recorder is
// created for it by name. That name also goes into the object names of the recorder and the
// problem label, so these differ from row to row.
ShortcutRecorderRow::ShortcutRecorderRow(const QString& label, platform::GlobalShortcuts& shortcuts,
                                         const QString& shortcutName, QWidget* parent)
    : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 8, 12, 8);
  column->setSpacing(4);
  auto* layout = new QHBoxLayout;
  label_ = new QLabel(label, this);
  label_->setFixedWidth(160);
  recorder_ = new platform::ShortcutRecorder(shortcuts, shortcutName, this);
  recorder_->setObjectName(QStringLiteral("prefs.shortcuts.") + shortcutName);
  layout->addWidget(label_);
  layout->addStretch(1);
  layout->addWidget(recorder_);
  column->addLayout(layout);
  // A refusal shown only in a tooltip goes unseen: it is said here, under the row.
  problem_ = makeText(recorder_->problem(), systemFont(11), this);
  problem_->setObjectName(QStringLiteral("prefs.shortcuts.") + shortcutName + QStringLiteral(".problem"));
  problem_->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
  prefs::setTextColor(problem_, prefs::systemRed);
  // The recorder may already have a problem when the row is built, so text and visibility are set
  // from it here; the signal below covers later changes. Hidden, the label takes no space in the
  // column.
  problem_->setVisible(!recorder_->problem().isEmpty());
  column->addWidget(problem_);
  connect(recorder_, &platform::ShortcutRecorder::problemChanged, problem_, [this](const QString& problem) {
    problem_->setText(problem);
    problem_->setVisible(!problem.isEmpty());
  });
}

ShortcutsTab::ShortcutsTab(platform::GlobalShortcuts& shortcuts, const CaptureSettings& settings,
                           QWidget* parent)
    : QWidget(parent), shortcuts_(shortcuts), settings_(settings) {
  // Recorders need the names declared; the launch does the same, and the first definition wins.
  for (const GlobalShortcutName* name :
       {&GlobalShortcutName::captureArea(), &GlobalShortcutName::captureFullScreen(),
        &GlobalShortcutName::toggleHistory()})
    shortcuts_.define(name->name, name->initialShortcut);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* content = new QWidget;
  auto* stack = new QVBoxLayout(content);
  // The margins belong to the scrolled content, not to the outer layout, so the scroll area
  // reaches the page's edges.
  stack->setContentsMargins(20, 20, 20, 20);
  stack->setSpacing(20);
  QScrollArea* scroll = prefs::makeScrollArea(content, this);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  outer->addWidget(scroll);

  stack->addWidget(makeText(QStringLiteral("Keyboard Shortcuts"), systemFont(15, QFont::DemiBold), content));
  stack->addWidget(
      makeText(QStringLiteral("Click a recorder and press any key combination to change the shortcut."),
               systemFont(13), content, true));

  auto* box = new RoundedBox(palette().color(QPalette::Base),
                             prefs::withAlpha(prefs::primary(palette()), 0.2), content);
  auto* boxLayout = new QVBoxLayout(box);
  boxLayout->setContentsMargins(0, 0, 0, 0);
  boxLayout->setSpacing(0);
  // The order here is the order on the page. The same three names are defined above and listed in
  // resetToDefaults, so a shortcut added here belongs in those two places as well.
  const std::pair<const char*, const GlobalShortcutName*> rows[] = {
      {"Capture Area", &GlobalShortcutName::captureArea()},
      {"Capture Full Screen", &GlobalShortcutName::captureFullScreen()},
      {"Toggle History", &GlobalShortcutName::toggleHistory()}};
  for (const auto& [label, name] : rows) {
    // rows_ is still empty for the first row, so dividers come only between rows: two for three
    // rows.
    if (!rows_.isEmpty()) {
      auto* divider = new QFrame(box);
      divider->setFrameShape(QFrame::HLine);
      divider->setFrameShadow(QFrame::Plain);
      divider->setStyleSheet(QStringLiteral("color: rgba(128,128,128,0.3);"));
      boxLayout->addWidget(divider);
    }
    auto* row = new ShortcutRecorderRow(QString::fromUtf8(label), shortcuts_, name->name, box);
    // The recorder gets a function rather than a finished text, so the message uses the language
    // set at the time of the refusal. It also lets the first row name a holder whose row is added
    // after it.
    row->recorder()->setConflictText([this](QKeyCombination combination, const QString& holder) {
      return conflictText(combination, holder);
    });
    rows_.append(row);
    boxLayout->addWidget(row);
  }
  stack->addWidget(box);

  {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    reset_ = new QPushButton(QStringLiteral("Reset to Defaults"), content);
    reset_->setObjectName(QStringLiteral("prefs.shortcuts.reset"));
    reset_->setFont(systemFont(11));
    row->addWidget(reset_);
    stack->addLayout(row);
    connect(reset_, &QPushButton::clicked, this, &ShortcutsTab::resetToDefaults);
  }

  auto* tip = new RoundedBox(prefs::withAlpha(prefs::systemYellow, 0.08),
                             prefs::withAlpha(prefs::systemYellow, 0.25), content);
  auto* tipLayout = new QVBoxLayout(tip);
  tipLayout->setContentsMargins(12, 12, 12, 12);
  tipLayout->setSpacing(10);
  {
    auto* title = new QHBoxLayout;
    title->setSpacing(8);
    auto* bulb = new QLabel(tip);
    // The pixmap is drawn for the pixel ratio the page has while it is being built.
    bulb->setPixmap(
        symbolPixmap(Symbol::lightbulbFill, 14, prefs::systemYellow, devicePixelRatioF(), kMenuSymbolLine));
    title->addWidget(bulb);
    title->addWidget(
        makeText(QStringLiteral("Use Print Screen instead?"), systemFont(13, QFont::DemiBold), tip), 1);
    tipLayout->addLayout(title);
  }
  QLabel* tipText =
      makeText(QStringLiteral("Your desktop binds Print Screen, alone and with Ctrl, Shift or Alt, to "
                              "its own screenshot tool. To use such a combination with Glimmora:"),
               systemFont(12), tip, true);
  tipText->setObjectName(QStringLiteral("prefs.shortcuts.tip"));
  tipLayout->addWidget(tipText);
  auto* steps = new QVBoxLayout;
  steps->setSpacing(4);
  steps->addWidget(tipStep(
      QStringLiteral("1"),
      QStringLiteral("Open your desktop's Settings → Keyboard → Keyboard Shortcuts → Screenshots"), tip));
  steps->addWidget(
      tipStep(QStringLiteral("2"), QStringLiteral("Disable the shortcuts you want to reassign"), tip));
  steps->addWidget(
      tipStep(QStringLiteral("3"), QStringLiteral("Come back here and record your new shortcut"), tip));
  tipLayout->addLayout(steps);
  {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    keyboardSettings_ = new QPushButton(QStringLiteral("Open Keyboard Settings"), tip);
    keyboardSettings_->setObjectName(QStringLiteral("prefs.shortcuts.keyboardSettings"));
    keyboardSettings_->setFont(systemFont(11));
    keyboardSettings_->setIcon(QIcon(symbolPixmap(Symbol::gearshape, 12, prefs::primary(palette()),
                                                  devicePixelRatioF(), kMenuSymbolLine)));
    row->addWidget(keyboardSettings_);
    tipLayout->addLayout(row);
    // The returned result is not used here; the outcome goes to the log.
    connect(keyboardSettings_, &QPushButton::clicked, this, [] { openKeyboardSettings(); });
    // A button that could open nothing is not offered.
    if (!keyboardSettingsCommand()) keyboardSettings_->hide();
  }
  stack->addWidget(tip);
  stack->addStretch(1);
}

void ShortcutsTab::resetToDefaults() {
  // Passes names only: the default combinations are the component's to know, from the definitions.
  // Shortcuts outside this list are not named to it.
  shortcuts_.reset({GlobalShortcutName::captureArea().name, GlobalShortcutName::captureFullScreen().name,
                    GlobalShortcutName::toggleHistory().name});
}

// The holder arrives as an internal name. If it is the name behind the first row, the message says
// "Capture Area".
QString ShortcutsTab::conflictText(QKeyCombination combination, const QString& holder) const {
  QString title = holder;  // a name without a row here is shown as it is
  for (const ShortcutRecorderRow* row : rows_) {
    if (row->recorder()->shortcutName() == holder) title = row->label();
  }
  // Both values go into one arg call, which fills the two places in a single pass. With chained
  // calls, a combination containing a percent sign and a digit could be mistaken for a place to
  // fill.
  return prefs::text(prefs::texts::shortcutUsedBy, settings_.appLanguage())
      .arg(platform::GlobalShortcuts::displayText(combination), title);
}

// XDG_CURRENT_DESKTOP is a list separated by colons, and its order outranks the table's. With
// "ubuntu:GNOME", the first name matches no entry and the second leads to gnome-control-center. An
// unset variable gives an empty list and so no command.
std::optional<ShortcutsTab::KeyboardSettingsCommand> ShortcutsTab::keyboardSettingsCommand() {
  const QStringList desktops =
      qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts);
  for (const QString& desktop : desktops) {
    for (const DesktopKeyboardSettings& entry : kDesktopKeyboardSettings) {
      if (desktop.compare(QLatin1String(entry.desktop), Qt::CaseInsensitive) != 0) continue;
      const QString path = QStandardPaths::findExecutable(QString::fromLatin1(entry.program));
      // A missing program moves on to the next entry instead of ending the search, which is what
      // makes the fallbacks work.
      if (path.isEmpty()) continue;
      KeyboardSettingsCommand command{path, {}};
      // Without this test a null argument would become an empty string, handed to the program as a
      // real argument.
      if (entry.argument) command.arguments << QString::fromLatin1(entry.argument);
      return command;
    }
  }
  return std::nullopt;
}

// True means the process was started, not that its window appeared. Both failures, no program
// known and a failed start, are logged, at different levels.
bool ShortcutsTab::openKeyboardSettings() {
  const auto command = keyboardSettingsCommand();
  if (!command) {
    CrashLogger::shared().log(CrashLogger::Level::info, "Preferences",
                              "Open Keyboard Settings: this desktop has no keyboard settings program");
    return false;
  }
  QProcess process;
  process.setProgram(command->program);
  process.setArguments(command->arguments);
  // The program reads from the null device, so it does not share the application's standard input.
  process.setStandardInputFile(QProcess::nullDevice());
  // A detached process is independent of the QProcess object, so it lives on when this local one
  // is destroyed on return.
  const bool started = process.startDetached();
  CrashLogger::shared().log(started ? CrashLogger::Level::info : CrashLogger::Level::warning, "Preferences",
                            QStringLiteral("Open Keyboard Settings: ") + command->program +
                                (started ? QStringLiteral(" started") : QStringLiteral(" did not start")));
  return started;
}

QWidget* ShortcutsTab::tipStep(const QString& number, const QString& text, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  // Aligned to the top, so the number stays beside the first line when the text wraps. The text
  // gets the stretch and with it the remaining width.
  layout->addWidget(new StepNumber(number, row), 0, Qt::AlignTop);
  layout->addWidget(makeText(text, systemFont(12), row, true), 1, Qt::AlignTop);
  return row;
}

}  // namespace glimmora
