// File calls that fail on demand, one at a time, the way a full or failing
// disk makes them fail, and file systems that lack some of Linux's calls.
// FileCallFaults.cpp defines the C library's file calls in the test program
// itself, which exports them (ENABLE_EXPORTS), so that the plug-ins it loads
// reach them before the C library's: each passes the call on, unless it is
// the one chosen to fail or one the file system lacks. Counted calls: open,
// pread, pwrite, ftruncate, fsync, fdatasync, close, rename, renameat2,
// link, unlink, copy_file_range, utimensat, futimens, chmod, fchmod, fchown,
// stat, lstat, fstat, statx and readlink. A close chosen to fail closes the
// descriptor all the same, as Linux does; every other chosen call does
// nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vttest {

// From now on the `nth` counted call (1 for the next) fails with `error`
// (an errno value); 0 counts without failing.
void FailFileCall(int64_t nth, int error);

// What happened since FailFileCall: the calls counted, and the one that
// failed ("" when none did). Counting stops.
struct FileCallsSeen {
  int64_t counted = 0;
  std::string failed;
};
FileCallsSeen StopFailingFileCalls();

// The calls counted so far.
int64_t FileCallsCounted();

// Calls `watch` before every counted call while counting (the file calls
// `watch` makes itself are passed on untouched); an empty one stops.
void WatchFileCalls(std::function<void()> watch);

// What the file system refuses, from now on until set again: renameat2
// with any flag (EINVAL, as NFS, 9p and FUSE file systems without rename2
// answer), hard links (EPERM, as FAT and many FUSE file systems answer),
// giving a file another owner or group (EPERM, as for a process without
// the right).
struct FileSystemLacks {
  bool renameFlags = false;
  bool hardLinks = false;
  bool owners = false;
};
void SetFileSystemLacks(FileSystemLacks lacks);

}  // namespace vttest
