// The C library's file calls, defined in the test program (see
// FileCallFaults.h). Each declaration keeps the C library's own exception
// specification (__THROW where its header has it).
#include "FileCallFaults.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>

namespace {

// Stands in front of the C library's file calls: a wrapper first asks Fails whether this call is
// the chosen one, and some then ask Lacks whether the pretended file system refuses it. If neither
// says so, the call goes on to the real function, which Next looks up. FailFileCall arms the
// counter that Fails advances, and StopFailingFileCalls disarms it and reports. These plain
// globals are shared by all wrappers and have no lock. The refusals in gLacks apply whether or not
// calls are being counted.
bool gCounting = false;
int64_t gFailAt = 0;
int64_t gCounted = 0;
int gError = 0;
const char* gFailed = nullptr;
std::function<void()> gWatch;
bool gInWatch = false;
vttest::FileSystemLacks gLacks;

// The C library's function of that name.
template <class F>
F Next(F, const char* name) {
  // RTLD_NEXT searches the objects after this one, so it finds the library's definition; a plain
  // lookup could return the wrapper itself and recurse without end. The unnamed first parameter
  // only supplies the type F.
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// True when this call is the one chosen to fail (errno is then set). The
// watcher runs first, its own calls passed on.
bool Fails(const char* call) {
  // The gInWatch test keeps file calls made by the watcher from being counted and from starting
  // the watcher again.
  if (!gCounting || gInWatch) return false;
  if (gWatch) {
    // errno is put back because close has already made its real call by now, and its caller must
    // see that call's error, not the watcher's.
    int saved = errno;
    gInWatch = true;
    gWatch();
    gInWatch = false;
    errno = saved;
  }
  // Equality makes one call fail: with gFailAt 3, the third call fails and the fourth, counted as
  // 4, passes. With 0 none matches, as the count is at least 1 here.
  if (++gCounted != gFailAt) return false;
  gFailed = call;
  errno = gError;
  return true;
}

// True (errno set) when the file system lacks what the call asks for.
bool Lacks(bool lacking, int error) {
  // The watcher's own calls are exempt here too, so it can still make links on a file system said
  // to have none.
  if (!lacking || gInWatch) return false;
  errno = error;
  return true;
}

}  // namespace

namespace vttest {

void FailFileCall(int64_t nth, int error) {
  gCounting = true;
  gFailAt = nth;
  gCounted = 0;
  gError = error;
  gFailed = nullptr;
}

FileCallsSeen StopFailingFileCalls() {
  gCounting = false;
  // A std::string must not be built from a null pointer, hence the fallback to "". The watcher
  // stays set, but is not run until counting starts again.
  return {gCounted, gFailed ? gFailed : ""};
}

int64_t FileCallsCounted() { return gCounted; }

void WatchFileCalls(std::function<void()> watch) { gWatch = std::move(watch); }

void SetFileSystemLacks(FileSystemLacks lacks) { gLacks = lacks; }

}  // namespace vttest

extern "C" {

int open(const char* path, int flags, ...) {
  static auto next = Next(&open, "open");
  mode_t mode = 0;
  // The mode argument exists only when a file may be created, so it is read only then. O_TMPFILE
  // contains the bits of O_DIRECTORY, so all its bits are compared; a nonzero test would also
  // match a plain directory open.
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  return Fails("open") ? -1 : next(path, flags, mode);
}

ssize_t pread(int fd, void* into, size_t count, off_t offset) {
  static auto next = Next(&pread, "pread");
  return Fails("pread") ? -1 : next(fd, into, count, offset);
}

ssize_t pwrite(int fd, const void* bytes, size_t count, off_t offset) {
  static auto next = Next(&pwrite, "pwrite");
  return Fails("pwrite") ? -1 : next(fd, bytes, count, offset);
}

int ftruncate(int fd, off_t length) __THROW {
  static auto next = Next(&ftruncate, "ftruncate");
  return Fails("ftruncate") ? -1 : next(fd, length);
}

int fsync(int fd) {
  static auto next = Next(&fsync, "fsync");
  return Fails("fsync") ? -1 : next(fd);
}

int fdatasync(int fd) {
  static auto next = Next(&fdatasync, "fdatasync");
  return Fails("fdatasync") ? -1 : next(fd);
}

int close(int fd) {
  static auto next = Next(&close, "close");
  // The real close comes first, so the descriptor is released even when failure is reported, and
  // the watcher already sees it closed.
  int result = next(fd);
  return Fails("close") ? -1 : result;
}

int rename(const char* from, const char* to) __THROW {
  static auto next = Next(&rename, "rename");
  return Fails("rename") ? -1 : next(from, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) __THROW {
  static auto next = Next(&renameat2, "renameat2");
  // Fails is asked first, so the call is counted even if it is then refused, and a chosen error
  // wins over EINVAL. Without flags the call is never refused.
  if (Fails("renameat2") || (flags != 0 && Lacks(gLacks.renameFlags, EINVAL))) return -1;
  return next(fromDir, from, toDir, to, flags);
}

int link(const char* from, const char* to) __THROW {
  static auto next = Next(&link, "link");
  return Fails("link") || Lacks(gLacks.hardLinks, EPERM) ? -1 : next(from, to);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) __THROW {
  static auto next = Next(&linkat, "linkat");
  return Fails("linkat") || Lacks(gLacks.hardLinks, EPERM) ? -1 : next(fromDir, from, toDir, to, flags);
}

int unlink(const char* path) __THROW {
  static auto next = Next(&unlink, "unlink");
  return Fails("unlink") ? -1 : next(path);
}

ssize_t copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t length, unsigned int flags) {
  static auto next = Next(&copy_file_range, "copy_file_range");
  return Fails("copy_file_range") ? -1 : next(in, inOffset, out, outOffset, length, flags);
}

int utimensat(int dir, const char* path, const struct timespec times[2], int flags) __THROW {
  static auto next = Next(&utimensat, "utimensat");
  return Fails("utimensat") ? -1 : next(dir, path, times, flags);
}

int futimens(int fd, const struct timespec times[2]) __THROW {
  static auto next = Next(&futimens, "futimens");
  return Fails("futimens") ? -1 : next(fd, times);
}

int chmod(const char* path, mode_t mode) __THROW {
  static auto next = Next(&chmod, "chmod");
  return Fails("chmod") ? -1 : next(path, mode);
}

int fchmod(int fd, mode_t mode) __THROW {
  static auto next = Next(&fchmod, "fchmod");
  return Fails("fchmod") ? -1 : next(fd, mode);
}

int fchown(int fd, uid_t owner, gid_t group) __THROW {
  static auto next = Next(&fchown, "fchown");
  // With owners lacking, even a call that names the present owner and group gets EPERM.
  return Fails("fchown") || Lacks(gLacks.owners, EPERM) ? -1 : next(fd, owner, group);
}

int stat(const char* path, struct stat* st) __THROW {
  static auto next = Next(&stat, "stat");
  return Fails("stat") ? -1 : next(path, st);
}

int lstat(const char* path, struct stat* st) __THROW {
  static auto next = Next(&lstat, "lstat");
  return Fails("lstat") ? -1 : next(path, st);
}

int fstat(int fd, struct stat* st) __THROW {
  static auto next = Next(&fstat, "fstat");
  return Fails("fstat") ? -1 : next(fd, st);
}

int statx(int dir, const char* path, int flags, unsigned int mask, struct statx* st) __THROW {
  static auto next = Next(&statx, "statx");
  return Fails("statx") ? -1 : next(dir, path, flags, mask, st);
}

ssize_t readlink(const char* path, char* into, size_t size) __THROW {
  static auto next = Next(&readlink, "readlink");
  return Fails("readlink") ? -1 : next(path, into, size);
}

}  // extern "C"
