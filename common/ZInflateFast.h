// The decoder's table entries and its fast loop, shared by ZInflate.cpp and
// ZInflateBmi2.cpp: the loop is built twice, once for any x86-64 and once
// with BMI2 (chosen at run time).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#ifdef __BMI2__
#include <immintrin.h>
#endif

namespace zinflate {

// Decode table entries (32 bits), the same layout in every table:
//   bits 0-4    the bits the entry consumes (codeword plus extra bits)
//   bits 8-11   the codeword length (in a subtable pointer, the subtable's
//               index bits)
//   bit 13      end of block
//   bit 14      subtable pointer
//   bit 15      exceptional: end of block, subtable pointer or invalid symbol
//   bits 16-30  the literal, the length or distance base, the subtable's
//               start, or (precode) the symbol; distances use bit 31 too
//   bit 31      literal (literal/length table only)
// Bits 12-15 are clear in an entry that is not exceptional, so its bits
// 8-15 are its codeword length, and a length's bits 16-31 are its base.
constexpr uint32_t kLiteral = 1u << 31;
constexpr uint32_t kExceptional = 1u << 15;
constexpr uint32_t kSubtable = 1u << 14;
constexpr uint32_t kEndOfBlock = 1u << 13;

// Index bits of the first-level tables.
constexpr unsigned kLitlenBits = 11;
constexpr unsigned kDistBits = 8;

constexpr unsigned EntryBits(uint32_t e) { return static_cast<uint8_t>(e); }
constexpr unsigned CodeBits(uint32_t e) { return (e >> 8) & 15; }
constexpr uint64_t Mask(unsigned n) { return (uint64_t{1} << n) - 1; }

// How a part of the stream ended.
enum class Stop {
  kBlockEnd,   // the block's end code was read
  kDataError,  // the data is invalid
  kExhausted,  // a bit past the end of the input was needed
  kFull,       // output was needed with no room left
  kLeftFast,   // the fast loop stopped short of its limits
};

// Output room the fast loop needs: one match of 258 bytes plus the bytes
// written past its end. Input it needs: two word refills.
constexpr size_t kFastOutputRoom = 320;
constexpr size_t kFastInputRoom = 16;

// The fast loop's position: the bit buffer and both pointers.
struct FastCursor {
  const uint8_t* in;
  uint8_t* out;
  uint64_t bits;
  uint32_t count;  // only the low 8 bits count (see FastLoop)
};

using FastLoopFn = Stop (*)(FastCursor& c, const uint32_t* lt, const uint32_t* dt, const uint8_t* inLimit,
                            uint8_t* outLimit, const uint8_t* outBegin);

// The two builds of the loop: runs while the cursor is before both limits.
Stop FastLoopPortable(FastCursor& c, const uint32_t* lt, const uint32_t* dt, const uint8_t* inLimit, uint8_t* outLimit,
                      const uint8_t* outBegin);
Stop FastLoopBmi2(FastCursor& c, const uint32_t* lt, const uint32_t* dt, const uint8_t* inLimit, uint8_t* outLimit,
                  const uint8_t* outBegin);

}  // namespace zinflate

// The loop itself, compiled into each including file with that file's
// instruction set (hence internal linkage).
namespace {

using namespace zinflate;

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline void Store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// 16 bytes from src to dst; the two do not overlap by less than 16 bytes.
inline void Copy16(uint8_t* dst, const uint8_t* src) {
  unsigned char v[16];
  std::memcpy(v, src, 16);
  std::memcpy(dst, v, 16);
}

inline uint64_t LowBits(uint64_t x, unsigned n) {
#ifdef __BMI2__
  return _bzhi_u64(x, n);
#else
  return x & Mask(n);
#endif
}

// Entries are consumed by subtracting the whole entry from the count: the
// low 8 bits of an entry are its bit count, so the low 8 bits of `count`
// stay exact while the higher ones collect garbage. A refill loads 8 bytes
// and keeps 56 to 63 bits. Each pass starts with at least 56 bits and the
// next literal/length entry already looked up; it decodes up to three
// literals, or one match, and ends with the next entry looked up (with at
// least 11 bits left) and a refill. A pass refills at most twice and writes
// at most 3 bytes, or a match and up to 15 bytes past it.
inline Stop FastLoop(FastCursor& c, const uint32_t* lt, const uint32_t* dt, const uint8_t* inLimit, uint8_t* outLimit,
                     const uint8_t* outBegin) {
  const uint8_t* in = c.in;
  uint8_t* out = c.out;
  uint64_t bits = c.bits;
  uint32_t count = c.count;
  auto refill = [&] {
    bits |= Load64(in) << static_cast<uint8_t>(count);
    in += 7 - ((count >> 3) & 7);
    count |= 56;
  };
  auto consume = [&](uint32_t e) {
    bits >>= static_cast<uint8_t>(e);
    count -= e;
  };
  // The extra bits of a length or distance entry, from the bits it was
  // looked up in.
  auto extra = [](uint64_t saved, uint32_t e) {
    return static_cast<size_t>(LowBits(saved, static_cast<uint8_t>(e)) >> static_cast<uint8_t>(e >> 8));
  };
  Stop stop = Stop::kLeftFast;
  refill();
  uint32_t e = lt[bits & Mask(kLitlenBits)];
  do {
    uint64_t saved = bits;
    consume(e);
    if (e & kLiteral) {
      // Two more items before a refill: literals here have at most 11 bits
      // (no subtable), so at least 23 bits remain after the third.
      uint8_t lit = static_cast<uint8_t>(e >> 16);
      e = lt[bits & Mask(kLitlenBits)];
      saved = bits;
      consume(e);
      *out++ = lit;
      if (e & kLiteral) {
        lit = static_cast<uint8_t>(e >> 16);
        e = lt[bits & Mask(kLitlenBits)];
        saved = bits;
        consume(e);
        *out++ = lit;
        if (e & kLiteral) {
          lit = static_cast<uint8_t>(e >> 16);
          e = lt[bits & Mask(kLitlenBits)];
          refill();
          *out++ = lit;
          continue;
        }
      }
    }
    if (e & kExceptional) {
      if (e & kSubtable) {
        // The root bits are consumed; the subtable entry needs at most 9.
        e = lt[(e >> 16) + LowBits(bits, CodeBits(e))];
        saved = bits;
        consume(e);
        if (e & kLiteral) {
          const uint8_t lit = static_cast<uint8_t>(e >> 16);
          e = lt[bits & Mask(kLitlenBits)];
          refill();
          *out++ = lit;
          continue;
        }
      }
      if (e & kExceptional) {
        stop = (e & kEndOfBlock) ? Stop::kBlockEnd : Stop::kDataError;
        break;
      }
    }
    const size_t length = (e >> 16) + extra(saved, e);
    // The distance entry (at least 14 bits are left here). A distance takes
    // at most 21 bits without a subtable, 28 with one; 11 more are kept for
    // the next look-up.
    e = dt[bits & Mask(kDistBits)];
    if (e & kExceptional) {
      if (!(e & kSubtable)) {
        stop = Stop::kDataError;
        break;
      }
      if (static_cast<uint8_t>(count) < 28 + kLitlenBits) refill();
      consume(kDistBits);
      e = dt[(e >> 16) + LowBits(bits, CodeBits(e))];
      if (e & kExceptional) {
        stop = Stop::kDataError;
        break;
      }
    } else if (static_cast<uint8_t>(count) < kDistBits + 13 + kLitlenBits) {
      refill();
    }
    saved = bits;
    consume(e);
    const size_t distance = (e >> 16) + extra(saved, e);
    if (distance > static_cast<size_t>(out - outBegin)) {
      stop = Stop::kDataError;
      break;
    }
    const uint8_t* src = out - distance;
    uint8_t* dst = out;
    out += length;
    e = lt[bits & Mask(kLitlenBits)];
    refill();
    if (distance >= 16) {
      Copy16(dst, src);
      if (length > 16) {
        dst += 16;
        src += 16;
        do {
          Copy16(dst, src);
          dst += 16;
          src += 16;
        } while (dst < out);
      }
    } else if (distance >= 8) {
      Store64(dst, Load64(src));
      Store64(dst + 8, Load64(src + 8));
      dst += 16;
      src += 16;
      while (dst < out) {
        Store64(dst, Load64(src));
        dst += 8;
        src += 8;
      }
    } else if (distance == 1) {
      const uint64_t v = 0x0101010101010101u * *src;
      do {
        Store64(dst, v);
        dst += 8;
      } while (dst < out);
    } else {
      do {
        *dst++ = *src++;
      } while (dst < out);
    }
  } while (in < inLimit && out < outLimit);
  c.in = in;
  c.out = out;
  c.bits = bits;
  c.count = count;
  return stop;
}

}  // namespace
