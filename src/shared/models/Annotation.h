#pragma once

#include <QList>
#include <QPointF>
#include <QString>
#include <QUuid>
#include <optional>

#include "shared/models/AnnotationColor.h"
#include "shared/models/AnnotationTool.h"
#include "shared/models/RGBAColor.h"

namespace glimmora {

// One annotation of the overlay editor, in the overlay view's coordinates (points). Which fields
// carry meaning depends on the tool; the editor fills them all. A plain value: copies are
// independent, and there is no equality (the editor addresses annotations by index).
struct Annotation {
  Annotation(QUuid id, AnnotationTool tool, QPointF startPoint, QPointF endPoint, QList<QPointF> points,
             AnnotationColor color, double lineWidth, std::optional<QString> text, double fontSize,
             double scale, QString fontName, bool hasBackground, RGBAColor bgColor, double bgOpacity)
      : tool(tool),
        startPoint(startPoint),
        endPoint(endPoint),
        points(std::move(points)),
        color(color),
        lineWidth(lineWidth),
        text(std::move(text)),
        fontSize(fontSize),
        scale(scale),
        fontName(std::move(fontName)),
        hasBackground(hasBackground),
        bgColor(bgColor),
        bgOpacity(bgOpacity),
        id_(id) {}
  // Without a text.
  Annotation(QUuid id, AnnotationTool tool, QPointF startPoint, QPointF endPoint, QList<QPointF> points,
             AnnotationColor color, double lineWidth, double fontSize, double scale, QString fontName,
             bool hasBackground, RGBAColor bgColor, double bgOpacity)
      : Annotation(id, tool, startPoint, endPoint, std::move(points), color, lineWidth, std::nullopt,
                   fontSize, scale, std::move(fontName), hasBackground, bgColor, bgOpacity) {}

  const QUuid& id() const { return id_; }

  AnnotationTool tool;
  QPointF startPoint;
  QPointF endPoint;
  QList<QPointF> points;  // freehand strokes, in drawing order
  AnnotationColor color;
  double lineWidth;
  std::optional<QString> text;
  double fontSize;  // before scaling
  double scale;     // around the centre of the text box
  QString fontName;
  bool hasBackground;
  RGBAColor bgColor;  // only red, green and blue are used
  double bgOpacity;

 private:
  QUuid id_;
};

}  // namespace glimmora
