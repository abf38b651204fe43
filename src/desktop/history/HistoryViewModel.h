#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "desktop/support/Symbols.h"
#include "shared/models/CaptureItem.h"

class QWidget;

namespace glimmora {

class HistoryPictureLoader;
class StorageService;
namespace platform {
class Pasteboard;
}

// What the history window reads and edits of the capture history.
class HistoryStore {
 public:
  virtual ~HistoryStore() = default;
  virtual QList<CaptureItem> loadHistory() = 0;
  // Changes that may wait for the preferences store: they return at once, and done follows on the main
  // thread once the change is made (true) or has failed (false: logged).
  using Done = std::function<void(bool made)>;
  virtual void removeFromHistory(const CaptureItem& item, Done done) = 0;
  // Exactly the listed captures: one saved meanwhile stays.
  virtual void removeListed(const QList<CaptureItem>& listed, Done done) = 0;

  // The store over a storage service (StorageService::shared() when none is given).
  static std::unique_ptr<HistoryStore> over(StorageService* service = nullptr);
};

// How a card shows a record of a given type.
struct HistoryCardAppearance {
  Symbol placeholder;
  Symbol badge;
  QColor badgeColor;
};
HistoryCardAppearance historyCardAppearance(CaptureItemType type);

// One button of a card's hover overlay, left to right.
struct HistoryCardButton {
  Symbol icon;
  QString tooltip;
  QString id;
  QColor tint;
};
const QList<HistoryCardButton>& historyCardButtons();

// The name a card shows and a search matches: the last component of the file URL of the path.
QString historyFileName(const CaptureItem& item);

// The state and the actions of the capture history window. Main thread only.
class HistoryViewModel : public QObject {
  Q_OBJECT

 public:
  // Over StorageService::shared() unless a store is given.
  explicit HistoryViewModel(std::unique_ptr<HistoryStore> store = nullptr, QObject* parent = nullptr);
  ~HistoryViewModel() override;

  // The history as last read, newest first.
  const QList<CaptureItem>& items() const { return items_; }
  const QString& searchText() const { return searchText_; }
  std::optional<CaptureItemType> selectedType() const { return selectedType_; }
  const std::optional<QString>& toastMessage() const { return toastMessage_; }

  // The records the grid shows: of the selected type (all when none) whose file name contains the
  // search text, compared case-insensitively in the current locale; in the order of items().
  const QList<CaptureItem>& filteredItems() const { return filtered_; }
  // The type picker shows once any record is not a screenshot; hiding it keeps the selection.
  bool isTypePickerVisible() const;
  bool isClearButtonVisible() const { return !items_.isEmpty(); }

  void setSearchText(const QString& text);
  void setSelectedType(std::optional<CaptureItemType> type);

  // The window came on screen: reads the history and records the screen view.
  void appear();

  // Card actions.
  void openItem(const CaptureItem& item);
  // Returns at once: the list read again and the toast follow once the store has made the change.
  void deleteItem(const CaptureItem& item);
  // Reads a screenshot's picture off the main thread and then puts it on the clipboard, with the toast;
  // of copies asked for one after another, only the last reaches the clipboard.
  void copyItem(const CaptureItem& item);
  void revealItem(const CaptureItem& item);
  // Asks for confirmation (modal, over parent), then deletes the captures listed at that moment.
  void clearAll(QWidget* parent = nullptr);

  // Shows the text for 1.8 s; each call schedules its own removal, and a removal clears whatever toast
  // is showing then.
  void showToast(const QString& text);

  // Where delayed work is scheduled (tests run it by hand); by default a single-shot timer on this object.
  using Scheduler = std::function<void(int milliseconds, std::function<void()> work)>;
  void setScheduler(Scheduler scheduler);
  // Called by appear() after the history is read; by default the usage analytics' screen view.
  void setScreenTracker(std::function<void()> tracker) { screenTracker_ = std::move(tracker); }
  // Where copies go; by default the desktop's clipboard.
  void setPasteboard(platform::Pasteboard& pasteboard) { pasteboard_ = &pasteboard; }
  // What reads the pictures copied; by default the history window's shared loader.
  void setPictureLoader(HistoryPictureLoader& loader) { loader_ = &loader; }

  static constexpr int toastMilliseconds = 1800;

 signals:
  void itemsChanged();
  void filteredItemsChanged();
  void selectedTypeChanged();
  void toastMessageChanged();

 private:
  void setItems(QList<CaptureItem> items);
  // Once a deletion has been made or has failed: the list read again after one made, and the toast.
  void showDeleted(const CaptureItem& item, bool made);
  void refilter();

  std::unique_ptr<HistoryStore> store_;
  QList<CaptureItem> items_;
  QStringList foldedNames_;  // items_' file names folded for the search, in the same order
  QList<CaptureItem> filtered_;
  QString searchText_;
  QString foldedSearch_;
  std::optional<CaptureItemType> selectedType_;
  std::optional<QString> toastMessage_;
  Scheduler scheduler_;
  std::function<void()> screenTracker_;
  platform::Pasteboard* pasteboard_ = nullptr;
  HistoryPictureLoader* loader_ = nullptr;
  quint64 copies_ = 0;  // copies asked for so far
};

}  // namespace glimmora
