#pragma once

#include <QWidget>

#include "desktop/tray/MenuBarModel.h"

class QVBoxLayout;

namespace glimmora {

class MenuItem;

// The popover's content: a 250 pt column with the header (icon, "Glimmora", version), the capture
// rows, the update row while a release is on offer, the window rows and Quit, separated by dividers.
// Rebuilt whenever the settings or the updater announce a change, and each time it is shown.
class MenuBarView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int fixedWidth = 250;

  explicit MenuBarView(MenuBarEnvironment environment, QWidget* parent = nullptr);

  MenuBarModel& model() { return model_; }
  // The rows as shown, top to bottom.
  QList<MenuItem*> items() const;
  // Works out every text and row again.
  void refresh();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void build();

  MenuBarModel model_;
  QVBoxLayout* layout_;
};

}  // namespace glimmora
