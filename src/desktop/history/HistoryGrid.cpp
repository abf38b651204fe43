/*
 * Lays out capture records in centred columns and keeps card widgets only for the rows near the
 * viewport. A new list or a resize runs relayout(), which computes the column and row tables and
 * the scroll range and then calls placeCards(); scrolling calls placeCards() alone. That method
 * matches cards to records by id, moving those no longer needed from active_ to spare_ and drawing
 * on spare_ before it makes new ones.
 */
#include "desktop/history/HistoryGrid.h"

#include <QResizeEvent>
#include <QScrollBar>
#include <QSet>
#include <algorithm>

namespace glimmora {

HistoryGrid::HistoryGrid(HistoryPictureLoader& loader, ActionsFor actionsFor, QWidget* parent)
    : QAbstractScrollArea(parent), loader_(loader), actionsFor_(std::move(actionsFor)) {
  setObjectName(QStringLiteral("history.grid"));
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  verticalScrollBar()->setSingleStep(24);
  viewport()->setAutoFillBackground(false);
}

void HistoryGrid::setItems(const QList<CaptureItem>& items) {
  items_ = items;
  relayout();
}

QRect HistoryGrid::cellRect(int index) const {
  if (index < 0 || index >= items_.size()) return {};
  // Relies on relayout() having sized the row tables for the current items_, which is why
  // setItems() runs it straight after storing the list.
  const int row = index / columns_, column = index % columns_;
  return QRect(left_ + column * (columnWidth_ + spacing), rowTop_[row], columnWidth_, rowHeight_[row]);
}

void HistoryGrid::relayout() {
  const int available = std::max(1, viewport()->width() - 2 * padding);
  // One spacing is added because n columns have only n - 1 gaps. A viewport 800 wide leaves 776:
  // (776 + 16) / 176 gives 4 columns of (776 - 48) / 4 = 182. At 324 wide, 300 remain for one
  // column, which is capped at 200 and moved 50 to the right to centre it.
  columns_ = std::max(1, (available + spacing) / (minimumColumn + spacing));
  columnWidth_ = std::min(maximumColumn, (available - spacing * (columns_ - 1)) / columns_);
  columnWidth_ = std::max(1, columnWidth_);
  const int used = columns_ * columnWidth_ + (columns_ - 1) * spacing;
  left_ = padding + std::max(0, (available - used) / 2);

  // Rounds up, so a last row that is only partly filled still counts; an empty list gives no rows.
  const int rows = int((items_.size() + columns_ - 1) / columns_);
  rowTop_.resize(rows);
  rowHeight_.resize(rows);
  int y = padding;
  for (int row = 0; row < rows; ++row) {
    // A row is as tall as its tallest card, since records with a duration need an extra line.
    int height = 0;
    for (int i = row * columns_; i < std::min<int>(int(items_.size()), (row + 1) * columns_); ++i)
      height = std::max(height, HistoryItemCard::heightFor(items_[i]));
    rowTop_[row] = y;
    rowHeight_[row] = height;
    y += height + spacing;
  }
  // The gap added after the last row is swapped for the bottom padding: one row 150 high ends with
  // y = 178, and the content is 178 - 16 + 12 = 174.
  contentHeight_ = rows > 0 ? y - spacing + padding : 0;
  QScrollBar* bar = verticalScrollBar();
  bar->setPageStep(viewport()->height());
  // The tables must be complete by now: a smaller range can clamp the scroll value, which calls
  // scrollContentsBy() and so placeCards() at once.
  bar->setRange(0, std::max(0, contentHeight_ - viewport()->height()));
  placeCards();
}

void HistoryGrid::placeCards() {
  const int top = verticalScrollBar()->value();
  const int bottom = top + viewport()->height();
  // Rows that touch the viewport, plus one on either side so that a short scroll finds its cards ready.
  const auto firstRow = std::upper_bound(rowTop_.begin(), rowTop_.end(), top) - rowTop_.begin() - 1;
  // Each search finds the last row starting at or above an edge. With row tops 12, 200 and 388 and
  // an edge at 250 that is row 1. Above the first row it is -1, which the clamps below turn into
  // row 0.
  const auto lastRow = std::upper_bound(rowTop_.begin(), rowTop_.end(), bottom) - rowTop_.begin() - 1;
  const int from = std::max<int>(0, int(firstRow) - 1) * columns_;
  const int to = std::min<int>(int(items_.size()), (std::max<int>(0, int(lastRow)) + 2) * columns_);

  // Cards are given up before any are taken, so those leaving at one edge can serve the rows
  // arriving at the other. Record ids must be unique, as two equal ones would share a card.
  QSet<QUuid> wanted;
  for (int i = from; i < to; ++i) wanted.insert(items_[i].id());
  for (auto it = active_.begin(); it != active_.end();) {
    if (wanted.contains(it.key())) {
      ++it;
      continue;
    }
    HistoryItemCard* card = it.value();
    card->hide();
    card->clearItem();
    spare_.append(card);
    it = active_.erase(it);
  }
  for (int i = from; i < to; ++i) {
    const CaptureItem& item = items_[i];
    HistoryItemCard* card = active_.value(item.id());
    if (!card) {
      card = spare_.isEmpty() ? new HistoryItemCard(loader_, viewport()) : spare_.takeLast();
      active_.insert(item.id(), card);
    }
    card->setCell(cellRect(i).translated(0, -top));
    card->setItem(item, actionsFor_(item));
    card->show();
  }
}

QList<HistoryItemCard*> HistoryGrid::visibleCards() const {
  QList<HistoryItemCard*> cards;
  // Cards in the extra rows are shown too, though they lie outside the viewport, so geometry
  // decides. The margin is taken off because it belongs to the widget and not to the card drawn
  // inside it.
  const QRect view = viewport()->rect();
  for (const CaptureItem& item : items_) {
    HistoryItemCard* card = active_.value(item.id());
    if (card && card->isVisible() &&
        view.intersects(card->geometry().adjusted(HistoryItemCard::margin, HistoryItemCard::margin,
                                                  -HistoryItemCard::margin, -HistoryItemCard::margin)))
      cards.append(card);
  }
  return cards;
}

void HistoryGrid::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  relayout();
}

void HistoryGrid::scrollContentsBy(int, int) { placeCards(); }

}  // namespace glimmora
