/*
 * Shows the preferences in one window at a time. show() raises the window if it is visible, and
 * otherwise makes a new one around content from the factory.
 */
#include "desktop/preferences/PreferencesWindowManager.h"

#include "desktop/preferences/PreferencesView.h"
#include "desktop/support/WindowManagerSupport.h"

namespace glimmora {

PreferencesWindowManager& PreferencesWindowManager::shared() {
  // Kept for the life of the process; each new window gets a new view, back on General.
  static auto* manager = new PreferencesWindowManager([](CaptureSettings* settings) -> QWidget* {
    // Only the settings are filled in, so the pages use the shared services.
    PreferencesEnvironment environment;
    environment.settings = settings;
    return new PreferencesView(environment);
  });
  return *manager;
}

PreferencesWindowManager::PreferencesWindowManager(ContentFactory factory) : factory_(std::move(factory)) {}

PreferencesWindowManager::~PreferencesWindowManager() = default;

// Takes effect at the next window built, since show() alone calls the factory.
void PreferencesWindowManager::setContentFactory(ContentFactory factory) {
  shared().factory_ = std::move(factory);
}

bool PreferencesWindowManager::isWindowVisible() const { return windowmanager::isVisible(window_.get()); }

void PreferencesWindowManager::show(CaptureSettings* settings) {
  // A visible window keeps the settings it was built with; the argument is not used then.
  if (isWindowVisible()) {
    windowmanager::bringToFront(window_);
    return;
  }
  // Without a factory the window is made with null content.
  QWidget* content = factory_ ? factory_(settings) : nullptr;
  // Titled, closable and resizable; no minimize button.
  window_ =
      windowmanager::makeWindow(QSize(contentWidth, contentHeight), QStringLiteral("Glimmora Preferences"),
                                Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint, content);
  window_->setObjectName(QStringLiteral("prefs.window"));
  windowmanager::centre(window_.get());
  windowmanager::bringToFront(window_);
}

}  // namespace glimmora
