#pragma once

#include <QByteArray>
#include <QString>

namespace glimmora::platform {

// Replaces the file at path with data so that after a crash, a kill or a full disk it is either the
// old or the new file: a temporary file in the same folder, fsync, rename, fsync of the folder.
// Creates missing folders. On failure the old file is untouched, no temporary file is left, and
// error (when given) describes the failure. New files are readable by the owner only.
bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error = nullptr);

// Makes the names in a folder durable (after a rename into it); false when it could not be synced.
bool syncFolder(const QString& folder);

}  // namespace glimmora::platform
