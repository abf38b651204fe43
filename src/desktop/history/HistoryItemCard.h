#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "desktop/history/HistoryPictureLoader.h"
#include "desktop/history/HistoryViewModel.h"

class QAbstractButton;
class QVariantAnimation;

namespace glimmora {

// A small icon button of a card's hover overlay.
class ActionButton : public QWidget {
  Q_OBJECT

 public:
  ActionButton(const HistoryCardButton& button, std::function<void()> action, QWidget* parent = nullptr);
  bool isHovered() const { return hovered_; }
  const HistoryCardButton& button() const { return button_; }
  // How far the overlay is shown (0 to 1); the button fades with it.
  void setOpacity(qreal opacity);
  // Whether the button takes clicks (only while the card is hovered).
  bool isActive() const { return !testAttribute(Qt::WA_TransparentForMouseEvents); }
  void setActive(bool active);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void setHovered(bool hovered);

  HistoryCardButton button_;
  std::function<void()> action_;
  bool hovered_ = false;
  bool pressed_ = false;
  qreal hoverProgress_ = 0;
  qreal opacity_ = 1;
  QVariantAnimation* animation_;
};

// One record of the history grid: the picture with its type badge and, under the pointer, the copy,
// reveal and delete buttons; below it the file name, date, size and, for recordings, the duration.
// A double-click on the picture opens the file; the card drags out as the file's URL. The widget is
// larger than the card by margin on every side, room for the hover shadow and scale.
class HistoryItemCard : public QWidget {
  Q_OBJECT

 public:
  struct Actions {
    std::function<void()> onOpen;
    std::function<void()> onDelete;
    std::function<void()> onCopy;
    std::function<void()> onReveal;
  };

  static constexpr int margin = 10;
  static constexpr int pictureHeight = 110;
  // Pictures are decoded to cover the widest card.
  static constexpr QSize pictureCoverSize{200, 110};

  explicit HistoryItemCard(HistoryPictureLoader& loader, QWidget* parent = nullptr);
  ~HistoryItemCard() override;

  // Shows a record (resetting the hover state and the picture, then loading it).
  void setItem(const CaptureItem& item, Actions actions);
  // Forgets the record (a card kept aside for reuse).
  void clearItem();
  const std::optional<CaptureItem>& item() const { return item_; }
  // Places the card on a cell of the grid (the widget takes the margin around it).
  void setCell(const QRect& cell);
  QRect cardRect() const;

  // The height of the card of a record.
  static int heightFor(const CaptureItem& item);

  bool isHovering() const { return hovering_; }
  bool hasThumbnail() const { return !thumbnail_.isNull(); }
  // The file-name line as drawn, shortened in the middle to fit.
  QString shownFileName() const;
  QWidget* pictureArea() const { return pictureArea_; }
  const QList<ActionButton*>& actionButtons() const { return buttons_; }
  // What a drag of the card would carry and show.
  QPixmap dragPreview() const;

  // Starts the background read of the picture.
  void loadThumbnail();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void setHovering(bool hovering, bool animated = true);
  void layoutChildren();
  void paintPicture(QPainter& painter, const QRectF& area) const;
  void paintInfo(QPainter& painter, const QRectF& card) const;
  void startDrag();
  void run(std::function<void()> Actions::*which);

  HistoryPictureLoader& loader_;
  std::optional<CaptureItem> item_;
  // The record's texts, formatted once per record.
  QString dateText_;
  QString sizeText_;
  std::optional<QString> durationText_;
  Actions actions_;
  bool hovering_ = false;
  qreal hoverProgress_ = 0;
  QImage thumbnail_;
  std::shared_ptr<HistoryPictureLoader::Request> request_;
  QWidget* pictureArea_;
  QList<ActionButton*> buttons_;
  QVariantAnimation* animation_;
  std::optional<QPoint> pressPosition_;
};

}  // namespace glimmora
