#pragma once

#include <QString>
#include <array>

#include "shared/models/RawValueEnum.h"

namespace glimmora {

// The editor's tools. The raw value is the stored form (last tool used) and the identifier of the
// tool's button.
enum class AnnotationTool {
  pointer,
  arrow,
  line,
  rectangle,
  ellipse,
  text,
  highlight,
  blur,
  freehand,
  colorPicker
};

template <>
struct RawValues<AnnotationTool> {
  static constexpr std::array table{RawCase{AnnotationTool::pointer, u"pointer"},
                                    RawCase{AnnotationTool::arrow, u"arrow"},
                                    RawCase{AnnotationTool::line, u"line"},
                                    RawCase{AnnotationTool::rectangle, u"rectangle"},
                                    RawCase{AnnotationTool::ellipse, u"ellipse"},
                                    RawCase{AnnotationTool::text, u"text"},
                                    RawCase{AnnotationTool::highlight, u"highlight"},
                                    RawCase{AnnotationTool::blur, u"blur"},
                                    RawCase{AnnotationTool::freehand, u"freehand"},
                                    RawCase{AnnotationTool::colorPicker, u"color_picker"}};
};

// English label of the tool.
QString displayName(AnnotationTool tool);
// Name of the symbol image of the tool.
QString iconName(AnnotationTool tool);

}  // namespace glimmora
