/*
 * Opens, raises and closes the one history window. toggle() closes a visible window and otherwise
 * goes through show(), which raises a visible window or builds a new one around content from the
 * factory. The content is made anew for each window, so no search or filter carries over.
 */
#include "desktop/history/HistoryWindowManager.h"

#include "desktop/history/HistoryView.h"
#include "desktop/support/WindowManagerSupport.h"

namespace glimmora {

HistoryWindowManager& HistoryWindowManager::shared() {
  // Kept for the life of the process; each new window shows a freshly loaded history.
  static auto* manager = new HistoryWindowManager([]() -> QWidget* { return new HistoryView; });
  return *manager;
}

HistoryWindowManager::HistoryWindowManager(ContentFactory factory) : factory_(std::move(factory)) {}

HistoryWindowManager::~HistoryWindowManager() = default;

void HistoryWindowManager::setContentFactory(ContentFactory factory) {
  // Acts on the shared instance only, and a window already open keeps its content until show()
  // builds the next.
  shared().factory_ = std::move(factory);
}

bool HistoryWindowManager::isWindowVisible() const { return windowmanager::isVisible(window_.get()); }

void HistoryWindowManager::toggle() {
  if (isWindowVisible())
    window_->close();
  else
    show();
}

void HistoryWindowManager::show() {
  if (isWindowVisible()) {
    windowmanager::bringToFront(window_);
    return;
  }
  QWidget* content = factory_ ? factory_() : nullptr;
  window_ = windowmanager::makeWindow(
      QSize(contentWidth, contentHeight), QStringLiteral("Glimmora History"),
      Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint, content);
  window_->setObjectName(QStringLiteral("history.window"));
  windowmanager::centre(window_.get());
  windowmanager::bringToFront(window_);
}

}  // namespace glimmora
