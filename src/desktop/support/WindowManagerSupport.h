#pragma once

#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

namespace glimmora {

// What the history and preferences window managers share: their windows, reused only while visible.
namespace windowmanager {

// Shown and not minimized.
bool isVisible(const QWidget* window);

// A new top-level window of the given content size and title with content filling it. Closing it
// hides it; it is deleted once the manager lets go of it, or, when it is still on screen then
// (minimized), when the user closes it.
std::shared_ptr<QWidget> makeWindow(const QSize& contentSize, const QString& title, Qt::WindowFlags buttons,
                                    QWidget* content);

// Centres the window on the screen under the pointer.
void centre(QWidget* window);

// Shows the window above the others for a moment and activates it: floating now, normal again 0.5 s
// later (also when it was closed or replaced meanwhile; the step keeps it alive until then).
void bringToFront(const std::shared_ptr<QWidget>& window);

inline constexpr int floatingDurationMs = 500;

}  // namespace windowmanager
}  // namespace glimmora
