/*
 * Gives ordinary files on disk the two forks and the Finder metadata of a Macintosh file. The data
 * fork is the file itself, while the Finder information, the creation and backup dates, the
 * comment and the resource fork are kept beside it in a sidecar whose name is the file's own with
 * "._" in front. Metadata calls load the sidecar, change a copy of its contents and store it again
 * through a temporary file and a rename. Open forks are heap records handed out as opaque handles,
 * and must be given back through the close call. A resource fork open for writing collects its
 * bytes in a temporary file, which becomes the sidecar when the fork is closed, so that is where
 * errors of storing it appear.
 */
#include "MacFileAccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "MacFileOps.h"
#include "MacSidecar.h"

namespace {

// stat of a regular file: kMacFileNotFound for anything else.
int StatRegular(const std::string& path, struct stat* st) {
  // Follows symbolic links, so a link to a regular file passes as that file.
  if (stat(path.c_str(), st) != 0) return MacFile_LastError();
  return S_ISREG(st->st_mode) ? kMacNoError : kMacFileNotFound;
}

// Reader callback for Sidecar_Parse, with `source` pointing at the descriptor. A short read counts
// as failure, so a sidecar cut off in the middle of a field is not taken for a whole one.
bool ReadSidecarBytes(void* source, uint64_t offset, void* into, size_t count) {
  size_t got = 0;
  return MacFile_ReadAt(*static_cast<int*>(source), offset, into, count, &got) && got == count;
}

// ---- The sidecar of a data file ----

struct Sidecar {
  bool present = false;
  // Closed by the destructor. Code that takes the descriptor over must set this to -1, as
  // OpenResourceFork does.
  int fd = -1;  // open while present, for the resource fork's bytes
  SidecarContents contents{};
  ~Sidecar() {
    if (fd >= 0) close(fd);
  }
};

// Reads the sidecar of `dataPath`. No sidecar (or one whose name cannot
// exist, or that is not a regular file) is not an error.
int LoadSidecar(const std::string& dataPath, Sidecar* sidecar) {
  // Cleared first, so that callers can use the contents as they are when there is no sidecar.
  Sidecar_Clear(&sidecar->contents);
  std::string path;
  if (!MacFileAccess_SidecarPath(dataPath, &path)) return kMacFileNotFound;
  // O_NOFOLLOW makes a symbolic link fail with ELOOP, which the next lines treat as no sidecar.
  // O_NONBLOCK keeps the open from waiting for a writer when the name belongs to a FIFO; the
  // S_ISREG test then rejects it.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT || errno == ELOOP || errno == ENAMETOOLONG || errno == ENOTDIR) return kMacNoError;
    return MacFile_LastError();
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int err = MacFile_LastError();
    close(fd);
    return err;
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return kMacNoError;
  }
  // Handed over before parsing, so the destructor closes the descriptor even when the parse fails.
  sidecar->fd = fd;
  sidecar->present = true;
  return Sidecar_Parse(ReadSidecarBytes, &sidecar->fd, static_cast<uint64_t>(st.st_size), &sidecar->contents);
}

// The sidecar of an existing regular file (and the file's stat).
int LoadExisting(const std::string& path, struct stat* st, Sidecar* sidecar) {
  int err = StatRegular(path, st);
  return err ? err : LoadSidecar(path, sidecar);
}

// Gives the sidecar of `dataPath` being written as `fd` what the sidecar it
// replaces had, then closes it and gives it its name.
int PlaceSidecar(const std::string& dataPath, int fd, const std::string& temp, const std::string& sidecarPath,
                 int err) {
  // Takes the result of the steps before it in `err`: a failure there skips the ownership and the
  // rename, but the descriptor is still closed and the temporary file removed. The first error is
  // the one returned.
  MacFileOwnership ownership{};
  if (!err) err = MacFile_SidecarOwnership(dataPath, &ownership);
  if (!err) err = MacFile_GiveOwnership(fd, ownership);
  if (close(fd) != 0 && !err) err = MacFile_LastError();
  // The rename comes last and replaces the old sidecar in one step, so a reader finds either the
  // old one or the complete new one, and a failure before it leaves the old one in place.
  if (!err && rename(temp.c_str(), sidecarPath.c_str()) != 0) err = MacFile_LastError();
  if (err) unlink(temp.c_str());  // the call fails with `err` either way
  return err;
}

// Writes the sidecar of `dataPath` with these contents and the resource
// fork found at `resourceOffset` in `resourceFd` (length 0: none), beside
// it first; removes it when there is nothing to keep.
int StoreSidecar(const std::string& dataPath, const SidecarContents& contents, int resourceFd, uint64_t resourceOffset,
                 uint64_t resourceLength) {
  std::string path, folder;
  if (!MacFileAccess_SidecarPath(dataPath, &path) || !MacFile_SplitPath(dataPath, &folder, nullptr))
    return kMacFileNotFound;
  // With neither metadata nor resource bytes worth keeping, an existing sidecar is removed. One
  // that is already absent, or whose name is too long to exist, counts as removed.
  if (!Sidecar_HasSomethingToKeep(contents, resourceLength)) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT && errno != ENAMETOOLONG) return MacFile_LastError();
    return kMacNoError;
  }
  if (resourceLength > kSidecarResourceMax) return kMacDiskFull;
  std::string temp;
  int fd = -1;
  int err = MacFile_CreateTemporary(folder, &temp, &fd);
  if (err) return err;
  uint8_t header[kSidecarResourceOffset];
  Sidecar_BuildHeader(contents, resourceLength, header);
  size_t written = 0;
  // The header fills the file up to kSidecarResourceOffset and the fork follows directly.
  // `resourceFd` may be the very sidecar being replaced: the new bytes go to a different file, so
  // the old ones stay readable while they are copied.
  if (!MacFile_WriteAt(fd, 0, header, sizeof header, &written) ||
      (resourceLength > 0 &&
       !MacFile_CopyRange(resourceFd, resourceOffset, fd, kSidecarResourceOffset, resourceLength))) {
    err = MacFile_LastError();
  }
  return PlaceSidecar(dataPath, fd, temp, path, err);
}

// A Macintosh date as the sidecar keeps it: 0 (never) as "unknown".
int32_t StoredDate(uint32_t macDate) { return macDate ? AppleSingleDateFromMac(macDate) : kAppleSingleUnknownDate; }
bool StoredDateKnown(int32_t date) { return date != kAppleSingleUnknownDate; }

// Equal in what the layer reads back (the modification and access dates are
// the file's own, so a change of them alone is not worth a rewrite).
bool SameContents(const SidecarContents& a, const SidecarContents& b) {
  // The comment lengths are compared before the comment bytes, so the last memcmp runs only when
  // both have a.commentLength bytes. What lies behind the comment's end does not count.
  return std::memcmp(a.finderInfo, b.finderInfo, kFinderInfoSize) == 0 &&
         a.dates[kSidecarCreateDate] == b.dates[kSidecarCreateDate] &&
         a.dates[kSidecarBackupDate] == b.dates[kSidecarBackupDate] && a.commentLength == b.commentLength &&
         std::memcmp(a.comment, b.comment, a.commentLength) == 0;
}

// Stores changed metadata of an existing file, keeping its resource fork.
int UpdateSidecar(const std::string& path, const Sidecar& old, const SidecarContents& contents) {
  // Without an old sidecar the length is 0, so StoreSidecar does not touch the descriptor, which
  // is -1 then.
  uint64_t resourceLength = old.present ? old.contents.resourceLength : 0;
  bool keep = Sidecar_HasSomethingToKeep(contents, resourceLength);
  // Skips the write when it would change nothing: an existing sidecar with equal contents, or no
  // sidecar and nothing to keep. An existing sidecar whose contents become empty still goes on to
  // StoreSidecar, which removes it if it has no resource fork either.
  if (old.present ? SameContents(old.contents, contents) : !keep) return kMacNoError;
  return StoreSidecar(path, contents, old.fd, old.contents.resourceOffset, resourceLength);
}

// ---- Fork records ----

constexpr uint64_t kForkMagic = 0x4B524F46434D5654ull;  // "TVMCFORK"

// The state behind a MacFork handle, which is this record's address. There is no destructor, so
// whoever deletes a record must first close `fd` or hand it on.
struct ForkRecord {
  uint64_t magic = kForkMagic;
  int fd = -1;  // -1: a resource fork with no sidecar
  bool resource = false;
  MacForkAccess access = kMacReadAccess;
  // 0 for a data fork. For a resource fork it is the offset given in the sidecar when reading, and
  // kSidecarResourceOffset in the temporary file when writing.
  uint64_t base = 0;      // where the fork starts in the file
  // Stays 0 for data forks, whose length is asked of the file each time.
  uint64_t length = 0;    // resource forks: the fork's bytes
  uint64_t position = 0;  // from the fork's start
  std::string dataPath;   // resource forks open for writing: the data file
  std::string tempPath;   // and the sidecar being written
};

// Gives nullptr for a zero handle or a record without the magic value; the fork calls turn that
// into kMacBadForkHandle.
ForkRecord* RecordOf(MacFork fork) {
  auto* rec = reinterpret_cast<ForkRecord*>(fork);
  return rec && rec->magic == kForkMagic ? rec : nullptr;
}

// The two write-only modes, kMacWriteAccess and kMacKeepingWriteAccess, do not allow reading.
bool CanRead(const ForkRecord* rec) { return rec->access == kMacReadAccess || rec->access == kMacReadWriteAccess; }
bool CanWrite(const ForkRecord* rec) { return rec->access != kMacReadAccess; }

// The longest a fork may grow: a resource fork as far as AppleDouble's
// 32-bit offsets reach.
uint64_t ForkLimit(const ForkRecord* rec) { return rec->resource ? kSidecarResourceMax : uint64_t{INT64_MAX}; }

// Asks the file itself, since its length can change through other handles or programs while the
// fork is open.
uint64_t DataLength(const ForkRecord* rec, int* err) {
  struct stat st;
  if (fstat(rec->fd, &st) != 0) {
    *err = MacFile_LastError();
    return 0;
  }
  *err = kMacNoError;
  return static_cast<uint64_t>(st.st_size);
}

// Reading uses the sidecar in place; each kind of writing uses a new temporary file, so the
// existing sidecar stays as it is until the fork is closed.
int OpenResourceFork(const std::string& path, MacForkAccess access, ForkRecord* rec) {
  rec->resource = true;
  // Also for writing: a sidecar that cannot be read would lose its other
  // contents when the fork is stored.
  Sidecar sidecar;
  int err = LoadSidecar(path, &sidecar);
  if (err) return err;
  if (access == kMacReadAccess) {
    if (sidecar.present) {
      // The record takes over the descriptor; setting the sidecar's to -1 keeps the destructor
      // from closing it at return.
      rec->fd = sidecar.fd;
      sidecar.fd = -1;
      rec->base = sidecar.contents.resourceOffset;
      rec->length = sidecar.contents.resourceLength;
    }
    // A file with no sidecar opens successfully too, as an empty fork with `fd` -1.
    return kMacNoError;
  }
  std::string sidecarPath, folder;
  if (!MacFileAccess_SidecarPath(path, &sidecarPath) || !MacFile_SplitPath(path, &folder, nullptr))
    return kMacFileNotFound;
  std::string leaf;
  MacFile_SplitPath(sidecarPath, nullptr, &leaf);
  // The prefix adds two bytes: with a NAME_MAX of 255, a leaf of 253 bytes still fits, while one
  // of 254 would need 256 and is refused here rather than when the fork is closed.
  if (leaf.size() > NAME_MAX) return kMacBadName;  // no room for the sidecar's name
  // A folder of that name would refuse the sidecar when the fork is stored.
  struct stat occupant;
  if (lstat(sidecarPath.c_str(), &occupant) == 0 && S_ISDIR(occupant.st_mode)) return MacErrorFromErrno(EISDIR);
  // The bytes go to another file, so opening that one would not show whether the data file may be
  // written. AT_EACCESS asks for the effective user, as an open would.
  if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return MacFile_LastError();
  err = MacFile_CreateTemporary(folder, &rec->tempPath, &rec->fd);
  if (err) return err;
  rec->dataPath = path;
  rec->base = kSidecarResourceOffset;
  // kMacWriteAccess starts with an empty fork; the other writing modes begin with the old bytes.
  // They are placed behind the space for the header, which is written at commit, when the final
  // length is known.
  if (access != kMacWriteAccess && sidecar.contents.resourceLength > 0) {
    if (!MacFile_CopyRange(sidecar.fd, sidecar.contents.resourceOffset, rec->fd, kSidecarResourceOffset,
                           sidecar.contents.resourceLength)) {
      err = MacFile_LastError();
      close(rec->fd);
      // Set to -1 so that MacFileAccess_OpenFork, which cleans up after an error, does not close
      // the descriptor a second time.
      rec->fd = -1;
      unlink(rec->tempPath.c_str());
      return err;
    }
    rec->length = sidecar.contents.resourceLength;
  }
  return kMacNoError;
}

// Stores a resource fork written through `rec` with the file's metadata as
// it is now (SetInfo and SetComment may have changed it meanwhile).
int CommitResourceFork(ForkRecord* rec) {
  struct stat st;
  Sidecar current;
  // An error here does not return at once: it travels down to PlaceSidecar, which closes the
  // descriptor and removes the temporary file.
  int err = LoadExisting(rec->dataPath, &st, &current);
  SidecarContents contents = current.contents;
  std::string sidecarPath;
  MacFileAccess_SidecarPath(rec->dataPath, &sidecarPath);
  // An empty fork and no metadata: the old sidecar and the temporary file both go, and the data
  // file is left with no sidecar.
  if (!err && !Sidecar_HasSomethingToKeep(contents, rec->length)) {
    if (unlink(sidecarPath.c_str()) != 0 && errno != ENOENT) err = MacFile_LastError();
    if (close(rec->fd) != 0 && !err) err = MacFile_LastError();
    rec->fd = -1;
    if (unlink(rec->tempPath.c_str()) != 0 && !err) err = MacFile_LastError();
    return err;
  }
  if (!err) {
    // Filled in last, because it holds the fork's length. It covers the bytes before
    // kSidecarResourceOffset, which the fork's own writes do not reach.
    uint8_t header[kSidecarResourceOffset];
    Sidecar_BuildHeader(contents, rec->length, header);
    size_t written = 0;
    if (!MacFile_WriteAt(rec->fd, 0, header, sizeof header, &written)) err = MacFile_LastError();
  }
  int fd = rec->fd;
  // PlaceSidecar closes the descriptor whatever happens, so the record gives it up beforehand.
  rec->fd = -1;
  return PlaceSidecar(rec->dataPath, fd, rec->tempPath, sidecarPath, err);
}

}  // namespace

// ---- Files ----

bool MacFileAccess_SidecarPath(const std::string& path, std::string* sidecarPath) {
  // A leaf "Read" gives "._Read" in the same folder. Returns false, leaving `sidecarPath` alone,
  // when the path cannot be split.
  std::string folder, leaf;
  if (!MacFile_SplitPath(path, &folder, &leaf)) return false;
  *sidecarPath = MacFile_Join(folder, "._" + leaf);
  return true;
}

bool MacFileAccess_FileExists(const std::string& path) {
  struct stat st;
  // lstat looks at the name itself, so a folder or a dangling symbolic link counts as existing
  // too.
  return lstat(path.c_str(), &st) == 0;
}

int MacFileAccess_GetInfo(const std::string& path, MacFileInfo* info) {
  MacFileInfo_Clear(info);
  std::string leaf;
  if (!MacFile_SplitPath(path, nullptr, &leaf)) return kMacFileNotFound;
  struct statx stx;
  // statx is used because plain stat has no creation time. STATX_BTIME in the returned mask tells
  // whether the file system supplied one; without it the modification date stands in.
  if (statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) {
    return MacFile_LastError();
  }
  if (!S_ISREG(stx.stx_mode)) return kMacFileNotFound;
  info->nameLength = static_cast<uint8_t>(std::min(leaf.size(), kMacNameMax));
  std::memcpy(info->name, leaf.data(), info->nameLength);
  info->dataForkLength = stx.stx_size;
  info->modifyDate = MacDateFromUnix(stx.stx_mtime.tv_sec);
  info->accessDate = MacDateFromUnix(stx.stx_atime.tv_sec);
  info->createDate = (stx.stx_mask & STATX_BTIME) ? MacDateFromUnix(stx.stx_btime.tv_sec) : info->modifyDate;
  Sidecar sidecar;
  int err = LoadSidecar(path, &sidecar);
  if (err) return err;
  // The file system's values are filled in first and the sidecar's laid over them. An unknown date
  // in the sidecar leaves the earlier value, so the creation date falls back to the file's own.
  // The modification date is not taken from the sidecar at all.
  if (sidecar.present) {
    const SidecarContents& c = sidecar.contents;
    MacFileInfo_SetFinderInfo(info, c.finderInfo);
    if (StoredDateKnown(c.dates[kSidecarCreateDate])) {
      info->createDate = MacDateFromAppleSingle(c.dates[kSidecarCreateDate]);
    }
    if (StoredDateKnown(c.dates[kSidecarBackupDate])) {
      info->backupDate = MacDateFromAppleSingle(c.dates[kSidecarBackupDate]);
    }
    info->commentLength = c.commentLength;
    std::memcpy(info->comment, c.comment, c.commentLength);
    info->resourceForkLength = c.resourceLength;
  }
  return kMacNoError;
}

int MacFileAccess_SetInfo(const std::string& path, const MacFileInfo& info) {
  struct stat st;
  Sidecar old;
  int err = LoadExisting(path, &st, &old);
  if (err) return err;
  // Starts from the old contents so that the comment, which this call does not set, survives.
  SidecarContents contents = old.contents;
  MacFileInfo_GetFinderInfo(info, contents.finderInfo);
  contents.dates[kSidecarCreateDate] = StoredDate(info.createDate);
  contents.dates[kSidecarModifyDate] = StoredDate(info.modifyDate);
  contents.dates[kSidecarBackupDate] = StoredDate(info.backupDate);
  // The access date comes from the file and not from `info`, so a caller cannot set it here.
  contents.dates[kSidecarAccessDate] = StoredDate(MacDateFromUnix(st.st_atim.tv_sec));
  // Stored before the file's own time is changed: if this fails, the modification time is still
  // the old one.
  err = UpdateSidecar(path, old, contents);
  if (err) return err;
  // Compared in whole seconds, so an unchanged date does not lose the fraction of a second the
  // file system keeps. When it is set, UTIME_OMIT leaves the access time alone.
  if (MacDateFromUnix(st.st_mtim.tv_sec) != info.modifyDate) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(UnixFromMacDate(info.modifyDate)), 0}};
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return MacFile_LastError();
  }
  return kMacNoError;
}

int MacFileAccess_CreateFile(const std::string& path, const uint8_t type[4], const uint8_t creator[4]) {
  if (!MacFile_SplitPath(path, nullptr, nullptr)) return kMacBadName;
  // O_EXCL makes the call fail if the name is taken, even by a dangling link. The unlink further
  // down therefore runs only after this call created a file itself.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return MacFile_LastError();
  int err = close(fd) == 0 ? kMacNoError : MacFile_LastError();
  if (!err) {
    SidecarContents contents;
    Sidecar_Clear(&contents);
    // The type takes bytes 0 to 3 of the Finder information and the creator bytes 4 to 7.
    std::memcpy(contents.finderInfo, type, 4);
    std::memcpy(contents.finderInfo + 4, creator, 4);
    int32_t now = StoredDate(MacDateNow());
    contents.dates[kSidecarCreateDate] = contents.dates[kSidecarModifyDate] = contents.dates[kSidecarAccessDate] = now;
    // There is no resource fork yet, so with length 0 the descriptor -1 is not used.
    err = StoreSidecar(path, contents, -1, 0, 0);
  }
  if (err) unlink(path.c_str());  // the call fails with `err` either way
  return err;
}

int MacFileAccess_CheckWritable(const std::string& path) {
  struct stat st;
  int err = StatRegular(path, &st);
  if (err) return err;
  // Only asks for permission with the effective user's rights; the file is not opened or changed.
  return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 ? kMacNoError : MacFile_LastError();
}

int MacFileAccess_DeleteFile(const std::string& path) {
  std::string sidecarPath;
  if (!MacFileAccess_SidecarPath(path, &sidecarPath)) return kMacFileNotFound;
  // The data file goes first, so if it cannot be removed it keeps its metadata and resource fork.
  if (unlink(path.c_str()) != 0) return MacFile_LastError();
  if (unlink(sidecarPath.c_str()) != 0 && errno != ENOENT && errno != ENAMETOOLONG) return MacFile_LastError();
  return kMacNoError;
}

int MacFileAccess_GetComment(const std::string& path, MacFileInfo* info) {
  // Set before anything can fail, so an error leaves an empty comment. The other fields of `info`
  // are not touched.
  info->commentLength = 0;
  struct stat st;
  Sidecar sidecar;
  int err = LoadExisting(path, &st, &sidecar);
  if (err) return err;
  info->commentLength = sidecar.contents.commentLength;
  std::memcpy(info->comment, sidecar.contents.comment, info->commentLength);
  return kMacNoError;
}

int MacFileAccess_SetComment(const std::string& path, const uint8_t* bytes, size_t length) {
  struct stat st;
  Sidecar old;
  int err = LoadExisting(path, &st, &old);
  if (err) return err;
  SidecarContents contents = old.contents;
  // A null pointer clears the comment whatever the length says, and a longer text is cut to
  // kMacCommentMax bytes.
  contents.commentLength = static_cast<uint16_t>(bytes ? std::min(length, kMacCommentMax) : 0);
  // Zeroed in full so that a shorter comment does not leave the tail of the previous one behind
  // it.
  std::memset(contents.comment, 0, sizeof contents.comment);
  if (contents.commentLength) std::memcpy(contents.comment, bytes, contents.commentLength);
  return UpdateSidecar(path, old, contents);
}

int MacFileAccess_SetPermissions(const std::string& path, uint32_t mode) {
  // The mask keeps the permission, set-id and sticky bits and drops the file type: 0100644 becomes
  // 0644.
  return chmod(path.c_str(), static_cast<mode_t>(mode & 07777)) == 0 ? kMacNoError : MacFile_LastError();
}

uint32_t MacFileAccess_Now() { return MacDateNow(); }

// Makes the sidecar at `toPath` match the one at `fromPath`, including its absence.
// MacFileAccess_RenameFile calls it after the data file has moved.
int MacFileAccess_MoveSidecar(const std::string& fromPath, const std::string& toPath) {
  std::string from, to;
  if (!MacFileAccess_SidecarPath(fromPath, &from) || !MacFileAccess_SidecarPath(toPath, &to)) {
    return kMacFileNotFound;
  }
  struct stat st;
  bool exists = false;
  int err = MacFile_Lookup(from, &st, &exists);
  if (err && err != kMacBadName) return err;  // a name too long has no sidecar
  if (exists) return rename(from.c_str(), to.c_str()) == 0 ? kMacNoError : MacFile_LastError();
  // The moved file had no sidecar, so one left under the new name must go; otherwise the file
  // would take on metadata and a resource fork that were not its own.
  if (unlink(to.c_str()) != 0 && errno != ENOENT && errno != ENAMETOOLONG) return MacFile_LastError();
  return kMacNoError;
}

int MacFileAccess_RenameFile(const std::string& path, const uint8_t* name, size_t length, std::string* newPath) {
  std::string leaf, folder;
  int err = MacFileAccess_CheckName(name, length, &leaf);
  if (err) return err;
  if (!MacFile_SplitPath(path, &folder, nullptr)) return kMacFileNotFound;
  std::string target = MacFile_Join(folder, leaf);
  // Fails when the target name is taken, so another file is not overwritten. The data file moves
  // first, and its sidecar is touched only once that has worked.
  err = MacFile_RenameNoReplace(path, target);
  if (err) return err;
  err = MacFileAccess_MoveSidecar(path, target);
  if (err) {
    MacFile_RenameNoReplace(target, path);  // back where it can; the call fails with `err` either way
    return err;
  }
  if (newPath) *newPath = target;
  return kMacNoError;
}

// ---- Names ----

int MacFileAccess_CheckName(const uint8_t* name, size_t length, std::string* leaf) {
  // The limit counts bytes. `leaf` is written only when the name passes all the tests.
  if (!name || length == 0 || length > kMacNameMax) return kMacBadName;
  std::string out(reinterpret_cast<const char*>(name), length);
  // A zero byte would end the path early in the system calls, which take C strings.
  if (out.find('\0') != std::string::npos) return kMacBadName;
  // "/" separates folders on disk but is allowed in a Macintosh name, where ":" is not, so "a/b"
  // is stored as "a:b".
  std::replace(out.begin(), out.end(), '/', ':');
  // A name starting with "._" would collide with sidecars: "._x" is where the metadata of "x" is
  // kept.
  if (out == "." || out == ".." || out.compare(0, 2, "._") == 0) return kMacBadName;
  *leaf = out;
  return kMacNoError;
}

// ---- Forks ----

int MacFileAccess_OpenFork(const std::string& path, MacForkKind kind, MacForkAccess access, MacFork* fork) {
  *fork = 0;
  if ((kind != kMacDataFork && kind != kMacResourceFork) ||
      (access != kMacReadAccess && access != kMacWriteAccess && access != kMacReadWriteAccess &&
       access != kMacKeepingWriteAccess)) {
    return kMacIOError;
  }
  struct stat st;
  // Checked before anything is opened, so a folder or a device is turned away for both kinds of
  // fork.
  int err = StatRegular(path, &st);
  if (err) return err;
  auto* rec = new ForkRecord;
  rec->access = access;
  if (kind == kMacDataFork) {
    // Only kMacWriteAccess empties the data fork, and it does so at once, unlike a resource fork,
    // whose old bytes stay in the sidecar until the close.
    int flags = access == kMacReadAccess           ? O_RDONLY
                : access == kMacWriteAccess        ? O_WRONLY | O_TRUNC
                : access == kMacKeepingWriteAccess ? O_WRONLY
                                                   : O_RDWR;
    rec->fd = open(path.c_str(), flags | O_CLOEXEC);
    if (rec->fd < 0) err = MacFile_LastError();
  } else {
    err = OpenResourceFork(path, access, rec);
  }
  if (err) {
    if (rec->fd >= 0) close(rec->fd);
    delete rec;
    return err;
  }
  *fork = reinterpret_cast<MacFork>(rec);
  return kMacNoError;
}

int MacFileAccess_ForkLength(MacFork fork, uint64_t* length) {
  *length = 0;
  ForkRecord* rec = RecordOf(fork);
  if (!rec) return kMacBadForkHandle;
  // A resource fork being written is measured by the record, which already counts bytes that have
  // not reached the sidecar yet.
  if (rec->resource) {
    *length = rec->length;
    return kMacNoError;
  }
  int err;
  *length = DataLength(rec, &err);
  return err;
}

int MacFileAccess_ReadFork(MacFork fork, void* into, uint64_t count, uint64_t* got) {
  *got = 0;
  ForkRecord* rec = RecordOf(fork);
  if (!rec) return kMacBadForkHandle;
  if (!CanRead(rec)) return kMacPermission;
  if (count == 0) return kMacNoError;
  if (rec->resource) {
    // Stops at the fork's end: with length 10, position 8 and count 5, 2 bytes are read. A
    // position at or past the end gives 0, and so end of file, without an unsigned subtraction
    // that would wrap.
    count = std::min(count, rec->length > rec->position ? rec->length - rec->position : 0);
    if (count == 0) return kMacEndOfFile;
  }
  if (rec->fd < 0) return kMacEndOfFile;
  size_t read = 0;
  // Capped at SSIZE_MAX, the most a single read can report. Callers must go by `got`, since a
  // success may bring fewer bytes than asked for.
  if (!MacFile_ReadAt(rec->fd, rec->base + rec->position, into,
                      static_cast<size_t>(std::min<uint64_t>(count, SSIZE_MAX)), &read)) {
    int err = MacFile_LastError();
    // Bytes that arrived before the error still count, so the position and `got` stay in step.
    rec->position += read;
    *got = read;
    return err;
  }
  rec->position += read;
  *got = read;
  return read == 0 ? kMacEndOfFile : kMacNoError;
}

int MacFileAccess_ReadForkFully(MacFork fork, void* into, uint64_t count, uint64_t* got) {
  *got = 0;
  auto* p = static_cast<uint8_t*>(into);
  // Ends because a read that brings nothing returns kMacEndOfFile. With 6 bytes left and a count
  // of 10, the first pass brings 6, the second reports the end, and the caller gets kMacEndOfFile
  // with `got` at 6.
  while (*got < count) {
    uint64_t n = 0;
    int err = MacFileAccess_ReadFork(fork, p + *got, count - *got, &n);
    *got += n;
    if (err) return err;
  }
  return kMacNoError;
}

int MacFileAccess_WriteFork(MacFork fork, const void* bytes, uint64_t count) {
  ForkRecord* rec = RecordOf(fork);
  if (!rec) return kMacBadForkHandle;
  if (!CanWrite(rec)) return kMacPermission;
  if (count == 0) return kMacNoError;
  uint64_t limit = ForkLimit(rec);
  // Subtracts instead of adding position and count, whose sum could wrap past 64 bits. A write
  // that would cross the limit is refused whole, with nothing written.
  if (rec->position > limit || count > limit - rec->position) return kMacDiskFull;
  size_t written = 0;
  bool ok = MacFile_WriteAt(rec->fd, rec->base + rec->position, bytes, static_cast<size_t>(count), &written);
  int err = ok ? kMacNoError : MacFile_LastError();
  // Moves by what was really written, even on failure, so the position matches the file.
  rec->position += written;
  // Writing inside the fork does not shorten it: 10 bytes at position 20 of a 100-byte fork leave
  // the length at 100. Writing past the end extends it, and the gap reads as zeros.
  if (rec->resource) rec->length = std::max(rec->length, rec->position);
  return err;
}

int MacFileAccess_SetForkLength(MacFork fork, uint64_t length) {
  ForkRecord* rec = RecordOf(fork);
  if (!rec) return kMacBadForkHandle;
  if (!CanWrite(rec)) return kMacPermission;
  if (length > ForkLimit(rec)) return kMacDiskFull;
  // The file is cut or extended at `base` plus the length, so the header space of a resource fork
  // remains. New bytes read as zeros. The position does not move, even if it now lies past the
  // end.
  if (ftruncate(rec->fd, static_cast<off_t>(rec->base + length)) != 0) return MacFile_LastError();
  if (rec->resource) rec->length = length;
  return kMacNoError;
}

int MacFileAccess_SetForkPosition(MacFork fork, uint64_t offset) {
  ForkRecord* rec = RecordOf(fork);
  if (!rec) return kMacBadForkHandle;
  // A fork open for writing may be positioned past its end, since a later write can extend it. The
  // length is not checked until then.
  if (CanWrite(rec)) {
    rec->position = offset;
    return kMacNoError;
  }
  uint64_t length = rec->length;
  if (!rec->resource) {
    int err;
    length = DataLength(rec, &err);
    if (err) return err;
  }
  // A read-only fork stops at its end and reports it: offset 15 in a 10-byte fork gives position
  // 10 and kMacEndOfFile, while offset 10 is accepted without error.
  rec->position = std::min(offset, length);
  return offset > length ? kMacEndOfFile : kMacNoError;
}

int MacFileAccess_FlushFork(MacFork fork) {
  ForkRecord* rec = RecordOf(fork);
  if (!rec) return kMacBadForkHandle;
  if (rec->fd < 0 || !CanWrite(rec)) return kMacNoError;
  // For a resource fork this syncs the temporary file; the sidecar itself is replaced only on
  // closing.
  return fdatasync(rec->fd) == 0 ? kMacNoError : MacFile_LastError();
}

// The caller's handle is zeroed and the record freed even when closing fails, so a failed close
// cannot be tried again.
int MacFileAccess_CloseFork(MacFork* fork) {
  ForkRecord* rec = RecordOf(*fork);
  *fork = 0;
  if (!rec) return kMacBadForkHandle;
  int err = kMacNoError;
  // Commits even if nothing was written, so opening with kMacWriteAccess and closing again leaves
  // an empty resource fork. CommitResourceFork also closes the descriptor.
  if (rec->resource && CanWrite(rec)) {
    err = CommitResourceFork(rec);
  } else if (rec->fd >= 0 && close(rec->fd) != 0) {
    err = MacFile_LastError();
  }
  rec->magic = 0;
  delete rec;
  return err;
}
