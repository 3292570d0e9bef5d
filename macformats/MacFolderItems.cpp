/*
 * Resolves host FolderItems to native paths, makes FolderItems from names found in files, and
 * renames a file together with its sidecar. Names pass MacFileAccess_CheckName before the host is
 * asked for anything. The sibling lookup finds the parent and hands over to the child lookup; the
 * rename compares the paths before and after the host's change.
 */
#include "MacFolderItems.h"

#include "FolderItemFiles.h"
#include "PropHelpers.h"

namespace {

REALstring HostString(const std::string& s) { return EBuildString(s.data(), static_cast<RBInteger>(s.size())); }

// Sets the FolderItem's "Name"; true when the host took it.
bool SetName(REALobject f, const std::string& leaf) {
  REALstring s = HostString(leaf);
  bool ok = s && SetPropValueString(f, "Name", s);
  EUnlockString(s);
  return ok;
}

}  // namespace

int MacFileAccess_PathOf(REALobject f, std::string* path) {
  path->clear();
  return FolderItemPath(f, path) ? kMacNoError : kMacFileNotFound;
}

REALobject MacFileAccess_ChildFile(REALobject folder, const uint8_t* name, size_t length, int* err) {
  std::string leaf;
  *err = MacFileAccess_CheckName(name, length, &leaf);
  if (*err) return nullptr;
  if (!folder) {
    *err = kMacFileNotFound;
    return nullptr;
  }
  using ChildProc = REALobject (*)(REALobject, REALstring);
  // A null method, string or result all end as kMacIOError below.
  auto child = reinterpret_cast<ChildProc>(REALLoadObjectMethod(folder, "Child(Name as String) as FolderItem"));
  REALstring s = child ? HostString(leaf) : nullptr;
  REALobject f = s ? child(folder, s) : nullptr;
  EUnlockString(s);
  *err = f ? kMacNoError : kMacIOError;
  return f;
}

REALobject MacFileAccess_SiblingFile(REALobject f, const uint8_t* name, size_t length, int* err) {
  std::string leaf;
  *err = MacFileAccess_CheckName(name, length, &leaf);
  if (*err) return nullptr;
  REALobject parent = nullptr;
  if (!f || !GetPropValueObject(f, "Parent", &parent) || !parent) {
    *err = kMacFileNotFound;
    return nullptr;
  }
  REALobject sibling = MacFileAccess_ChildFile(parent, name, length, err);
  EUnlockObject(parent);
  return sibling;
}

int MacFileAccess_RenameFolderItem(REALobject f, const uint8_t* name, size_t length) {
  std::string leaf, oldPath, newPath;
  int err = MacFileAccess_CheckName(name, length, &leaf);
  if (!err) err = MacFileAccess_PathOf(f, &oldPath);
  if (err) return err;
  // For "/a/b" and the name "c", oldLeaf becomes "b" and target "/a/c".
  size_t slash = oldPath.rfind('/');
  std::string oldLeaf = slash == std::string::npos ? oldPath : oldPath.substr(slash + 1);
  std::string target = slash == std::string::npos ? leaf : oldPath.substr(0, slash + 1) + leaf;
  // Must come before the check of the target, which would find the file itself and report a
  // duplicate.
  if (leaf == oldLeaf) return kMacNoError;
  if (!MacFileAccess_FileExists(oldPath)) return kMacFileNotFound;
  if (MacFileAccess_FileExists(target)) return kMacDuplicateName;
  // A path that reads the same as before counts as a failed rename, even when the host took the
  // property.
  if (!SetName(f, leaf) || MacFileAccess_PathOf(f, &newPath) != kMacNoError || newPath == oldPath) {
    return MacFileAccess_FileExists(target) ? kMacDuplicateName : kMacIOError;
  }
  err = MacFileAccess_MoveSidecar(oldPath, newPath);
  // The old name is set back to keep file and sidecar paired; the caller still gets the sidecar's
  // error.
  if (err) SetName(f, oldLeaf);
  return err;
}
