#pragma once

#include <QFont>
#include <QString>
#include <optional>

namespace glimmora::platform {

// Font names as a user's settings store them (family names such as "Helvetica", PostScript-style
// names such as "Noteworthy-Light", the system's ".AppleSystemUIFont") mapped onto the families
// installed here. The names are stored as they are; only drawing maps them.
namespace fonts {

// The installed family that draws a name: the family itself when installed (letter case aside, or
// the part before a "-Style" suffix), else for the well-known names the nearest installed family of
// the same kind. None when nothing installed answers to the name: fontconfig would silently
// substitute its default, which is not the font that was asked for.
std::optional<QString> installedFamily(const QString& name);

// The desktop's interface font family (what the system font name stands for).
QString systemFamily();

}  // namespace fonts
}  // namespace glimmora::platform
