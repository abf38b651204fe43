#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The signed manifest of an application bundle: Contents/Signature/manifest lists every other entry of
// the bundle (path, kind, mode, and a file's size and BLAKE2b-256 or a link's target) with the bundle's
// identifier and team; Contents/Signature/manifest.sig is an Ed25519 signature over its bytes.
// The manifest has one canonical text, so verifying is: check the signature, make the text anew from
// the bundle on disk and compare the two byte for byte. Links are never followed.
namespace glimmora::bundlesign {

using PublicKey = std::array<unsigned char, 32>;
using SecretKey = std::array<unsigned char, 64>;

struct Entry {
  std::string path;  // relative to the bundle, '/'-separated
  enum class Kind { directory, file, link } kind = Kind::file;
  unsigned mode = 0;       // permission bits
  std::uint64_t size = 0;  // files
  std::string digest;      // files: BLAKE2b-256, lower-case hex
  std::string target;      // links
};

// Lists the bundle's entries in path order, without the two signature files. Refuses (false, with a
// reason) special files, setuid, setgid, group- or world-writable entries, links that are absolute or
// lead out of the bundle, and a root that is not a real directory.
bool scan(const std::string& bundle, std::vector<Entry>& entries, std::string& error);

// The canonical manifest text.
std::string manifestText(const std::string& identifier, const std::string& team,
                         const std::vector<Entry>& entries);

// Writes the manifest and its signature into the bundle.
bool sign(const std::string& bundle, const std::string& identifier, const std::string& team,
          const SecretKey& key, std::string& error);

// True when the bundle carries a good signature by key over exactly its own manifest for identifier
// and team; else false with a reason.
bool verify(const std::string& bundle, const std::string& identifier, const std::string& team,
            const PublicKey& key, std::string& error);

// An Ed25519 private key in PKCS#8 PEM form ("openssl genpkey -algorithm ed25519").
bool readSecretKey(const std::string& pemFile, SecretKey& key, std::string& error);
// A new key written as PKCS#8 PEM, mode 0600; refuses to replace an existing file.
bool writeNewSecretKey(const std::string& pemFile, SecretKey& key, std::string& error);
PublicKey publicKeyOf(const SecretKey& key);

std::string toHex(const unsigned char* data, std::size_t size);
bool publicKeyFromHex(const std::string& hex, PublicKey& key);

}  // namespace glimmora::bundlesign
