#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

namespace glimmora::platform {

// Facts about the machine and the running process, as the session block and the reports show them.
struct ProcessInfo {
  std::uint64_t physicalMemory = 0;  // bytes
  int processorCount = 0;            // processors online
  QString operatingSystemVersionString;
  QStringList arguments;  // the command line, the program first
  qint64 processIdentifier = 0;

  // Read from the system now. Works without a QCoreApplication.
  static ProcessInfo current();
};

}  // namespace glimmora::platform
