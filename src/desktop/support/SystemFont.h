#pragma once

#include <QFont>

namespace glimmora {

// The desktop's interface font at a size in points of the window (device-independent pixels: a font's
// own points would follow the screen's dpi) and a weight.
QFont systemFont(int pixelSize, QFont::Weight weight = QFont::Normal);
// The desktop's monospaced font, sized the same way.
QFont monospacedSystemFont(int pixelSize, QFont::Weight weight = QFont::Normal);
// The desktop's interface font at a size in the font's own points.
QFont systemFontOfPoints(qreal points, QFont::Weight weight = QFont::Normal);

}  // namespace glimmora
