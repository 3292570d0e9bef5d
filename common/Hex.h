// Hexadecimal text of bytes, as the Serpent and Twofish cores take their
// keys and initialisation vectors. ASCIIToHex stands alone; CipherIvText is
// compiled into a deliverable with `COMMON Hex HostTable`, whose
// PluginEntry must have filled EBuildString.
#pragma once

#include <cstddef>
#include <cstdint>

#include "PluginSDK.h"

// Writes 2n upper-case hexadecimal digits for the n bytes, high nibble
// first, and no terminator.
inline void ASCIIToHex(const uint8_t* bytes, char* out, size_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
}

// A new host string of `textLength` bytes (at least 32) for the Serpent and
// Twofish cores: the 32 upper-case hexadecimal digits of the first 16 bytes
// of iv, high nibble first, then zero bytes. An iv of fewer than 16 bytes
// (nil included) counts as 16 zero bytes; bytes past the 16th are ignored.
// Nil when the host gives no string; a string it gives no bytes of is
// returned as it is.
REALstring CipherIvText(REALstring iv, RBInteger textLength);
