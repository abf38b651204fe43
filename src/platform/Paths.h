#pragma once

#include <QString>

// The program's folders, all derived from the environment so that a test can point them into a
// private home. Each call reads the environment afresh. A folder whose bytes are not UTF-8 (which Qt
// cannot name) is given as a link to it in a folder of the user's own under $XDG_RUNTIME_DIR (else the
// temporary folder).
namespace glimmora::platform::paths {

// $HOME, else the password database's home of the current user.
QString home();
// $XDG_CONFIG_HOME, else ~/.config.
QString configHome();
// $XDG_STATE_HOME, else ~/.local/state.
QString stateHome();
// The event log's folder: <state home>/Glimmora.
QString logsFolder();
// The user's pictures folder (XDG user dirs), else ~/Pictures.
QString picturesFolder();
// The temporary folder: $TMPDIR, else /tmp.
QString tempFolder();

}  // namespace glimmora::platform::paths
