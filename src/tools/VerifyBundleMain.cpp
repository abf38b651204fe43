// glimmora-verify-bundle: checks that an application bundle carries a good signed manifest for the
// given identifier, team and key, and that the bundle is exactly what its manifest lists.
// Exit status: 0 verified, 1 refused, 2 usage.
#include <cstdio>
#include <cstring>
#include <string>

#include "BundleManifest.h"

int main(int argc, char** argv) {
  std::string identifier, team, keyHex, bundle;
  bool haveIdentifier = false, haveTeam = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 < argc && arg == "--identifier") {
      identifier = argv[++i];
      haveIdentifier = true;
    } else if (i + 1 < argc && arg == "--team") {
      team = argv[++i];
      haveTeam = true;
    } else if (i + 1 < argc && arg == "--key") {
      keyHex = argv[++i];
    } else if (bundle.empty() && !arg.empty() && arg.rfind("--", 0) != 0) {
      bundle = arg;
    } else {
      bundle.clear();
      break;
    }
  }
  glimmora::bundlesign::PublicKey key{};
  if (!haveIdentifier || !haveTeam || bundle.empty() ||
      !glimmora::bundlesign::publicKeyFromHex(keyHex, key)) {
    std::fprintf(stderr, "usage: glimmora-verify-bundle --identifier ID --team TEAM --key HEX BUNDLE\n");
    return 2;
  }
  std::string error;
  if (!glimmora::bundlesign::verify(bundle, identifier, team, key, error)) {
    std::fprintf(stderr, "glimmora-verify-bundle: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
