#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>

namespace glimmora {

// The paths of an update archive, judged entry by entry before anything is written: relative, without
// "..", each place at most once, never through a symbolic link placed by an earlier entry, and every link,
// followed through the others as the kernel would, staying inside the tree. Does not depend on the unpacker's
// own checks.
class UpdateArchivePaths {
 public:
  // Whether the entry at path may be written; a link's target is given for links. Once an entry is
  // refused, the archive is.
  bool accept(const QByteArray& path, bool isLink = false, const QByteArray& target = {});

  // Whether the unpack folder itself is meant ("." or "./").
  static bool isRoot(const QByteArray& path);

 private:
  bool linksStayInside() const;

  QSet<QByteArray> seen_;                // every accepted entry's path, components joined by '/'
  QHash<QByteArray, QByteArray> links_;  // each link's path (components joined by '/') and its target
};

}  // namespace glimmora
