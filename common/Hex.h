#pragma once

#include <cstddef>
#include <cstdint>

// Writes 2n upper-case hexadecimal digits for the n bytes, high nibble
// first, and no terminator.
inline void ASCIIToHex(const uint8_t* bytes, char* out, size_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
}
