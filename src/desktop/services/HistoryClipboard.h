#pragma once

#include <QImage>
#include <functional>
#include <optional>

namespace glimmora::historyclipboard {

// Clears the clipboard and puts the image on it as its only content: no file URL, no file-name list.
void copyImage(const QImage& image);

// Replaces the clipboard (tests): every copy goes to the handler. An empty handler restores it.
void setHandler(std::optional<std::function<void(const QImage&)>> handler);

}  // namespace glimmora::historyclipboard
