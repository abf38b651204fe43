/*
 * Pins the annotation model: the names, icons and colours of its enums, and how an Annotation
 * behaves as a value. The table tests walk allCases and their expected rows by the same index, so
 * a case that is added, dropped or moved fails them. Each raw string must also lead back to its
 * own case through fromRawValue. The remaining tests build their annotations with sample().
 */
#include "shared/models/Annotation.h"

#include <gtest/gtest.h>

namespace glimmora {
namespace {

TEST(AnnotationToolTest, RawValuesLabelsAndOrder) {
  struct Row {
    const char* raw;
    const char* display;
    const char* icon;
  };
  const Row rows[] = {
      {"pointer", "Select", "cursorarrow"},      {"arrow", "Arrow", "arrow.up.right"},
      {"line", "Line", "line.diagonal"},         {"rectangle", "Rectangle", "rectangle"},
      {"ellipse", "Ellipse", "circle"},          {"text", "Text", "textformat"},
      {"highlight", "Highlight", "highlighter"}, {"blur", "Blur", "aqi.medium"},
      {"freehand", "Draw", "pencil.tip"},        {"color_picker", "Color", "paintpalette"},
  };
  const auto tools = allCases<AnnotationTool>();
  // Fatal, because the loop indexes the rows by the tools' count and would run past them if there
  // were more tools.
  ASSERT_EQ(tools.size(), std::size(rows));
  EXPECT_EQ(tools.back(), AnnotationTool::colorPicker);
  for (std::size_t i = 0; i < tools.size(); ++i) {
    SCOPED_TRACE(rows[i].raw);
    EXPECT_EQ(rawValue(tools[i]), QLatin1String(rows[i].raw));
    EXPECT_EQ(displayName(tools[i]), QLatin1String(rows[i].display));
    EXPECT_EQ(iconName(tools[i]), QLatin1String(rows[i].icon));
    EXPECT_EQ(fromRawValue<AnnotationTool>(QLatin1String(rows[i].raw)), tools[i]);
  }
  // The lookup is exact: the raw value is "color_picker", so the enumerator's spelling is refused,
  // and so are a changed case and an empty string.
  for (const char* raw : {"colorPicker", "Pointer", "RED", ""}) {
    EXPECT_FALSE(fromRawValue<AnnotationTool>(QLatin1String(raw))) << raw;
  }
}

TEST(AnnotationColorTest, PaletteAndHighlighterColours) {
  struct Row {
    const char* raw;
    double r, g, b;
  };
  const Row rows[] = {
      {"red", 1.0, 0.15, 0.15},   {"coral", 1.0, 0.4, 0.3},   {"orange", 1.0, 0.55, 0.0},
      {"yellow", 1.0, 0.85, 0.0}, {"lime", 0.45, 0.95, 0.15}, {"green", 0.15, 0.85, 0.3},
      {"teal", 0.0, 0.8, 0.7},    {"cyan", 0.0, 0.85, 1.0},   {"blue", 0.1, 0.45, 1.0},
      {"purple", 0.6, 0.3, 0.95}, {"magenta", 0.9, 0.2, 0.7}, {"pink", 1.0, 0.4, 0.65},
      {"white", 1.0, 1.0, 1.0},   {"black", 0.0, 0.0, 0.0},
  };
  const auto colors = allCases<AnnotationColor>();
  ASSERT_EQ(colors.size(), std::size(rows));
  for (std::size_t i = 0; i < colors.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.raw);
    EXPECT_EQ(rawValue(colors[i]), QLatin1String(row.raw));
    EXPECT_EQ(fromRawValue<AnnotationColor>(QLatin1String(row.raw)), colors[i]);
    EXPECT_EQ(cgColor(colors[i]), (RGBAColor{row.r, row.g, row.b, 1.0}));
    // A highlight keeps the colour's components and only lowers the opacity, from 1.0 to 0.25.
    EXPECT_EQ(highlightCGColor(colors[i]), (RGBAColor{row.r, row.g, row.b, 0.25}));
    const QColor qt = nsColor(colors[i]);
    // QColor holds 16 bits per channel, so 0.15 comes back as 9830/65535, about 0.149996. The
    // tolerance allows for that, but not for rounding to 8 bits, where 0.15 would become 38/255,
    // about 0.1490.
    EXPECT_NEAR(qt.redF(), row.r, 1e-4);
    EXPECT_NEAR(qt.greenF(), row.g, 1e-4);
    EXPECT_NEAR(qt.blueF(), row.b, 1e-4);
    EXPECT_EQ(qt.alphaF(), 1.0f);
  }
  EXPECT_FALSE(fromRawValue<AnnotationColor>(QStringLiteral("Red")));
}

// Each call makes a new id. Without a text it uses the constructor that takes none, so the test
// below sees what that constructor itself leaves in the field.
Annotation sample(std::optional<QString> text = std::nullopt) {
  const QUuid id = QUuid::createUuid();
  if (!text) {
    return Annotation(id, AnnotationTool::arrow, {1, 2}, {3, 4}, {}, AnnotationColor::red, 3, 16, 1,
                      QStringLiteral("Helvetica"), false, {0, 0, 0, 1}, 0.5);
  }
  return Annotation(id, AnnotationTool::text, {1, 2}, {3, 4}, {}, AnnotationColor::red, 3, text, 16, 1,
                    QStringLiteral("Helvetica"), true, {0, 0, 0, 1}, 0.5);
}

TEST(AnnotationTest, TextIsAbsentUnlessGiven) {
  EXPECT_FALSE(sample().text);
  // Leading spaces and trailing newlines are part of the text and must not be trimmed.
  EXPECT_EQ(sample(QStringLiteral(" Hello\n")).text, QStringLiteral(" Hello\n"));
}

TEST(AnnotationTest, CopiesAreIndependentAndIdsTellAnnotationsApart) {
  Annotation original = sample();
  original.points = {{0, 0}, {1, 1}};
  Annotation copy = original;
  // The append must not reach the original, which stays at two points while the copy has three.
  copy.points.append({2, 2});
  copy.endPoint = {9, 9};
  copy.color = AnnotationColor::blue;
  EXPECT_EQ(original.points.size(), 2);
  EXPECT_EQ(original.endPoint, QPointF(3, 4));
  EXPECT_EQ(original.color, AnnotationColor::red);
  // The id is copied along, so it stands for the annotation and not for one object in memory.
  EXPECT_EQ(copy.id(), original.id());
  EXPECT_NE(sample().id(), sample().id());
}

}  // namespace
}  // namespace glimmora
