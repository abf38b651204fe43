/*
 * Turns a tool into its English label and its symbol name through two separate switches. Neither
 * text is the raw value that gets stored, so rewording one here leaves stored tools readable.
 */
#include "shared/models/AnnotationTool.h"

namespace glimmora {

QString displayName(AnnotationTool tool) {
  // There is no default label, so a compiler with switch warnings on can point out a tool that was
  // added to the enumeration but not here.
  switch (tool) {
    case AnnotationTool::pointer: return QStringLiteral("Select");
    case AnnotationTool::arrow: return QStringLiteral("Arrow");
    case AnnotationTool::line: return QStringLiteral("Line");
    case AnnotationTool::rectangle: return QStringLiteral("Rectangle");
    case AnnotationTool::ellipse: return QStringLiteral("Ellipse");
    case AnnotationTool::text: return QStringLiteral("Text");
    case AnnotationTool::highlight: return QStringLiteral("Highlight");
    case AnnotationTool::blur: return QStringLiteral("Blur");
    // The label departs from the raw value "freehand", so labels cannot be turned back into tools
    // by raw value.
    case AnnotationTool::freehand: return QStringLiteral("Draw");
    case AnnotationTool::colorPicker: return QStringLiteral("Color");
  }
  return {};
}

QString iconName(AnnotationTool tool) {
  switch (tool) {
    case AnnotationTool::pointer: return QStringLiteral("cursorarrow");
    case AnnotationTool::arrow: return QStringLiteral("arrow.up.right");
    case AnnotationTool::line: return QStringLiteral("line.diagonal");
    case AnnotationTool::rectangle: return QStringLiteral("rectangle");
    case AnnotationTool::ellipse: return QStringLiteral("circle");
    case AnnotationTool::text: return QStringLiteral("textformat");
    case AnnotationTool::highlight: return QStringLiteral("highlighter");
    case AnnotationTool::blur: return QStringLiteral("aqi.medium");
    case AnnotationTool::freehand: return QStringLiteral("pencil.tip");
    case AnnotationTool::colorPicker: return QStringLiteral("paintpalette");
  }
  // A value outside the enumeration gets a null string.
  return {};
}

}  // namespace glimmora
