// MacFileAccess on host FolderItems: a FolderItem's path, and the
// FolderItems the format code hands to programs (the file of a name inside
// a folder or beside a file, through the FolderItem's own "Child" method
// and "Parent" property), and renaming through "Name" with the sidecar.
//
// Each deliverable that compiles this in adds kMacFolderItemEntries to its
// LoadEntryPoints call, and PropHelpers to its common helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "HostTable.h"
#include "MacFileAccess.h"

// The host entries this file uses ("REALpathFromFolderItem" is the Linux
// one; "REALFSRefFromFolderItem" is not used on Linux).
constexpr unsigned kMacFolderItemEntries = kEpathFromFolderItem | kEBuildString | kEUnlockString | kEUnlockObject;

// The FolderItem's native path; kMacFileNotFound for nil or when the host
// gives none.
int MacFileAccess_PathOf(REALobject f, std::string* path);

// The file of `name` (a name from a file, checked by MacFileAccess_CheckName)
// inside `folder`: a new FolderItem with one reference for the caller, or
// nil with *err set (kMacBadName; kMacFileNotFound for a nil folder;
// kMacIOError when the host makes none).
REALobject MacFileAccess_ChildFile(REALobject folder, const uint8_t* name, size_t length, int* err);

// The file of `name` in the folder of `f`, as MacFileAccess_ChildFile.
REALobject MacFileAccess_SiblingFile(REALobject f, const uint8_t* name, size_t length, int* err);

// Renames the file of `f` within its folder to the checked `name` through
// the FolderItem's "Name" (so that `f` names the renamed file) and moves
// its sidecar with it. Never replaces an existing file (kMacDuplicateName).
int MacFileAccess_RenameFolderItem(REALobject f, const uint8_t* name, size_t length);
