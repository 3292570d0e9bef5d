// The update engines the CRC classes share: byte tables and slicing-by-8
// for any width from 8 to 64 bits, in normal (most significant bit first)
// or reflected form, and a carry-less multiplication engine that folds
// 16-byte blocks (on 512-bit or 256-bit registers with VPCLMULQDQ, on
// 128-bit ones with PCLMULQDQ) and ends with a Barrett reduction.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Bit reversal over the low `bits` bits (0 to 64); bits at and above `bits`
// are dropped.
constexpr uint64_t reflect(uint64_t value, unsigned bits) {
  if (bits == 0) return 0;
  uint64_t v = value;
  v = ((v >> 1) & 0x5555555555555555u) | ((v & 0x5555555555555555u) << 1);
  v = ((v >> 2) & 0x3333333333333333u) | ((v & 0x3333333333333333u) << 2);
  v = ((v >> 4) & 0x0F0F0F0F0F0F0F0Fu) | ((v & 0x0F0F0F0F0F0F0F0Fu) << 4);
  return __builtin_bswap64(v) >> (64 - bits);
}

constexpr uint64_t CrcMask(unsigned width) { return width >= 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1; }

// A CRC table is linear in its index: the entry of i ^ j is the XOR of the
// entries of i and j. Fills every entry from those at the powers of two:
// entries H to 2H - 1 from entry H and the H entries before it (H a
// constant, so that the compiler sees whole vectors that do not overlap).
template <class T, unsigned H = 1>
constexpr void CrcSpanTable(T* table) {
  if constexpr (H == 1) {
    table[0] = 0;
  } else {
    const T base = table[H];
    for (unsigned j = 0; j < H; ++j) table[H + j] = static_cast<T>(base ^ table[j]);
  }
  if constexpr (H < 128) CrcSpanTable<T, 2 * H>(table);
}

// Byte table of a normal register: entry i is the register after the byte i
// is shifted in from the top of a zero register. Entry 1 is x^width mod P,
// the polynomial itself, and each power of two one shift step on from the
// last.
template <class T>
constexpr void BuildNormalTable(T* table, uint64_t poly, unsigned width) {
  const uint64_t mask = CrcMask(width), top = uint64_t{1} << (width - 1);
  poly &= mask;
  uint64_t v = poly;
  for (unsigned b = 1; b < 256; b <<= 1) {
    table[b] = static_cast<T>(v);
    v = ((v << 1) & mask) ^ ((v & top) ? poly : 0);
  }
  CrcSpanTable(table);
}

// Byte table of a reflected register; `reflectedPoly` is the polynomial
// reversed over the width. Entry 0x80 is the polynomial, and each lower
// power of two one shift step on from the last.
template <class T>
constexpr void BuildReflectedTable(T* table, uint64_t reflectedPoly) {
  uint64_t v = reflectedPoly;
  for (unsigned b = 0x80; b; b >>= 1) {
    table[b] = static_cast<T>(v);
    v = (v >> 1) ^ ((v & 1) ? reflectedPoly : 0);
  }
  CrcSpanTable(table);
}

// One byte step of a zero byte on a table entry: table k from table k - 1.
template <class T>
constexpr uint64_t CrcSliceStep(const T (*tables)[256], unsigned width, bool reflected, uint64_t prev) {
  const uint64_t next =
      reflected ? (prev >> 8) ^ tables[0][prev & 0xFF] : (prev << 8) ^ tables[0][(prev >> (width - 8)) & 0xFF];
  return next & CrcMask(width);
}

// Fills tables 1 to 7 from table 0: table k gives the effect of a byte
// followed by k zero bytes (each table linear in its index, like table 0).
template <class T>
constexpr void BuildSliceTables(T (*tables)[256], unsigned width, bool reflected) {
  for (unsigned k = 1; k < 8; ++k) {
    for (unsigned b = 1; b < 256; b <<= 1)
      tables[k][b] = static_cast<T>(CrcSliceStep(tables, width, reflected, tables[k - 1][b]));
    CrcSpanTable(tables[k]);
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

// Eight bytes at once through the slicing tables: `x` is the register's
// bits XORed with the next 8 bytes, its first byte at the top (normal form)
// or at the bottom (reflected form).
template <class T>
inline uint64_t NormalWord(const T (*t)[256], uint64_t x) {
  return uint64_t{t[7][x >> 56]} ^ t[6][(x >> 48) & 0xFF] ^ t[5][(x >> 40) & 0xFF] ^ t[4][(x >> 32) & 0xFF] ^
         t[3][(x >> 24) & 0xFF] ^ t[2][(x >> 16) & 0xFF] ^ t[1][(x >> 8) & 0xFF] ^ t[0][x & 0xFF];
}

template <class T>
inline uint64_t ReflectedWord(const T (*t)[256], uint64_t x) {
  return uint64_t{t[7][x & 0xFF]} ^ t[6][(x >> 8) & 0xFF] ^ t[5][(x >> 16) & 0xFF] ^ t[4][(x >> 24) & 0xFF] ^
         t[3][(x >> 32) & 0xFF] ^ t[2][(x >> 40) & 0xFF] ^ t[1][(x >> 48) & 0xFF] ^ t[0][x >> 56];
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
    r = NormalWord(t, x ^ (r << (64 - width)));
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
    r = ReflectedWord(t, r ^ LoadLE64(p));
  }
  while (n--) r = ReflectedByte(t[0], r, *p++);
  return r;
}

// Fold distances of the folding engine's constants: 1, 2, 3, 4, 8 and 16
// blocks of 128 bits.
enum CrcFoldStep : unsigned { kFold128, kFold256, kFold384, kFold512, kFold1024, kFold2048, kFoldSteps };

// Constants of the folding engine for one CRC (width 8 to 64). Kept in the
// instance record of the class that uses it; `ready` is false where the
// processor lacks the instructions, and the table engines run instead.
struct CrcFold {
  uint64_t k[kFoldSteps][2];  // fold forward by that distance, one constant per 64-bit lane
  uint64_t quarters[8];       // k[kFold384], k[kFold256], k[kFold128], zero: four blocks onto the last
  uint64_t barrett[4];        // the final reduction's constants (see CrcEngine.cpp)
  uint8_t width;
  uint8_t reflected;
  uint8_t ready;
};

// Inputs shorter than this go through the table engines.
constexpr size_t kFoldMinimum = 64;

// The low 64 bits of floor(x^128 / G) for G = x^64 + gLow (its bit 64 is 1).
constexpr uint64_t CrcBarrettQuotient(uint64_t gLow) {
  uint64_t q = 0, rem = gLow;  // the first step: x^128 less x^64 * G
  for (int bit = 63; bit >= 0; --bit) {
    const bool top = rem >> 63;
    rem <<= 1;
    if (top) {
      q |= uint64_t{1} << bit;
      rem ^= gLow;
    }
  }
  return q;
}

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

// The fold distances in bits, by CrcFoldStep.
constexpr unsigned kCrcFoldDistance[kFoldSteps] = {128, 256, 384, 512, 1024, 2048};

// Completes `fold` once its k are set: width and form, the quarters, and the
// final reduction's constants, the first of which (x^128 or x^127 mod G, in
// the fold's form) is given.
constexpr void CrcFoldFinish(CrcFold* fold, uint64_t poly, unsigned width, bool reflected, uint64_t barrett0) {
  fold->width = static_cast<uint8_t>(width);
  fold->reflected = reflected;
  for (unsigned lane = 0; lane < 2; ++lane) {
    fold->quarters[lane] = fold->k[kFold384][lane];
    fold->quarters[2 + lane] = fold->k[kFold256][lane];
    fold->quarters[4 + lane] = fold->k[kFold128][lane];
  }
  const uint64_t g = poly << (64 - width);
  const uint64_t mu = CrcBarrettQuotient(g);
  const uint64_t bit63 = uint64_t{1} << 63;
  fold->barrett[0] = barrett0;
  if (reflected) {
    fold->barrett[1] = reflect(bit63 | mu >> 1, 64);
    fold->barrett[2] = reflect(bit63 | g >> 1, 64);
    fold->barrett[3] = (g & 1) ? ~uint64_t{0} : 0;
  } else {
    fold->barrett[1] = mu;
    fold->barrett[2] = g;
  }
}

// The constants for the polynomial `poly` (normal form, without its top bit)
// of `width` bits (8 to 64), with `ready` clear, worked out bit by bit. A
// CRC fixed at build time keeps them as a constant and runs them through
// CrcFoldFunction.
//
// Folding by d bits takes x^d and x^(d+64) mod P (normal form) or, reflected,
// the 64-bit reversals of x^(d+63) and x^(d-1) mod P. The final reduction
// works modulo G = P * x^(64 - width), a polynomial of degree 64, whose
// remainder is the CRC shifted to the top of 64 bits: x^128 mod G, the
// Barrett quotient mu = floor(x^128 / G) and G itself, without their bit 64
// (normal form), or reflected x^127 mod G, mu and G shifted down one bit,
// and a mask that is all ones when G has its bit 0.
constexpr CrcFold CrcFoldConstants(uint64_t poly, unsigned width, bool reflected) {
  CrcFold fold{};
  poly &= CrcMask(width);
  const uint64_t mask = CrcMask(width);
  uint64_t r = 1;  // x^n mod P
  for (unsigned n = 0, step = 0; step < kFoldSteps; ++n) {
    const unsigned d = kCrcFoldDistance[step];
    if (reflected) {
      if (n == d - 1) fold.k[step][1] = reflect(r, 64);
      if (n == d + 63) fold.k[step++][0] = reflect(r, 64);
    } else {
      if (n == d) fold.k[step][0] = r;
      if (n == d + 64) fold.k[step++][1] = r;
    }
    const bool top = (r >> (width - 1)) & 1;
    r = (r << 1) & mask;
    if (top) r ^= poly;
  }
  const uint64_t g = poly << (64 - width);
  CrcFoldFinish(&fold, poly, width, reflected,
                reflected ? reflect(CrcXPowMod(127, g, 64), 64) : CrcXPowMod(128, g, 64));
  return fold;
}

// r * x^n mod P, with r in the form of P's slicing tables `t` (`reflected`):
// 64 bits a step through all eight tables, then 8 through table 0, then one.
template <class T>
inline uint64_t CrcShift(const T (*t)[256], unsigned width, bool reflected, uint64_t r, unsigned n) {
  for (; n >= 64; n -= 64) r = reflected ? ReflectedWord(t, r) : NormalWord(t, r << (64 - width));
  for (; n >= 8; n -= 8) r = reflected ? ReflectedByte(t[0], r, 0) : NormalByte(t[0], width, r, 0);
  // Table 0 holds the polynomial at entry 0x80 (reflected) or 1 (normal).
  for (; n; --n) {
    r = reflected ? (r >> 1) ^ ((r & 1) ? uint64_t{t[0][0x80]} : 0)
                  : ((r << 1) & CrcMask(width)) ^ (((r >> (width - 1)) & 1) ? uint64_t{t[0][1]} : 0);
  }
  return r;
}

// CrcFoldConstants from the slicing tables of P (of either form), which
// take the powers of x 64 bits at a step. With G = P * x^s, s = 64 - width:
// x^128 mod G = (x^(64+width) mod P) * x^s, and x^127 mod G, reversed over
// 64 bits, is x^(63+width) mod P reversed over the width.
template <class T>
CrcFold CrcFoldFromTables(const T (*t)[256], bool tablesReflected, uint64_t poly, unsigned width, bool reflected) {
  CrcFold fold{};
  poly &= CrcMask(width);
  uint64_t r = tablesReflected ? uint64_t{1} << (width - 1) : 1;  // x^0 in the tables' form
  unsigned at = 0;
  // x^n mod P in normal form, for n from the last on.
  auto power = [&](unsigned n) {
    r = CrcShift(t, width, tablesReflected, r, n - at);
    at = n;
    return tablesReflected ? reflect(r, width) : r;
  };
  const uint64_t barrett0 = reflected ? reflect(power(63 + width), width) : power(64 + width) << (64 - width);
  for (unsigned step = 0; step < kFoldSteps; ++step) {
    const unsigned d = kCrcFoldDistance[step];
    if (reflected) {
      fold.k[step][1] = reflect(power(d - 1), 64);
      fold.k[step][0] = reflect(power(d + 63), 64);
    } else {
      fold.k[step][0] = power(d);
      fold.k[step][1] = power(d + 64);
    }
  }
  CrcFoldFinish(&fold, poly, width, reflected, barrett0);
  return fold;
}

// Whether this processor can run the folding engine (any of its paths).
bool CrcFoldSupported();

// The folding engine's paths, narrowest first.
enum class CrcFoldPath : uint8_t {
  kNone,        // no folding: the table engines do everything
  kPclmul,      // PCLMULQDQ on 128-bit registers
  kVpclmul256,  // VPCLMULQDQ on 256-bit registers (AVX2)
  kVpclmul512,  // VPCLMULQDQ on 512-bit registers (AVX-512 F, VL and BW)
};

// Whether this processor can run `path` (kNone always).
bool CrcFoldPathSupported(CrcFoldPath path);

// The widest path this processor runs; CrcFoldBlocks takes it, chosen once.
CrcFoldPath CrcFoldBestPath();

// Runs the register over the largest multiple of 16 bytes of p (at least 64
// bytes are needed; with fewer nothing is done) and returns how many bytes
// it took. The register is in the engine's form: a reflected register in its
// low bits, or a normal register of `width` bits. Nothing is done when the
// constants are not `ready`.
size_t CrcFoldBlocks(const CrcFold& fold, uint64_t* reg, const uint8_t* p, size_t n);

// The function CrcFoldBlocks runs for constants of the given form, for a
// caller that keeps it (null where the processor has no path); it does not
// look at `ready`.
using CrcFoldFn = size_t (*)(const CrcFold& fold, uint64_t* reg, const uint8_t* p, size_t n);
CrcFoldFn CrcFoldFunction(bool reflected);

// CrcFoldBlocks on the given path, whatever `ready` says; the processor must
// run it (CrcFoldPathSupported). kNone does nothing.
size_t CrcFoldBlocksOn(CrcFoldPath path, const CrcFold& fold, uint64_t* reg, const uint8_t* p, size_t n);

// What a CRC object builds for its polynomial: the slicing-by-8 tables of one
// form (table 0 the byte table) and the folding engine's constants.
template <class T>
struct CrcTables {
  T t[8][256];
  CrcFold fold;
};

// Builds `out` for the polynomial `poly` (normal form, without its top bit)
// of `width` bits (8 to 64): the tables of the form `tablesReflected` from
// the byte table, and from them the folding constants of the form
// `foldReflected`, `ready` where the processor runs the engine.
template <class T>
void CrcBuildTables(CrcTables<T>* out, uint64_t poly, unsigned width, bool tablesReflected, bool foldReflected) {
  poly &= CrcMask(width);
  if (tablesReflected) {
    BuildReflectedTable(out->t[0], reflect(poly, width));
  } else {
    BuildNormalTable(out->t[0], poly, width);
  }
  BuildSliceTables(out->t, width, tablesReflected);
  out->fold = CrcFoldFromTables(out->t, tablesReflected, poly, width, foldReflected);
  out->fold.ready = CrcFoldSupported();
}
