#include "platform/FontResolver.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QHash>
#include <QStringList>
#include <mutex>

namespace glimmora::platform::fonts {
namespace {

// Well-known names and, in order of likeness, families that stand in for them on Linux desktops; the
// style hint picks whatever the desktop has of that kind when none of them is installed.
struct Substitute {
  QStringList families;
  QFont::StyleHint hint;
};

const QHash<QString, Substitute>& substitutes() {
  static const QHash<QString, Substitute> table{
      {QStringLiteral("helvetica"),
       {{"Nimbus Sans", "Nimbus Sans L", "TeX Gyre Heros", "Liberation Sans", "Arimo", "Arial", "FreeSans",
         "DejaVu Sans"},
        QFont::SansSerif}},
      {QStringLiteral("menlo"),
       {{"DejaVu Sans Mono", "Liberation Mono", "Noto Sans Mono", "Cousine", "Nimbus Mono PS", "FreeMono"},
        QFont::Monospace}},
      {QStringLiteral("georgia"),
       {{"Gelasio", "DejaVu Serif", "Liberation Serif", "Noto Serif", "Tinos", "Nimbus Roman", "FreeSerif"},
        QFont::Serif}},
      {QStringLiteral("marker felt"),
       {{"Comic Neue", "Comic Sans MS", "Purisa", "Kalam", "URW Chancery L", "Z003"}, QFont::Cursive}},
      {QStringLiteral("noteworthy"),
       {{"Comic Neue", "Kalam", "Purisa", "Comic Sans MS", "URW Chancery L", "Z003"}, QFont::Cursive}},
  };
  return table;
}

std::optional<QString> installed(const QString& family) {
  if (family.isEmpty()) return std::nullopt;
  for (const QString& f : QFontDatabase::families()) {
    if (f.compare(family, Qt::CaseInsensitive) == 0) return f;
  }
  return std::nullopt;
}

// What the desktop's font configuration picks for a kind of font: always some installed family.
QString familyForHint(QFont::StyleHint hint) {
  QFont font;
  font.setStyleHint(hint);
  if (hint == QFont::Monospace)
    font.setFamilies({QStringLiteral("monospace")});
  else if (hint == QFont::Serif)
    font.setFamilies({QStringLiteral("serif")});
  else if (hint == QFont::Cursive)
    font.setFamilies({QStringLiteral("cursive")});
  else
    font.setFamilies({QStringLiteral("sans-serif")});
  return QFontInfo(font).family();
}

}  // namespace

QString systemFamily() { return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family(); }

namespace {

std::optional<QString> resolve(const QString& name) {
  const QString trimmed = name.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  if (trimmed.startsWith(QLatin1Char('.'))) {
    // The system's own hidden names (".AppleSystemUIFont", ".SFNS-Regular") mean the interface font.
    return systemFamily();
  }
  if (auto f = installed(trimmed)) return f;
  // A PostScript-style name: the family before the style ("Noteworthy-Light").
  const QString base = trimmed.section(QLatin1Char('-'), 0, 0);
  if (base != trimmed) {
    if (auto f = installed(base)) return f;
  }
  const auto found = substitutes().constFind(base.toLower());
  if (found == substitutes().constEnd()) return std::nullopt;
  for (const QString& candidate : found->families) {
    if (auto f = installed(candidate)) return f;
  }
  return familyForHint(found->hint);
}

}  // namespace

std::optional<QString> installedFamily(const QString& name) {
  // Asked for every text drawn, from the threads that paint the final image too.
  static std::mutex mutex;
  static QHash<QString, std::optional<QString>> known;
  {
    const std::lock_guard lock(mutex);
    if (const auto found = known.constFind(name); found != known.constEnd()) return *found;
  }
  std::optional<QString> family = resolve(name);
  const std::lock_guard lock(mutex);
  known.insert(name, family);
  return family;
}

}  // namespace glimmora::platform::fonts
