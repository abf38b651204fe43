#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <cstring>
#include <memory>
#include <string>

#include "BundleManifest.h"
#include "TestSupport.h"

// Stand-in bundles, update archives and signatures for the installation tests.
namespace glimmora::test::update {

inline QString fixture(const char* name) {
  return QStringLiteral(GLIMMORA_UPDATE_FIXTURES "/") + QLatin1String(name);
}

// Whether another instance could take the lock of the work folder now, as its removal does: the lock of
// its file work.lock, which must be there.
inline bool workFolderFree(const QString& folder) {
  const int fd = ::open(QFile::encodeName(folder + QStringLiteral("/work.lock")).constData(),
                        O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    ADD_FAILURE() << "no lock in " << folder.toStdString();
    return false;
  }
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

// One member of an archive, as tar stores it.
struct TarEntry {
  QByteArray path;
  mode_t type = AE_IFREG;  // AE_IFREG, AE_IFDIR, AE_IFLNK, AE_IFIFO, AE_IFCHR
  mode_t mode = 0644;
  QByteArray data;      // files
  QByteArray target;    // links
  QByteArray hardlink;  // a hard link's target
  // The header's mode field holds the file type bits too, as some tar programs write it; libarchive
  // then reads a hard link as a regular file that is also a link.
  bool typeInMode = false;
};

// Writes type | mode into the mode field of the header of each entry that asks for it (paths of at
// most 100 bytes).
inline void putTypeInMode(QByteArray& tar, const QList<TarEntry>& entries) {
  for (qsizetype offset = 0; offset + 512 <= tar.size();) {
    char* header = tar.data() + offset;
    if (header[0] == '\0') break;  // the end blocks
    const QByteArray name(header, static_cast<qsizetype>(qstrnlen(header, 100)));
    const qsizetype size = QByteArray(header + 124, 12).replace('\0', ' ').trimmed().toLongLong(nullptr, 8);
    for (const TarEntry& e : entries) {
      if (!e.typeInMode || e.path != name) continue;
      qsnprintf(header + 100, 8, "%07o", static_cast<unsigned>(e.type | e.mode));
      std::memset(header + 148, ' ', 8);
      unsigned sum = 0;
      for (int i = 0; i < 512; ++i) sum += static_cast<unsigned char>(header[i]);
      qsnprintf(header + 148, 8, "%06o", sum);  // six digits, a NUL, and the blank already there
    }
    offset += 512 + (size + 511) / 512 * 512;
  }
}

// A gzip-compressed pax archive of the entries, in their order.
inline QByteArray tarGz(const QList<TarEntry>& entries) {
  std::unique_ptr<archive, decltype(&archive_write_free)> out(archive_write_new(), archive_write_free);
  archive_write_set_format_pax_restricted(out.get());
  QByteArray buffer(64 << 20, '\0');
  size_t used = 0;
  archive_write_open_memory(out.get(), buffer.data(), static_cast<size_t>(buffer.size()), &used);
  for (const TarEntry& e : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                        archive_entry_free);
    archive_entry_set_pathname(entry.get(), e.path.constData());
    archive_entry_set_filetype(entry.get(), e.type);
    archive_entry_set_perm(entry.get(), e.mode);
    archive_entry_set_size(entry.get(), e.type == AE_IFREG ? e.data.size() : 0);
    if (e.type == AE_IFLNK) archive_entry_set_symlink(entry.get(), e.target.constData());
    if (!e.hardlink.isEmpty()) {
      archive_entry_set_hardlink(entry.get(), e.hardlink.constData());
      archive_entry_set_size(entry.get(), 0);
    }
    if (e.type == AE_IFCHR) archive_entry_set_rdev(entry.get(), makedev(1, 3));
    archive_entry_set_mtime(entry.get(), 1700000000, 0);
    archive_write_header(out.get(), entry.get());
    if (e.type == AE_IFREG && !e.data.isEmpty())
      archive_write_data(out.get(), e.data.constData(), e.data.size());
  }
  archive_write_close(out.get());
  buffer.truncate(static_cast<qsizetype>(used));
  putTypeInMode(buffer, entries);

  // Compressed as one stream, as tar -z writes it.
  std::unique_ptr<archive, decltype(&archive_write_free)> gz(archive_write_new(), archive_write_free);
  archive_write_add_filter_gzip(gz.get());
  archive_write_set_format_raw(gz.get());
  QByteArray compressed(buffer.size() + (1 << 20), '\0');
  used = 0;
  archive_write_open_memory(gz.get(), compressed.data(), static_cast<size_t>(compressed.size()), &used);
  std::unique_ptr<archive_entry, decltype(&archive_entry_free)> raw(archive_entry_new(), archive_entry_free);
  archive_entry_set_filetype(raw.get(), AE_IFREG);
  archive_entry_set_size(raw.get(), buffer.size());
  archive_write_header(gz.get(), raw.get());
  archive_write_data(gz.get(), buffer.constData(), static_cast<size_t>(buffer.size()));
  archive_write_close(gz.get());
  compressed.truncate(static_cast<qsizetype>(used));
  return compressed;
}

// Every entry below folder (links not followed), named prefix + its relative path, parents first.
inline QList<TarEntry> entriesOf(const QString& folder, const QByteArray& prefix) {
  QList<TarEntry> entries;
  QStringList paths;
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) paths.append(it.next());
  paths.sort();
  entries.append(TarEntry{prefix, AE_IFDIR, 0755, {}, {}});
  for (const QString& path : paths) {
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    TarEntry entry;
    entry.path = prefix + '/' + QFile::encodeName(QDir(folder).relativeFilePath(path));
    entry.mode = st.st_mode & 07777;
    if (S_ISDIR(st.st_mode)) {
      entry.type = AE_IFDIR;
    } else if (S_ISLNK(st.st_mode)) {
      entry.type = AE_IFLNK;
      char buffer[4096];
      const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
      entry.target = QByteArray(buffer, n > 0 ? n : 0);
    } else {
      entry.type = AE_IFREG;
      entry.data = readFile(path);
    }
    entries.append(entry);
  }
  return entries;
}

// A stand-in bundle: Info.plist with the identifier and version, and Contents/bin/glimmora, a shell
// script with the given body.
inline bool makeStandInBundle(const QString& path, const QString& identifier, const QString& version,
                              const QByteArray& programBody) {
  const QByteArray plist =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
      "\t<key>CFBundleIdentifier</key>\n\t<string>" +
      identifier.toUtf8() + "</string>\n\t<key>CFBundleShortVersionString</key>\n\t<string>" +
      version.toUtf8() + "</string>\n</dict>\n</plist>\n";
  const QString program = path + QStringLiteral("/Contents/bin/glimmora");
  if (!writeFile(path + QStringLiteral("/Contents/Info.plist"), plist) ||
      !writeFile(program, "#!/bin/sh\n" + programBody + "\n") ||
      ::chmod(QFile::encodeName(program).constData(), 0755) != 0)
    return false;
  for (const QString& folder :
       {path, path + QStringLiteral("/Contents"), path + QStringLiteral("/Contents/bin")})
    ::chmod(QFile::encodeName(folder).constData(), 0755);
  ::chmod(QFile::encodeName(path + QStringLiteral("/Contents/Info.plist")).constData(), 0644);
  return true;
}

inline bundlesign::SecretKey bundleKey(const char* file = "bundle-key.pem") {
  bundlesign::SecretKey key{};
  std::string error;
  bundlesign::readSecretKey(fixture(file).toStdString(), key, error);
  return key;
}

inline QString bundlePublicKeyHex(const char* file = "bundle-key.pem") {
  const auto pub = bundlesign::publicKeyOf(bundleKey(file));
  return QString::fromStdString(bundlesign::toHex(pub.data(), pub.size()));
}

inline bool signBundle(const QString& path, const QString& identifier, const QString& team,
                       const char* keyFile = "bundle-key.pem") {
  std::string error;
  return bundlesign::sign(path.toStdString(), identifier.toStdString(), team.toStdString(),
                          bundleKey(keyFile), error);
}

// A legacy minisign signature of data by one of the fixture keys ("trusted" or "foreign").
inline QString minisignSignature(const QByteArray& data, const char* key = "trusted", bool legacy = true) {
  QTemporaryDir dir;
  const QString message = dir.filePath(QStringLiteral("archive"));
  if (!writeFile(message, data)) return {};
  QStringList args{QStringLiteral("-S"),
                   QStringLiteral("-s"),
                   fixture(key) + QStringLiteral(".key"),
                   QStringLiteral("-m"),
                   message,
                   QStringLiteral("-x"),
                   message + QStringLiteral(".minisig")};
  if (legacy) args.prepend(QStringLiteral("-l"));
  QProcess minisign;
  minisign.start(QStringLiteral("minisign"), args);
  minisign.closeWriteChannel();
  if (!minisign.waitForFinished(30000) || minisign.exitCode() != 0) return {};
  return QString::fromUtf8(readFile(message + QStringLiteral(".minisig")));
}

}  // namespace glimmora::test::update
