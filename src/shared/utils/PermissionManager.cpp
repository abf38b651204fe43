#include "shared/utils/PermissionManager.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include "platform/AlertPresenter.h"
#include "platform/Bundle.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "platform/Workspace.h"
#include "platform/X11DisplayCapture.h"
#include "shared/services/CrashLogger.h"

namespace glimmora {

namespace {

constexpr const char* kCategory = "Permissions";

PermissionManager::System systemAccess() {
  PermissionManager::System s;
  s.preflight = [] { return platform::X11DisplayCapture::system()->preflightScreenCaptureAccess(); };
  // X11 has no prompt: asking is looking.
  s.request = s.preflight;
  s.probe = []() -> std::optional<QString> {
    auto displays = platform::X11DisplayCapture::system()->shareableDisplays();
    if (auto* error = std::get_if<platform::PlatformError>(&displays)) return error->description;
    return std::nullopt;
  };
  const auto& bundle = platform::Bundle::main();
  s.applicationPath = bundle ? bundle->path : QCoreApplication::applicationFilePath();
  s.waylandSession = &platform::X11DisplayCapture::isWaylandSession;
  return s;
}

PermissionManager*& sharedInstance() {
  static PermissionManager* instance = nullptr;
  return instance;
}

std::optional<PermissionManager::System>& sharedSystem() {
  static std::optional<PermissionManager::System> system;
  return system;
}

}  // namespace

PermissionManager& PermissionManager::shared() {
  auto& instance = sharedInstance();
  // Made on first use and kept until exit.
  if (!instance) instance = new PermissionManager(sharedSystem() ? *sharedSystem() : systemAccess());
  return *instance;
}

void PermissionManager::setSharedSystem(System system) {
  if (sharedInstance()) {
    sharedInstance()->setSystem(std::move(system));
  } else {
    sharedSystem() = std::move(system);
  }
}

PermissionManager::PermissionManager(System system, int pollIntervalMs, QObject* parent)
    : QObject(parent), system_(std::move(system)) {
  refresh();
  pollTimer_ = new QTimer(this);  // stops with the manager
  pollTimer_->setInterval(pollIntervalMs);
  connect(pollTimer_, &QTimer::timeout, this, &PermissionManager::refresh);
  pollTimer_->start();
}

PermissionManager::~PermissionManager() = default;

void PermissionManager::setGranted(bool granted) {
  // Announced on every assignment; the change signal only when it differs.
  emit objectWillChange();
  const bool changed = granted != screenRecordingGranted_;
  screenRecordingGranted_ = granted;
  if (changed) emit screenRecordingGrantedChanged(granted);
}

void PermissionManager::refresh() {
  const bool granted = system_.preflight ? system_.preflight() : false;
  platform::runOnMain([this, granted] { setGranted(granted); }, this);
}

void PermissionManager::requestScreenRecording() {
  if (system_.request) system_.request();
  ensureScreenRecordingPermission();
  QPointer<PermissionManager> self(this);
  QTimer::singleShot(1000, this, [self] {
    if (self) self->refresh();
  });
}

void PermissionManager::ensureScreenRecordingPermission(std::function<void(bool)> completion) {
  auto probe = system_.probe;
  QPointer<PermissionManager> self(this);
  QThreadPool::globalInstance()->start([probe, self, completion] {
    const std::optional<QString> error = probe ? probe() : std::optional<QString>(QStringLiteral("No probe"));
    if (error) {
      CrashLogger::shared().log(CrashLogger::Level::warning, kCategory,
                                QStringLiteral("ensureScreenRecordingPermission failed: ") + *error);
    }
    platform::runOnMain([self, completion, ok = !error] {
      if (!self) return;
      self->setGranted(ok);
      if (completion) completion(ok);
    });
  });
}

void PermissionManager::activateAppTemporarily() {
  // A tray program has no activation policy to switch; the status item is still made anew afterwards,
  // as after the switch back.
  CrashLogger::shared().log(CrashLogger::Level::info, kCategory,
                            "Activation policy switch skipped: no counterpart on this desktop");
  QTimer::singleShot(1000, this, [] {
    platform::NotificationCenter::defaultCenter().post(
        QString::fromLatin1(platform::kRebuildStatusItemNotification));
  });
}

void PermissionManager::openScreenRecordingSettings(Guidance guidance) {
  activateAppTemporarily();
  if (guidance == Guidance::forSession) {
    const bool wayland = system_.waylandSession && system_.waylandSession();
    guidance = wayland ? Guidance::x11Session : Guidance::screenRecording;
  }
  platform::AlertRequest alert;
  alert.title = QStringLiteral("Screen Recording Permission");
  alert.style = platform::AlertRequest::Style::informational;
  if (guidance == Guidance::x11Session) {
    // No setting gives access here, so there is nothing to reveal or add.
    CrashLogger::shared().log(CrashLogger::Level::info, kCategory,
                              "Wayland session; showing the X11 session guidance alert");
    alert.message = platform::X11DisplayCapture::waylandRefusal().description;
    alert.buttons = {QStringLiteral("OK")};
    platform::AlertPresenter::run(alert);
    return;
  }
  CrashLogger::shared().log(CrashLogger::Level::info, kCategory,
                            "No Screen Recording settings pane on this desktop; showing the guidance alert");
  alert.message =
      QStringLiteral("In Settings → Privacy & Security → Screen Recording, click \"+\" and add Glimmora.");
  alert.buttons = {QStringLiteral("Reveal App in File Manager"), QStringLiteral("OK")};
  if (platform::AlertPresenter::run(alert) == 0)
    platform::workspace::revealInFileManager({system_.applicationPath});
}

}  // namespace glimmora
