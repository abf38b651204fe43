/*
 * Turns starting at login on and off through one XDG desktop entry and tells whether that entry
 * would work. registerItem() writes the text from contents(), whose Exec value comes from
 * execArgument(); read() parses the file back and gets the program through execArguments(), which
 * undoes both layers of escaping, so the two sides must keep the same rules. isEnabled() and
 * missingProgram() read the file afresh on each call, so a change made by desktop settings counts
 * at once.
 */
#include "platform/Autostart.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "platform/AtomicFile.h"
#include "platform/Bundle.h"
#include "platform/Paths.h"
#include "platform/RegularFile.h"

namespace glimmora::platform {
namespace {

// A desktop entry is a few lines; anything larger is not ours.
constexpr qint64 kLargestEntryBytes = qint64(1) << 20;

// A bare name is looked up in PATH as a launcher does; anything else is a path.
bool programFound(const QString& program) {
  if (program.contains(u'/')) {
    const QFileInfo info(program);
    // isFile() is needed as well because folders usually carry the execute bit too.
    return info.isFile() && info.isExecutable();
  }
  return !program.isEmpty() && !QStandardPaths::findExecutable(program).isEmpty();
}

}  // namespace

AutostartEntry::AutostartEntry(QString desktopFilePath, QString executablePath)
    : desktopFilePath_(std::move(desktopFilePath)), executablePath_(std::move(executablePath)) {}

AutostartEntry AutostartEntry::forMainBundle() {
  // Outside a bundle a fixed identifier names the entry, and /proc/self/exe gives the program's
  // real path, whatever name or working directory it was started with.
  const auto& bundle = Bundle::main();
  const QString identifier = bundle ? bundle->identifier : QStringLiteral("com.quendry.glimmora");
  const QString executable =
      bundle ? bundle->executablePath : QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  return AutostartEntry(
      paths::configHome() + QStringLiteral("/autostart/") + identifier + QStringLiteral(".desktop"),
      executable);
}

QString AutostartEntry::execArgument(const QString& program) {
  // Inside double quotes, '"', '`', '$' and '\' take a backslash; '%' is doubled because it starts
  // field codes. The string-value escapes then apply on top, so a '\' becomes four in the file.
  QString quoted = QStringLiteral("\"");
  // First layer, the quoting: /opt/a$b becomes "/opt/a\$b", and a name such as 50% becomes 50%%.
  for (const QChar c : program) {
    if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') quoted += u'\\';
    if (c == u'%') quoted += u'%';
    quoted += c;
  }
  quoted += u'"';
  QString value;
  // Second layer, over the finished quoted text, so it also doubles the backslashes just added:
  // "/opt/a\$b" is stored as "/opt/a\\$b". It comes last because a reader removes it first.
  for (const QChar c : quoted) {
    switch (c.unicode()) {
      case '\\': value += QStringLiteral("\\\\"); break;
      case '\n': value += QStringLiteral("\\n"); break;
      case '\t': value += QStringLiteral("\\t"); break;
      case '\r': value += QStringLiteral("\\r"); break;
      default: value += c;
    }
  }
  return value;
}

QByteArray AutostartEntry::contents() const {
  return QByteArrayLiteral(
             "[Desktop Entry]\n"
             "Type=Application\n"
             "Name=Glimmora\n"
             "Exec=") +
         execArgument(executablePath_).toUtf8() +
         QByteArrayLiteral(
             "\n"
             "Terminal=false\n"
             "X-GNOME-Autostart-enabled=true\n");
}

QStringList AutostartEntry::execArguments(const QString& value) {
  // String-value escapes first, then the quoting rules; arguments end at unquoted blanks.
  QString unescaped;
  // "/opt/a\\$b" becomes "/opt/a\$b" here, and the backslash that remains is for the quoting pass.
  // An unknown escape yields the bare character; a lone backslash at the very end stays.
  for (qsizetype i = 0; i < value.size(); ++i) {
    if (value[i] == u'\\' && i + 1 < value.size()) {
      const QChar next = value[++i];
      unescaped += next == u'n'   ? QChar(u'\n')
                   : next == u't' ? QChar(u'\t')
                   : next == u'r' ? QChar(u'\r')
                   : next == u's' ? QChar(u' ')
                                  : next;
    } else {
      unescaped += value[i];
    }
  }
  QStringList arguments;
  QString current;
  bool quoted = false;
  for (qsizetype i = 0; i < unescaped.size(); ++i) {
    const QChar c = unescaped[i];
    // Only inside quotes does a backslash protect the next character; outside it is an ordinary
    // one.
    if (quoted && c == u'\\' && i + 1 < unescaped.size()) {
      current += unescaped[++i];
    } else if (c == u'"') {
      // Quotes switch the mode without ending the argument, so a"b c"d gives the single argument
      // ab cd.
      quoted = !quoted;
    } else if (c == u'%' && i + 1 < unescaped.size() && unescaped[i + 1] == u'%') {
      // Only a doubled percent sign is folded into one; a field code such as %U stays in the text.
      current += c;
      ++i;
    } else if ((c == u' ' || c == u'\t') && !quoted) {
      // A run of blanks, or blanks at the start, adds no empty arguments.
      if (!current.isEmpty()) arguments.append(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.isEmpty()) arguments.append(current);
  return arguments;
}

QString AutostartEntry::execProgram(const QString& value) {
  const QStringList arguments = execArguments(value);
  return arguments.isEmpty() ? QString() : arguments.front();
}

AutostartEntry::State AutostartEntry::read() const {
  // Read at start from the user's folder: a FIFO there must not hold the start.
  const auto content = readRegularFile(desktopFilePath_, kLargestEntryBytes);
  if (!content) return {};
  bool inMainGroup = false;
  bool sawMainGroup = false;
  State state;
  for (const QByteArray& text : content->split('\n')) {
    const QByteArray line = text.trimmed();
    if (line.startsWith('[')) {
      // Other groups, such as desktop actions, may have an Exec of their own, which must not
      // count.
      inMainGroup = line == "[Desktop Entry]";
      sawMainGroup = sawMainGroup || inMainGroup;
      continue;
    }
    if (!inMainGroup) continue;
    const qsizetype equals = line.indexOf('=');
    if (equals < 0) continue;
    const QByteArray key = line.left(equals).trimmed();
    const QByteArray value = line.mid(equals + 1).trimmed();
    // Either mark returns a default State, so a program read from an earlier Exec line is dropped
    // as well.
    if (key == "Hidden" && value == "true") return {};
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return {};
    if (key == "Exec") state.program = execProgram(QString::fromUtf8(value));
  }
  // A readable file without the main group counts as switched off.
  state.switchedOn = sawMainGroup;
  return state;
}

std::optional<QString> AutostartEntry::missingProgram() const {
  const State state = read();
  if (!state.switchedOn || !state.program || programFound(*state.program)) return std::nullopt;
  return state.program;
}

bool AutostartEntry::isEnabled() const {
  const State state = read();
  return state.switchedOn && (!state.program || programFound(*state.program));
}

bool AutostartEntry::registerItem(QString& error) {
  // The whole entry is replaced, so a "Hidden" or disabled mark in the earlier one goes with it.
  return writeFileAtomically(desktopFilePath_, contents(), &error);
}

bool AutostartEntry::unregisterItem(QString& error) {
  QFile file(desktopFilePath_);
  // An entry that is already gone counts as success, so switching off twice succeeds.
  if (!file.exists() || file.remove()) return true;
  error = file.errorString();
  return false;
}

}  // namespace glimmora::platform
