#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <QDir>

#include "PrivateHome.h"
#include "TestSupport.h"

namespace glimmora::platform {
namespace {

// Sets or unsets a variable for the scope.
class EnvOverride {
 public:
  EnvOverride(const char* name, const char* value) : name_(name), had_(qEnvironmentVariableIsSet(name)) {
    old_ = qgetenv(name);
    if (value) {
      qputenv(name, value);
    } else {
      qunsetenv(name);
    }
  }
  ~EnvOverride() {
    if (had_) {
      qputenv(name_, old_);
    } else {
      qunsetenv(name_);
    }
  }

 private:
  const char* name_;
  bool had_;
  QByteArray old_;
};

TEST(Paths, FoldersFollowTheEnvironmentAndFallBackBelowHome) {
  test::PrivateHome home;
  EXPECT_EQ(paths::home(), home.path());
  EXPECT_EQ(paths::configHome(), home.path() + "/.config");
  EXPECT_EQ(paths::logsFolder(), home.path() + "/.local/state/Glimmora");
  {
    EnvOverride state("XDG_STATE_HOME", nullptr), config("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(paths::stateHome(), home.path() + "/.local/state");
    EXPECT_EQ(paths::configHome(), home.path() + "/.config");
  }
  {
    // Relative values are invalid and ignored.
    EnvOverride state("XDG_STATE_HOME", "relative/state");
    EXPECT_EQ(paths::logsFolder(), home.path() + "/.local/state/Glimmora");
  }
  {
    EnvOverride state("XDG_STATE_HOME", "/somewhere/else/");
    EXPECT_EQ(paths::logsFolder(), "/somewhere/else/Glimmora");
  }
  {
    EnvOverride tmp("TMPDIR", "/var/tmp");
    EXPECT_EQ(paths::tempFolder(), "/var/tmp");
  }
  for (const char* missing : {"/nonexistent-glimmora-temp", "", "relative-glimmora-temp"}) {
    SCOPED_TRACE(missing);
    EnvOverride tmp("TMPDIR", missing);
    EXPECT_EQ(paths::tempFolder(), "/tmp");
  }
}

TEST(Paths, PicturesFolderReadsUserDirsAndFallsBackToPictures) {
  test::PrivateHome home;
  EXPECT_EQ(paths::picturesFolder(), home.path() + "/Pictures");
  ASSERT_TRUE(
      test::writeFile(home.path() + "/.config/user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"));
  EXPECT_EQ(paths::picturesFolder(), home.path() + "/Bilder");
}

}  // namespace
}  // namespace glimmora::platform
