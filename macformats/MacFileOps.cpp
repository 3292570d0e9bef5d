/*
 * Carries out file system steps that must cope with interrupted calls, short transfers and file
 * systems lacking a call: copying, moving, naming temporaries and handing over ownership. The bool
 * transfer functions leave the reason for a failure in errno, which MacFile_LastError turns into a
 * code. A move across file systems builds its copy under a fresh hidden name, gives it its
 * ownership, flushes it and only then renames it, so the target name leads to the old file or to
 * the whole new one.
 */
#include "MacFileOps.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "MacFileAccess.h"

// Call it straight after the failing call, since a later one may change errno. An errno of 0 still
// gives kMacIOError, so that a failure is not reported as success.
int MacFile_LastError() { return errno ? MacErrorFromErrno(errno) : kMacIOError; }

// Trailing slashes are dropped first: "/a/b/" gives "/a" and "b", "f" gives "." and "f", "/f"
// gives "/" and "f". On false the outputs are untouched; either may be null.
bool MacFile_SplitPath(const std::string& path, std::string* folder, std::string* leaf) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return false;
  if (folder) *folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
  if (leaf) *leaf = name;
  return true;
}

std::string MacFile_Join(const std::string& folder, const std::string& leaf) {
  return folder.back() == '/' ? folder + leaf : folder + "/" + leaf;
}

// True with *got below count means the file ended; false means an error, with the bytes read
// before it counted in *got. pread leaves the descriptor's own position alone.
bool MacFile_ReadAt(int fd, uint64_t offset, void* into, size_t count, size_t* got) {
  auto* p = static_cast<uint8_t*>(into);
  size_t done = 0;
  while (done < count) {
    size_t want = std::min<size_t>(count - done, size_t{1} << 30);
    ssize_t n = pread(fd, p + done, want, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *got = done;
      return false;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  *got = done;
  return true;
}

bool MacFile_WriteAt(int fd, uint64_t offset, const void* bytes, size_t count, size_t* written) {
  auto* p = static_cast<const uint8_t*>(bytes);
  size_t done = 0;
  while (done < count) {
    size_t want = std::min<size_t>(count - done, size_t{1} << 30);
    ssize_t n = pwrite(fd, p + done, want, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // pwrite sets no errno when it returns 0, so one is given here that MacFile_LastError maps
      // to kMacDiskFull.
      if (n == 0) errno = ENOSPC;
      *written = done;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  *written = done;
  return true;
}

bool MacFile_CopyRange(int from, uint64_t fromOffset, int to, uint64_t toOffset, uint64_t length) {
  auto in = static_cast<off_t>(fromOffset), out = static_cast<off_t>(toOffset);
  while (length > 0) {
    ssize_t n = copy_file_range(from, &in, to, &out, std::min<uint64_t>(length, size_t{1} << 30), 0);
    if (n < 0 && errno == EINTR) continue;
    // These errors mean that the kernel cannot copy between these two files; in and out stand
    // after the bytes already copied, so the loop below goes on from there.
    if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) break;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;  // the source ended early
      return false;
    }
    length -= static_cast<uint64_t>(n);
  }
  std::vector<uint8_t> buffer(length > 0 ? size_t{1} << 16 : 0);
  while (length > 0) {
    size_t got = 0, put = 0;
    size_t want = static_cast<size_t>(std::min<uint64_t>(length, buffer.size()));
    if (!MacFile_ReadAt(from, static_cast<uint64_t>(in), buffer.data(), want, &got)) return false;
    if (got == 0) {
      errno = EIO;
      return false;
    }
    if (!MacFile_WriteAt(to, static_cast<uint64_t>(out), buffer.data(), got, &put)) return false;
    in += static_cast<off_t>(got);
    out += static_cast<off_t>(got);
    length -= got;
  }
  return true;
}

int MacFile_Lookup(const std::string& path, struct stat* st, bool* exists) {
  *exists = lstat(path.c_str(), st) == 0;
  return *exists || errno == ENOENT ? kMacNoError : MacFile_LastError();
}

// make has to create the name exclusively: kMacDuplicateName is its signal to try another, and any
// other result ends the loop. Uniqueness rests on that, not on the random letters.
int MacFile_WithFreshNameImpl(const std::string& folder, std::string* path, int (*make)(const std::string&, void*),
                              void* context) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 64; ++attempt) {
    uint8_t random[12];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return kMacIOError;
    std::string leaf = ".vt-";
    for (uint8_t r : random) leaf += kChars[r % 36];
    std::string candidate = MacFile_Join(folder, leaf);
    int err = make(candidate, context);
    if (err != kMacDuplicateName) {
      if (!err) *path = candidate;
      return err;
    }
  }
  return kMacDuplicateName;
}

int MacFile_CreateTemporary(const std::string& folder, std::string* path, int* fd) {
  return MacFile_WithFreshName(folder, path, [fd](const std::string& candidate) {
    *fd = open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    return *fd >= 0 ? kMacNoError : MacFile_LastError();
  });
}

// Copies the length that fstat saw, so a source that shrinks meanwhile fails with EIO. O_NOFOLLOW
// refuses a symbolic link at path. The first error is kept through the cleanup, and close is
// checked because some file systems report a failed write only there.
int MacFile_CopyToTemporary(const std::string& path, const std::string& folder, bool sameOwnership, std::string* copy) {
  int in = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return MacFile_LastError();
  int out = -1;
  struct stat st;
  int err = fstat(in, &st) == 0 ? kMacNoError : MacFile_LastError();
  if (!err) err = MacFile_CreateTemporary(folder, copy, &out);
  if (!err && !MacFile_CopyRange(in, 0, out, 0, static_cast<uint64_t>(st.st_size))) err = MacFile_LastError();
  if (!err && sameOwnership) err = MacFile_GiveOwnership(out, MacFile_OwnershipOf(st));
  if (!err && fdatasync(out) != 0) err = MacFile_LastError();
  if (out >= 0 && close(out) != 0 && !err) err = MacFile_LastError();
  if (close(in) != 0 && !err) err = MacFile_LastError();
  if (err && out >= 0) {
    unlink(copy->c_str());  // the call fails with `err`
    copy->clear();
  }
  return err;
}

namespace {

// The errors of a file system that does not have what was asked for.
bool Unsupported(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

}  // namespace

int MacFile_RenameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return kMacNoError;
  if (!Unsupported(errno)) return MacFile_LastError();
  // link fails when the name exists, so it cannot replace a file; for a moment both names lead to
  // the same one.
  if (link(from.c_str(), to.c_str()) == 0) {
    if (unlink(from.c_str()) == 0) return kMacNoError;
    int err = MacFile_LastError();
    unlink(to.c_str());  // `from` keeps the file; the call fails with `err`
    return err;
  }
  if (errno == EEXIST || (errno != EPERM && !Unsupported(errno) && errno != EMLINK)) return MacFile_LastError();
  // No hard links either: the name is checked, then taken.
  struct stat st;
  bool taken = false;
  int err = MacFile_Lookup(to, &st, &taken);
  if (err) return err;
  if (taken) return kMacDuplicateName;
  return rename(from.c_str(), to.c_str()) == 0 ? kMacNoError : MacFile_LastError();
}

// Across file systems the data are first copied into the folder of to, so that the last step is
// again a rename within one folder. Failing to remove from is reported in *leftover alone, as to
// already holds the new data.
int MacFile_MoveOver(const std::string& from, const std::string& to, int* leftover) {
  *leftover = kMacNoError;
  if (rename(from.c_str(), to.c_str()) == 0) return kMacNoError;
  if (errno != EXDEV) return MacFile_LastError();
  std::string folder, copy;
  if (!MacFile_SplitPath(to, &folder, nullptr)) return kMacBadName;
  int err = MacFile_CopyToTemporary(from, folder, true, &copy);
  if (err) return err;
  if (rename(copy.c_str(), to.c_str()) != 0) {
    err = MacFile_LastError();
    unlink(copy.c_str());  // the call fails with `err`
    return err;
  }
  if (unlink(from.c_str()) != 0) *leftover = MacFile_LastError();
  return kMacNoError;
}

int MacFile_GiveOwner(int fd, uid_t uid, gid_t gid, bool* ownerKept, bool* groupKept) {
  struct stat st;
  if (fstat(fd, &st) != 0) return MacFile_LastError();
  *ownerKept = st.st_uid == uid;
  *groupKept = st.st_gid == gid;
  if (*ownerKept && *groupKept) return kMacNoError;
  if (fchown(fd, uid, gid) == 0) {
    *ownerKept = *groupKept = true;
    return kMacNoError;
  }
  if (errno != EPERM) return MacFile_LastError();
  if (*groupKept) return kMacNoError;
  // Changing both was refused, but a process may still give its own file to a group it belongs to.
  // A uid of -1 leaves the owner alone, and a second refusal shows in *groupKept, not as an error.
  if (fchown(fd, static_cast<uid_t>(-1), gid) == 0) {
    *groupKept = true;
    return kMacNoError;
  }
  return errno == EPERM ? kMacNoError : MacFile_LastError();
}

int MacFile_GiveOwnership(int fd, const MacFileOwnership& wanted) {
  bool ownerKept = false, groupKept = false;
  int err = MacFile_GiveOwner(fd, wanted.uid, wanted.gid, &ownerKept, &groupKept);
  if (err) return err;
  // Without the wanted group, its bits would apply to another group, so they are dropped: 0664
  // becomes 0604. The mode is set after the owner because fchown may clear the set-user-ID and
  // set-group-ID bits.
  mode_t mode = static_cast<mode_t>(wanted.mode & (groupKept ? 07777 : 07707));
  return fchmod(fd, mode) == 0 ? kMacNoError : MacFile_LastError();
}

int MacFile_SidecarOwnership(const std::string& dataPath, MacFileOwnership* ownership) {
  std::string sidecar;
  if (!MacFileAccess_SidecarPath(dataPath, &sidecar)) return kMacFileNotFound;
  struct stat st;
  bool exists = false;
  int err = MacFile_Lookup(sidecar, &st, &exists);
  if (err && err != kMacBadName) return err;  // a name too long has no sidecar
  if (!err && exists && S_ISREG(st.st_mode)) {
    *ownership = MacFile_OwnershipOf(st);
    return kMacNoError;
  }
  // stat follows a symbolic link where MacFile_Lookup does not, so the ownership comes from the
  // file it leads to.
  if (stat(dataPath.c_str(), &st) != 0) return MacFile_LastError();
  *ownership = MacFile_NewSidecarOwnership(MacFile_OwnershipOf(st));
  return kMacNoError;
}
