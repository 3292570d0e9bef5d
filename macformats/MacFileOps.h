// The file operations the Macintosh file layer is made of, shared by
// MacFileAccess.cpp and MacReplace.cpp: paths, whole reads and writes,
// copies, fresh names, lookups where only ENOENT means "not there", renames
// that refuse an existing name on every file system, and the mode, owner
// and group a file keeps when another takes its place.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "MacFileModel.h"

// The code of the failure errno describes (kMacIOError when it says none).
int MacFile_LastError();

// The folder part and the name part of a path ("." for a bare name); false
// for a path without a name.
bool MacFile_SplitPath(const std::string& path, std::string* folder, std::string* leaf);
std::string MacFile_Join(const std::string& folder, const std::string& leaf);

// Whole-buffer pread and pwrite (false with errno set; *got and *written
// say how far they came). ReadAt stops early only at the end of the file.
bool MacFile_ReadAt(int fd, uint64_t offset, void* into, size_t count, size_t* got);
bool MacFile_WriteAt(int fd, uint64_t offset, const void* bytes, size_t count, size_t* written);

// Copies `length` bytes from `from` at `fromOffset` to `to` at `toOffset`
// (false with errno set; EIO when the source ends early).
bool MacFile_CopyRange(int from, uint64_t fromOffset, int to, uint64_t toOffset, uint64_t length);

// lstat of `path`: *exists false when nothing has the name (ENOENT only);
// any other failure to find out is returned.
int MacFile_Lookup(const std::string& path, struct stat* st, bool* exists);

// Tries `make` (a function of a candidate path returning a MacError,
// kMacDuplicateName when the name is taken) on fresh names
// "<folder>/.vt-<12 random characters>" until one is free; the name that
// worked in *path.
int MacFile_WithFreshNameImpl(const std::string& folder, std::string* path, int (*make)(const std::string&, void*),
                              void* context);
template <class Make>
int MacFile_WithFreshName(const std::string& folder, std::string* path, Make make) {
  return MacFile_WithFreshNameImpl(
      folder, path, [](const std::string& candidate, void* m) { return (*static_cast<Make*>(m))(candidate); }, &make);
}

// A new empty file of the layer's own in `folder`, open for reading and
// writing, that only its owner may read while it is being written (0600).
int MacFile_CreateTemporary(const std::string& folder, std::string* path, int* fd);

// A copy of the file `path` under a fresh name in `folder` (*copy), flushed;
// with `sameOwnership`, given the file's mode, owner and group
// (MacFile_GiveOwnership), else readable by its owner only.
int MacFile_CopyToTemporary(const std::string& path, const std::string& folder, bool sameOwnership, std::string* copy);

// Renames `from` to `to` only when nothing has that name (kMacDuplicateName
// otherwise). Where renameat2 refuses RENAME_NOREPLACE (EINVAL, ENOSYS: NFS,
// 9p, FUSE), link() then unlink() refuses an existing name as atomically;
// where hard links are refused too, the name is checked, then renamed.
int MacFile_RenameNoReplace(const std::string& from, const std::string& to);

// rename(), and where `from` and `to` lie on different file systems, a
// copy (with the same mode, owner and group) beside `to` renamed over it,
// then `from` removed. Succeeds once `to` holds the file: a failure to
// remove `from` after that goes to *leftover.
int MacFile_MoveOver(const std::string& from, const std::string& to, int* leftover);

// The mode (permission bits), owner and group of a file.
struct MacFileOwnership {
  mode_t mode;
  uid_t uid;
  gid_t gid;
};
inline MacFileOwnership MacFile_OwnershipOf(const struct stat& st) {
  return {static_cast<mode_t>(st.st_mode & 07777), st.st_uid, st.st_gid};
}

// Gives the open file `fd` this owner and group where the process may
// (EPERM: it may not; then the group alone where it may), *ownerKept and
// *groupKept saying which it has. Any failure other than EPERM is returned.
int MacFile_GiveOwner(int fd, uid_t uid, gid_t gid, bool* ownerKept, bool* groupKept);

// Gives the file open as `fd` this mode, and this owner and group where the
// process may. Where the group cannot be given, the group's permission bits
// are cleared: they would grant another group what only the file's group
// had. A sidecar being written is given what it keeps: the mode, owner and
// group of the sidecar it replaces, or, when the file has none yet, the
// data file's (MacFile_NewSidecarOwnership).
int MacFile_GiveOwnership(int fd, const MacFileOwnership& wanted);

// A first sidecar of a data file of this mode, owner and group: the same
// reading and writing bits, without execute bits, and always readable and
// writable by its owner, so that the layer can read it back.
inline MacFileOwnership MacFile_NewSidecarOwnership(MacFileOwnership data) {
  data.mode = static_cast<mode_t>((data.mode & 0666) | 0600);
  return data;
}

// What a new sidecar of `dataPath` keeps (see MacFile_GiveOwnership).
int MacFile_SidecarOwnership(const std::string& dataPath, MacFileOwnership* ownership);
