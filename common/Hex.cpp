/*
 * Builds the fixed-length hexadecimal text of an initialisation vector directly in the bytes of a
 * new host string.
 */
#include "Hex.h"

#include <cstring>

#include "HostTable.h"
#include "StringBytes.h"

REALstring CipherIvText(REALstring iv, RBInteger textLength) {
  constexpr size_t kIvBytes = 16;
  REALstring text = EBuildString(nullptr, textLength);
  if (!text) return nullptr;
  size_t size = 0;
  uint8_t* out = StringBytesToFill(text, &size);
  if (!out || size < static_cast<size_t>(textLength)) return text;
  uint8_t bytes[kIvBytes] = {};
  const ByteView given = StringBytes(iv);
  if (given.size() >= kIvBytes) std::memcpy(bytes, given.data(), kIvBytes);
  ASCIIToHex(bytes, reinterpret_cast<char*>(out), kIvBytes);
  // The subtraction is unsigned, so a textLength under 32 would wrap to a huge count; 33 clears
  // one byte.
  std::memset(out + 2 * kIvBytes, 0, static_cast<size_t>(textLength) - 2 * kIvBytes);
  return text;
}
