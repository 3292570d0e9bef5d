// The built-in key of the cipher classes: the AES and Twofish classes use it
// as a 128-bit key when the key given is nil or shorter than 16 bytes (see
// BandedCipherKey), and Serpent when the key is nil or empty. Data encrypted
// under it exists, so its value stays fixed; it is a build setting (the CMake
// cache variable VT_FALLBACK_KEY, 16 ASCII characters) and this header is the
// one place that reads it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "StringBytes.h"

#ifndef VT_FALLBACK_KEY
#error "VT_FALLBACK_KEY is not set: call vt_use_fallback_key(<target>) in the target's CMake block"
#endif

// The key's characters, without a terminator in the length.
inline constexpr char kFallbackKeyText[] = VT_FALLBACK_KEY;
inline constexpr size_t kFallbackKeyLength = sizeof(kFallbackKeyText) - 1;
static_assert(kFallbackKeyLength == 16, "VT_FALLBACK_KEY must be 16 characters (a 128-bit key)");

// The key as bytes, ready for a cipher's key set-up.
inline const uint8_t* FallbackKeyBytes() { return reinterpret_cast<const uint8_t*>(kFallbackKeyText); }

// The same bytes as a view.
inline ByteView FallbackKey() { return {FallbackKeyBytes(), kFallbackKeyLength}; }

// The key bands of the AES and Twofish classes: of a key of 32 bytes or more
// the first 32, of 24 to 31 bytes the first 24, of 16 to 23 the first 16; a
// shorter key (nil and empty included) gives the fallback key.
inline ByteView BandedCipherKey(ByteView key) {
  if (key.size() < 16) return FallbackKey();
  return {key.data(), key.size() >= 32 ? size_t{32} : key.size() >= 24 ? size_t{24} : size_t{16}};
}
