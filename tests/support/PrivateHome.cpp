#include "PrivateHome.h"

#include <QDir>
#include <QFile>
#include <cstdlib>

namespace glimmora::test {
namespace {

const char* const kVariables[][2] = {
    {"HOME", ""},
    {"XDG_CONFIG_HOME", "/.config"},
    {"XDG_STATE_HOME", "/.local/state"},
    {"XDG_DATA_HOME", "/.local/share"},
    {"XDG_CACHE_HOME", "/.cache"},
    // The program's per-user sockets and locks (one instance per display) live here.
    {"XDG_RUNTIME_DIR", "/.runtime"},
};

}  // namespace

PrivateHome::PrivateHome() : dir_(QDir::tempPath() + QStringLiteral("/glimmora-test-XXXXXX")) {
  for (const auto& [name, suffix] : kVariables) {
    if (qEnvironmentVariableIsSet(name)) {
      saved_.append({name, qgetenv(name)});
    } else {
      unset_.append(name);
    }
    const QString value = dir_.path() + QString::fromLatin1(suffix);
    QDir().mkpath(value);
    QFile::setPermissions(value, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv(name, value.toLocal8Bit());
  }
  // Pictures resolves through user-dirs.dirs, which the new config folder does not have.
  qunsetenv("XDG_CONFIG_DIRS");
}

PrivateHome::~PrivateHome() {
  for (const auto& [name, value] : saved_) qputenv(name.constData(), value);
  for (const QByteArray& name : unset_) qunsetenv(name.constData());
}

}  // namespace glimmora::test
