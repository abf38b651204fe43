/*
 * Holds the state behind the capture history window and carries out its actions. Records read from
 * a HistoryStore go through setItems(), which prepares their names for the search, and then
 * through refilter(), which builds the list the grid shows; a new search text or type enters at
 * refilter(). Deleting and copying finish later in callbacks, which then report by toast.
 * Deletions read the store again instead of editing the list in place, so the window shows what is
 * really stored. Views learn of each change by signal.
 */
#include "desktop/history/HistoryViewModel.h"

#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include "desktop/capture/ClipboardService.h"
#include "desktop/history/HistoryPictureLoader.h"
#include "platform/AlertPresenter.h"
#include "platform/Pasteboard.h"
#include "platform/SystemLog.h"
#include "platform/Workspace.h"
#include "shared/services/StorageService.h"
#include "shared/services/UmamiAnalytics.h"

namespace glimmora {
namespace {

// Forwards to a StorageService that it only refers to, so the service has to outlive the store.
// Both removals use the service's background versions, as the interface promises to return at
// once.
class StorageHistoryStore final : public HistoryStore {
 public:
  explicit StorageHistoryStore(StorageService& service) : service_(service) {}
  QList<CaptureItem> loadHistory() override { return service_.loadHistory(); }
  void removeFromHistory(const CaptureItem& item, Done done) override {
    service_.removeFromHistoryInBackground(item, std::move(done));
  }
  void removeListed(const QList<CaptureItem>& listed, Done done) override {
    service_.removeListedInBackground(listed, std::move(done));
  }

 private:
  StorageService& service_;
};

const platform::SystemLog& historyLog() {
  static const platform::SystemLog log("com.glimmora", "History");
  return log;
}

// Applied to file names and search text alike; the comparison ignores case only as long as both go
// through here.
QString fold(const QString& text) { return QLocale().toLower(text); }

// Looks at thumbnails as well as captures, since either path of a record can refer to the file.
bool names(const QList<CaptureItem>& items, const QString& path) {
  return std::any_of(items.begin(), items.end(), [&](const CaptureItem& other) {
    return other.filePath() == path || other.thumbnailPath() == path;
  });
}

}  // namespace

std::unique_ptr<HistoryStore> HistoryStore::over(StorageService* service) {
  return std::make_unique<StorageHistoryStore>(service ? *service : StorageService::shared());
}

HistoryCardAppearance historyCardAppearance(CaptureItemType type) {
  if (type == CaptureItemType::screenshot)
    return {Symbol::photo, Symbol::cameraViewfinderFill, QColor(0, 122, 255)};
  return {Symbol::film, Symbol::recordCircle, QColor(255, 59, 48)};
}

const QList<HistoryCardButton>& historyCardButtons() {
  static const QList<HistoryCardButton> buttons{
      {Symbol::docOnClipboard, QStringLiteral("Copy to Clipboard"), QStringLiteral("history.copy"),
       Qt::white},
      {Symbol::folder, QStringLiteral("Reveal in File Manager"), QStringLiteral("history.reveal"), Qt::white},
      {Symbol::trash, QStringLiteral("Delete"), QStringLiteral("history.delete"), QColor(255, 59, 48)},
  };
  return buttons;
}

QString historyFileName(const CaptureItem& item) { return item.fileURL().fileName(); }

HistoryViewModel::HistoryViewModel(std::unique_ptr<HistoryStore> store, QObject* parent)
    : QObject(parent), store_(store ? std::move(store) : HistoryStore::over()) {
  // With this as the timer's context, pending work is dropped when the view model is destroyed.
  scheduler_ = [this](int milliseconds, std::function<void()> work) {
    QTimer::singleShot(milliseconds, this, std::move(work));
  };
  screenTracker_ = [] { UmamiAnalytics::shared().trackScreen(UmamiAnalytics::Screen::history); };
}

HistoryViewModel::~HistoryViewModel() = default;

bool HistoryViewModel::isTypePickerVisible() const {
  return std::any_of(items_.begin(), items_.end(),
                     [](const CaptureItem& item) { return item.type() != CaptureItemType::screenshot; });
}

void HistoryViewModel::setSearchText(const QString& text) {
  if (text == searchText_) return;
  searchText_ = text;
  // Folded once per change, not once per record in refilter().
  foldedSearch_ = fold(text);
  refilter();
}

void HistoryViewModel::setSelectedType(std::optional<CaptureItemType> type) {
  if (type == selectedType_) return;
  selectedType_ = type;
  // Sent before the list is filtered, so a listener must not expect filteredItems() to match the
  // new type yet.
  emit selectedTypeChanged();
  refilter();
}

void HistoryViewModel::setItems(QList<CaptureItem> items) {
  items_ = std::move(items);
  // Rebuilt together with items_ and before any signal, because refilter() reads both lists with
  // the same index. During itemsChanged the filtered list is still the previous one.
  foldedNames_.clear();
  foldedNames_.reserve(items_.size());
  for (const CaptureItem& item : items_) foldedNames_.append(fold(historyFileName(item)));
  emit itemsChanged();
  refilter();
}

void HistoryViewModel::refilter() {
  QList<CaptureItem> result;
  result.reserve(items_.size());
  for (qsizetype i = 0; i < items_.size(); ++i) {
    const CaptureItem& item = items_[i];
    // A record has to pass both tests, and an unset type or empty search passes everything. In an
    // English locale the search "SHOT" is folded to "shot" and finds "Shot-1.png", kept as
    // "shot-1.png".
    if (selectedType_ && item.type() != *selectedType_) continue;
    if (!foldedSearch_.isEmpty() && !foldedNames_[i].contains(foldedSearch_)) continue;
    result.append(item);
  }
  filtered_ = std::move(result);
  emit filteredItemsChanged();
}

void HistoryViewModel::appear() {
  setItems(store_->loadHistory());
  if (screenTracker_) screenTracker_();
}

void HistoryViewModel::openItem(const CaptureItem& item) {
  // A record is only data: open nothing but a regular capture file of ours, never a program or a
  // desktop entry that a record might name.
  if (!StorageService::isDeletableCaptureFile(item.filePath())) return;
  platform::workspace::openFile(item.filePath());
}

void HistoryViewModel::revealItem(const CaptureItem& item) {
  platform::workspace::revealInFileManager({item.filePath()});
}

void HistoryViewModel::deleteItem(const CaptureItem& item) {
  // Keeps its own copy of the item, since the caller's may be gone by the time the store answers;
  // the QPointer covers the window being closed meanwhile.
  store_->removeFromHistory(item, [self = QPointer<HistoryViewModel>(this), item](bool made) {
    if (self) self->showDeleted(item, made);
  });
}

void HistoryViewModel::showDeleted(const CaptureItem& item, bool made) {
  // After a failure the file may not even be readable: what is listed stays.
  if (!made) {
    showToast(QStringLiteral("Delete failed"));
    return;
  }
  QList<CaptureItem> remaining = store_->loadHistory();
  const bool recordGone = std::none_of(remaining.begin(), remaining.end(),
                                       [&](const CaptureItem& other) { return other.id() == item.id(); });
  // A capture file of ours that no other record names should be gone with its record.
  const QString& path = item.filePath();
  // Must be worked out before remaining is moved away below. If two records name one file,
  // deleting the first leaves the file in use by the second, so it does not count as left over and
  // the toast says "Deleted".
  const bool fileLeft = StorageService::isDeletableCaptureFile(path) && !names(remaining, path);
  setItems(std::move(remaining));
  showToast(recordGone && !fileLeft ? QStringLiteral("Deleted") : QStringLiteral("Delete failed"));
}

void HistoryViewModel::copyItem(const CaptureItem& item) {
  if (item.type() != CaptureItemType::screenshot) return;
  // A capture of a large desktop takes seconds to decode: the window answers meanwhile.
  const quint64 copy = ++copies_;
  const QString path = item.filePath();
  HistoryPictureLoader& loader = loader_ ? *loader_ : HistoryPictureLoader::shared();
  loader.loadWhole(path, this, [this, copy, path](const QImage& image, const QString& error) {
    // A later copy was asked for: that one is what the user wants on the clipboard.
    if (copy != copies_) return;
    if (image.isNull()) {
      historyLog().error(
          QStringLiteral("Copy failed: %1 cannot be read as a picture: %2").arg(path, error).toStdString());
      showToast(QStringLiteral("Copy failed"));
      return;
    }
    ClipboardService::copyImage(image, pasteboard_ ? *pasteboard_ : platform::Pasteboard::general());
    showToast(QStringLiteral("Copied to clipboard"));
  });
}

void HistoryViewModel::clearAll(QWidget* parent) {
  // Taken before the alert opens, because items_ can change while it is up.
  const QList<CaptureItem> listed = items_;
  platform::AlertRequest request;
  request.title = QStringLiteral("Clear All History");
  request.message = QStringLiteral("This will delete all captured files. This action cannot be undone.");
  request.buttons = {QStringLiteral("Delete All"), QStringLiteral("Cancel")};
  request.style = platform::AlertRequest::Style::warning;
  QPointer<HistoryViewModel> self(this);
  // Returns the index of the chosen button: 0 is "Delete All", and any other result leaves the
  // history alone.
  const int choice = platform::AlertPresenter::run(request, parent);
  // The window may have gone while the alert was open.
  if (!self || choice != 0) return;

  // Only what the alert listed: a capture saved while it was open is not part of what the user agreed to
  // delete.
  store_->removeListed(listed, [self](bool made) {
    if (!self) return;
    // After a failure the file may not even be readable: what is listed stays.
    if (!made) {
      self->showToast(QStringLiteral("History could not be cleared"));
      return;
    }
    // Read again and not simply emptied, so that captures saved since the alert opened appear.
    self->setItems(self->store_->loadHistory());
    self->showToast(QStringLiteral("History cleared"));
  });
}

void HistoryViewModel::showToast(const QString& text) {
  toastMessage_ = text;
  emit toastMessageChanged();
  // Removals are not cancelled by a newer toast. With one toast at 0 s and another at 1 s, the
  // first removal clears the second toast at 1.8 s, and the removal due at 2.8 s finds nothing and
  // returns without a signal.
  scheduler_(toastMilliseconds, [self = QPointer<HistoryViewModel>(this)] {
    if (!self || !self->toastMessage_) return;
    self->toastMessage_.reset();
    emit self->toastMessageChanged();
  });
}

// showToast() calls the scheduler without checking it, so it must not be empty.
void HistoryViewModel::setScheduler(Scheduler scheduler) { scheduler_ = std::move(scheduler); }

}  // namespace glimmora
