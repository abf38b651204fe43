#include "platform/RemoveTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace glimmora::platform {
namespace {

// The names in the open folder, read through a descriptor of their own; false when the listing failed.
bool namesIn(int folder, std::vector<std::string>& names) {
  const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return false;
  DIR* dir = ::fdopendir(listing);
  if (!dir) {
    ::close(listing);
    return false;
  }
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
    errno = 0;
  }
  const bool listed = errno == 0;
  ::closedir(dir);
  return listed;
}

}  // namespace

bool removeTreeContents(int folder, const char* keep) {
  std::vector<std::string> names;
  if (!namesIn(folder, names)) return false;
  bool removed = true;
  for (const std::string& name : names)
    if (!keep || name != keep) removed = removeTreeAt(folder, name.c_str()) && removed;
  return removed;
}

bool removeTreeAt(int parent, const char* name) {
  struct stat st {};
  if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(parent, name, 0) == 0 || errno == ENOENT;
  // Swapped for a link since the look above, it is not opened at all.
  const int folder = openOwnFolderAt(parent, name);
  if (folder < 0) return false;
  const bool emptied = removeTreeContents(folder);
  ::close(folder);
  // A folder that took its name since is removed only when empty.
  return emptied && ::unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

int openOwnFolderAt(int parent, const char* name) {
  // Neither a link nor anything but a folder is opened (a FIFO would block).
  const int folder = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return -1;
  // Whose it is is asked of what was opened, not of the name.
  struct stat opened {};
  if (::fstat(folder, &opened) == 0 && opened.st_uid == ::getuid()) return folder;
  ::close(folder);
  return -1;
}

}  // namespace glimmora::platform
