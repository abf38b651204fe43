#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

#include "platform/SystemLog.h"

namespace glimmora::test {

// The sink that every system-log entry of the test process goes to.
std::shared_ptr<platform::RecordingSink> systemLog();

// The whole content of a file, or an empty array when it cannot be read.
QByteArray readFile(const QString& path);
// Writes a file whole (creating folders), returning false on failure.
bool writeFile(const QString& path, const QByteArray& data);

// Deletes the recording review windows, which outlive their controllers by design. Only those: other
// tests' windows may still be held by calls that are due later.
void deleteReviewWindows();

}  // namespace glimmora::test
