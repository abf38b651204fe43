#pragma once

// Removal that never follows a link, so that an entry swapped for a link while it runs cannot turn it
// onto files elsewhere: every step works beneath an open folder descriptor, a link is removed itself,
// and a folder is entered only through a descriptor opened without following links, and only when it
// is the current user's (anyone else's is left, and so is what holds it).
namespace glimmora::platform {

// Removes everything in the open folder but the entry named keep (when given); the folder itself stays.
// False when anything else is left.
bool removeTreeContents(int folder, const char* keep = nullptr);

// Removes the entry name beneath the open folder parent, with all in it when it is a folder. False when
// anything is left.
bool removeTreeAt(int parent, const char* name);

// Opens the entry name beneath the open folder parent when it is a folder itself (not a link to one) and
// the current user's: its descriptor, or -1.
int openOwnFolderAt(int parent, const char* name);

}  // namespace glimmora::platform
