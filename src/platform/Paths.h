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
// $XDG_CACHE_HOME, else ~/.cache.
QString cacheHome();
// The temporary folder: $TMPDIR, else /tmp.
QString tempFolder();
// A folder for the user's passing work into which no other user can write, so that none can swap
// anything in it for a link: $TMPDIR when it is a folder of the user's own (not a link) that others
// cannot write into; else <cache home>/Glimmora, made with mode 0700; else $XDG_RUNTIME_DIR when it is
// the user's own with mode 0700. Empty when none of them is such a folder.
QString privateTempFolder();

}  // namespace glimmora::platform::paths
