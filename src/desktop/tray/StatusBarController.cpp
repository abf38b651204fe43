#include "desktop/tray/StatusBarController.h"

#include <QMenu>
#include <QPainter>
#include <charconv>
#include <type_traits>

#include "desktop/support/Symbols.h"
#include "desktop/tray/MenuBarView.h"
#include "desktop/tray/StatusPopover.h"
#include "platform/AlertPresenter.h"
#include "platform/DelayedCall.h"
#include "platform/DisplayChanges.h"
#include "platform/NotificationCenter.h"
#include "platform/TrayIcon.h"
#include "shared/services/CrashLogger.h"

namespace glimmora {
namespace {

constexpr std::string_view kCategory = "AppDelegate";

void logInfo(const QString& message) {
  CrashLogger::shared().log(CrashLogger::Level::info, kCategory, message);
}

// The shortest text that reads back as the same number, with at least one digit after the point.
QString decimal(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  QString text = QString::fromLatin1(buffer, static_cast<int>(result.ptr - buffer));
  if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) &&
      !text.contains(QLatin1Char('n')) && !text.contains(QLatin1Char('i')))
    text += QStringLiteral(".0");
  return text;
}

QString frameText(const QRect& frame) {
  return decimal(frame.width()) + QLatin1Char('x') + decimal(frame.height());
}

// Takes a replaced object off the screen at once and deletes it on a later turn: its own handler, or
// a nested event loop started under it (a modal alert), may still be on the stack.
template <typename T>
void retire(std::unique_ptr<T>& object) {
  if (!object) return;
  T* old = object.release();
  if constexpr (std::is_base_of_v<platform::TrayIcon, T>) {
    old->setVisible(false);
    old->setContextMenu(nullptr);
  } else {
    old->hide();
  }
  old->deleteLater();
}

}  // namespace

QIcon statusItemIcon() {
  QIcon icon;
  for (int side : {16, 22, 24, 32, 48, 64}) {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    const QRectF box(0, 0, side, side);
    // A dark halo first, then the light glyph on top.
    paintSymbol(painter, Symbol::cameraViewfinder, box, QColor(0, 0, 0, 170), kMenuSymbolLine * 1.9);
    paintSymbol(painter, Symbol::cameraViewfinder, box, QColor(0xf4, 0xf4, 0xf4), kMenuSymbolLine);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

StatusBarController::StatusBarController(Dependencies dependencies, QObject* parent)
    : QObject(parent), dependencies_(std::move(dependencies)) {
  if (!dependencies_.makeTrayIcon) dependencies_.makeTrayIcon = [] { return platform::makeSystemTrayIcon(); };
}

StatusBarController::~StatusBarController() = default;

void StatusBarController::diagnostic(const QString& message) const {
  if (dependencies_.launchDiagnostic) dependencies_.launchDiagnostic(message);
}

void StatusBarController::setupStatusItem() {
  diagnostic(QStringLiteral("setupStatusItem begin"));
  // The earlier item goes first, which takes it out of the tray.
  retire(statusItem_);
  statusItem_ = dependencies_.makeTrayIcon();
  if (!statusItem_) {
    diagnostic(QStringLiteral("setupStatusItem failed: missing button"));
    CrashLogger::shared().log(CrashLogger::Level::error, kCategory, "Failed to create the tray icon");
    return;
  }
  platform::TrayIcon& item = *statusItem_;
  item.setObjectName(QString::fromLatin1(accessibilityIdentifier));
  const QIcon icon = statusItemIcon();
  item.setIcon(icon);
  item.setToolTip(QStringLiteral("Glimmora"));
  connect(&item, &platform::TrayIcon::triggered, this, &StatusBarController::handleStatusButtonClick);
  logInfo(QStringLiteral("Tray icon configured: frame=") + frameText(item.geometry()) +
          QStringLiteral(" image=") + (icon.isNull() ? QStringLiteral("false") : QStringLiteral("true")) +
          QStringLiteral(" title="));

  // The popover and the context menu for hosts that offer nothing else, over the same rows.
  MenuBarEnvironment environment = dependencies_.menu;
  QPointer<StatusBarController> self(this);
  environment.closePopover = [self] {
    if (self && self->popover_) self->popover_->closePopover();
  };
  retire(popover_);
  popover_ = std::make_unique<StatusPopover>(environment);
  retire(contextMenu_);
  contextMenu_ = std::make_unique<QMenu>();
  contextMenu_->setObjectName(QStringLiteral("glimmora.contextMenu"));
  contextModel_ = new MenuBarModel(environment, contextMenu_.get());
  connect(contextMenu_.get(), &QMenu::aboutToShow, this, &StatusBarController::rebuildContextMenu);
  connect(contextModel_, &MenuBarModel::changed, this, &StatusBarController::rebuildContextMenu);
  rebuildContextMenu();
  item.setContextMenu(contextMenu_.get());
  item.setVisible(true);

  diagnostic(QStringLiteral("setupStatusItem created frame=") + frameText(item.geometry()) +
             QStringLiteral(" visible=") +
             (item.isVisible() ? QStringLiteral("true") : QStringLiteral("false")));
  logInfo(QStringLiteral("Tray icon created"));
}

void StatusBarController::rebuildContextMenu() {
  if (!contextMenu_ || !contextModel_) return;
  contextMenu_->clear();
  const std::vector<MenuRow> rows = contextModel_->rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const MenuRow& row = rows[i];
    // Separators where the popover has its dividers: after the captures, around the update row, before Quit.
    if (i == 2 || (i + 1 == rows.size())) contextMenu_->addSeparator();
    QAction* action = contextMenu_->addAction(row.title);
    action->setObjectName(QStringLiteral("menu.") + row.title);
    action->setIcon(QIcon(symbolPixmap(row.icon, 16, contextMenu_->palette().color(QPalette::WindowText),
                                       contextMenu_->devicePixelRatioF(), kMenuSymbolLine)));
    if (!row.shortcut.isEmpty()) action->setText(row.title + QLatin1Char('\t') + row.shortcut);
    connect(action, &QAction::triggered, this, [action = row.action] {
      if (action) action();
    });
    if (row.tinted && i + 2 < rows.size()) contextMenu_->addSeparator();
  }
}

void StatusBarController::handleStatusButtonClick() {
  if (!statusItem_ || !popover_) return;
  if (popover_->isShown()) {
    popover_->closePopover();
    return;
  }
  // The press that closed the popover from outside must not open it again at once.
  if (popover_->justClosed()) return;
  showPopover();
}

void StatusBarController::showPopover() {
  if (!statusItem_ || !popover_ || popover_->isShown()) return;
  popover_->view()->refresh();
  popover_->showRelativeTo(statusItem_->geometry());
}

void StatusBarController::registerRebuildObserver() {
  platform::NotificationCenter::defaultCenter().addObserver(
      QString::fromLatin1(platform::kRebuildStatusItemNotification), this, [this] {
        retire(statusItem_);
        retire(popover_);
        setupStatusItem();
        logInfo(QStringLiteral("Tray icon rebuilt on request"));
      });
}

void StatusBarController::registerDisplayChangeObservers(platform::DisplayChanges* source) {
  if (!source) source = new platform::DisplayChanges(this);
  displayChanges_ = source;
  connect(source, &platform::DisplayChanges::screenParametersChanged, this,
          [this] { reassertStatusItemVisibility(QStringLiteral("screen-parameters-changed")); });
  connect(source, &platform::DisplayChanges::activeSpaceChanged, this,
          [this] { reassertStatusItemVisibility(QStringLiteral("active-space-changed")); });
}

void StatusBarController::reassertStatusItemVisibility(const QString& reason) {
  if (statusItem_) {
    statusItem_->setVisible(true);
    logInfo(QStringLiteral("Tray icon visibility re-asserted (") + reason + QLatin1Char(')'));
  } else {
    setupStatusItem();
    logInfo(QStringLiteral("Tray icon recreated (") + reason + QLatin1Char(')'));
  }
}

bool StatusBarController::placementTestPasses() const { return statusItem_ && statusItem_->isPlaced(); }

void StatusBarController::scheduleStatusItemPlacementCheck() {
  platform::runOnMainAfter(
      std::chrono::milliseconds(placementCheckDelayMs), [this] { verifyStatusItemPlacement(); }, this);
}

void StatusBarController::verifyStatusItemPlacement() {
  if (didShowMenuBarGuidance_) return;
  if (placementTestPasses()) {
    diagnostic(QStringLiteral("status item placement OK"));
    return;
  }
  reassertStatusItemVisibility(QStringLiteral("placement-check"));
  platform::runOnMainAfter(
      std::chrono::milliseconds(placementRecheckDelayMs),
      [this] {
        if (didShowMenuBarGuidance_) return;
        if (placementTestPasses()) {
          diagnostic(QStringLiteral("status item placement OK after re-assert"));
          return;
        }
        presentMenuBarBlockedGuidance();
      },
      this);
}

void StatusBarController::presentMenuBarBlockedGuidance() {
  didShowMenuBarGuidance_ = true;
  diagnostic(QStringLiteral("status item appears blocked — presenting tray guidance"));
  CrashLogger::shared().log(
      CrashLogger::Level::warning, kCategory,
      "Status item not placed on screen — prompting user to allow Glimmora in the system tray");
  // There is no settings page to open here: say so in the log, and the alert alone explains.
  logInfo(QStringLiteral("No tray settings page on this desktop; showing guidance only"));
  platform::AlertRequest request;
  request.style = platform::AlertRequest::Style::warning;
  request.title = QStringLiteral("Glimmora can't show its system tray icon");
  request.message = QStringLiteral(
      "Your desktop is currently hiding Glimmora's system tray icon. Turn on a system tray, or an indicator "
      "extension such as \"AppIndicator and KStatusNotifierItem Support\", in your desktop's settings so "
      "that it can show Glimmora.");
  // The alert runs a nested event loop: a rebuild may replace the item and the popover meanwhile, or
  // the controller may go. It has no parent among them, and nothing here touches them after it returns.
  platform::AlertPresenter::run(request);
}

}  // namespace glimmora
