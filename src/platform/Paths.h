#pragma once

#include <QString>

// The program's folders, all derived from the environment so that a test can point them into a
// private home. Each call reads the environment afresh.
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
