// The update engines the CRC classes share: byte tables and slicing-by-8
// for any width from 8 to 64 bits, in normal (most significant bit first)
// or reflected form, and a carry-less multiplication engine that folds 64
// bytes per step on processors with PCLMULQDQ.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Bit reversal over the low `bits` bits; bits at and above `bits` are dropped.
constexpr uint64_t reflect(uint64_t value, unsigned bits) {
  uint64_t out = 0;
  for (unsigned k = 0; k < bits; ++k) {
    if ((value >> k) & 1) out |= uint64_t{1} << (bits - 1 - k);
  }
  return out;
}

constexpr uint64_t CrcMask(unsigned width) { return width >= 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1; }

// Byte table of a normal register: entry i is the register after the byte i
// is shifted in from the top of a zero register.
template <class T>
constexpr void BuildNormalTable(T* table, uint64_t poly, unsigned width) {
  const uint64_t top = uint64_t{1} << (width - 1);
  for (unsigned i = 0; i < 256; ++i) {
    uint64_t v = uint64_t{i} << (width - 8);
    for (int k = 0; k < 8; ++k) v = (v & top) ? (v << 1) ^ poly : v << 1;
    table[i] = static_cast<T>(v & CrcMask(width));
  }
}

// Byte table of a reflected register; `reflectedPoly` is the polynomial
// reversed over the width.
template <class T>
constexpr void BuildReflectedTable(T* table, uint64_t reflectedPoly) {
  for (unsigned i = 0; i < 256; ++i) {
    uint64_t v = i;
    for (int k = 0; k < 8; ++k) v = (v & 1) ? (v >> 1) ^ reflectedPoly : v >> 1;
    table[i] = static_cast<T>(v);
  }
}

// Fills tables 1 to 7 from table 0: table k gives the effect of a byte
// followed by k zero bytes.
template <class T>
constexpr void BuildSliceTables(T (*tables)[256], unsigned width, bool reflected) {
  for (unsigned k = 1; k < 8; ++k) {
    for (unsigned i = 0; i < 256; ++i) {
      uint64_t prev = tables[k - 1][i];
      uint64_t next =
          reflected ? (prev >> 8) ^ tables[0][prev & 0xFF] : (prev << 8) ^ tables[0][(prev >> (width - 8)) & 0xFF];
      tables[k][i] = static_cast<T>(next & CrcMask(width));
    }
  }
}

inline uint64_t LoadLE64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline uint64_t LoadBE64(const uint8_t* p) { return __builtin_bswap64(LoadLE64(p)); }

// One byte into a normal register of `width` bits (8 to 64).
template <class T>
inline uint64_t NormalByte(const T* table, unsigned width, uint64_t r, uint8_t b) {
  return ((r << 8) ^ table[((r >> (width - 8)) ^ b) & 0xFF]) & CrcMask(width);
}

// One byte into a reflected register.
template <class T>
inline uint64_t ReflectedByte(const T* table, uint64_t r, uint8_t b) {
  return (r >> 8) ^ table[(r ^ b) & 0xFF];
}

// Slicing-by-8 over a normal register: bytewise up to an 8-byte boundary
// (never past the end), then 8 bytes per step, then the rest bytewise.
// `flipBits` reverses the bits of every input byte first (a reflected input
// run through a normal register).
template <class T>
uint64_t SliceNormal(const T (*t)[256], unsigned width, uint64_t r, const uint8_t* p, size_t n, bool flipBits) {
  auto in = [flipBits](uint8_t b) { return flipBits ? static_cast<uint8_t>(reflect(b, 8)) : b; };
  while (n && (reinterpret_cast<uintptr_t>(p) & 7)) {
    r = NormalByte(t[0], width, r, in(*p++));
    --n;
  }
  for (; n >= 8; n -= 8, p += 8) {
    uint64_t x = LoadBE64(p);
    if (flipBits) {
      x = ((x >> 1) & 0x5555555555555555u) | ((x & 0x5555555555555555u) << 1);
      x = ((x >> 2) & 0x3333333333333333u) | ((x & 0x3333333333333333u) << 2);
      x = ((x >> 4) & 0x0F0F0F0F0F0F0F0Fu) | ((x & 0x0F0F0F0F0F0F0F0Fu) << 4);
    }
    x ^= r << (64 - width);
    r = uint64_t{t[7][x >> 56]} ^ t[6][(x >> 48) & 0xFF] ^ t[5][(x >> 40) & 0xFF] ^ t[4][(x >> 32) & 0xFF] ^
        t[3][(x >> 24) & 0xFF] ^ t[2][(x >> 16) & 0xFF] ^ t[1][(x >> 8) & 0xFF] ^ t[0][x & 0xFF];
  }
  while (n--) r = NormalByte(t[0], width, r, in(*p++));
  return r;
}

// Slicing-by-8 over a reflected register (any width up to 64 in its low bits).
template <class T>
uint64_t SliceReflected(const T (*t)[256], uint64_t r, const uint8_t* p, size_t n) {
  while (n && (reinterpret_cast<uintptr_t>(p) & 7)) {
    r = ReflectedByte(t[0], r, *p++);
    --n;
  }
  for (; n >= 8; n -= 8, p += 8) {
    uint64_t x = r ^ LoadLE64(p);
    r = uint64_t{t[7][x & 0xFF]} ^ t[6][(x >> 8) & 0xFF] ^ t[5][(x >> 16) & 0xFF] ^ t[4][(x >> 24) & 0xFF] ^
        t[3][(x >> 32) & 0xFF] ^ t[2][(x >> 40) & 0xFF] ^ t[1][(x >> 48) & 0xFF] ^ t[0][x >> 56];
  }
  while (n--) r = ReflectedByte(t[0], r, *p++);
  return r;
}

// Constants of the folding engine for one CRC (width 8 to 64). Kept in the
// instance record of the class that uses it; `ready` is false where the
// processor lacks the instructions, and the table engines run instead.
struct CrcFold {
  uint64_t k512[2];  // fold by 512 bits, one constant per 64-bit lane
  uint64_t k128[2];  // fold by 128 bits
  uint64_t poly;     // normal form, or reversed over the width when reflected
  uint8_t width;
  uint8_t reflected;
  uint8_t ready;
};

// Inputs shorter than this go through the table engines.
constexpr size_t kFoldMinimum = 128;

// x^n mod P, normal form, for P of `width` bits (the top bit implied).
constexpr uint64_t CrcXPowMod(unsigned n, uint64_t poly, unsigned width) {
  const uint64_t mask = CrcMask(width);
  uint64_t r = 1;
  for (unsigned i = 0; i < n; ++i) {
    bool top = (r >> (width - 1)) & 1;
    r = (r << 1) & mask;
    if (top) r ^= poly;
  }
  return r & mask;
}

// The constants for the polynomial `poly` (normal form, without its top bit)
// of `width` bits (8 to 64), with `ready` clear. A CRC fixed at build time
// keeps them as a constant and sets `ready` where CrcFoldSupported() holds.
constexpr CrcFold CrcFoldConstants(uint64_t poly, unsigned width, bool reflected) {
  CrcFold fold{};
  poly &= CrcMask(width);
  fold.width = static_cast<uint8_t>(width);
  fold.reflected = reflected;
  if (reflected) {
    fold.poly = reflect(poly, width);
    fold.k512[0] = reflect(CrcXPowMod(575, poly, width), 64);
    fold.k512[1] = reflect(CrcXPowMod(511, poly, width), 64);
    fold.k128[0] = reflect(CrcXPowMod(191, poly, width), 64);
    fold.k128[1] = reflect(CrcXPowMod(127, poly, width), 64);
  } else {
    fold.poly = poly;
    fold.k512[0] = CrcXPowMod(512, poly, width);
    fold.k512[1] = CrcXPowMod(576, poly, width);
    fold.k128[0] = CrcXPowMod(128, poly, width);
    fold.k128[1] = CrcXPowMod(192, poly, width);
  }
  return fold;
}

// Fills the constants for the polynomial `poly` (normal form, without its
// top bit) of `width` bits; `ready` tells whether the engine may be used.
void CrcFoldInit(CrcFold* fold, uint64_t poly, unsigned width, bool reflected);

// Whether this processor can run the folding engine.
bool CrcFoldSupported();

// Runs the register over the largest multiple of 16 bytes of p (at least 64
// bytes are needed; with fewer nothing is done) and returns how many bytes
// it took. The register is in the engine's form: a reflected register in its
// low bits, or a normal register of `width` bits.
size_t CrcFoldBlocks(const CrcFold& fold, uint64_t* reg, const uint8_t* p, size_t n);
