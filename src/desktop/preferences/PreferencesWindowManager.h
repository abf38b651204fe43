#pragma once

#include <QWidget>
#include <functional>
#include <memory>

namespace glimmora {

class CaptureSettings;

// Keeps the one preferences window: reused while it is visible, made anew (back on its first tab)
// whenever a show finds it closed or minimized.
class PreferencesWindowManager {
 public:
  static constexpr int contentWidth = 580;
  static constexpr int contentHeight = 520;

  // Makes the window's root view bound to the settings; the shared manager makes a PreferencesView.
  using ContentFactory = std::function<QWidget*(CaptureSettings*)>;

  static PreferencesWindowManager& shared();
  explicit PreferencesWindowManager(ContentFactory factory = {});
  ~PreferencesWindowManager();
  PreferencesWindowManager(const PreferencesWindowManager&) = delete;
  PreferencesWindowManager& operator=(const PreferencesWindowManager&) = delete;

  static void setContentFactory(ContentFactory factory);

  QWidget* window() const { return window_.get(); }
  bool isWindowVisible() const;
  void show(CaptureSettings* settings);

 private:
  ContentFactory factory_;
  std::shared_ptr<QWidget> window_;
};

}  // namespace glimmora
