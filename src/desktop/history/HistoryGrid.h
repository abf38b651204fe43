#pragma once

#include <QAbstractScrollArea>
#include <QHash>
#include <QList>
#include <QUuid>
#include <functional>

#include "desktop/history/HistoryItemCard.h"

namespace glimmora {

// The scrolling grid of history cards: adaptive columns 160 to 200 points wide, 16 points apart, centred,
// 16 points between rows, 12 points of padding. Only the cards in view exist as widgets; they are
// reused as the grid scrolls, so a long history costs what is on screen.
class HistoryGrid : public QAbstractScrollArea {
  Q_OBJECT

 public:
  using ActionsFor = std::function<HistoryItemCard::Actions(const CaptureItem&)>;

  static constexpr int padding = 12;
  static constexpr int spacing = 16;
  static constexpr int minimumColumn = 160;
  static constexpr int maximumColumn = 200;

  HistoryGrid(HistoryPictureLoader& loader, ActionsFor actionsFor, QWidget* parent = nullptr);

  void setItems(const QList<CaptureItem>& items);
  const QList<CaptureItem>& items() const { return items_; }

  int columnCount() const { return columns_; }
  int columnWidth() const { return columnWidth_; }
  // The card's rectangle of the record at index, in content coordinates (before scrolling).
  QRect cellRect(int index) const;
  int contentHeight() const { return contentHeight_; }
  // The cards shown now, in grid order.
  QList<HistoryItemCard*> visibleCards() const;
  HistoryItemCard* cardFor(const QUuid& id) const { return active_.value(id); }
  // Every card widget made so far (shown or kept for reuse).
  int cardWidgetCount() const { return int(active_.size() + spare_.size()); }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  void relayout();
  void placeCards();

  HistoryPictureLoader& loader_;
  ActionsFor actionsFor_;
  QList<CaptureItem> items_;
  int columns_ = 1;
  int columnWidth_ = minimumColumn;
  int left_ = padding;
  QList<int> rowTop_;
  QList<int> rowHeight_;
  int contentHeight_ = 0;
  QHash<QUuid, HistoryItemCard*> active_;
  QList<HistoryItemCard*> spare_;
};

}  // namespace glimmora
