/*
 * Appends one timestamped line to launch.log, creating the folder first if needed; the
 * one-argument form supplies the default logs folder, and a failed step ends in reportFailure.
 */
#include "desktop/app/LaunchDiagnostic.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDateTime>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/Paths.h"
#include "platform/WriteAll.h"

namespace glimmora {
namespace {

// The result of this write is dropped: standard error is the last resort, with nowhere left to
// report to.
void reportFailure(const std::string& description) {
  const std::string line = "Glimmora launch diagnostic failed: " + description + "\n";
  (void)platform::writeAll(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

void writeLaunchDiagnostic(const QString& message) {
  writeLaunchDiagnostic(message, platform::paths::logsFolder());
}

void writeLaunchDiagnostic(const QString& message, const QString& folder) {
  const QString stamp = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);  // e.g. 2025-01-31T08:15:42Z
  const QByteArray line =
      (QLatin1Char('[') + stamp + QStringLiteral("] ") + message + QLatin1Char('\n')).toUtf8();

  const std::filesystem::path dir(folder.toStdString());
  // With an error_code the call reports failure here instead of throwing; a folder that already
  // exists is no error.
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) {
    reportFailure(error.message() + " (" + dir.string() + ")");
    return;
  }
  const std::string file = (dir / "launch.log").string();
  // O_APPEND puts each write at the file's current end, so another process's lines are not
  // overwritten.
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    reportFailure(std::strerror(errno) + std::string(" (") + file + ")");
    return;
  }
  // No return on failure here, unlike above: the descriptor is open and must still reach the
  // close.
  if (!platform::writeAll(fd, line.constData(), static_cast<std::size_t>(line.size()))) {
    reportFailure(std::strerror(errno) + std::string(" (") + file + ")");
  }
  ::close(fd);  // an error while closing changes nothing for the caller
}

}  // namespace glimmora
