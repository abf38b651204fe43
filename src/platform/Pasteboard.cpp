/*
 * Offers clipboard data whose bytes can be made on demand, and hands items to Qt's clipboard. The
 * setters keep order in types_ and content in entries_; when a reader asks for a type,
 * retrieveData finds its entry and runs the provider if no bytes are held yet.
 */
#include "platform/Pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace glimmora::platform {

void PasteboardItem::addType(const QString& type) {
  if (!types_.contains(type)) types_.append(type);
}

void PasteboardItem::setDataForType(const QString& type, const QByteArray& data) {
  addType(type);
  // A type set again gets a new entry but keeps its place: A, B, A is still offered as A, B.
  entries_.insert(type, Entry{{}, data});
}

void PasteboardItem::setProviderForType(const QString& type, Provider provider) {
  addType(type);
  entries_.insert(type, Entry{std::move(provider), std::nullopt});
}

bool PasteboardItem::isResolved(const QString& type) const {
  auto it = entries_.constFind(type);
  return it != entries_.constEnd() && it->bytes.has_value();
}

QStringList PasteboardItem::formats() const { return types_; }

bool PasteboardItem::hasFormat(const QString& type) const { return entries_.contains(type); }

QVariant PasteboardItem::retrieveData(const QString& type, QMetaType) const {
  auto it = entries_.constFind(type);
  if (it == entries_.constEnd()) return {};
  const Entry& entry = *it;
  // An empty result is kept as well, so has_value() turns true and the provider is not asked
  // again.
  if (!entry.bytes) entry.bytes = entry.provider ? entry.provider() : QByteArray();
  if (entry.bytes->isEmpty()) return {};
  return QVariant(*entry.bytes);
}

namespace {

class SystemPasteboard final : public Pasteboard {
 public:
  void clearContents() override {
    if (auto* clipboard = QGuiApplication::clipboard()) clipboard->clear(QClipboard::Clipboard);
  }
  void writeItem(std::unique_ptr<QMimeData> item) override {
    // Without a clipboard the item is not released, and the unique_ptr deletes it on return.
    if (auto* clipboard = QGuiApplication::clipboard())
      clipboard->setMimeData(item.release(), QClipboard::Clipboard);
  }
  const QMimeData* contents() const override {
    auto* clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
  }
};

}  // namespace

Pasteboard& Pasteboard::general() {
  static SystemPasteboard pasteboard;
  return pasteboard;
}

}  // namespace glimmora::platform
