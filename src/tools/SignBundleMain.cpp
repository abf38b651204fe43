// glimmora-sign-bundle: writes an application bundle's signed manifest, and makes signing keys.
//   glimmora-sign-bundle --key KEY.pem --identifier ID --team TEAM BUNDLE
//   glimmora-sign-bundle --generate-key KEY.pem   (a new key, mode 0600; prints its public key)
//   glimmora-sign-bundle --public-key KEY.pem     (prints the public key in hex)
#include <cstdio>
#include <string>

#include "BundleManifest.h"

namespace bs = glimmora::bundlesign;

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: glimmora-sign-bundle --key KEY.pem --identifier ID --team TEAM BUNDLE\n"
               "       glimmora-sign-bundle --generate-key KEY.pem | --public-key KEY.pem\n");
  return 2;
}

int fail(const std::string& error) {
  std::fprintf(stderr, "glimmora-sign-bundle: %s\n", error.c_str());
  return 1;
}

void printPublicKey(const bs::SecretKey& key) {
  const bs::PublicKey pub = bs::publicKeyOf(key);
  std::printf("%s\n", bs::toHex(pub.data(), pub.size()).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  bs::SecretKey key{};
  if (argc == 3 && std::string(argv[1]) == "--generate-key") {
    if (!bs::writeNewSecretKey(argv[2], key, error)) return fail(error);
    printPublicKey(key);
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "--public-key") {
    if (!bs::readSecretKey(argv[2], key, error)) return fail(error);
    printPublicKey(key);
    return 0;
  }
  std::string keyFile, identifier, team, bundle;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 < argc && arg == "--key")
      keyFile = argv[++i];
    else if (i + 1 < argc && arg == "--identifier")
      identifier = argv[++i];
    else if (i + 1 < argc && arg == "--team")
      team = argv[++i];
    else if (bundle.empty() && arg.rfind("--", 0) != 0)
      bundle = arg;
    else
      return usage();
  }
  if (keyFile.empty() || identifier.empty() || team.empty() || bundle.empty()) return usage();
  if (!bs::readSecretKey(keyFile, key, error)) return fail(error);
  if (!bs::sign(bundle, identifier, team, key, error)) return fail(error);
  return 0;
}
