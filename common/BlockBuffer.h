// The 64-byte block buffer of the MD4-family digests (SHA-0, SHA-1, MD5,
// RIPEMD): bytes are collected until a block is whole, and whole blocks of
// the input are compressed where they stand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr size_t kDigestBlockBytes = 64;

// Feeds n bytes through `buffer`, which holds `pending` bytes (0 to 63):
// completes the buffered block first, hands whole blocks of the input to
// compress(bytes, count), and keeps the rest. Returns the new pending count.
template <class Compress>
size_t BufferBlocks(uint8_t (&buffer)[kDigestBlockBytes], size_t pending, const uint8_t* p, size_t n,
                    Compress compress) {
  if (pending) {
    size_t take = kDigestBlockBytes - pending < n ? kDigestBlockBytes - pending : n;
    std::memcpy(buffer + pending, p, take);
    p += take;
    n -= take;
    pending += take;
    if (pending < kDigestBlockBytes) return pending;
    compress(static_cast<const uint8_t*>(buffer), size_t{1});
  }
  if (n >= kDigestBlockBytes) {
    compress(p, n / kDigestBlockBytes);
    p += n & ~(kDigestBlockBytes - 1);
    n &= kDigestBlockBytes - 1;
  }
  std::memcpy(buffer, p, n);
  return n;
}

// The last block's padding: the 0x80 marker after the `pending` bytes and
// zeros up to byte 56, compressing a block first when the 8 length bytes
// would not fit. Bytes 56 to 63 are left for the caller's length.
template <class Compress>
void PadLastBlock(uint8_t (&buffer)[kDigestBlockBytes], size_t pending, Compress compress) {
  buffer[pending] = 0x80;
  std::memset(buffer + pending + 1, 0, kDigestBlockBytes - 1 - pending);
  if (pending >= kDigestBlockBytes - 8) {
    compress(static_cast<const uint8_t*>(buffer), size_t{1});
    std::memset(buffer, 0, kDigestBlockBytes - 8);
  }
}
