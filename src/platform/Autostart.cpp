#include "platform/Autostart.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include "platform/AtomicFile.h"
#include "platform/Bundle.h"
#include "platform/Paths.h"
#include "platform/RegularFile.h"

namespace glimmora::platform {
namespace {

// A desktop entry is a few lines; anything larger is not ours.
constexpr qint64 kLargestEntryBytes = qint64(1) << 20;

}  // namespace

AutostartEntry::AutostartEntry(QString desktopFilePath, QString executablePath)
    : desktopFilePath_(std::move(desktopFilePath)), executablePath_(std::move(executablePath)) {}

AutostartEntry AutostartEntry::forMainBundle() {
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
  for (const QChar c : program) {
    if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') quoted += u'\\';
    if (c == u'%') quoted += u'%';
    quoted += c;
  }
  quoted += u'"';
  QString value;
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

bool AutostartEntry::isEnabled() const {
  // Read at start from the user's folder: a FIFO there must not hold the start.
  const auto content = readRegularFile(desktopFilePath_, kLargestEntryBytes);
  if (!content) return false;
  bool inMainGroup = false;
  bool sawMainGroup = false;
  for (const QByteArray& text : content->split('\n')) {
    const QByteArray line = text.trimmed();
    if (line.startsWith('[')) {
      inMainGroup = line == "[Desktop Entry]";
      sawMainGroup = sawMainGroup || inMainGroup;
      continue;
    }
    if (!inMainGroup) continue;
    const qsizetype equals = line.indexOf('=');
    if (equals < 0) continue;
    const QByteArray key = line.left(equals).trimmed();
    const QByteArray value = line.mid(equals + 1).trimmed();
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
  }
  return sawMainGroup;
}

bool AutostartEntry::registerItem(QString& error) {
  return writeFileAtomically(desktopFilePath_, contents(), &error);
}

bool AutostartEntry::unregisterItem(QString& error) {
  QFile file(desktopFilePath_);
  if (!file.exists() || file.remove()) return true;
  error = file.errorString();
  return false;
}

}  // namespace glimmora::platform
