#pragma once

#include <QString>

namespace glimmora {

// "launch.log" beside the event log: one "[<ISO 8601 UTC time>] <message>" line per call, appended and
// never truncated. Each call opens, appends and closes the file on the calling thread. A failure goes
// to standard error as one line and the caller is not told.
void writeLaunchDiagnostic(const QString& message);
// The same into another folder (tests).
void writeLaunchDiagnostic(const QString& message, const QString& folder);

}  // namespace glimmora
