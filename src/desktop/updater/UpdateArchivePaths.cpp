#include "desktop/updater/UpdateArchivePaths.h"

#include <QList>

namespace glimmora {

namespace {

QList<QByteArray> components(const QByteArray& path) {
  QList<QByteArray> parts;
  for (const QByteArray& part : path.split('/'))
    if (!part.isEmpty() && part != ".") parts.append(part);
  return parts;
}

}  // namespace

bool UpdateArchivePaths::isRoot(const QByteArray& path) { return components(path).isEmpty(); }

bool UpdateArchivePaths::accept(const QByteArray& path, bool isLink, const QByteArray& target) {
  if (path.isEmpty() || path.startsWith('/')) return false;
  for (const QByteArray& part : path.split('/'))
    if (part == "..") return false;
  // Nothing is written through a link: the folder an entry lands in is then the one its path names,
  // which is what the link check below reads.
  const QList<QByteArray> parts = components(path);
  for (qsizetype i = 1; i < parts.size(); ++i)
    if (links_.contains(parts.mid(0, i).join('/'))) return false;
  // The unpacker would keep the first of two entries at one place and drop the other unseen.
  const QByteArray place = parts.join('/');
  if (seen_.contains(place)) return false;
  seen_.insert(place);
  if (!isLink) return true;
  if (target.isEmpty() || target.startsWith('/') || parts.isEmpty()) return false;
  links_.insert(parts.join('/'), target);
  return linksStayInside();
}

// Whether every link of the tree, followed through the other links as the kernel would, stays inside it.
bool UpdateArchivePaths::linksStayInside() const {
  for (auto it = links_.begin(); it != links_.end(); ++it) {
    QList<QByteArray> where = components(it.key());
    where.removeLast();
    QList<QByteArray> pending = it.value().split('/');
    int hops = 0;
    while (!pending.isEmpty()) {
      const QByteArray part = pending.takeFirst();
      if (part.isEmpty() || part == ".") continue;
      if (part == "..") {
        if (where.isEmpty()) return false;
        where.removeLast();
        continue;
      }
      where.append(part);
      const auto link = links_.constFind(where.join('/'));
      if (link == links_.constEnd()) continue;
      if (++hops > 40 || link->startsWith('/')) return false;
      where.removeLast();
      pending = link->split('/') + pending;
    }
  }
  return true;
}

}  // namespace glimmora
