// The path checks of an update archive on their own, without the unpacker's own link protection.
#include "desktop/updater/UpdateArchivePaths.h"

#include <gtest/gtest.h>

#include <vector>

namespace glimmora {
namespace {

struct Entry {
  const char* path;
  const char* linkTarget;  // null: a file or folder
};

// An archive counts as accepted when each of its entries is; one refusal is enough to reject it.
TEST(UpdateArchivePaths, AcceptsTheTreeAndRefusesEveryWayOut) {
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    bool accepted;
  };
  // Links must be followed, not just read as text. In "a link out by way of another link",
  // Contents/up leads back to Glimmora.app, so the two parent steps after it end above the root.
  // Read as plain text, Contents/up/../.. would seem to stop at Glimmora.app, inside the tree.
  const Case cases[] = {
      {"files, folders and a link inside",
       {{"./", nullptr},
        {"Glimmora.app/Contents/bin/glimmora", nullptr},
        {"Glimmora.app/Contents/lib", nullptr},
        {"Glimmora.app/Contents/bin/lib", "../lib"}},
       true},
      {"an absolute path", {{"/etc/passwd", nullptr}}, false},
      {"a parent step", {{"Glimmora.app/../../escape", nullptr}}, false},
      {"an absolute link", {{"Glimmora.app/root", "/"}}, false},
      {"a link out of the tree", {{"Glimmora.app/Contents/out", "../../.."}}, false},
      {"a link out by way of another link",
       {{"Glimmora.app/Contents/up", ".."}, {"Glimmora.app/way", "Contents/up/../.."}},
       false},
      {"a link placed through another link",
       {{"Glimmora.app/Contents/bin/up", "../.."}, {"Glimmora.app/Contents/bin/up/x", "../../.."}},
       false},
      {"a file written through a link inside the tree",
       {{"Glimmora.app/Contents/bin/lib", "../lib"}, {"Glimmora.app/Contents/bin/lib/evil.so", nullptr}},
       false},
      {"a link to itself", {{"Glimmora.app/loop", "loop"}}, false},
      {"two links that name each other", {{"Glimmora.app/a", "b"}, {"Glimmora.app/b", "a"}}, false},
      // The unpacker keeps the first copy and drops the second without a word.
      {"the same file twice, written differently",
       {{"Glimmora.app/Contents/bin/glimmora", nullptr},
        {"./Glimmora.app//Contents/./bin/glimmora", nullptr}},
       false},
      {"a file where a link was", {{"Glimmora.app/lib", "Contents"}, {"Glimmora.app/lib", nullptr}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new object for each case, because an entry is judged against those accepted before it: the
    // same path twice, or a file below an earlier link, is refused only with that memory.
    UpdateArchivePaths paths;
    bool accepted = true;
    // The && stops offering entries after the first refusal. A null link target is passed on as an
    // empty string, with the flag telling files from links.
    for (const Entry& e : c.entries)
      accepted = accepted && paths.accept(e.path, e.linkTarget != nullptr, e.linkTarget ? e.linkTarget : "");
    EXPECT_EQ(accepted, c.accepted);
  }
}

}  // namespace
}  // namespace glimmora
