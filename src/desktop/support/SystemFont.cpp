/*
 * Builds fonts on the desktop's configured general and fixed ones: a shared helper fetches the
 * font and sets the weight, then each public function replaces the size.
 */
#include "desktop/support/SystemFont.h"

#include <QFontDatabase>

namespace glimmora {
namespace {

QFont desktopFont(QFontDatabase::SystemFont kind, QFont::Weight weight) {
  QFont font = QFontDatabase::systemFont(kind);
  font.setWeight(weight);
  return font;
}

}  // namespace

QFont systemFont(int pixelSize, QFont::Weight weight) {
  QFont font = desktopFont(QFontDatabase::GeneralFont, weight);
  font.setPixelSize(pixelSize);
  return font;
}

QFont monospacedSystemFont(int pixelSize, QFont::Weight weight) {
  QFont font = desktopFont(QFontDatabase::FixedFont, weight);
  font.setPixelSize(pixelSize);
  return font;
}

QFont systemFontOfPoints(qreal points, QFont::Weight weight) {
  QFont font = desktopFont(QFontDatabase::GeneralFont, weight);
  // Sets points, so this size scales with the screen's dpi.
  font.setPointSizeF(points);
  return font;
}

}  // namespace glimmora
