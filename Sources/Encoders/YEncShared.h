// What the yEnc encoder and decoder share besides the text rules: the
// choice of their AVX2 paths and the closing of their files.
#pragma once

#include <cstdio>

namespace yenc {

// Whether this processor runs the AVX2 paths.
inline bool VectorAvailable() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

// Flushes and closes an open file and forgets it.
inline void CloseFile(FILE*& f) {
  if (!f) return;
  std::fflush(f);
  std::fclose(f);
  f = nullptr;
}

}  // namespace yenc
