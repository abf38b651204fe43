#pragma once

#include <QWidget>
#include <functional>
#include <memory>

namespace glimmora {

// Keeps the one capture-history window: reused while it is visible, made anew (with a freshly
// loaded history) whenever a show finds it closed or minimized.
class HistoryWindowManager {
 public:
  static constexpr int contentWidth = 600;
  static constexpr int contentHeight = 500;

  // Makes the window's root view (the shared manager's: a new HistoryView).
  using ContentFactory = std::function<QWidget*()>;

  static HistoryWindowManager& shared();
  // A manager of its own (tests); the application uses shared().
  explicit HistoryWindowManager(ContentFactory factory = {});
  ~HistoryWindowManager();
  HistoryWindowManager(const HistoryWindowManager&) = delete;
  HistoryWindowManager& operator=(const HistoryWindowManager&) = delete;

  // Sets the root view maker of the shared manager.
  static void setContentFactory(ContentFactory factory);

  QWidget* window() const { return window_.get(); }
  // Whether the window exists, is shown and is not minimized.
  bool isWindowVisible() const;
  // Closes the window when it is visible, otherwise shows it.
  void toggle();
  // Brings the visible window to the front, or makes a new one and shows it.
  void show();

 private:
  ContentFactory factory_;
  std::shared_ptr<QWidget> window_;
};

}  // namespace glimmora
