// Adler-32 (RFC 1950) exactly as zlib's adler32_z computes it, for any
// 32-bit running value, with an AVX2 path chosen at run time for long inputs.
#pragma once

#include <cstddef>
#include <cstdint>

// zlib's adler32_z(adler, p, n) for a non-null p: the first running value
// is 1. A value whose halves are 65521 or more (never a real Adler-32) comes
// back reduced as zlib reduces it: in full from 16 bytes on, in part below.
uint32_t Adler32Update(uint32_t adler, const uint8_t* p, size_t n);
