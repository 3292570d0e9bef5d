// Closing files opened with the C library, for code with or without the
// host layer (the zip layer's adders, the FolderItem file helpers).
#pragma once

#include <cstdio>

// Closes a file whose close tells nothing about its data (one that was only
// read, or one about to be removed), and forgets it; false when the close
// fails, for callers that report it.
inline bool CloseFile(FILE*& f) {
  if (!f) return true;
  bool ok = std::fclose(f) == 0;
  f = nullptr;
  return ok;
}

// Flushes and closes a file that was written to, and forgets it; false when
// some of what was written did not reach the file (a write, the flush or
// the close failed).
inline bool CloseWrittenFile(FILE*& f) {
  if (!f) return true;
  bool ok = std::fflush(f) == 0 && !std::ferror(f);
  ok = std::fclose(f) == 0 && ok;
  f = nullptr;
  return ok;
}
