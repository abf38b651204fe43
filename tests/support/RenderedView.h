#pragma once

// A widget drawn offscreen, children included, for tests that read its pixels.
#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRegion>
#include <QWidget>
#include <algorithm>

namespace glimmora::test {

// The widget and its children over a transparent image of the widget's size.
inline QImage render(QWidget& view) {
  QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

// The pixel under a y-up view point (y counted from the image's bottom row).
inline QColor pixelUp(const QImage& image, double x, double y) {
  return image.pixelColor(int(x), image.height() - 1 - int(y));
}

// How many pixel rows of `area` (y-down) hold white ink, from the first to the last: the height of the
// white text drawn there. 0 without any.
inline int whiteInkHeight(const QImage& image, const QRect& area) {
  int top = -1, bottom = -1;
  const QRect r = area.intersected(image.rect());
  for (int y = r.top(); y <= r.bottom(); ++y) {
    for (int x = r.left(); x <= r.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.alpha() > 200 && std::min({c.red(), c.green(), c.blue()}) > 200) {
        if (top < 0) top = y;
        bottom = y;
        break;
      }
    }
  }
  return top < 0 ? 0 : bottom - top + 1;
}

}  // namespace glimmora::test
