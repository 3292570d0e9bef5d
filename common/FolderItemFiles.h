// Files behind FolderItems on Linux: the native path, and the file opened
// on it with the C library.
#pragma once

#include <cstdio>
#include <string>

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

// Closes a file whose close tells nothing about its data (one that was only
// read, or one about to be removed), and forgets it; false when the close
// fails, for callers that report it.
bool CloseFile(FILE*& f);

// Flushes and closes a file that was written to, and forgets it; false when
// some of what was written did not reach the file (a write, the flush or
// the close failed).
bool CloseWrittenFile(FILE*& f);

// Deletes the file at FolderItemPath; false when it cannot.
bool RemoveFolderItemFile(REALobject item);
