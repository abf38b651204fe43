#pragma once

// A widget drawn offscreen, children included, for tests that read its pixels.
#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRegion>
#include <QWidget>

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

}  // namespace glimmora::test
