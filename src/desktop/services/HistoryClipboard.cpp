/*
 * Sends each copied image either to a replacement handler or to the system clipboard, chosen anew
 * at every copy.
 */
#include "desktop/services/HistoryClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace glimmora::historyclipboard {
namespace {

std::optional<std::function<void(const QImage&)>>& handler() {
  static std::optional<std::function<void(const QImage&)>> current;
  return current;
}

}  // namespace

void copyImage(const QImage& image) {
  if (handler()) {
    (*handler())(image);
    return;
  }
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) return;
  // The clipboard takes ownership of the data, so it is not deleted here.
  auto* data = new QMimeData;
  data->setImageData(image);
  clipboard->setMimeData(data);
}

void setHandler(std::optional<std::function<void(const QImage&)>> replacement) {
  handler() = std::move(replacement);
}

}  // namespace glimmora::historyclipboard
