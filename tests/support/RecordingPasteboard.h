#pragma once

// A pasteboard in place of the desktop's clipboard: keeps the item written to it and the order of what
// was done to it.
#include <QImage>
#include <QMimeData>
#include <QString>
#include <QStringList>
#include <memory>

#include "platform/Pasteboard.h"

namespace glimmora::test {

struct RecordingPasteboard final : platform::Pasteboard {
  QStringList calls;  // "clear" and "write", in the order they came
  std::unique_ptr<QMimeData> item;

  void clearContents() override {
    calls << QStringLiteral("clear");
    item.reset();
  }
  void writeItem(std::unique_ptr<QMimeData> written) override {
    calls << QStringLiteral("write");
    item = std::move(written);
  }
  const QMimeData* contents() const override { return item.get(); }

  int clears() const { return int(calls.count(QStringLiteral("clear"))); }
  int writes() const { return int(calls.count(QStringLiteral("write"))); }
  // The PNG the item offers, decoded; null when there is none.
  QImage png() const {
    return item && item->hasFormat(QStringLiteral("image/png"))
               ? QImage::fromData(item->data(QStringLiteral("image/png")), "PNG")
               : QImage();
  }
};

}  // namespace glimmora::test
