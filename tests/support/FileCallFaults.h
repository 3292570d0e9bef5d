// File calls that fail on demand, one at a time, the way a full or failing
// disk makes them fail. FileCallFaults.cpp defines the C library's file
// calls in the test program itself, which exports them (ENABLE_EXPORTS), so
// that the plug-ins it loads reach them before the C library's: each passes
// the call on, unless it is the one chosen to fail. Counted calls: open,
// pread, pwrite, ftruncate, fsync, fdatasync, close, rename, renameat2,
// unlink, copy_file_range, utimensat and chmod. A close chosen to fail
// closes the descriptor all the same, as Linux does; every other chosen
// call does nothing.
#pragma once

#include <cstdint>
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

}  // namespace vttest
