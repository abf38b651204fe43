/*
 * Paints one image from back to front: the wallpaper is computed pixel by pixel, then a single
 * painter lays the panel, windows and dock over it. One generator with a fixed seed supplies the
 * grain, words, bar heights and code layout, so adding, removing or reordering a draw changes
 * everything random after it. The panel and dock follow the requested size, while the two windows
 * sit at fixed pixel positions chosen to fit the default one.
 */
#pragma once

// A deterministic image that compresses like a desktop screenshot: a photo-like wallpaper, windows with
// flat title bars, sidebars, lines of anti-aliased text, a code editor, icons and a gradient panel.
// Text needs a QGuiApplication.

#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>
#include <cmath>

namespace glimmora::bench {

inline QImage screenshotImage(int width = 3840, int height = 2160) {
  // The new image's pixels are uninitialized; the wallpaper loop below writes each of them.
  QImage image(width, height, QImage::Format_RGB32);
  QRandomGenerator rng(20250301);

  // Wallpaper: smooth colour field with fine grain, like a photograph.
  for (int y = 0; y < height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      const double fx = double(x) / width, fy = double(y) / height;
      // From -4 to 4, and the same for the three channels, so the grain varies brightness rather
      // than colour.
      const int grain = int(rng.bounded(9)) - 4;
      // Red stays between 26 and 174 here; at the top left corner it is 60 plus the grain.
      const int r = int(60 + 80 * fx + 30 * std::sin(fy * 9.0) + grain);
      const int g = int(90 + 60 * fy + 25 * std::cos(fx * 7.0 + fy * 3.0) + grain);
      const int b = int(140 + 70 * (1 - fx) * fy + grain);
      line[x] = qRgb(qBound(0, r, 255), qBound(0, g, 255), qBound(0, b, 255));
    }
  }

  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  // Top panel.
  p.fillRect(0, 0, width, 56, QColor(36, 36, 40));
  // Where this family is not installed Qt substitutes another, and the text pixels change.
  QFont ui(QStringLiteral("DejaVu Sans"));
  ui.setPixelSize(24);
  p.setFont(ui);
  p.setPen(QColor(230, 230, 230));
  p.drawText(24, 38, QStringLiteral("Activities    Files    Edit    View    Go    Help"));
  p.drawText(width - 420, 38, QStringLiteral("Sat 1 Mar  14:05    EN    100 %"));

  const char* words[] = {"the",      "capture", "history",   "window",   "shows",  "every", "file",
                         "saved",    "with",    "its",       "size",     "and",    "date",  "select",
                         "an",       "area",    "to",        "annotate", "arrows", "text",  "highlight",
                         "pixelate", "copy",    "clipboard", "settings"};
  auto paragraph = [&](int x, int y, int w, int h, int px, QColor colour) {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(px);
    p.setFont(f);
    p.setPen(colour);
    const int lineHeight = px * 3 / 2;
    for (int ly = y + px; ly < y + h; ly += lineHeight) {
      QString line;
      // Width is estimated at half the pixel size per character, not measured, so the number of
      // random words does not depend on the font. For w = 380 and px = 22 the limit is 292, and
      // words are added until the line has at least 27 characters.
      while (line.size() * px / 2 < w - px * 4)
        line += QString::fromLatin1(words[rng.bounded(int(std::size(words)))]) + QLatin1Char(' ');
      p.drawText(x, ly, line);
    }
  };

  // A browser-like window with a sidebar and text.
  QRect win(160, 140, 2100, 1500);
  // The shadow is the window's own rectangle moved by 8; the window then covers all but a strip at
  // the right and bottom.
  p.fillRect(win.adjusted(8, 8, 8, 8), QColor(0, 0, 0, 60));
  p.fillRect(win, QColor(250, 250, 250));
  p.fillRect(win.x(), win.y(), win.width(), 64, QColor(222, 222, 226));
  p.setBrush(QColor(255, 95, 87));
  p.setPen(Qt::NoPen);
  for (int i = 0; i < 3; ++i) p.drawEllipse(QPoint(win.x() + 32 + i * 36, win.y() + 32), 10, 10);
  p.fillRect(win.x(), win.y() + 64, 420, win.height() - 64, QColor(240, 240, 244));
  paragraph(win.x() + 24, win.y() + 90, 380, win.height() - 120, 22, QColor(60, 60, 70));
  paragraph(win.x() + 460, win.y() + 100, win.width() - 500, 700, 26, QColor(20, 20, 20));
  // A chart with a gradient in the window.
  QLinearGradient grad(win.x() + 460, 0, win.right() - 40, 0);
  grad.setColorAt(0, QColor(66, 133, 244));
  grad.setColorAt(1, QColor(219, 68, 55));
  p.fillRect(QRect(win.x() + 460, win.y() + 860, win.width() - 500, 560), grad);
  for (int i = 0; i < 24; ++i) {
    // From 60 to 459, so the tallest bar starts at 941, below the chart's top edge at 1000.
    const int h = int(rng.bounded(400)) + 60;
    p.fillRect(win.x() + 500 + i * 62, win.y() + 1400 - h, 40, h, QColor(255, 255, 255, 200));
  }

  // A dark code editor.
  QRect code(2300, 200, 1400, 1700);
  p.fillRect(code, QColor(30, 30, 34));
  p.fillRect(code.x(), code.y(), code.width(), 48, QColor(50, 50, 56));
  QFont mono(QStringLiteral("DejaVu Sans Mono"));
  mono.setPixelSize(20);
  p.setFont(mono);
  const QColor syntax[] = {QColor(86, 156, 214), QColor(206, 145, 120), QColor(181, 206, 168),
                           QColor(220, 220, 170), QColor(212, 212, 212)};
  for (int ly = code.y() + 80, n = 1; ly < code.bottom() - 10; ly += 28, ++n) {
    p.setPen(QColor(120, 120, 120));
    p.drawText(code.x() + 12, ly, QString::number(n));
    // Indents by 0 to 5 levels of 24 pixels.
    int x = code.x() + 80 + int(rng.bounded(6)) * 24;
    // Zero tokens leaves a blank line with just its number.
    const int tokens = int(rng.bounded(9));
    for (int t = 0; t < tokens && x < code.right() - 200; ++t) {
      p.setPen(syntax[rng.bounded(5)]);
      const QString token = QString::fromLatin1(words[rng.bounded(int(std::size(words)))]);
      p.drawText(x, ly, token);
      // Advances 12 pixels per character plus one for the space: "history" takes 96.
      x += (token.size() + 1) * 12;
    }
  }

  // A dock with icons.
  p.fillRect(QRect(width / 2 - 700, height - 130, 1400, 110), QColor(255, 255, 255, 90));
  for (int i = 0; i < 14; ++i) {
    QLinearGradient ig(0, height - 120, 0, height - 30);
    // The modulo keeps the hue in fromHsv's range: icon 10 gets 370 % 360 = 10.
    ig.setColorAt(0, QColor::fromHsv((i * 37) % 360, 180, 240));
    ig.setColorAt(1, QColor::fromHsv((i * 37 + 40) % 360, 200, 160));
    p.setBrush(ig);
    p.drawRoundedRect(QRect(width / 2 - 680 + i * 98, height - 120, 86, 86), 18, 18);
  }
  // The painter must let go of the image before it is returned, since p itself is destroyed only
  // afterwards.
  p.end();
  return image;
}

}  // namespace glimmora::bench
