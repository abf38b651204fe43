#pragma once

#include <QColor>
#include <QPixmap>
#include <QRectF>

#include "desktop/history/HistoryViewModel.h"

class QPainter;

namespace glimmora {

// Draws a symbol of the history window as line art filling the square box centred in rect. weight
// thickens the lines (1 regular, 1.3 medium, 1.6 bold).
void paintHistorySymbol(QPainter& painter, HistorySymbol symbol, const QRectF& rect, const QColor& color,
                        qreal weight = 1.0);
// The symbol on a transparent pixmap of size × size points at the given device pixel ratio.
QPixmap historySymbolPixmap(HistorySymbol symbol, int size, const QColor& color, qreal devicePixelRatio,
                            qreal weight = 1.0);

}  // namespace glimmora
