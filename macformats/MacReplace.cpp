// Replacing a file safely (MacFileAccess.h): the new file is written beside
// the file it replaces and takes its place, with its sidecar, only once it
// is whole and on disk.
//
// The new file takes the old one's place as editors' safe saves and GLib's
// g_file_replace have it do, keeping what the old file had:
// - it is given the old file's mode, owner and group, and takes the name in
//   one rename, which replaces the old file atomically; a hard link to the
//   old file (or, where the file system has none, a copy) keeps the old
//   data for the undo, so that the name holds a file at every moment;
// - a symbolic link at the name stays: the new file takes the place of the
//   file it leads to, and the sidecar goes with the name given, where the
//   layer reads it for that name;
// - a file with other hard links, or one whose owner or group the process
//   may not give a new file, is written in place instead, from a copy of
//   its old data kept until the new data are in: it keeps its inode, links,
//   mode, owner and group;
// - the sidecar is given the old sidecar's mode, owner and group (the data
//   file's, when there was none: MacFile_NewSidecarOwnership).
// The sidecar goes in last, in one rename or removal; should that fail, the
// old data are put back.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "MacFileAccess.h"
#include "MacFileOps.h"
#include "MacSidecar.h"

struct MacReplacement {
  std::string finalPath;  // the name given
  std::string dataPath;   // the file that takes the data: the name, or the file its symbolic links lead to
  std::string tempPath;   // the new file, beside dataPath
  mode_t newMode;         // the mode of a new file (0666 less the umask)
  bool mayReplace;
  bool dataOnly;  // no sidecar can be stored under the final name: the data file goes alone
};

namespace {

// The file that the symbolic links at `path` lead to (`path` itself when it
// is none); kMacFileNotFound for a link that leads nowhere.
int FollowLinks(const std::string& path, std::string* target) {
  std::string p = path;
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat st;
    bool exists = false;
    int err = MacFile_Lookup(p, &st, &exists);
    if (err) return err;
    if (!exists) return kMacFileNotFound;
    if (!S_ISLNK(st.st_mode)) {
      *target = p;
      return kMacNoError;
    }
    char link[PATH_MAX];
    ssize_t n = readlink(p.c_str(), link, sizeof link);
    if (n < 0) return MacFile_LastError();
    if (n == 0 || static_cast<size_t>(n) == sizeof link) return kMacBadName;
    std::string folder, to(link, static_cast<size_t>(n));
    MacFile_SplitPath(p, &folder, nullptr);
    p = to[0] == '/' ? to : MacFile_Join(folder, to);
  }
  return MacErrorFromErrno(ELOOP);
}

// Removes a file of the layer's own; one that is not there is no failure.
int RemoveIfThere(const std::string& path) {
  return unlink(path.c_str()) == 0 || errno == ENOENT ? kMacNoError : MacFile_LastError();
}

// Why no sidecar can be stored beside `path`, into *why (kMacNoError when
// one can): its name is too long (kMacBadName), a folder has it
// (kMacIOError), or, with `foreignBlocks`, a file that is not AppleDouble
// version 2 (kMacIOError). The result is a failure to find out.
int SidecarBlocked(const std::string& path, bool foreignBlocks, int* why) {
  *why = kMacNoError;
  std::string sidecar, leaf;
  if (!MacFileAccess_SidecarPath(path, &sidecar) || !MacFile_SplitPath(sidecar, nullptr, &leaf)) return kMacBadName;
  if (leaf.size() > NAME_MAX) {
    *why = kMacBadName;
    return kMacNoError;
  }
  struct stat st;
  bool exists = false;
  int err = MacFile_Lookup(sidecar, &st, &exists);
  if (err || !exists) return err;
  if (S_ISDIR(st.st_mode)) *why = kMacIOError;
  if (!foreignBlocks || !S_ISREG(st.st_mode)) return kMacNoError;
  int fd = open(sidecar.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return MacFile_LastError();
  uint8_t head[8];
  size_t got = 0;
  err = MacFile_ReadAt(fd, 0, head, sizeof head, &got) ? kMacNoError : MacFile_LastError();
  if (close(fd) != 0 && !err) err = MacFile_LastError();
  if (!err && (got < sizeof head || GetBE32(head) != kAppleDoubleMagic || GetBE32(head + 4) != kAppleVersion2)) {
    *why = kMacIOError;
  }
  return err;
}

// Runs `step` on the open file `path` (opened with `flags`), then closes it;
// the first failure.
template <class Step>
int WithOpenFile(const std::string& path, int flags, Step step) {
  int fd = open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return MacFile_LastError();
  int err = step(fd);
  if (close(fd) != 0 && !err) err = MacFile_LastError();
  return err;
}

int Flush(int fd) { return fdatasync(fd) == 0 ? kMacNoError : MacFile_LastError(); }

// The new data file made ready to take the old one's place: given the old
// file's owner and group and mode (a new file's mode when there is no
// `old`), and flushed. *inPlace is set when the old file is to be written
// in place instead: it has other links, or the process may not give the new
// file its owner or group. *ownership: what the data file will have.
int FinishData(const MacReplacement* r, const struct stat* old, bool* inPlace, MacFileOwnership* ownership) {
  *inPlace = old && old->st_nlink > 1;
  return WithOpenFile(r->tempPath, O_RDONLY, [&](int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return MacFile_LastError();
    *ownership = old ? MacFile_OwnershipOf(*old) : MacFileOwnership{r->newMode, st.st_uid, st.st_gid};
    if (old && !*inPlace) {
      bool ownerKept = false, groupKept = false;
      int err = MacFile_GiveOwner(fd, old->st_uid, old->st_gid, &ownerKept, &groupKept);
      if (err) return err;
      *inPlace = !ownerKept || !groupKept;
    }
    if (!*inPlace && fchmod(fd, ownership->mode) != 0) return MacFile_LastError();
    return Flush(fd);
  });
}

// The new sidecar given what it keeps, and flushed.
int FinishSidecar(const std::string& path, const MacFileOwnership& ownership) {
  return WithOpenFile(path, O_RDONLY, [&](int fd) {
    int err = MacFile_GiveOwnership(fd, ownership);
    return err ? err : Flush(fd);
  });
}

// Keeps the old data of `path` reachable under a fresh name in `folder`
// while the new file takes the name: a hard link, or a copy where the file
// system refuses one.
int KeepAside(const std::string& path, const std::string& folder, std::string* kept) {
  int err = MacFile_WithFreshName(folder, kept, [&path](const std::string& candidate) {
    return link(path.c_str(), candidate.c_str()) == 0 ? kMacNoError : MacFile_LastError();
  });
  if (!err) return kMacNoError;
  kept->clear();
  return MacFile_CopyToTemporary(path, folder, true, kept);
}

// Writes the bytes of the file `from` over those of the file open as `to`,
// which keeps its inode, then gives it the modification time `modified`
// (`from`'s own when null; where the process may: only the owner may set a
// time, so a file of another owner keeps the time of the writing); flushed.
int CopyInto(const std::string& from, int to, const struct timespec* modified) {
  return WithOpenFile(from, O_RDONLY, [&](int in) {
    struct stat st;
    if (fstat(in, &st) != 0) return MacFile_LastError();
    if (!MacFile_CopyRange(in, 0, to, 0, static_cast<uint64_t>(st.st_size))) return MacFile_LastError();
    if (ftruncate(to, st.st_size) != 0) return MacFile_LastError();
    const struct timespec times[2] = {{0, UTIME_OMIT}, modified ? *modified : st.st_mtim};
    if (futimens(to, times) != 0 && errno != EPERM) return MacFile_LastError();
    return Flush(to);
  });
}

// Writes the new file over the old one, in place, once its old data are
// kept in a copy (*kept); *written is set once the old file is touched.
int WriteInPlace(const MacReplacement* r, const std::string& folder, std::string* kept, bool* written) {
  return WithOpenFile(r->dataPath, O_WRONLY | O_NOFOLLOW, [&](int out) {
    int err = MacFile_CopyToTemporary(r->dataPath, folder, false, kept);
    if (err) return err;
    *written = true;
    return CopyInto(r->tempPath, out, nullptr);
  });
}

// Puts the old data kept in the copy `kept` back into the file at `path`,
// with its modification time.
int WriteBack(const std::string& kept, const std::string& path, const struct stat& old) {
  return WithOpenFile(path, O_WRONLY | O_NOFOLLOW, [&](int out) { return CopyInto(kept, out, &old.st_mtim); });
}

}  // namespace

int MacFileAccess_BeginReplace(const std::string& path, bool mayReplace, const uint8_t type[4],
                               const uint8_t creator[4], MacReplacement** replacement, int* sidecarError) {
  *replacement = nullptr;
  if (sidecarError) *sidecarError = kMacNoError;
  if (!MacFile_SplitPath(path, nullptr, nullptr)) return kMacBadName;
  struct stat st;
  bool exists = false;
  int err = MacFile_Lookup(path, &st, &exists);
  if (err) return err;
  std::string dataPath = path, folder;
  if (exists) {
    if (!mayReplace) return kMacDuplicateName;
    err = FollowLinks(path, &dataPath);
    if (!err && stat(dataPath.c_str(), &st) != 0) err = MacFile_LastError();
    if (err) return err;
    if (!S_ISREG(st.st_mode)) return kMacDuplicateName;  // a folder, a device, ...
  }
  int blocked = kMacNoError;
  err = SidecarBlocked(path, sidecarError != nullptr, &blocked);
  if (err) return err;
  if (blocked && !sidecarError) return blocked;
  if (sidecarError) *sidecarError = blocked;
  static const uint8_t kNoCode[4] = {0, 0, 0, 0};
  std::string temp, tempSidecar;
  MacFile_SplitPath(dataPath, &folder, nullptr);
  err = MacFile_WithFreshName(folder, &temp, [&](const std::string& candidate) {
    return MacFileAccess_CreateFile(candidate, blocked ? kNoCode : type, blocked ? kNoCode : creator);
  });
  if (err) return err;
  // Until it takes the name, the new file is its owner's alone.
  MacFileAccess_SidecarPath(temp, &tempSidecar);
  if (stat(temp.c_str(), &st) != 0 || chmod(temp.c_str(), 0600) != 0 ||
      (chmod(tempSidecar.c_str(), 0600) != 0 && errno != ENOENT)) {
    err = MacFile_LastError();
  }
  auto* r = new MacReplacement{
      path, dataPath, temp, static_cast<mode_t>(st.st_mode & 07777), mayReplace, blocked != kMacNoError};
  if (err) {
    MacFileAccess_AbandonReplace(r);  // the call fails with `err`
    return err;
  }
  *replacement = r;
  return kMacNoError;
}

const std::string& MacFileAccess_ReplacementPath(const MacReplacement* replacement) { return replacement->tempPath; }

int MacFileAccess_CommitReplace(MacReplacement* r, bool replaceExisting) {
  std::string folder, finalSidecar, tempSidecar;
  MacFile_SplitPath(r->dataPath, &folder, nullptr);
  MacFileAccess_SidecarPath(r->finalPath, &finalSidecar);
  MacFileAccess_SidecarPath(r->tempPath, &tempSidecar);

  // What is there now: at the name, the file it leads to, the sidecars.
  struct stat st, old, oldSidecar;
  bool nameTaken = false, oldData = false, newSidecar = false, hadSidecar = false;
  int err = MacFile_Lookup(r->finalPath, &st, &nameTaken);
  if (!err && nameTaken && (!r->mayReplace || !replaceExisting)) err = kMacDuplicateName;
  if (!err && nameTaken) err = MacFile_Lookup(r->dataPath, &old, &oldData);
  if (!err && oldData && !S_ISREG(old.st_mode)) err = kMacDuplicateName;                     // put there meanwhile
  if (!err && nameTaken && !oldData && r->dataPath != r->finalPath) err = kMacFileNotFound;  // a link's file gone
  if (!err && !r->dataOnly) err = MacFile_Lookup(tempSidecar, &st, &newSidecar);
  if (!err && !r->dataOnly) err = MacFile_Lookup(finalSidecar, &oldSidecar, &hadSidecar);
  if (!err && hadSidecar && S_ISDIR(oldSidecar.st_mode)) err = kMacIOError;  // a folder stays

  // The new file and its sidecar, ready and on disk.
  bool inPlace = false;
  MacFileOwnership ownership{};
  if (!err) err = FinishData(r, oldData ? &old : nullptr, &inPlace, &ownership);
  if (!err && newSidecar) {
    MacFileOwnership sidecarOwnership = hadSidecar && S_ISREG(oldSidecar.st_mode)
                                            ? MacFile_OwnershipOf(oldSidecar)
                                            : MacFile_NewSidecarOwnership(ownership);
    err = FinishSidecar(tempSidecar, sidecarOwnership);
  }

  // The data: the new file takes the name in one rename, the old data kept
  // aside for the undo; or, in place, over the old data, kept in a copy.
  std::string kept;
  bool dataChanged = false;
  if (!err && inPlace) {
    err = WriteInPlace(r, folder, &kept, &dataChanged);
  } else if (!err) {
    if (oldData) err = KeepAside(r->dataPath, folder, &kept);
    if (!err && oldData) {
      err = rename(r->tempPath.c_str(), r->dataPath.c_str()) == 0 ? kMacNoError : MacFile_LastError();
    } else if (!err) {
      err = MacFile_RenameNoReplace(r->tempPath, r->dataPath);
    }
    dataChanged = !err;
  }

  // The sidecar, last: one rename, or one removal when the new file has none.
  int leftover = kMacNoError;  // a failure to remove what is no longer needed: the new file stays
  if (!err && !r->dataOnly) {
    if (newSidecar) {
      err = MacFile_MoveOver(tempSidecar, finalSidecar, &leftover);
    } else if (hadSidecar && unlink(finalSidecar.c_str()) != 0 && errno != ENOENT) {
      err = MacFile_LastError();
    }
  }

  if (err) {
    // The old data back at the name; should that fail too, they stay in
    // the file kept aside.
    int undone = kMacNoError;
    if (dataChanged && inPlace) {
      undone = WriteBack(kept, r->dataPath, old);
    } else if (dataChanged && oldData) {
      undone = rename(kept.c_str(), r->dataPath.c_str()) == 0 ? kMacNoError : MacFile_LastError();
    } else if (dataChanged) {
      undone = RemoveIfThere(r->dataPath);
    }
    if (!undone && !kept.empty()) RemoveIfThere(kept);  // what the call reports is `err`
    MacFileAccess_AbandonReplace(r);
    return err;
  }
  // The new file is in place: what kept the old data goes, the new file's
  // copy when it was written in place, and a sidecar the new file may not
  // take.
  const std::string* leftovers[] = {&kept, inPlace ? &r->tempPath : nullptr, r->dataOnly ? &tempSidecar : nullptr};
  for (const std::string* path : leftovers) {
    if (!path || path->empty()) continue;
    int removed = RemoveIfThere(*path);
    if (!leftover) leftover = removed;
  }
  delete r;
  return leftover;
}

int MacFileAccess_AbandonReplace(MacReplacement* replacement) {
  if (!replacement) return kMacNoError;
  std::string tempSidecar;
  MacFileAccess_SidecarPath(replacement->tempPath, &tempSidecar);
  int err = RemoveIfThere(replacement->tempPath);
  int second = RemoveIfThere(tempSidecar);
  delete replacement;
  return err ? err : second;
}
