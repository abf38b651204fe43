#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>
#include <optional>

class QPainter;
class QRectF;

namespace glimmora {

// The program's symbols, drawn in code so that no icon theme is needed. Each is line art in a
// 24-unit design box; names follow the symbol each one stands for (symbolName).
enum class Symbol {
  // Editor toolbar.
  cursorArrow,
  pencil,
  arrowUpRight,
  lineDiagonal,
  rectangle,
  oval,
  highlighter,
  aqiMedium,
  textFormat,
  arrowUturnBackward,
  arrowUturnForward,
  docOnClipboard,
  // Tray, menus and preferences.
  cameraViewfinder,
  crop,
  rectangleDashed,
  arrowDownCircle,
  clockArrowCirclepath,
  gearshape,
  power,
  keyboard,
  camera,
  infoCircle,
  checkmarkCircleFill,
  xmarkCircleFill,
  lightbulbFill,
  // History and the recording review.
  magnifyingGlass,
  trash,
  photoOnRectangleAngled,
  photo,
  film,
  cameraViewfinderFill,
  recordCircle,
  folder,
  doc,
  squareAndArrowDown,
  playFill,
  pauseFill,
};

// Line widths in design units: the lines of most symbols, and the heavier ones of the menus.
constexpr qreal kSymbolLine = 1.6;
constexpr qreal kMenuSymbolLine = 1.8;

// The symbol's name ("camera.viewfinder", "arrow.uturn.backward", ...).
QString symbolName(Symbol symbol);
// The symbol of a name; none for a name without a symbol.
std::optional<Symbol> symbolNamed(const QString& name);

// Draws the symbol filling the square centred in box, in color, its lines `line` design units wide
// (never thinner than about a device pixel).
void paintSymbol(QPainter& painter, Symbol symbol, const QRectF& box, const QColor& color,
                 qreal line = kSymbolLine);
// The symbol on a transparent square pixmap of side points at the device pixel ratio.
QPixmap symbolPixmap(Symbol symbol, qreal points, const QColor& color, qreal devicePixelRatio,
                     qreal line = kSymbolLine);

}  // namespace glimmora
