/*
 * Builds fonts from the system's general or fixed-pitch face, sized in pixels so that text does
 * not vary with the screen's DPI.
 */
#include "desktop/history/HistoryStyle.h"

#include <QFontDatabase>

namespace glimmora::historystyle {

QFont font(int pixelSize, QFont::Weight weight, bool monospaced) {
  QFont result =
      QFontDatabase::systemFont(monospaced ? QFontDatabase::FixedFont : QFontDatabase::GeneralFont);
  result.setPixelSize(pixelSize);
  result.setWeight(weight);
  return result;
}

}  // namespace glimmora::historystyle
