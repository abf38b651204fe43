#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

namespace glimmora {

// The editor toolbar's symbols, drawn in code so that no icon theme is needed. Names follow the
// symbol each one stands for ("cursorarrow", "pencil", "arrow.up.right", ...).
bool hasEditorSymbol(const QString& name);
// The symbol in a square of side points, tinted, at the device pixel ratio; weight 1 is regular,
// larger is bolder. A null pixmap for a name without a symbol.
QPixmap editorSymbolPixmap(const QString& name, qreal points, const QColor& tint, qreal devicePixelRatio,
                           qreal weight = 1.25);

}  // namespace glimmora
