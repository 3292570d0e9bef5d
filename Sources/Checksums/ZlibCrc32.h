// CRC-32 as zlib's crc32 computes it (reflected 0x04C11DB7), for every
// plug-in that needs zlib's value: the folding engine where the processor
// has carry-less multiplication, slicing-by-8 elsewhere and for short tails.
#pragma once

#include <cstddef>
#include <cstdint>

// The running value `crc` (0 to start) advanced over n bytes; no bytes
// leave it as it is.
uint32_t ZlibCrc32(uint32_t crc, const uint8_t* p, size_t n);

// The same with zlib's crc32 signature, for tables of zlib entry points: a
// null buffer answers 0, as zlib's does.
unsigned long ZlibCrc32Entry(unsigned long crc, const unsigned char* buf, unsigned int len);
