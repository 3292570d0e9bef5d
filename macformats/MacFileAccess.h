// MacFileAccess for Linux: the platform layer through which the Macintosh
// format code reaches files, on paths.
//
// A Linux file is its data fork. Its resource fork, Finder information,
// Finder comment and creation and backup dates live in an AppleDouble
// version 2 sidecar "._<name>" in the same folder (MacSidecar.h), which the
// layer reads when there is one and writes only when there is something to
// keep: a non-empty resource fork, non-zero Finder information or a comment.
// Dates are UTC. The modification and access dates are always the data
// file's own (mtime, atime); the creation date is the sidecar's when a
// sidecar records one, else the file system's birth time, else the
// modification time; the backup date is the sidecar's, else 0. Creating,
// deleting and renaming a file through the layer do the same to its
// sidecar, and every sidecar is written beside its final place and renamed
// over it, so that a reader of the old one (an AppleDouble file being
// decoded) keeps reading what it opened; it keeps the old sidecar's mode,
// owner and group (a first sidecar takes the data file's reading and
// writing bits, and its owner's always). Renames that must not replace a
// file work where renameat2 has no flags (NFS, 9p, FUSE) too.
//
// Every operation returns a MacError code (0 on success; platform errors
// mapped by MacErrorFromErrno). FolderItems are turned into paths by
// MacFolderItems.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "MacFileModel.h"

// ---- Files ----

// True when an entry of that name exists (a dangling symbolic link too).
bool MacFileAccess_FileExists(const std::string& path);

// Every field of the file's MacFileInfo, the comment included: the name is
// the path's last component; a file with no sidecar has zero Finder
// information, no comment and an empty resource fork. kMacFileNotFound for
// a missing file or one that is not a regular file (a folder); kMacIOError
// for a sidecar that is not AppleDouble version 2.
int MacFileAccess_GetInfo(const std::string& path, MacFileInfo* info);

// Sets the Finder information (all 32 bytes), the creation, modification
// and backup dates; the name, comment, access date and fork lengths are not
// used. The modification date becomes the file's mtime when it differs from
// it (in whole seconds); the creation and backup dates are kept only when
// the file has a sidecar after this call (Finder information that is not
// zero, a comment or a resource fork).
int MacFileAccess_SetInfo(const std::string& path, const MacFileInfo& info);

// Creates an empty file with this type and creator; kMacDuplicateName when
// an entry of that name exists. A sidecar left without its file under this
// name is replaced (or removed, for a zero type and creator). When the
// sidecar cannot be written the file is removed again and the sidecar's
// error returned.
int MacFileAccess_CreateFile(const std::string& path, const uint8_t type[4], const uint8_t creator[4]);

// kMacNoError when the process may write the regular file at `path`;
// kMacFileNotFound when there is none (or a folder has the name), else the
// reason it may not (kMacPermission, ...).
int MacFileAccess_CheckWritable(const std::string& path);

// Deletes the file and its sidecar; kMacFileNotFound when the file does not
// exist (its sidecar is then left alone).
int MacFileAccess_DeleteFile(const std::string& path);

// The comment into info->comment and info->commentLength (0 when none).
int MacFileAccess_GetComment(const std::string& path, MacFileInfo* info);
// Keeps the first kMacCommentMax bytes; an empty comment removes it.
int MacFileAccess_SetComment(const std::string& path, const uint8_t* bytes, size_t length);

// POSIX permission bits of the file (mode & 07777).
int MacFileAccess_SetPermissions(const std::string& path, uint32_t mode);

// The current time, Macintosh epoch.
uint32_t MacFileAccess_Now();

// Renames the file within its folder to the checked `name`
// (MacFileAccess_CheckName), its sidecar with it; never replaces an existing
// file (kMacDuplicateName), on every file system. The new path in *newPath.
int MacFileAccess_RenameFile(const std::string& path, const uint8_t* name, size_t length, std::string* newPath);

// Moves the sidecar of `fromPath` to be the sidecar of `toPath` (both files
// in one folder), replacing one left there without its file, or removes the
// sidecar of `toPath` when `fromPath` has none. For code that renames the
// data file itself (a FolderItem's "Name").
int MacFileAccess_MoveSidecar(const std::string& fromPath, const std::string& toPath);

// "<folder>/._<name>" for "<folder>/<name>"; false for a path without a name.
bool MacFileAccess_SidecarPath(const std::string& path, std::string* sidecarPath);

// ---- Names from files ----

// Checks a name taken from a file (a BinHex header, an AppleSingle entry)
// before it names a file in a destination folder, so that it never reaches
// outside it: kMacBadName for an empty name, one longer than 255 bytes, one
// with a NUL byte, "." and "..", and names beginning with "._" (the sidecar
// convention's own). A "/" becomes ":", as macOS shows such names. The leaf
// name to use in *leaf.
int MacFileAccess_CheckName(const uint8_t* name, size_t length, std::string* leaf);

// ---- Forks ----
// A fork handle is an opaque value, never 0 while the fork is open; 0 means
// no fork. Lengths and positions are 64-bit.

using MacFork = intptr_t;
enum MacForkKind { kMacDataFork = 0, kMacResourceFork = 1 };
enum MacForkAccess { kMacReadAccess = 1, kMacWriteAccess = 2, kMacReadWriteAccess = 3, kMacKeepingWriteAccess = 4 };

// Opens a fork of an existing file (kMacFileNotFound otherwise; create the
// file first). Write access empties the fork: the bytes written become the
// whole fork. Read-and-write access keeps its bytes, and so does keeping
// write access, which writes only (as write access does): code that may
// empty a file only once another is open too opens both so, then cuts them
// with MacFileAccess_SetForkLength. A resource fork the file does not have
// opens for reading with length 0. A resource fork opened for writing
// reaches the sidecar when it is closed; it cannot be opened when the
// sidecar could not be stored then (its name too long, a folder of that
// name, a folder that cannot be written) or when a sidecar that is there
// cannot be read.
int MacFileAccess_OpenFork(const std::string& path, MacForkKind kind, MacForkAccess access, MacFork* fork);

int MacFileAccess_ForkLength(MacFork fork, uint64_t* length);

// Reads up to `count` bytes from the current position: fewer at the end of
// the fork, and kMacEndOfFile (with *got 0) when the position is at or past
// the end and count > 0, so that a read loop cannot spin.
int MacFileAccess_ReadFork(MacFork fork, void* into, uint64_t count, uint64_t* got);

// Reads exactly `count` bytes, or fails: kMacEndOfFile when the fork ends
// first (*got says how many were read).
int MacFileAccess_ReadForkFully(MacFork fork, void* into, uint64_t count, uint64_t* got);

// Writes all `count` bytes at the current position. A resource fork holds
// at most kSidecarResourceMax bytes (kMacDiskFull past it).
int MacFileAccess_WriteFork(MacFork fork, const void* bytes, uint64_t count);

// Cuts or extends (with zeros) a fork open for writing to `length` bytes;
// the position stays where it is. The resource fork's new length reaches
// the sidecar when the fork is closed.
int MacFileAccess_SetForkLength(MacFork fork, uint64_t length);

// Moves the position. A fork open for reading only stops at its end
// (kMacEndOfFile, position at the end); one open for writing may move past
// its end, and a write there leaves zeros in between.
int MacFileAccess_SetForkPosition(MacFork fork, uint64_t offset);

// Data on disk (fdatasync).
int MacFileAccess_FlushFork(MacFork fork);

// Closes the fork and sets *fork to 0 (also when closing fails). A
// resource fork opened for writing is stored now: in the sidecar, or, when
// it is empty and nothing else is kept, by removing the sidecar.
int MacFileAccess_CloseFork(MacFork* fork);

// ---- Replacing a file safely ----
// A decode that may replace an existing file writes a new file beside it
// and puts it in place only once the decode is verified; a decode that
// fails leaves the old file and its sidecar as they were. The replacement
// keeps what the old file had (MacReplace.cpp): its mode, owner and group,
// a symbolic link at the name (the file it leads to takes the new data,
// the sidecar goes with the name), its other hard links (such a file, and
// one whose owner or group the process may not give a new file, is written
// in place); and the name holds a file at every moment.
//
//   MacReplacement* r;
//   int err = MacFileAccess_BeginReplace(path, mayReplace, type, creator, &r);
//   if (err) return err;
//   ... OpenFork / WriteFork / CloseFork / SetInfo on MacFileAccess_ReplacementPath(r) ...
//   if (!verified) return MacFileAccess_AbandonReplace(r), code;
//   return MacFileAccess_CommitReplace(r);
//
// Close every fork of the new file before committing.

struct MacReplacement;

// Creates the new file (as MacFileAccess_CreateFile, with this type and
// creator, readable by its owner only until the commit) under a hidden
// temporary name in the folder of the file that will take the data: `path`,
// or the file its symbolic links lead to. Without mayReplace an existing
// entry at `path` gives kMacDuplicateName now (and at commit, should one
// appear meanwhile); anything but a regular file at the end of the links
// always does, and a link that leads nowhere gives kMacFileNotFound. When
// no sidecar can be stored under the name (the sidecar's name is too long:
// kMacBadName; a folder has it: kMacIOError) the call fails with that
// reason, unless `sidecarError` is given: the new file then takes the name
// alone, without a sidecar (whatever the new file's sidecar holds is
// dropped at the commit) and leaves what has the sidecar's name as it is,
// which then also covers a file there that is not AppleDouble
// (kMacIOError); the reason goes to *sidecarError (0 when a sidecar can be
// stored).
int MacFileAccess_BeginReplace(const std::string& path, bool mayReplace, const uint8_t type[4],
                               const uint8_t creator[4], MacReplacement** replacement, int* sidecarError = nullptr);

// The path to write the new file through.
const std::string& MacFileAccess_ReplacementPath(const MacReplacement* replacement);

// Puts the new file and its sidecar in place of the old ones (the old
// sidecar goes even when the new file has none), once both are on disk
// (flushed). With replaceExisting false an entry at the name gives
// kMacDuplicateName, as without mayReplace. Frees the replacement.
//
// The data go first: the new file takes the name in one rename, the old
// data kept aside (a hard link, or a copy) until the sidecar is in; or it
// is written in place over the old data, kept in a copy. The sidecar goes
// last, in one rename or removal. Should a step fail, the old data are put
// back and the new file is deleted: the name holds the old file and its
// sidecar as they were (and the code is that failure's). Should putting
// them back fail as well, the copy aside is kept. Once the new file is in
// place, a failure to remove what kept the old data is returned (the new
// file stays).
int MacFileAccess_CommitReplace(MacReplacement* replacement, bool replaceExisting = true);

// Deletes the new file and its sidecar; the first failure to delete one,
// else kMacNoError. Frees the replacement.
int MacFileAccess_AbandonReplace(MacReplacement* replacement);
