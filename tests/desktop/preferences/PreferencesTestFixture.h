#pragma once

// The preferences over a private store: settings, a permission answer the test decides, a fake updater
// and global shortcuts without a display.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <memory>
#include <optional>

#include "FakeKeyGrabber.h"
#include "PrivateHome.h"
#include "WaitUntil.h"
#include "desktop/preferences/AboutTab.h"
#include "desktop/preferences/PreferencesView.h"
#include "platform/AlertPresenter.h"
#include "platform/GlobalShortcuts.h"
#include "platform/UserDefaults.h"
#include "shared/models/CaptureSettings.h"
#include "shared/models/GlobalShortcutName.h"
#include "shared/services/LoginItemManager.h"
#include "shared/utils/PermissionManager.h"

namespace glimmora::test {

struct FakeLoginItem final : platform::LoginItemService {
  bool enabled = false;
  bool isEnabled() const override { return enabled; }
  bool registerItem(QString&) override { return enabled = true; }
  bool unregisterItem(QString&) override {
    enabled = false;
    return true;
  }
};

// An updater whose state the test sets.
class FakeUpdateStatus final : public UpdateStatusSource {
 public:
  AppUpdater::State current = AppUpdater::State::idle;
  std::optional<AppUpdater::Release> offered;
  std::optional<AppUpdater::Failure> failed;
  int checks = 0, installs = 0;

  void set(AppUpdater::State state, std::optional<AppUpdater::Release> release = {},
           std::optional<AppUpdater::Failure> failure = {}) {
    current = state;
    offered = std::move(release);
    failed = failure;
    emit stateChanged();
  }
  AppUpdater::State state() const override { return current; }
  std::optional<AppUpdater::Release> release() const override { return offered; }
  std::optional<AppUpdater::Failure> failure() const override { return failed; }
  void checkForUpdates() override { ++checks; }
  void installAvailableUpdate() override { ++installs; }
};

// Answers alerts and folder dialogs for the test, remembering what was asked.
struct Answers {
  std::vector<platform::AlertRequest> alerts;
  std::vector<platform::FileDialogRequest> dialogs;
  std::function<int(const platform::AlertRequest&)> alert = [](const platform::AlertRequest&) { return 1; };
  std::function<std::optional<QString>(const platform::FileDialogRequest&)> folder =
      [](const platform::FileDialogRequest&) { return std::nullopt; };

  Answers() {
    platform::AlertPresenter::setResponder(
        platform::AlertPresenter::Responder{[this](const platform::AlertRequest& r) {
                                              alerts.push_back(r);
                                              return alert(r);
                                            },
                                            [this](const platform::FileDialogRequest& r) {
                                              dialogs.push_back(r);
                                              return folder(r);
                                            }});
  }
  ~Answers() { platform::AlertPresenter::setResponder(std::nullopt); }
};

class PreferencesFixture : public testing::Test {
 protected:
  PrivateHome home;
  QString prefsPath = home.file(QStringLiteral("prefs.plist"));
  std::unique_ptr<platform::UserDefaults> defaults = std::make_unique<platform::UserDefaults>(prefsPath);
  LoginItemManager loginItems{std::make_unique<FakeLoginItem>()};
  std::unique_ptr<CaptureSettings> settings;
  std::shared_ptr<bool> granted = std::make_shared<bool>(false);
  int accessRequests = 0;
  std::unique_ptr<PermissionManager> permissions;
  FakeUpdateStatus updater;
  FakeKeyGrabber* grabber = new FakeKeyGrabber;
  std::unique_ptr<platform::GlobalShortcuts> shortcuts;
  int screenViews = 0;
  Answers answers;

  // Values stored before the settings are made (and so before the window opens).
  void store(const QString& key, const QVariant& value) { defaults->set(key, value); }

  void SetUp() override {
    settings = std::make_unique<CaptureSettings>(*defaults, loginItems);
    PermissionManager::System system;
    system.preflight = [g = granted] { return *g; };
    system.request = [this, g = granted] {
      ++accessRequests;
      return *g;
    };
    system.probe = [] { return std::optional<QString>(); };
    permissions = std::make_unique<PermissionManager>(system, 20);
    shortcuts = std::make_unique<platform::GlobalShortcuts>(*defaults,
                                                            std::unique_ptr<platform::KeyGrabber>(grabber));
  }

  PreferencesEnvironment environment() {
    PreferencesEnvironment env;
    env.settings = settings.get();
    env.permissions = permissions.get();
    env.defaults = defaults.get();
    env.shortcuts = shortcuts.get();
    env.updater = &updater;
    env.screenShown = [this] { ++screenViews; };
    return env;
  }
  std::unique_ptr<PreferencesView> makeView() { return std::make_unique<PreferencesView>(environment()); }

  // What a new run would read: the preferences file as it is now, with what this run has set.
  std::optional<QVariant> storedValue(const QString& key) const {
    EXPECT_TRUE(defaults->waitForPendingWrites(test::kPatience));
    return platform::UserDefaults(prefsPath).object(key);
  }
  // Every setting as a new run would read it, with the window's own keys: the settings are saved first,
  // so a change that skipped the window's save still shows.
  QVariantMap storedSettings() const {
    settings->saveToDefaults();
    EXPECT_TRUE(defaults->waitForPendingWrites(test::kPatience));
    return platform::UserDefaults(prefsPath).dictionaryRepresentation();
  }
  // Lets queued work (refreshes, saves) run.
  static void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }

  template <typename W>
  static W* child(QWidget* root, const char* name) {
    W* widget = root->findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
};

}  // namespace glimmora::test
