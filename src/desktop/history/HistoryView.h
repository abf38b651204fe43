#pragma once

#include <QWidget>
#include <memory>

#include "desktop/history/HistoryViewModel.h"

class QLineEdit;
class QStackedWidget;
class QToolButton;
class QVariantAnimation;

namespace glimmora {

class HistoryGrid;
class HistoryPictureLoader;

// The type filter: a segmented control of "All", "Screenshots" and "Recordings".
class HistoryTypePicker : public QWidget {
  Q_OBJECT

 public:
  explicit HistoryTypePicker(QWidget* parent = nullptr);
  static const QStringList& titles();
  // The type each segment selects (none for "All").
  static std::optional<CaptureItemType> typeOf(int segment);
  int selectedSegment() const { return selected_; }
  void setSelectedType(std::optional<CaptureItemType> type);
  QRect segmentRect(int segment) const;

 signals:
  void segmentChosen(int segment);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  int selected_ = 0;
};

// The toast at the bottom centre of the window: white text on a dark capsule, sliding up and fading in.
class HistoryToast : public QWidget {
  Q_OBJECT

 public:
  explicit HistoryToast(QWidget* parent);
  void setMessage(const std::optional<QString>& message);
  QString message() const { return text_; }
  // Whether a toast is on screen or on its way in.
  bool isShowing() const { return showing_; }
  // Follows the parent's size.
  void place();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QSize capsuleSize() const;

  QString text_;
  bool showing_ = false;
  qreal presence_ = 0;
  QVariantAnimation* animation_;
};

// The root view of the history window: a search field, the type filter and the clear button above a
// grid of cards (or the empty state), and the toasts.
class HistoryView : public QWidget {
  Q_OBJECT

 public:
  // Over StorageService::shared() and the shared picture loader unless others are given.
  explicit HistoryView(std::unique_ptr<HistoryStore> store = nullptr, QWidget* parent = nullptr,
                       HistoryPictureLoader* loader = nullptr);
  ~HistoryView() override;

  HistoryViewModel& viewModel() { return *viewModel_; }

  QLineEdit* searchField() const { return searchField_; }
  HistoryTypePicker* typePicker() const { return typePicker_; }
  QToolButton* clearButton() const { return clearButton_; }
  HistoryGrid* grid() const { return grid_; }
  QWidget* emptyState() const { return emptyState_; }
  HistoryToast* toast() const { return toast_; }
  // Whether the grid (rather than the empty state) is the content shown.
  bool isShowingGrid() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* makeHeader();
  QWidget* makeEmptyState();
  void itemsChanged();
  void filteredItemsChanged();

  std::unique_ptr<HistoryViewModel> viewModel_;
  bool appeared_ = false;
  QLineEdit* searchField_ = nullptr;
  HistoryTypePicker* typePicker_ = nullptr;
  QToolButton* clearButton_ = nullptr;
  QStackedWidget* content_ = nullptr;
  QWidget* emptyState_ = nullptr;
  HistoryGrid* grid_ = nullptr;
  HistoryToast* toast_ = nullptr;
};

}  // namespace glimmora
