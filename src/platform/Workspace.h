#pragma once

#include <QDBusConnection>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

namespace glimmora::platform::workspace {

// Opens a file with the desktop's default application for its type, never through a shell.
bool openFile(const QString& path);
// Opens a URL (web page, folder) with the desktop's default handler.
bool openUrl(const QUrl& url);

// Shows the files selected in the file manager (org.freedesktop.FileManager1.ShowItems on the given
// bus); where no file manager answers, opens the folder of the first file instead. Returns whether
// either way was taken.
bool revealInFileManager(const QStringList& paths,
                         const QDBusConnection& bus = QDBusConnection::sessionBus());

// What a request asked of the desktop (tests).
struct Request {
  enum class Kind { openUrl, reveal };
  Kind kind;
  QList<QUrl> urls;
};
// Replaces the desktop (tests): every open and reveal goes to the handler, whose answer is returned.
// An empty handler restores the desktop.
void setHandler(std::optional<std::function<bool(const Request&)>> handler);

}  // namespace glimmora::platform::workspace
