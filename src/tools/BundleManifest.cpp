#include "BundleManifest.h"

#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <utility>

namespace glimmora::bundlesign {

namespace {

const char* const manifestPath = "Contents/Signature/manifest";
const char* const signaturePath = "Contents/Signature/manifest.sig";
constexpr std::size_t manifestLimit = 64u << 20;
constexpr int maxLinkHops = 40;
// PKCS#8 wrapping of an Ed25519 private key: the DER header before the 32-byte seed.
const unsigned char pkcs8Prefix[] = {0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06,
                                     0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

std::vector<std::string> split(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string::npos ? path.size() : slash;
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string join(const std::vector<std::string>& parts) {
  std::string path;
  for (const auto& part : parts) path += (path.empty() ? "" : "/") + part;
  return path;
}

// Follows a link's target inside the tree the way the kernel would, through further links, and
// says whether every step stays inside the bundle.
bool staysInside(int root, std::vector<std::string> where, const std::string& target) {
  if (target.empty() || target[0] == '/') return false;
  std::deque<std::string> pending;
  for (auto& part : split(target)) pending.push_back(std::move(part));
  int hops = 0;
  while (!pending.empty()) {
    const std::string part = pending.front();
    pending.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (where.empty()) return false;
      where.pop_back();
      continue;
    }
    where.push_back(part);
    struct stat st {};
    if (::fstatat(root, join(where).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) continue;
    if (++hops > maxLinkHops) return false;
    char buffer[4096];
    const ssize_t length = ::readlinkat(root, join(where).c_str(), buffer, sizeof buffer);
    if (length < 0 || length == static_cast<ssize_t>(sizeof buffer)) return false;
    const std::string next(buffer, static_cast<std::size_t>(length));
    if (next.empty() || next[0] == '/') return false;
    where.pop_back();
    const auto parts = split(next);
    pending.insert(pending.begin(), parts.begin(), parts.end());
  }
  return true;
}

bool hashFile(int fd, std::string& digest, std::uint64_t& size) {
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, 32);
  unsigned char buffer[65536];
  size = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    crypto_generichash_update(&state, buffer, static_cast<unsigned long long>(n));
    size += static_cast<std::uint64_t>(n);
  }
  unsigned char out[32];
  crypto_generichash_final(&state, out, sizeof out);
  digest = toHex(out, sizeof out);
  return true;
}

bool unsafeMode(mode_t mode) { return (mode & (S_ISUID | S_ISGID | S_IWGRP | S_IWOTH)) != 0; }

bool scanFolder(int root, int folder, const std::vector<std::string>& where, std::vector<Entry>& entries,
                std::string& error) {
  const int listFd = ::dup(folder);
  if (listFd < 0) return (error = systemError("dup")), false;
  DIR* dir = ::fdopendir(listFd);
  if (!dir) {
    ::close(listFd);
    return (error = systemError("fdopendir")), false;
  }
  std::vector<std::string> names;
  while (const dirent* item = ::readdir(dir)) {
    const std::string name = item->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    std::vector<std::string> parts = where;
    parts.push_back(name);
    const std::string path = join(parts);
    if (path == manifestPath || path == signaturePath) continue;
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return (error = systemError(path)), false;
    Entry entry;
    entry.path = path;
    entry.mode = st.st_mode & 07777;
    if (S_ISLNK(st.st_mode)) {
      char buffer[4096];
      const ssize_t length = ::readlinkat(folder, name.c_str(), buffer, sizeof buffer);
      if (length < 0 || length == static_cast<ssize_t>(sizeof buffer))
        return (error = systemError(path)), false;
      entry.kind = Entry::Kind::link;
      entry.target.assign(buffer, static_cast<std::size_t>(length));
      entry.mode = 0777;
      if (!staysInside(root, where, entry.target))
        return (error = path + ": link leads out of the bundle"), false;
      entries.push_back(std::move(entry));
      continue;
    }
    if (unsafeMode(st.st_mode)) return (error = path + ": setuid, setgid or writable by others"), false;
    if (S_ISDIR(st.st_mode)) {
      Fd child(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (child.fd < 0) return (error = systemError(path)), false;
      entry.kind = Entry::Kind::directory;
      entries.push_back(std::move(entry));
      if (!scanFolder(root, child.fd, parts, entries, error)) return false;
    } else if (S_ISREG(st.st_mode)) {
      Fd file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
      struct stat opened {};
      if (file.fd < 0 || ::fstat(file.fd, &opened) != 0) return (error = systemError(path)), false;
      if (!S_ISREG(opened.st_mode) || opened.st_ino != st.st_ino)
        return (error = path + ": changed while read"), false;
      entry.kind = Entry::Kind::file;
      if (!hashFile(file.fd, entry.digest, entry.size)) return (error = systemError(path)), false;
      entries.push_back(std::move(entry));
    } else {
      return (error = path + ": special file"), false;
    }
  }
  return true;
}

void appendJsonString(std::string& out, const std::string& text) {
  out += '"';
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      out += escaped;
    } else {
      out += c;
    }
  }
  out += '"';
}

bool readAll(int fd, std::string& out, std::size_t limit) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buffer, static_cast<std::size_t>(n));
    if (out.size() > limit) return false;
  }
}

bool writeAllTo(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// A regular file below the bundle, reached without following any link.
bool readInside(const std::string& bundle, const char* relative, std::string& out, std::size_t limit,
                std::string& error) {
  Fd current(::open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (current.fd < 0) return (error = systemError(bundle)), false;
  const auto parts = split(relative);
  int fd = current.fd;
  std::vector<std::unique_ptr<Fd>> opened;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (last ? O_NONBLOCK : O_DIRECTORY);
    opened.push_back(std::make_unique<Fd>(::openat(fd, parts[i].c_str(), flags)));
    fd = opened.back()->fd;
    if (fd < 0) return (error = systemError(relative)), false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    return (error = std::string(relative) + ": not a file"), false;
  if (!readAll(fd, out, limit)) return (error = std::string(relative) + ": unreadable or too large"), false;
  return true;
}

std::string pemOf(const unsigned char* seed) {
  std::string der(reinterpret_cast<const char*>(pkcs8Prefix), sizeof pkcs8Prefix);
  der.append(reinterpret_cast<const char*>(seed), 32);
  char base64[128];
  sodium_bin2base64(base64, sizeof base64, reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  return std::string("-----BEGIN PRIVATE KEY-----\n") + base64 + "\n-----END PRIVATE KEY-----\n";
}

}  // namespace

std::string toHex(const unsigned char* data, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (std::size_t i = 0; i < size; ++i) {
    hex += digits[data[i] >> 4];
    hex += digits[data[i] & 0xF];
  }
  return hex;
}

bool publicKeyFromHex(const std::string& hex, PublicKey& key) {
  std::size_t written = 0;
  if (hex.size() != 64 ||
      sodium_hex2bin(key.data(), key.size(), hex.data(), hex.size(), nullptr, &written, nullptr) != 0 ||
      written != key.size())
    return false;
  return crypto_core_ed25519_is_valid_point(key.data()) == 1;
}

bool scan(const std::string& bundle, std::vector<Entry>& entries, std::string& error) {
  if (sodium_init() < 0) return (error = "libsodium unavailable"), false;
  entries.clear();
  Fd root(::open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (root.fd < 0) return (error = systemError(bundle + " is not a folder")), false;
  struct stat st {};
  if (::fstat(root.fd, &st) != 0 || unsafeMode(st.st_mode))
    return (error = bundle + ": setuid, setgid or writable by others"), false;
  if (!scanFolder(root.fd, root.fd, {}, entries, error)) return false;
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
  return true;
}

std::string manifestText(const std::string& identifier, const std::string& team,
                         const std::vector<Entry>& entries) {
  std::string text = "{\"identifier\":";
  appendJsonString(text, identifier);
  text += ",\"team\":";
  appendJsonString(text, team);
  text += ",\"entries\":[\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& entry = entries[i];
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", entry.mode);
    text += "{\"path\":";
    appendJsonString(text, entry.path);
    switch (entry.kind) {
      case Entry::Kind::directory:
        text += ",\"kind\":\"directory\",\"mode\":\"" + std::string(mode) + "\"";
        break;
      case Entry::Kind::file:
        text += ",\"kind\":\"file\",\"mode\":\"" + std::string(mode) +
                "\",\"size\":" + std::to_string(entry.size) + ",\"blake2b\":\"" + entry.digest + "\"";
        break;
      case Entry::Kind::link:
        text += ",\"kind\":\"link\",\"target\":";
        appendJsonString(text, entry.target);
        break;
    }
    text += i + 1 < entries.size() ? "},\n" : "}\n";
  }
  text += "]}\n";
  return text;
}

bool sign(const std::string& bundle, const std::string& identifier, const std::string& team,
          const SecretKey& key, std::string& error) {
  if (sodium_init() < 0) return (error = "libsodium unavailable"), false;
  const std::string folder = bundle + "/Contents/Signature";
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return (error = systemError(folder)), false;
  for (const char* name : {manifestPath, signaturePath}) ::unlink((bundle + "/" + name).c_str());
  std::vector<Entry> entries;
  if (!scan(bundle, entries, error)) return false;
  const std::string text = manifestText(identifier, team, entries);
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                       key.data());
  const std::pair<const char*, std::string> files[] = {
      {manifestPath, text},
      {signaturePath, std::string(reinterpret_cast<char*>(signature), sizeof signature)}};
  for (const auto& [name, data] : files) {
    const std::string path = bundle + "/" + name;
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.fd < 0 || !writeAllTo(fd.fd, data)) return (error = systemError(path)), false;
  }
  return true;
}

bool verify(const std::string& bundle, const std::string& identifier, const std::string& team,
            const PublicKey& key, std::string& error) {
  if (sodium_init() < 0) return (error = "libsodium unavailable"), false;
  std::string manifest, signature;
  if (!readInside(bundle, manifestPath, manifest, manifestLimit, error) ||
      !readInside(bundle, signaturePath, signature, crypto_sign_BYTES, error))
    return false;
  if (signature.size() != crypto_sign_BYTES ||
      crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                  reinterpret_cast<const unsigned char*>(manifest.data()), manifest.size(),
                                  key.data()) != 0)
    return (error = "the manifest's signature is not good for this key"), false;
  std::vector<Entry> entries;
  if (!scan(bundle, entries, error)) return false;
  const std::string expected = manifestText(identifier, team, entries);
  if (expected == manifest) return true;
  // Name the first line that differs: the header (identifier or team) or an entry.
  std::size_t at = 0;
  while (at < expected.size() && at < manifest.size() && expected[at] == manifest[at]) ++at;
  const std::size_t start = expected.rfind('\n', at == 0 ? 0 : at - 1);
  const std::size_t from = start == std::string::npos ? 0 : start + 1;
  error =
      "the bundle differs from its manifest at: " + expected.substr(from, expected.find('\n', from) - from);
  return false;
}

PublicKey publicKeyOf(const SecretKey& key) {
  PublicKey pub{};
  crypto_sign_ed25519_sk_to_pk(pub.data(), key.data());
  return pub;
}

bool readSecretKey(const std::string& pemFile, SecretKey& key, std::string& error) {
  if (sodium_init() < 0) return (error = "libsodium unavailable"), false;
  Fd fd(::open(pemFile.c_str(), O_RDONLY | O_CLOEXEC));
  std::string text;
  if (fd.fd < 0 || !readAll(fd.fd, text, 1 << 16)) return (error = systemError(pemFile)), false;
  const std::string begin = "-----BEGIN PRIVATE KEY-----", end = "-----END PRIVATE KEY-----";
  const std::size_t b = text.find(begin), e = text.find(end);
  if (b == std::string::npos || e == std::string::npos || e < b)
    return (error = pemFile + ": not a PEM private key"), false;
  const std::string body = text.substr(b + begin.size(), e - b - begin.size());
  unsigned char der[64];
  std::size_t length = 0;
  if (sodium_base642bin(der, sizeof der, body.data(), body.size(), " \t\r\n", &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      length != sizeof pkcs8Prefix + 32 || std::memcmp(der, pkcs8Prefix, sizeof pkcs8Prefix) != 0)
    return (error = pemFile + ": not an Ed25519 private key"), false;
  PublicKey pub{};
  crypto_sign_seed_keypair(pub.data(), key.data(), der + sizeof pkcs8Prefix);
  sodium_memzero(der, sizeof der);
  return true;
}

bool writeNewSecretKey(const std::string& pemFile, SecretKey& key, std::string& error) {
  if (sodium_init() < 0) return (error = "libsodium unavailable"), false;
  unsigned char seed[32];
  randombytes_buf(seed, sizeof seed);
  PublicKey pub{};
  crypto_sign_seed_keypair(pub.data(), key.data(), seed);
  const std::string pem = pemOf(seed);
  sodium_memzero(seed, sizeof seed);
  Fd fd(::open(pemFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.fd < 0 || !writeAllTo(fd.fd, pem)) return (error = systemError(pemFile)), false;
  return true;
}

}  // namespace glimmora::bundlesign
