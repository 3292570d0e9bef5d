// Files behind FolderItems on Linux: the native path, and the file opened
// on it with the C library (closed through FileClose.h).
#pragma once

#include <cstdio>
#include <string>

#include "FileClose.h"
#include "PluginGlue.h"

// The path from the host's "REALpathFromFolderItem" (EpathFromFolderItem);
// false for nil or when the host gives none.
bool FolderItemPath(REALobject item, std::string* path);

// The item's "NativePath" property in UTF-8; false for nil or when it
// cannot be read.
bool FolderItemNativePath(REALobject item, std::string* path);

// fopen on FolderItemPath; null when there is no path or it cannot be opened.
FILE* OpenFolderItem(REALobject item, const char* mode);

// The item's Boolean property "Exists" (false when it cannot be read).
bool FolderItemExists(REALobject item);

// Deletes the item's file; false when it cannot. The path is FolderItemPath
// in a deliverable that asked the host table for EpathFromFolderItem (and
// opens its files on it), else FolderItemNativePath.
bool RemoveFolderItemFile(REALobject item);
