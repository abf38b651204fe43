#pragma once

#include <QByteArray>
#include <QString>

namespace glimmora::platform {

// Replaces the file at path with data so that after a crash, a kill or a full disk it is either the
// old or the new file: a temporary file in the same folder, fsync, rename, fsync of the folder.
// Creates missing folders. On failure the old file is untouched, no temporary file is left, and
// error (when given) describes the failure. New files are readable by the owner only.
bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error = nullptr);

// The temporary files of writeFileAtomically are hidden, ".<name>.XXXXXX.tmp" beside the file; the
// pattern given to mkostemps.
QString temporaryPattern(const QString& path);
// Removes the temporary files a crash left beside path. Only where no other writer of path can be at
// work (under the lock its writers share); symbolic links and other names stay. Returns how many went.
int removeLeftoverTemporaryFiles(const QString& path);

// Renames from to to unless something is at to already, which then stays: false with EEXIST. Where the
// file system cannot refuse within the rename, the file is linked under the new name and the old name
// removed; where it has no links either, the name is checked to be free just before the rename, the best
// such a file system allows. False with the system's error number in error (when given).
bool renameWithoutReplacing(const QString& from, const QString& to, int* error = nullptr);

// Makes the names in a folder durable (after a rename into it); false when it could not be synced.
bool syncFolder(const QString& folder);

}  // namespace glimmora::platform
