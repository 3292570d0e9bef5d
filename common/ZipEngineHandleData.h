// The instance record of ZipEngineHandle: a table of zlib entry points that
// one deliverable (VTZStream) fills for another to use. VTEncryptionInterfaces
// registers the class and VTZStream fills it; both include this header.
//
// 64-bit layout: seven consecutive pointer-size words with no gaps, 56 bytes.
// The two numbers are widened to a word like the five function addresses, so
// that every field sits at word index times 8.
#pragma once

#include <cstdint>

struct ZipEngineHandleData {
  intptr_t recordVersion;  // 0: words this record has (2: all seven)
  void* deflateEndProc;    // 1: zlib deflateEnd
  void* deflateInitProc;   // 2: zlib deflateInit_
  void* deflateProc;       // 3: zlib deflate
  intptr_t filledLevel;    // 4: 1 words 1 to 3 filled; 2 words 1 to 6
  void* deflateInit2Proc;  // 5: zlib deflateInit2_
  void* crc32Proc;         // 6: zlib crc32
};

static_assert(sizeof(ZipEngineHandleData) == 7 * sizeof(void*), "seven words, no gaps");

constexpr intptr_t kZipEngineRecordVersion = 2;
