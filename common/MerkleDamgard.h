// The Merkle-Damgard construction of the MD4-family digests (MD5, SHA-0,
// SHA-1, SHA-2, RIPEMD) as one engine: the running state (chaining words,
// the count of bytes absorbed, the block being collected), absorbing,
// the padding of the last block with the bit length, and the digest bytes.
//
// A digest names its shape with an MdSpec and brings its compression
// function, compress(Word* h, const uint8_t* blocks, size_t count), which
// takes whole blocks of bytes where they stand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

enum class MdByteOrder {
  kLittleEndian,  // MD5, RIPEMD
  kBigEndian,     // SHA-0, SHA-1, SHA-2
};

// What Final leaves for a later Update or Final. The count of bytes and the
// chaining words Final produced stay in every case.
enum class MdAfterFinal {
  kEmptyBuffer,  // no pending bytes
  kKeepBuffer,   // the pending bytes as they were
  // The pending count kept, and the buffer holding the last block that
  // Final compressed, each word's bytes reversed (the block as words in
  // this processor's order).
  kLastBlockAsWords,
};

// Blocks are sixteen words, and the bit length at the end of the last one
// is two words, big- or little-endian as the digest writes its words.
template <class W, size_t kWords, MdByteOrder kWordOrder, MdAfterFinal kFinalLeaves>
struct MdSpec {
  using Word = W;
  static constexpr size_t kStateWords = kWords;
  static constexpr size_t kBlockBytes = 16 * sizeof(Word);
  static constexpr size_t kLengthBytes = 2 * sizeof(Word);
  static constexpr MdByteOrder kOrder = kWordOrder;
  static constexpr MdAfterFinal kAfterFinal = kFinalLeaves;
};

template <class Spec>
struct MdState {
  typename Spec::Word h[Spec::kStateWords];  // chaining words
  uint64_t count[Spec::kLengthBytes / 8];    // bytes absorbed, low word first
  uint32_t pending;                          // bytes held in block
  uint8_t block[Spec::kBlockBytes];          // the current, incomplete block
};

namespace md_detail {

template <class Word>
inline Word Reverse(Word v) {
  if constexpr (sizeof(Word) == 8) {
    return __builtin_bswap64(v);
  } else {
    return __builtin_bswap32(v);
  }
}

// Stores the 64-bit v at p in the digest's byte order.
template <MdByteOrder kOrder>
inline void Store64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) {
    const int shift = kOrder == MdByteOrder::kBigEndian ? 56 - 8 * i : 8 * i;
    p[i] = static_cast<uint8_t>(v >> shift);
  }
}

}  // namespace md_detail

// A new message: the chaining words from iv (its first `words`; the rest
// zero), no bytes counted or pending.
template <class Spec>
void MdStart(MdState<Spec>* s, const typename Spec::Word* iv, size_t words = Spec::kStateWords) {
  std::memset(s, 0, sizeof *s);
  std::memcpy(s->h, iv, words * sizeof(typename Spec::Word));
}

// Appends n bytes: the count grows by n (carrying into the high word of a
// 128-bit count), the buffered block is completed first, whole blocks of
// the input are compressed where they stand, and the rest is kept.
template <class Spec, class Compress>
void MdUpdate(MdState<Spec>* s, const uint8_t* p, size_t n, Compress compress) {
  constexpr size_t B = Spec::kBlockBytes;
  if (n == 0) return;
  s->count[0] += n;
  if constexpr (Spec::kLengthBytes == 16) {
    if (s->count[0] < n) ++s->count[1];
  }
  size_t pending = s->pending;
  if (pending) {
    const size_t take = B - pending < n ? B - pending : n;
    std::memcpy(s->block + pending, p, take);
    p += take;
    n -= take;
    pending += take;
    if (pending < B) {
      s->pending = static_cast<uint32_t>(pending);
      return;
    }
    compress(s->h, static_cast<const uint8_t*>(s->block), size_t{1});
  }
  if (n >= B) {
    compress(s->h, p, n / B);
    p += n / B * B;
    n %= B;
  }
  std::memcpy(s->block, p, n);
  s->pending = static_cast<uint32_t>(n);
}

// Pads the message so far: the pending bytes, the 0x80 marker, zeros and
// the bit length (the byte count times 8, in as many bits as the length
// field holds) in the last two words, in one block or, when the length
// does not fit behind the marker, two. Compresses them and leaves the state
// as Spec::kAfterFinal says.
template <class Spec, class Compress>
void MdFinish(MdState<Spec>* s, Compress compress) {
  constexpr size_t B = Spec::kBlockBytes, L = Spec::kLengthBytes;
  const size_t pending = s->pending;
  uint8_t last[B];
  std::memcpy(last, s->block, pending);
  last[pending] = 0x80;
  std::memset(last + pending + 1, 0, B - 1 - pending);
  if (pending >= B - L) {
    compress(s->h, static_cast<const uint8_t*>(last), size_t{1});
    std::memset(last, 0, B - L);
  }
  const uint64_t low = s->count[0] << 3;
  if constexpr (L == 16) {
    const uint64_t high = (s->count[1] << 3) | (s->count[0] >> 61);
    const bool big = Spec::kOrder == MdByteOrder::kBigEndian;
    md_detail::Store64<Spec::kOrder>(last + B - 16, big ? high : low);
    md_detail::Store64<Spec::kOrder>(last + B - 8, big ? low : high);
  } else {
    md_detail::Store64<Spec::kOrder>(last + B - 8, low);
  }
  compress(s->h, static_cast<const uint8_t*>(last), size_t{1});
  if constexpr (Spec::kAfterFinal == MdAfterFinal::kEmptyBuffer) {
    s->pending = 0;
  } else if constexpr (Spec::kAfterFinal == MdAfterFinal::kLastBlockAsWords) {
    using Word = typename Spec::Word;
    for (size_t i = 0; i < B; i += sizeof(Word)) {
      Word w;
      std::memcpy(&w, last + i, sizeof w);
      w = md_detail::Reverse(w);
      std::memcpy(s->block + i, &w, sizeof w);
    }
  }
}

// The digest: the first `bytes` bytes of the chaining words, each word
// written in the digest's byte order.
template <class Spec>
void MdDigest(const MdState<Spec>* s, uint8_t* out, size_t bytes) {
  using Word = typename Spec::Word;
  constexpr size_t kWordBytes = sizeof(Word);
  for (size_t i = 0; i < bytes; ++i) {
    const size_t inWord = i % kWordBytes;
    const size_t shift = 8 * (Spec::kOrder == MdByteOrder::kBigEndian ? kWordBytes - 1 - inWord : inWord);
    out[i] = static_cast<uint8_t>(s->h[i / kWordBytes] >> shift);
  }
}

// MdFinish, then MdDigest.
template <class Spec, class Compress>
void MdFinal(MdState<Spec>* s, uint8_t* out, size_t bytes, Compress compress) {
  MdFinish(s, compress);
  MdDigest(s, out, bytes);
}
