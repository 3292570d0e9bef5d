// Where the checksum classes and the checksum module find their bytes:
// host strings (StringBytes) and MemoryBlock ranges. Range tests never
// overflow.
#pragma once

#include <cstddef>
#include <cstdint>

#include "PluginSDK.h"
#include "StringBytes.h"

enum class CrcRange {
  kNil,      // no block (or no usable block)
  kOutside,  // a negative offset or length, or a range beyond the block's Size
  kInside,   // the bytes are in `out` (possibly none)
};

// All Size bytes of the block; false for nil, a block whose address cannot
// be had, or a Size of 0 or less (a block of unknown size included).
bool CrcBlockBytes(REALobject block, ByteView* out);

// `length` bytes from `offset` bytes past the block's start. A block of
// unknown size (negative Size) is not compared: its caller keeps the range
// inside the block.
CrcRange CrcBlockRange(REALobject block, RBInteger offset, RBInteger length, ByteView* out);

// The update forms every CRC class shares, each over an engine
// `R update(R crc, const uint8_t*, size_t)` that is called only with bytes:
// nil data, no bytes and a range outside the block return crc unchanged.
template <class R, class F>
R CrcUpdateString(REALstring s, R crc, F update) {
  const ByteView b = StringBytes(s);
  return b.empty() ? crc : update(crc, b.data(), b.size());
}

template <class R, class F>
R CrcUpdateBlock(REALobject block, R crc, F update) {
  ByteView b;
  return CrcBlockBytes(block, &b) ? update(crc, b.data(), b.size()) : crc;
}

template <class R, class F>
R CrcUpdateBlockRange(REALobject block, RBInteger offset, RBInteger length, R crc, F update) {
  ByteView b;
  return CrcBlockRange(block, offset, length, &b) == CrcRange::kInside && !b.empty() ? update(crc, b.data(), b.size())
                                                                                     : crc;
}
