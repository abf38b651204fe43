/*
 * Builds the About page once and then keeps its update part in step with the updater. Button
 * presses go out through an UpdateStatusSource; its stateChanged signal, like a change of the
 * settings, leads back to refresh(), which reads everything anew and picks the control to show.
 * The shared source is a thin adapter around the application's updater, so the page itself depends
 * only on the interface. The static helpers turn state, version and release notes into display
 * text and touch no widget.
 */
#include "desktop/preferences/AboutTab.h"

#include <QCheckBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTextLayout>
#include <QVBoxLayout>

#include "desktop/preferences/PreferencesForm.h"
#include "desktop/preferences/PreferencesText.h"
#include "desktop/support/Symbols.h"
#include "desktop/support/SystemFont.h"
#include "platform/Bundle.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "shared/models/CaptureSettings.h"

namespace glimmora {

namespace texts = prefs::texts;

namespace {

// The checkbox writes its choice under this key; refresh() reads it back through
// AppUpdater::autoCheckEnabled().
const QString kAutoCheck = QStringLiteral("autoCheckForUpdates");

// AppUpdater::shared() as the page sees it.
class AppUpdaterStatus final : public UpdateStatusSource {
 public:
  // The updater is passed as the QObject parent too, so the adapter is deleted along with the
  // object that updater_ refers to.
  explicit AppUpdaterStatus(AppUpdater& updater) : UpdateStatusSource(&updater), updater_(updater) {
    // The updater announces before it changes; the page reads it a turn later.
    connect(&updater, &AppUpdater::objectWillChange, this, &UpdateStatusSource::stateChanged,
            Qt::QueuedConnection);
  }
  // Nothing is cached here: each call asks the updater, so a refresh shows what holds at that
  // moment.
  AppUpdater::State state() const override { return updater_.state(); }
  std::optional<AppUpdater::Release> release() const override { return updater_.release(); }
  std::optional<AppUpdater::Failure> failure() const override { return updater_.failure(); }
  void checkForUpdates() override { updater_.checkForUpdates(true); }
  void installAvailableUpdate() override { updater_.installAvailableUpdate(); }

 private:
  AppUpdater& updater_;
};

}  // namespace

UpdateStatusSource& UpdateStatusSource::shared() {
  // Made on the first call and kept as a pointer, so no static destructor runs for it at exit;
  // deleting it is left to its parent.
  static auto* source = new AppUpdaterStatus(AppUpdater::shared());  // a child of the updater
  return *source;
}

QString AboutTab::statusText(AppUpdater::State state, const std::optional<AppUpdater::Release>& release,
                             const std::optional<AppUpdater::Failure>& failure, AppLanguage language) {
  using State = AppUpdater::State;
  using Failure = AppUpdater::Failure;
  // There is no default label, so a compiler that checks switches over enums can point out a new
  // state without a text.
  switch (state) {
    case State::idle: return {};
    case State::checking: return prefs::text(texts::checking, language);
    case State::upToDate: return prefs::text(texts::upToDate, language);
    case State::available:
      // A release with version "1.4.0" gives the translated text followed by ": v1.4.0"; without a
      // release the line ends after the "v".
      return prefs::text(texts::updateAvailable, language) + QStringLiteral(": v") +
             (release ? release->version : QString());
    case State::installing: return prefs::text(texts::installing, language);
    case State::failed:
      // The failure is looked at only in the failed state; when none is given, the text for
      // unreachable is used.
      switch (failure.value_or(Failure::unreachable)) {
        case Failure::unreachable: return prefs::text(texts::unreachable, language);
        case Failure::noPackage: return prefs::text(texts::noPackage, language);
        case Failure::verification: return prefs::text(texts::verification, language);
        case Failure::install: return prefs::text(texts::installFailed, language);
        case Failure::notWritable: return prefs::text(texts::notWritable, language);
      }
  }
  return {};
}

QString AboutTab::versionLine(const std::optional<QString>& shortVersion) {
  return QStringLiteral("Version ") + shortVersion.value_or(QString());
}

// Reads the property list inside the main bundle. A missing bundle, an unreadable file and a root
// that is not a map each end in nullopt, which versionLine() accepts.
std::optional<QString> AboutTab::bundleShortVersion() {
  const auto& bundle = platform::Bundle::main();
  if (!bundle) return std::nullopt;
  const auto info = platform::plist::readFile(bundle->path + QStringLiteral("/Contents/Info.plist"));
  if (!info || info->typeId() != QMetaType::QVariantMap) return std::nullopt;
  const QVariant version = info->toMap().value(QStringLiteral("CFBundleShortVersionString"));
  // A missing key yields an invalid QVariant, so this one check covers both an absent version and
  // one of another type.
  if (version.typeId() != QMetaType::QString) return std::nullopt;
  return version.toString();
}

QString AboutTab::clippedNotes(const QString& notes, const QFont& font, int width, int maxLines) {
  QString shown = notes;
  // QTextLayout does not break at '\n', but does at the Unicode line separator. Swapping one
  // character for one keeps the paragraphs of the notes apart.
  shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
  QTextLayout layout(shown, font);
  QTextOption option(Qt::AlignHCenter);
  // Breaks between words where possible and inside a word when it alone is wider than the line, as
  // a long link can be.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  QStringList lines;
  bool cut = false;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    // Tested after a further line has been created, because only that line proves that text is
    // left over. With maxLines 4, notes of exactly four lines stay uncut, and a fifth line sets
    // the flag.
    if (lines.size() == maxLines) {
      cut = true;
      break;
    }
    // The range of a line can take in the separator or blanks at its end. They are dropped, as the
    // separator would otherwise add a second break after the join. A blank line stays as an empty
    // string and counts towards maxLines.
    QString text = shown.mid(line.textStart(), line.textLength());
    while (!text.isEmpty() && (text.back() == QChar::LineSeparator || text.back().isSpace())) text.chop(1);
    lines.append(text);
  }
  layout.endLayout();
  if (cut && !lines.isEmpty()) {
    const QFontMetrics metrics(font);
    // When the line and its added " …" fit the width, they come back unchanged; when they don't,
    // eliding shortens the end and puts its own "…" there.
    lines.back() = metrics.elidedText(lines.back() + QStringLiteral(" …"), Qt::ElideRight, width);
    // Covers an elided result that came back without the mark, for instance an empty one at a very
    // small width.
    if (!lines.back().endsWith(QChar(0x2026))) lines.back() += QChar(0x2026);
  }
  return lines.join(QLatin1Char('\n'));
}

AboutTab::AboutTab(CaptureSettings& settings, UpdateStatusSource& updater, platform::UserDefaults& defaults,
                   QWidget* parent)
    : QWidget(parent), settings_(settings), updater_(updater), defaults_(defaults) {
  auto* stack = new QVBoxLayout(this);
  stack->setSpacing(16);
  stack->setContentsMargins(20, 0, 20, 12);
  auto centred = [](QLabel* label) {
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    return label;
  };
  stack->addStretch(1);
  auto* symbol = new QLabel(this);
  symbol->setPixmap(symbolPixmap(Symbol::cameraViewfinder, 48, prefs::accent(palette()), devicePixelRatioF(),
                                 kMenuSymbolLine));
  symbol->setAlignment(Qt::AlignHCenter);
  stack->addWidget(symbol);
  auto* name = centred(new QLabel(QStringLiteral("Glimmora"), this));
  name->setFont(systemFont(22, QFont::Bold));
  stack->addWidget(name);
  version_ = centred(new QLabel(versionLine(bundleShortVersion()), this));
  version_->setObjectName(QStringLiteral("prefs.about.version"));
  version_->setFont(systemFont(11));
  prefs::setTextColor(version_, prefs::secondary(palette()));
  stack->addWidget(version_);
  auto* description = centred(new QLabel(QStringLiteral("Fast, beautiful screenshot tool for Linux"), this));
  description->setFont(systemFont(12));
  prefs::setTextColor(description, prefs::secondary(palette()));
  stack->addWidget(description);

  auto* update = new QVBoxLayout;
  update->setSpacing(10);
  update->setContentsMargins(0, 4, 0, 0);
  status_ = centred(new QLabel(this));
  status_->setObjectName(QStringLiteral("prefs.about.status"));
  // The text can carry a version taken from the release, so any markup in it is shown as plain
  // characters.
  status_->setTextFormat(Qt::PlainText);
  status_->setFont(systemFont(12));
  update->addWidget(status_);
  notes_ = new QLabel(this);
  notes_->setObjectName(QStringLiteral("prefs.about.notes"));
  // Plain text also keeps the label in agreement with clippedNotes(), which measures the
  // characters as they stand.
  notes_->setTextFormat(Qt::PlainText);
  notes_->setAlignment(Qt::AlignHCenter);
  notes_->setFont(systemFont(11));
  // The same 360 that refresh() passes to clippedNotes(). The label has no word wrap of its own
  // and relies on the breaks made there, so change both together.
  notes_->setMaximumWidth(360);
  prefs::setTextColor(notes_, prefs::secondary(palette()));
  update->addWidget(notes_, 0, Qt::AlignHCenter);
  spinner_ = new QProgressBar(this);
  spinner_->setObjectName(QStringLiteral("prefs.about.spinner"));
  spinner_->setRange(0, 0);  // busy
  spinner_->setTextVisible(false);
  spinner_->setFixedSize(60, 8);
  update->addWidget(spinner_, 0, Qt::AlignHCenter);
  install_ = new QPushButton(this);
  install_->setObjectName(QStringLiteral("prefs.about.install"));
  install_->setDefault(true);
  update->addWidget(install_, 0, Qt::AlignHCenter);
  check_ = new QPushButton(this);
  check_->setObjectName(QStringLiteral("prefs.about.check"));
  update->addWidget(check_, 0, Qt::AlignHCenter);
  autoCheck_ = new QCheckBox(this);
  autoCheck_->setObjectName(QStringLiteral("prefs.about.autoCheck"));
  autoCheck_->setFont(systemFont(11));
  update->addWidget(autoCheck_, 0, Qt::AlignHCenter);
  stack->addLayout(update);
  stack->addStretch(1);
  auto* copyright = centred(new QLabel(QStringLiteral("© 2026 Glimmora by @glimmora"), this));
  copyright->setFont(systemFont(10));
  prefs::setTextColor(copyright, prefs::withAlpha(prefs::secondary(palette()), 0.5));
  stack->addWidget(copyright);

  // The updater outlives the page; the calls only start its work.
  connect(install_, &QPushButton::clicked, &updater_, &UpdateStatusSource::installAvailableUpdate);
  // The connection names the interface's method, but the call is virtual and reaches whichever
  // source the page was given.
  connect(check_, &QPushButton::clicked, &updater_, &UpdateStatusSource::checkForUpdates);
  // toggled also fires when code changes the box, which is why refresh() blocks its signals before
  // setting it.
  connect(autoCheck_, &QCheckBox::toggled, this, [this](bool on) { defaults_.set(kAutoCheck, on); });
  connect(&updater_, &UpdateStatusSource::stateChanged, this, &AboutTab::refresh);
  // Queued, so that refresh() runs from the event loop after the announcing setter has returned
  // and reads the new values. stateChanged above needs no such delay, as it comes after the
  // change.
  connect(&settings_, &CaptureSettings::objectWillChange, this, &AboutTab::refresh, Qt::QueuedConnection);
  refresh();
}

void AboutTab::refresh() {
  using State = AppUpdater::State;
  const AppLanguage lang = settings_.appLanguage();
  const State state = updater_.state();
  const auto release = updater_.release();
  status_->setText(statusText(state, release, updater_.failure(), lang));
  prefs::setTextColor(status_, state == State::failed ? prefs::systemRed : prefs::secondary(palette()));
  // Notes belong to an update on offer; in other states the label is emptied and hidden, even if
  // the source still holds a release.
  const QString notes = state == State::available && release ? release->notes : QString();
  notes_->setText(notes.isEmpty() ? QString() : clippedNotes(notes, notes_->font(), 360, 4));
  notes_->setVisible(!notes.isEmpty());
  // Exactly one of spinner, install button and check button is visible: the spinner while checking
  // or installing, the install button when an update is available, the check button when idle, up
  // to date or failed, so a failed check can be repeated.
  const bool busy = state == State::checking || state == State::installing;
  spinner_->setVisible(busy);
  install_->setVisible(state == State::available);
  check_->setVisible(!busy && state != State::available);
  install_->setText(prefs::text(texts::installAndRestart, lang));
  check_->setText(prefs::text(texts::checkForUpdates, lang));
  autoCheck_->setText(prefs::text(texts::autoCheck, lang));
  // Holds until the function returns, so showing the stored value does not write it back to the
  // defaults.
  const QSignalBlocker blocker(autoCheck_);
  autoCheck_->setChecked(AppUpdater::autoCheckEnabled(defaults_));
}

}  // namespace glimmora
