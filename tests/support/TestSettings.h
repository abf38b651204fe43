#pragma once

// A settings object over a private preferences file whose login item stays off, for tests that need
// settings without the process-wide ones.
#include <QString>
#include <memory>

#include "platform/Autostart.h"
#include "platform/UserDefaults.h"
#include "shared/models/CaptureSettings.h"
#include "shared/services/LoginItemManager.h"

namespace glimmora::test {

struct NoLoginItem final : platform::LoginItemService {
  bool isEnabled() const override { return false; }
  bool registerItem(QString&) override { return false; }
  bool unregisterItem(QString&) override { return false; }
};

struct TestSettings {
  explicit TestSettings(const QString& preferencesFile) : defaults(preferencesFile) {}
  platform::UserDefaults defaults;
  LoginItemManager loginItems{std::make_unique<NoLoginItem>()};
  CaptureSettings settings{defaults, loginItems};
};

}  // namespace glimmora::test
