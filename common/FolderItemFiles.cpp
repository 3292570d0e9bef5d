/*
 * Copies a FolderItem's path out of the host, through a host table entry or the NativePath
 * property, and hands it to C library calls that open or delete the file.
 */
#include "FolderItemFiles.h"

#include <unistd.h>

#include "HostTable.h"
#include "StringBytes.h"

bool FolderItemPath(REALobject item, std::string* path) {
  if (!item || !EpathFromFolderItem) return false;
  REALstring s = EpathFromFolderItem(item);
  if (!s) return false;
  path->assign(StringBytes(s).chars());
  REALUnlockString(s);
  return !path->empty();
}

bool FolderItemNativePath(REALobject item, std::string* path) {
  REALstring s = nullptr;
  if (!item || !REALGetPropValueString(item, "NativePath", &s) || !s) return false;
  REALstringData data;
  bool ok = REALGetStringData(s, kREALTextEncodingUTF8, &data);
  if (ok) {
    // Copied by length before the dispose call, which ends the use of data.data.
    path->assign(static_cast<const char*>(data.data), data.length);
    REALDisposeStringData(&data);
  }
  REALUnlockString(s);
  return ok && !path->empty();
}

FILE* OpenFolderItem(REALobject item, const char* mode) {
  std::string path;
  // c_str() is read only up to its first zero byte, so a path with one inside would open a
  // shorter, different name.
  if (!FolderItemPath(item, &path) || path.find('\0') != std::string::npos) return nullptr;
  return std::fopen(path.c_str(), mode);
}

bool FolderItemExists(REALobject item) {
  RBBoolean exists = 0;
  return item && REALGetPropValueBoolean(item, "Exists", &exists) && exists;
}

bool RemoveFolderItemFile(REALobject item) {
  std::string path;
  // The choice rests on whether the entry was loaded, not on its answer: an item it gives no path
  // for is not retried through NativePath.
  const bool found = EpathFromFolderItem ? FolderItemPath(item, &path) : FolderItemNativePath(item, &path);
  return found && path.find('\0') == std::string::npos && unlink(path.c_str()) == 0;
}
