#pragma once

#include <QByteArray>
#include <QHash>
#include <QMimeData>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace glimmora::platform {

// One clipboard item: data of several types, offered in the order they were set. A type may be given
// its bytes at once or a provider that makes them when a program first asks for that type (the X
// selection owner is asked per target); the provider runs once and its bytes are kept. A provider that
// gives an empty array leaves the type without data.
class PasteboardItem : public QMimeData {
  Q_OBJECT

 public:
  using Provider = std::function<QByteArray()>;

  void setDataForType(const QString& type, const QByteArray& data);
  void setProviderForType(const QString& type, Provider provider);

  // The types in the order they were first set.
  QStringList types() const { return types_; }
  // Whether a provider's bytes have been made (for tests and diagnostics).
  bool isResolved(const QString& type) const;

  QStringList formats() const override;
  bool hasFormat(const QString& type) const override;

 protected:
  QVariant retrieveData(const QString& type, QMetaType preferredType) const override;

 private:
  struct Entry {
    Provider provider;
    mutable std::optional<QByteArray> bytes;
  };
  void addType(const QString& type);

  QStringList types_;
  QHash<QString, Entry> entries_;
};

// A place that holds one item at a time, like the desktop's clipboard.
class Pasteboard {
 public:
  virtual ~Pasteboard() = default;

  // Drops whatever the pasteboard holds.
  virtual void clearContents() = 0;
  // Replaces the contents with the item; the pasteboard owns it from then on.
  virtual void writeItem(std::unique_ptr<QMimeData> item) = 0;
  // What the pasteboard holds now; null when empty or owned by another program's data we cannot see.
  virtual const QMimeData* contents() const = 0;

  // The desktop's clipboard (the CLIPBOARD selection on X11). Needs the application object.
  static Pasteboard& general();
};

}  // namespace glimmora::platform
