#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

class QPainter;
class QRectF;

namespace glimmora {

// The few symbols the tray and its menu show, drawn in code so that no icon theme is needed. Names
// follow the symbol each one stands for.
enum class MenuSymbol {
  cameraViewfinder,
  crop,
  rectangleDashed,
  arrowDownCircle,
  clockArrowCirclepath,
  gearshape,
  power
};

// The symbol's name ("camera.viewfinder", "crop", ...).
QString menuSymbolName(MenuSymbol symbol);
// Strokes the symbol into box in color; the line width follows the box's size.
void drawMenuSymbol(QPainter& painter, MenuSymbol symbol, const QRectF& box, const QColor& color,
                    qreal weight = 1.0);
// A square pixmap of side points at the device pixel ratio.
QPixmap menuSymbolPixmap(MenuSymbol symbol, int points, const QColor& color, qreal devicePixelRatio,
                         qreal weight = 1.0);

// The tray icon: the camera viewfinder, light strokes with a dark outline so it reads on light and
// dark panels alike, at the sizes trays ask for.
QIcon statusItemIcon();

}  // namespace glimmora
