// How the overlay paints itself, and the final image: one annotation is drawn by the same steps on
// screen and into the file.
//
// The painter always works in view coordinates (y up) under a transform that flips y; text and images
// flip back locally so that they stand upright.
#include <QColorSpace>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "desktop/editor/OverlayView.h"
#include "desktop/support/SystemFont.h"
#include "platform/FontResolver.h"

namespace glimmora {

namespace {

using platform::CGFloat;
using platform::CGPoint;
using platform::CGRect;

QColor systemBlue(qreal alpha = 1) {
  QColor c(0, 122, 255);
  c.setAlphaF(float(alpha));
  return c;
}

QColor whiteAlpha(qreal alpha) {
  QColor c(Qt::white);
  c.setAlphaF(float(alpha));
  return c;
}

// A pen with CoreGraphics' defaults (butt caps, miter joins) unless told otherwise. Qt's dash lengths
// are in units of the pen's width.
QPen cgPen(const QColor& color, CGFloat width, Qt::PenCapStyle cap = Qt::FlatCap,
           Qt::PenJoinStyle join = Qt::MiterJoin) {
  QPen pen(color, width, Qt::SolidLine, cap, join);
  pen.setMiterLimit(10);
  return pen;
}

QPen dashedPen(const QColor& color, CGFloat width, CGFloat on, CGFloat off) {
  QPen pen = cgPen(color, width);
  pen.setDashPattern({on / width, off / width});
  return pen;
}

// Runs `paint` with the painter's y axis pointing down again, origin at the view point `topLeft`.
template <typename F>
void upright(QPainter& painter, CGPoint topLeft, F&& paint) {
  painter.save();
  painter.translate(topLeft);
  painter.scale(1, -1);
  paint();
  painter.restore();
}

// A device at 72 dots per inch: text laid out for it measures in points, whatever screen it lands on.
const QImage& pointDevice() {
  static const QImage device = [] {
    QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
    image.setDotsPerMeterX(2835);  // 72.009 dpi, which Qt rounds to 72
    image.setDotsPerMeterY(2835);
    return image;
  }();
  return device;
}

QFont annotationFont(const QString& name, CGFloat size) {
  // The stored name maps onto an installed family; one that gives no font draws in Helvetica's place.
  const auto family = platform::fonts::installedFamily(name);
  QFont font(family ? *family : platform::fonts::installedFamily(QStringLiteral("Helvetica")).value_or(name));
  font.setPointSizeF(std::max<CGFloat>(size, 0.01));
  return font;
}

// A text box's text runs inside the box's sides by the text field's margin, so that it wraps where the
// field wraps it; the box is that much taller than its lines, as the field grows.
constexpr CGFloat kTextSideMargin = 4;
constexpr CGFloat kTextBoxPadding = 12;
constexpr CGFloat kTextLineHeightMultiple = 1.15;

// Lays a text box's text out: lines wrap at words (a word too long for a line breaks anywhere), every
// line takes 1.15 times the font's line spacing with the extra height above its glyphs. The font's size
// is in view points, for the point device. Returns the height of one line.
CGFloat layOutTextBox(QTextLayout& layout, CGFloat boxWidth) {
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  const QFontMetricsF metrics(layout.font(), &pointDevice());
  const CGFloat spacing = metrics.lineSpacing();
  const CGFloat lineHeight = kTextLineHeightMultiple * spacing;
  const CGFloat width = std::max<CGFloat>(boxWidth - 2 * kTextSideMargin, 1);
  int lines = 0;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    line.setPosition(QPointF(kTextSideMargin, lines * lineHeight + lineHeight - spacing));
    ++lines;
  }
  layout.endLayout();
  return lineHeight;
}

QString boxText(QString text) { return text.replace(QLatin1Char('\n'), QChar::LineSeparator); }

void drawText(const Annotation& a, QPainter& painter) {
  if (!a.text || a.text->isEmpty()) return;
  const CGRect box = CGRect::boxOf(a.startPoint, a.endPoint);

  painter.save();
  painter.translate(box.midX(), box.midY());
  painter.scale(a.scale, a.scale);
  painter.translate(-box.midX(), -box.midY());

  if (a.hasBackground) {
    QColor bg = QColor::fromRgbF(float(a.bgColor.red), float(a.bgColor.green), float(a.bgColor.blue));
    bg.setAlphaF(float(std::clamp(a.bgOpacity, 0.0, 1.0)));
    QPainterPath path;
    path.addRoundedRect(box.toQRectF(), 4, 4);
    painter.fillPath(path, bg);
  }

  // Lines that do not fit into the box are not drawn (a box sized by textBoxHeight holds them all).
  QTextLayout layout(boxText(*a.text), annotationFont(a.fontName, a.fontSize),
                     const_cast<QImage*>(&pointDevice()));
  const CGFloat lineHeight = layOutTextBox(layout, box.width());
  int fitting = 0;
  while (fitting < layout.lineCount() && (fitting + 1) * lineHeight <= box.height() + 1e-9) ++fitting;

  painter.setPen(cgColor(a.color).toQColor());
  upright(painter, CGPoint(box.minX(), box.maxY()), [&] {
    for (int i = 0; i < fitting; ++i) layout.lineAt(i).draw(&painter, QPointF(0, 0));
  });
  painter.restore();
}

// The size label's text and its rectangle for a selection inside the given bounds.
struct SizeLabel {
  QString text;
  QFont font;
  CGRect rect;
};

SizeLabel sizeLabel(const CGRect& sel, const CGRect& bounds) {
  SizeLabel label;
  label.text = QStringLiteral("%1 \u00D7 %2").arg(qint64(sel.width())).arg(qint64(sel.height()));
  label.font = monospacedSystemFont(12, QFont::Medium);
  const QFontMetricsF metrics(label.font);
  const CGFloat w = metrics.horizontalAdvance(label.text) + 12;
  const CGFloat h = metrics.height() + 6;
  const CGFloat x = std::max(bounds.minX() + 4, std::min(sel.minX(), bounds.maxX() - w - 4));
  const CGFloat y = bounds.maxY() >= sel.maxY() + 8 + h ? sel.maxY() + 8 : sel.maxY() - h - 8;
  label.rect = CGRect(x, y, w, h);
  return label;
}

// The nearest point of a rectangle to p (p itself inside it).
CGPoint nearestPoint(const CGRect& r, CGPoint p) {
  return {std::clamp(p.x(), r.minX(), r.maxX()), std::clamp(p.y(), r.minY(), r.maxY())};
}

}  // namespace

OverlayView::CGRect OverlayView::imageRectFor(const CGRect& r) const {
  const CGRect b = bounds();
  if (!(b.width() > 0 && b.height() > 0) || r.isNull()) return CGRect::null();
  const CGFloat sx = frozenImage.width() / b.width();
  const CGFloat sy = frozenImage.height() / b.height();
  const CGRect pixels(r.minX() * sx, (b.height() - r.maxY()) * sy, r.width() * sx, r.height() * sy);
  return pixels.intersection(CGRect(0, 0, frozenImage.width(), frozenImage.height())).integral();
}

void OverlayView::draw(QPainter& painter, const CGRect& dirty) {
  const CGRect b = bounds();
  if (!painter.isActive() || b.isEmpty()) return;
  const CGRect area = dirty.isNull() ? b : dirty.intersection(b);
  if (area.isEmpty()) return;
  const CGFloat sx = frozenNSImage.width() / b.width();
  const CGFloat sy = frozenNSImage.height() / b.height();
  // Part of the frozen image (dimmed or not) onto the same part of the view.
  auto blit = [&](const QImage& image, const CGRect& part) {
    if (part.isEmpty()) return;
    const QRectF target = flip_.toWidget(part);
    const QRectF source(target.x() * sx, target.y() * sy, target.width() * sx, target.height() * sy);
    painter.save();
    painter.resetTransform();
    painter.drawImage(target, image, source);
    painter.restore();
  };

  // The dimmed screen is drawn, not kept: a dimmed copy of a 3840x2160 screen would hold another
  // 33 MB for as long as the overlay is up. The repainted part gets the frozen image once, and the
  // bands of it outside the selection are dimmed.
  blit(frozenNSImage, area);
  auto dim = [&](const CGRect& part) {
    if (part.isNull() || !(part.width() > 0) || !(part.height() > 0)) return;
    painter.save();
    painter.resetTransform();
    painter.fillRect(flip_.toWidget(part), QColor(0, 0, 0, 102));  // black at 0.4
    painter.restore();
  };
  if (!document_.hasSelection()) {
    dim(area);
    drawCrosshair(painter);
    return;
  }
  const CGRect sel = selectionRect();
  const CGRect inner = sel.intersection(area);
  if (inner.isEmpty()) {
    dim(area);
  } else {
    dim(CGRect(area.minX(), inner.maxY(), area.width(), area.maxY() - inner.maxY()));
    dim(CGRect(area.minX(), area.minY(), area.width(), inner.minY() - area.minY()));
    dim(CGRect(area.minX(), inner.minY(), inner.minX() - area.minX(), inner.height()));
    dim(CGRect(inner.maxX(), inner.minY(), area.maxX() - inner.maxX(), inner.height()));
  }

  painter.setRenderHint(QPainter::Antialiasing);
  painter.save();
  painter.setClipRect(sel.toQRectF(), Qt::IntersectClip);
  if (selected) {
    const auto editing = document_.editingIndex();
    for (int i = 0; i < document_.count(); ++i) {
      if (editing && *editing == i) continue;  // its text field shows it
      drawAnno(document_.at(i), painter);
    }
    if (curAnnotation) {
      drawAnno(*curAnnotation, painter);
      const CGRect box = CGRect::boxOf(curAnnotation->startPoint, curAnnotation->endPoint);
      if (curAnnotation->tool == AnnotationTool::text &&
          (!curAnnotation->text || curAnnotation->text->isEmpty()) && (box.width() > 2 || box.height() > 2)) {
        painter.setPen(dashedPen(systemBlue(0.7), 1, 5, 3));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(box.toQRectF());
        painter.fillRect(box.toQRectF(), systemBlue(0.05));
      }
    }
    if (activeTextField) {
      painter.setPen(dashedPen(systemBlue(0.7), 1, 5, 3));
      painter.setBrush(Qt::NoBrush);
      painter.drawRect(frameOf(activeTextField).toQRectF());
    }
    if (const Annotation* selectedAnno = document_.selectedAnnotation();
        tool == AnnotationTool::pointer && selectedAnno) {
      const Annotation& a = *selectedAnno;
      std::optional<CGRect> marked;
      if (a.tool == AnnotationTool::freehand) {
        if (!a.points.isEmpty()) marked = freehandBounds(a);  // the points' box grown by 4
      } else if (a.tool == AnnotationTool::text) {
        marked = scaledTextBox(a);
      } else {
        marked = CGRect::boxOf(a.startPoint, a.endPoint).grownBy(4);
      }
      if (marked) {
        const CGRect m = *marked;
        painter.setPen(dashedPen(systemBlue(0.8), 1, 4, 3));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(m.toQRectF());
        painter.setPen(cgPen(systemBlue(), 1));
        painter.setBrush(Qt::white);
        auto circle = [&](CGPoint c) { painter.drawEllipse(c, 5.0, 5.0); };
        if (a.tool == AnnotationTool::arrow || a.tool == AnnotationTool::line) {
          circle(a.startPoint);
          circle(a.endPoint);
        } else {
          circle({m.minX(), m.minY()});
          circle({m.maxX(), m.minY()});
          circle({m.minX(), m.maxY()});
          circle({m.maxX(), m.maxY()});
          if (a.tool == AnnotationTool::text) {
            for (CGPoint c : {CGPoint(m.minX(), m.midY()), CGPoint(m.maxX(), m.midY()),
                              CGPoint(m.midX(), m.minY()), CGPoint(m.midX(), m.maxY())})
              painter.drawRect(QRectF(c.x() - 4, c.y() - 4, 8, 8));
          }
        }
        painter.setBrush(Qt::NoBrush);
      }
    }
  }
  painter.restore();

  drawSelectionMarks(painter);
}

void OverlayView::drawSelectionMarks(QPainter& painter) const {
  const CGRect sel = selectionRect();
  if (toolbarDragStart && toolbarDragPoint_) {
    const CGPoint p = *toolbarDragPoint_;
    const CGPoint q = nearestPoint(sel, p);
    if (std::hypot(p.x() - q.x(), p.y() - q.y()) < 80) {
      const QColor hint = systemBlue(0.3);
      for (const CGRect& bar : {CGRect(sel.minX() - 12, sel.minY() - 5, sel.width() + 24, 3),
                                CGRect(sel.minX() - 12, sel.maxY() + 2, sel.width() + 24, 3),
                                CGRect(sel.minX() - 5, sel.minY() - 12, 3, sel.height() + 24),
                                CGRect(sel.maxX() + 2, sel.minY() - 12, 3, sel.height() + 24)}) {
        QPainterPath path;
        path.addRoundedRect(bar.toQRectF(), 1.5, 1.5);
        painter.fillPath(path, hint);
      }
    }
  }

  painter.setPen(cgPen(systemBlue(0.9), 2));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(sel.toQRectF());

  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  for (CGPoint c : {CGPoint(sel.minX(), sel.minY()), CGPoint(sel.maxX(), sel.minY()),
                    CGPoint(sel.minX(), sel.maxY()), CGPoint(sel.maxX(), sel.maxY())})
    painter.drawEllipse(c, 3.0, 3.0);
  painter.setBrush(Qt::NoBrush);

  const SizeLabel label = sizeLabel(sel, bounds());
  QPainterPath background;
  background.addRoundedRect(label.rect.toQRectF(), 4, 4);
  painter.fillPath(background, QColor(0, 0, 0, 191));  // black at 0.75
  painter.setFont(label.font);
  painter.setPen(Qt::white);
  const CGRect& r = label.rect;
  upright(painter, CGPoint(r.minX() + 6, r.maxY() - 3), [&] {
    painter.drawText(QRectF(0, 0, r.width() - 12, r.height() - 6), Qt::AlignLeft | Qt::AlignTop, label.text);
  });
}

void OverlayView::drawCrosshair(QPainter& painter) const {
  const CGRect b = bounds();
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(dashedPen(whiteAlpha(0.5), 0.5, 4, 4));
  painter.drawLine(QPointF(mousePos.x(), 0), QPointF(mousePos.x(), b.height()));
  painter.drawLine(QPointF(0, mousePos.y()), QPointF(b.width(), mousePos.y()));
  painter.restore();
}

OverlayView::CGRect OverlayView::selectionFootprint() const {
  const CGRect sel = selectionRect();
  if (sel.isNull()) return CGRect::null();
  // The border's outer half and the corner dots reach 3 pt out; one more for antialiasing.
  return sel.grownBy(4).unionWith(sizeLabel(sel, bounds()).rect.grownBy(1));
}

OverlayView::CGFloat OverlayView::textBoxHeight(const QString& text, const QFont& font, CGFloat fontSize,
                                                CGFloat boxWidth) {
  QFont sized = font;
  sized.setPointSizeF(std::max<CGFloat>(fontSize, 0.01));
  QTextLayout layout(boxText(text), sized, const_cast<QImage*>(&pointDevice()));
  const CGFloat lineHeight = layOutTextBox(layout, boxWidth);
  return std::ceil(layout.lineCount() * lineHeight) + kTextBoxPadding;
}

void OverlayView::fitTextBox(Annotation& a) {
  if (a.tool != AnnotationTool::text || !a.text || a.text->isEmpty()) return;
  const CGRect box = CGRect::boxOf(a.startPoint, a.endPoint);
  const CGFloat needed =
      textBoxHeight(*a.text, annotationFont(a.fontName, a.fontSize), a.fontSize, box.width());
  if (needed <= box.height()) return;
  // The box is drawn scaled about its centre: the centre moves down by the scale times half the growth,
  // which keeps the drawn top edge where it is.
  const CGFloat midY = box.midY() - a.scale * (needed - box.height()) / 2;
  a.startPoint = CGPoint(box.minX(), midY - needed / 2);
  a.endPoint = CGPoint(box.maxX(), midY + needed / 2);
}

void OverlayView::updateView(const CGRect& r) {
  if (r.isNull()) return;
  update(flip_.toWidget(r).toAlignedRect().adjusted(-1, -1, 1, 1));
}

void OverlayView::drawAnno(const Annotation& a, QPainter& painter) const { drawAnno(a, painter, nullptr); }

void OverlayView::drawAnno(const Annotation& a, QPainter& painter,
                           const std::optional<QImage>* mosaic) const {
  painter.save();
  const QColor color = cgColor(a.color).toQColor();
  const CGRect box = CGRect::boxOf(a.startPoint, a.endPoint);
  painter.setBrush(Qt::NoBrush);
  switch (a.tool) {
    case AnnotationTool::arrow: {
      painter.setPen(cgPen(color, a.lineWidth, Qt::RoundCap));
      painter.drawLine(a.startPoint, a.endPoint);
      const CGFloat length = a.lineWidth + 12;
      const CGFloat angle = std::atan2(a.endPoint.y() - a.startPoint.y(), a.endPoint.x() - a.startPoint.x());
      constexpr CGFloat spread = std::numbers::pi / 6;
      QPainterPath head;
      head.setFillRule(Qt::WindingFill);
      head.moveTo(a.endPoint);
      head.lineTo(a.endPoint - length * CGPoint(std::cos(angle - spread), std::sin(angle - spread)));
      head.lineTo(a.endPoint - length * CGPoint(std::cos(angle + spread), std::sin(angle + spread)));
      head.closeSubpath();
      painter.fillPath(head, color);
      break;
    }
    case AnnotationTool::line:
      painter.setPen(cgPen(color, a.lineWidth, Qt::RoundCap));
      painter.drawLine(a.startPoint, a.endPoint);
      break;
    case AnnotationTool::rectangle:
      painter.setPen(cgPen(color, a.lineWidth));
      painter.drawRect(box.toQRectF());
      break;
    case AnnotationTool::ellipse:
      painter.setPen(cgPen(color, a.lineWidth));
      painter.drawEllipse(box.toQRectF());
      break;
    case AnnotationTool::text: drawText(a, painter); break;
    case AnnotationTool::highlight:
      painter.fillRect(box.toQRectF(), highlightCGColor(a.color).toQColor());
      break;
    case AnnotationTool::blur: {
      const std::optional<QImage> made = mosaic ? std::nullopt : pixelated(box);
      const std::optional<QImage>& blocks = mosaic ? *mosaic : made;
      if (blocks) {
        // Each mosaic pixel a sharp-edged block.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        upright(painter, CGPoint(box.minX(), box.maxY()),
                [&] { painter.drawImage(QRectF(0, 0, box.width(), box.height()), *blocks); });
      }
      break;
    }
    case AnnotationTool::freehand:
      if (a.points.size() >= 2) {
        painter.setPen(cgPen(color, a.lineWidth, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath path(a.points.first());
        for (qsizetype i = 1; i < a.points.size(); ++i) path.lineTo(a.points.at(i));
        painter.drawPath(path);
      }
      break;
    case AnnotationTool::pointer:
    case AnnotationTool::colorPicker: break;
  }
  painter.restore();
}

std::optional<QImage> OverlayView::pixelated(const CGRect& r) const {
  const CGRect b = bounds();
  if (r.isNull() || r.width() < 1 || r.height() < 1 || !(b.width() > 0 && b.height() > 0))
    return std::nullopt;
  const CGRect pixels = imageRectFor(r);
  if (pixels.isNull() || !(pixels.width() > 0 && pixels.height() > 0)) return std::nullopt;
  const QRect crop = pixels.toQRectF().toRect();

  const CGFloat block = std::max<CGFloat>(r.height() * 0.5, 14);
  const int columns = std::max(1, int(std::ceil(r.width() / block)));
  const int rows = std::max(1, int(std::ceil(r.height() / block)));

  // The average of the crop's pixels that fall into each block.
  QImage source = frozenImage;
  if (source.format() != QImage::Format_RGB32 && source.format() != QImage::Format_ARGB32 &&
      source.format() != QImage::Format_ARGB32_Premultiplied)
    source = frozenImage.copy(crop).convertToFormat(QImage::Format_RGB32);
  const QPoint at = source.size() == frozenImage.size() ? crop.topLeft() : QPoint(0, 0);
  const int cw = crop.width(), ch = crop.height();
  std::vector<int> columnOf(static_cast<size_t>(cw));
  for (int x = 0; x < cw; ++x) columnOf[size_t(x)] = std::min(columns - 1, int(qint64(x) * columns / cw));
  std::vector<quint64> sums(size_t(columns) * size_t(rows) * 3, 0);
  std::vector<quint32> counts(size_t(columns) * size_t(rows), 0);
  for (int y = 0; y < ch; ++y) {
    const int row = std::min(rows - 1, int(qint64(y) * rows / ch));
    const auto* line = reinterpret_cast<const QRgb*>(source.constScanLine(at.y() + y)) + at.x();
    quint64* rowSums = sums.data() + size_t(row) * size_t(columns) * 3;
    quint32* rowCounts = counts.data() + size_t(row) * size_t(columns);
    for (int x = 0; x < cw; ++x) {
      const QRgb px = line[x];
      quint64* s = rowSums + size_t(columnOf[size_t(x)]) * 3;
      s[0] += quint64(qRed(px));
      s[1] += quint64(qGreen(px));
      s[2] += quint64(qBlue(px));
      ++rowCounts[columnOf[size_t(x)]];
    }
  }
  QImage mosaic(columns, rows, QImage::Format_RGB32);
  for (int row = 0; row < rows; ++row) {
    auto* out = reinterpret_cast<QRgb*>(mosaic.scanLine(row));
    for (int column = 0; column < columns; ++column) {
      const size_t i = size_t(row) * size_t(columns) + size_t(column);
      if (counts[i] == 0) {
        // More blocks than pixels: the pixel under the block's centre.
        const int x = std::min(cw - 1, int((column + 0.5) * cw / columns));
        const int y = std::min(ch - 1, int((row + 0.5) * ch / rows));
        out[column] =
            reinterpret_cast<const QRgb*>(source.constScanLine(at.y() + y))[at.x() + x] | 0xff000000u;
        continue;
      }
      const quint64 n = counts[i];
      out[column] = qRgb(int((sums[i * 3] + n / 2) / n), int((sums[i * 3 + 1] + n / 2) / n),
                         int((sums[i * 3 + 2] + n / 2) / n));
    }
  }
  return mosaic;
}

std::optional<QImage> OverlayView::renderFinal() const {
  if (!document_.hasSelection()) {
    overlayLogger().error("renderFinal: no selection");
    return std::nullopt;
  }
  const QList<Annotation>& annotations = document_.annotations();
  const CGRect sel = selectionRect();
  overlayLogger().info("renderFinal: sel=" + sel.debugDescription().toStdString());
  const CGRect b = bounds();
  const CGFloat sx = b.width() > 0 ? frozenImage.width() / b.width() : 0;
  const CGFloat sy = b.height() > 0 ? frozenImage.height() / b.height() : 0;
  overlayLogger().info(
      QStringLiteral("renderFinal: scale=%1x%2").arg(sx, 0, 'f', 6).arg(sy, 0, 'f', 6).toStdString());
  const CGRect crop = imageRectFor(sel);
  overlayLogger().info("renderFinal: crop=" + crop.debugDescription().toStdString());
  if (crop.isNull() || !(crop.width() > 0 && crop.height() > 0)) {
    overlayLogger().error("renderFinal: invalid crop rect");
    return std::nullopt;
  }
  const QRect cropPixels = crop.toQRectF().toRect();
  // With annotations the bands below copy their own rows of the crop side by side: one thread copying a
  // whole screen's pixels costs about as much as all the drawing. A crop reaching outside the image
  // keeps QImage's copy, which fills what lies outside.
  const bool bandsCopy = !annotations.isEmpty() &&
                         QRect(QPoint(0, 0), frozenImage.size()).contains(cropPixels) &&
                         (frozenImage.format() == QImage::Format_RGB32 ||
                          frozenImage.format() == QImage::Format_ARGB32_Premultiplied);
  QImage cropped;
  if (bandsCopy) {
    cropped = QImage(cropPixels.size(), frozenImage.format());
    if (!cropped.isNull()) {
      // What QImage::copy carries over.
      cropped.setDotsPerMeterX(frozenImage.dotsPerMeterX());
      cropped.setDotsPerMeterY(frozenImage.dotsPerMeterY());
      cropped.setDevicePixelRatio(frozenImage.devicePixelRatio());
      cropped.setOffset(frozenImage.offset());
      cropped.setColorSpace(frozenImage.colorSpace());
      for (const QString& key : frozenImage.textKeys()) cropped.setText(key, frozenImage.text(key));
    }
  } else {
    cropped = frozenImage.copy(cropPixels);
  }
  if (cropped.isNull()) {
    overlayLogger().error("renderFinal: cropping failed");
    return std::nullopt;
  }
  overlayLogger().info(
      QStringLiteral("renderFinal: cropped %1x%2").arg(cropped.width()).arg(cropped.height()).toStdString());
  if (annotations.isEmpty()) return cropped;

  if (cropped.format() != QImage::Format_RGB32 && cropped.format() != QImage::Format_ARGB32_Premultiplied) {
    QImage converted = cropped.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (converted.isNull()) return cropped;
    cropped = std::move(converted);
  }
  // Moved, not shared: writing to a shared image would copy all its pixels once more.
  QImage image = std::move(cropped);
  // View points onto the crop's pixels, measured from the crop's own whole-pixel origin: a selection
  // with fractional edges or one cut off at the screen's edge keeps every annotation in place.
  const QTransform toPixels(sx, 0, 0, -sy, -cropPixels.x(), b.height() * sy - cropPixels.y());

  // Each mosaic once, and where each annotation can leave ink, in the image's pixels.
  const qsizetype count = annotations.size();
  std::vector<std::optional<QImage>> mosaics(static_cast<size_t>(count));
  std::vector<QRectF> reach(static_cast<size_t>(count));
  std::vector<qsizetype> blurs;
  for (qsizetype i = 0; i < count; ++i) {
    const Annotation& a = annotations.at(i);
    CGRect r = CGRect::boxOf(a.startPoint, a.endPoint);
    if (a.tool == AnnotationTool::blur) blurs.push_back(i);
    if (a.tool == AnnotationTool::freehand && !a.points.isEmpty()) r = freehandBounds(a);
    const CGFloat margin = a.tool == AnnotationTool::text ? std::max<CGFloat>(a.scale, 1) * (a.fontSize + 8)
                                                          : std::abs(a.lineWidth) + 16;
    if (a.tool == AnnotationTool::text) r = scaledTextBox(a);
    reach[size_t(i)] = toPixels.mapRect(r.grownBy(margin).toQRectF());
  }
  QtConcurrent::blockingMap(blurs, [&](qsizetype i) {
    const Annotation& a = annotations.at(i);
    mosaics[size_t(i)] = pixelated(CGRect::boxOf(a.startPoint, a.endPoint));
  });

  // Bands of rows painted side by side. Every band sees the same paths moved by whole pixels, so the
  // picture is the one a single painter would make.
  const int threads = std::max(1, QThreadPool::globalInstance()->maxThreadCount());
  const int bandHeight = std::max(128, (image.height() + threads - 1) / threads);
  std::vector<int> bandTops;
  for (int top = 0; top < image.height(); top += bandHeight) bandTops.push_back(top);
  uchar* bits = image.bits();
  const qsizetype bytesPerLine = image.bytesPerLine();
  auto paintBand = [&](int top) {
    const int height = std::min(bandHeight, image.height() - top);
    if (bandsCopy) {
      const size_t rowBytes = size_t(image.width()) * 4;
      for (int y = top; y < top + height; ++y)
        std::memcpy(bits + y * bytesPerLine,
                    frozenImage.constScanLine(cropPixels.y() + y) + cropPixels.x() * 4, rowBytes);
    }
    QImage band(bits + top * bytesPerLine, image.width(), height, bytesPerLine, image.format());
    const QRectF area(0, top, image.width(), height);
    QPainter painter(&band);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setTransform(toPixels * QTransform::fromTranslate(0, -top));
    for (qsizetype i = 0; i < count; ++i) {
      if (reach[size_t(i)].intersects(area)) drawAnno(annotations.at(i), painter, &mosaics[size_t(i)]);
    }
  };
  if (bandTops.size() == 1) {
    paintBand(0);
  } else {
    QtConcurrent::blockingMap(bandTops, paintBand);
  }
  return image;
}

}  // namespace glimmora
