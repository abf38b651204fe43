#pragma once

// Small pictures and masks for the camera overlay's tests, and how far two images are apart.
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QSize>
#include <algorithm>
#include <cstdlib>

namespace glimmora::test::camera_images {

// A frame whose left and right halves differ, so that mirroring shows.
inline QImage halvesFrame(QSize size, QColor left, QColor right) {
  QImage image(size, QImage::Format_RGB32);
  QPainter p(&image);
  p.fillRect(0, 0, size.width() / 2, size.height(), left);
  p.fillRect(size.width() / 2, 0, size.width() - size.width() / 2, size.height(), right);
  return image;
}

inline QImage maskOf(QSize size, QRect person) {
  QImage mask(size, QImage::Format_Grayscale8);
  mask.fill(0);
  QPainter p(&mask);
  p.fillRect(person, Qt::white);
  return mask;
}

inline int maxChannelDifference(QRgb a, QRgb b) {
  return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                   std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
}

// The largest per-channel difference of two images of the same size, in premultiplied form.
inline int maxDifference(const QImage& a, const QImage& b) {
  const QImage x = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const QImage y = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (x.size() != y.size()) return 256;
  int worst = 0;
  for (int j = 0; j < x.height(); ++j)
    for (int i = 0; i < x.width(); ++i)
      worst = std::max(worst, maxChannelDifference(x.pixel(i, j), y.pixel(i, j)));
  return worst;
}

}  // namespace glimmora::test::camera_images
