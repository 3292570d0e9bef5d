// Adler-32 (RFC 1950) exactly as zlib's adler32_z computes it, for any
// 32-bit running value, with AVX-512 VNNI and AVX2 paths chosen once at run
// time for inputs of 16 bytes and more.
#pragma once

#include <cstddef>
#include <cstdint>

// zlib's adler32_z(adler, p, n) for a non-null p: the first running value
// is 1. A value whose halves are 65521 or more (never a real Adler-32) comes
// back reduced as zlib reduces it: in full from 16 bytes on, in part below.
uint32_t Adler32Update(uint32_t adler, const uint8_t* p, size_t n);

// The ways of summing, for tests and benchmarks to compare: every path gives
// Adler32Update's results.
enum class Adler32Path { kPortable, kAvx2, kAvx512Vnni };

// Whether this processor has the extensions `path` uses.
bool Adler32PathAvailable(Adler32Path path);

// The path Adler32Update takes on this processor: the best one available.
Adler32Path Adler32ChosenPath();

// Adler32Update on `path`, which must be available.
uint32_t Adler32UpdateOn(Adler32Path path, uint32_t adler, const uint8_t* p, size_t n);
