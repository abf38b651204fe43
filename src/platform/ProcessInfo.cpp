/*
 * Gathers a snapshot from sysconf, QSysInfo and /proc, where a failed memory, processor or
 * command-line read leaves a fallback value instead of failing the call.
 */
#include "platform/ProcessInfo.h"

#include <unistd.h>

#include <QFile>
#include <QSysInfo>

namespace glimmora::platform {
namespace {

// /proc/self/cmdline: the arguments, each ended by a NUL byte.
QStringList commandLine() {
  QFile file(QStringLiteral("/proc/self/cmdline"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray data = file.readAll();
  QStringList arguments;
  qsizetype start = 0;
  // Empty arguments are kept: "a\0\0b\0" is read from 0, 2 and 3 as "a", "" and "b", then start
  // reaches 5 and ends the loop.
  while (start < data.size()) {
    qsizetype end = data.indexOf('\0', start);
    if (end < 0) end = data.size();
    arguments.append(QString::fromLocal8Bit(data.mid(start, end - start)));
    start = end + 1;
  }
  return arguments;
}

}  // namespace

ProcessInfo ProcessInfo::current() {
  ProcessInfo info;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  // sysconf gives -1 on failure, which the unsigned casts would turn into a huge size.
  if (pages > 0 && pageSize > 0) {
    info.physicalMemory = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
  }
  const long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
  info.processorCount = processors > 0 ? static_cast<int>(processors) : 1;
  info.operatingSystemVersionString =
      QStringLiteral("%1 (Kernel %2)").arg(QSysInfo::prettyProductName(), QSysInfo::kernelVersion());
  info.arguments = commandLine();
  info.processIdentifier = ::getpid();
  return info;
}

}  // namespace glimmora::platform
