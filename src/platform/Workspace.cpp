#include "platform/Workspace.h"

#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>

namespace glimmora::platform::workspace {

namespace {

std::optional<std::function<bool(const Request&)>>& handlerSlot() {
  static std::optional<std::function<bool(const Request&)>> slot;
  return slot;
}

// A path with a NUL in it names another file to the system than the one it shows (everything after the
// NUL is dropped), so it is never handed on.
bool hasNul(const QString& path) { return path.contains(QChar(u'\0')); }

}  // namespace

bool openUrl(const QUrl& url) {
  if (!url.isValid() || (url.isLocalFile() && hasNul(url.toLocalFile()))) return false;
  if (const auto& handler = handlerSlot()) return (*handler)(Request{Request::Kind::openUrl, {url}});
  return QDesktopServices::openUrl(url);
}

bool openFile(const QString& path) {
  if (path.isEmpty() || hasNul(path)) return false;
  return openUrl(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
}

bool revealInFileManager(const QStringList& paths, const QDBusConnection& bus) {
  QList<QUrl> urls;
  QStringList uris;
  for (const QString& path : paths) {
    if (path.isEmpty() || hasNul(path)) continue;
    urls.append(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
    uris.append(urls.constLast().toString(QUrl::FullyEncoded));
  }
  if (urls.isEmpty()) return false;
  if (const auto& handler = handlerSlot()) return (*handler)(Request{Request::Kind::reveal, urls});

  if (bus.isConnected()) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << uris << QString();
    // A missing service answers at once; a file manager being activated gets a few seconds.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
    if (reply.type() == QDBusMessage::ReplyMessage) return true;
  }
  const QString folder = QFileInfo(urls.constFirst().toLocalFile()).absolutePath();
  return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void setHandler(std::optional<std::function<bool(const Request&)>> handler) {
  handlerSlot() = std::move(handler);
}

}  // namespace glimmora::platform::workspace
