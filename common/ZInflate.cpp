// The decoder: table-driven Huffman decoding with a 64-bit bit buffer. A
// fast loop (ZInflateFast.h) runs while at least 16 input bytes and 320
// output bytes remain, refilling the buffer a word at a time and copying
// matches 8 or 16 bytes at a time; it never needs to ask whether input or
// output ran out, and stops only at a block's end or on invalid data. The
// rest of a stream goes through a careful loop that decides every end the
// way zlib's inflate does: a code is complete only when all its bits are
// there, a missing bit past the end of the input is "input exhausted", and
// a literal or match with no room left is "output full" (a match or stored
// block that fits in part is copied as far as it fits, as zlib copies it).
// zlib reads a match's length, distance code and extra bits before it looks
// for room, and looks for room before it checks the distance; the careful
// loop keeps that order.
#include "ZInflate.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "Adler32.h"
#include "CpuFeatures.h"
#include "ZInflateFast.h"

namespace {

// The most entries a table with its subtables can need for any code zlib
// accepts (zlib's `enough` for 288 and 32 symbols of at most 15 bits), and
// the precode's table (codes of at most 7 bits, no subtables).
constexpr size_t kLitlenEnough = 2342;
constexpr size_t kDistEnough = 402;
constexpr unsigned kPrecodeBits = 7;
constexpr size_t kPrecodeEnough = size_t{1} << kPrecodeBits;

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t kPrecodeOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Per symbol, the entry without its lengths (extra bits in bits 0-4). The
// symbols 286, 287, 30 and 31 exist only in the fixed code and are invalid.
constexpr std::array<uint32_t, 288> MakeLitlenTemplates() {
  std::array<uint32_t, 288> t{};
  for (uint32_t s = 0; s < 256; ++s) t[s] = kLiteral | (s << 16);
  t[256] = kExceptional | kEndOfBlock;
  for (uint32_t s = 257; s < 286; ++s) t[s] = (uint32_t{kLengthBase[s - 257]} << 16) | kLengthExtra[s - 257];
  t[286] = t[287] = kExceptional;  // invalid
  return t;
}

constexpr std::array<uint32_t, 32> MakeDistTemplates() {
  std::array<uint32_t, 32> t{};
  for (uint32_t s = 0; s < 30; ++s) t[s] = (uint32_t{kDistBase[s]} << 16) | kDistExtra[s];
  t[30] = t[31] = kExceptional;  // invalid
  return t;
}

constexpr std::array<uint32_t, 19> MakePrecodeTemplates() {
  std::array<uint32_t, 19> t{};
  for (uint32_t s = 0; s < 19; ++s) t[s] = s << 16;
  return t;
}

constexpr std::array<uint32_t, 288> kLitlenTemplates = MakeLitlenTemplates();
constexpr std::array<uint32_t, 32> kDistTemplates = MakeDistTemplates();
constexpr std::array<uint32_t, 19> kPrecodeTemplates = MakePrecodeTemplates();

constexpr uint32_t WithLength(uint32_t tmpl, unsigned codeBits) { return tmpl + (codeBits << 8) + codeBits; }

// Fills the table for the code lengths of `count` symbols: the first level
// of `rootBits` index bits, then the subtables of longer codes. Incomplete
// codes are zlib's: refused, except no codes at all and (outside the
// precode) a single code of length 1; their unused bit patterns decode to
// `unused` after one bit. False for a code zlib refuses.
constexpr bool BuildTable(uint32_t* table, size_t tableSize, unsigned rootBits, const uint8_t* lens, unsigned count,
                          const uint32_t* templates, uint32_t unused, bool precode) {
  unsigned lengthCount[16] = {};
  for (unsigned s = 0; s < count; ++s) ++lengthCount[lens[s]];
  unsigned maxLen = 15;
  while (maxLen > 0 && lengthCount[maxLen] == 0) --maxLen;
  const size_t rootSize = size_t{1} << rootBits;
  if (maxLen == 0) {
    for (size_t i = 0; i < rootSize; ++i) table[i] = WithLength(unused, 1);
    return true;
  }
  int space = 1;
  for (unsigned len = 1; len <= 15; ++len) {
    space = 2 * space - static_cast<int>(lengthCount[len]);
    if (space < 0) return false;
  }
  unsigned offsets[16] = {};
  for (unsigned len = 1; len < 15; ++len) offsets[len + 1] = offsets[len] + lengthCount[len];
  const unsigned codes = offsets[15] + lengthCount[15];
  uint16_t sorted[288] = {};
  for (unsigned s = 0; s < count; ++s) {
    if (lens[s]) sorted[offsets[lens[s]]++] = static_cast<uint16_t>(s);
  }
  if (space > 0) {
    if (precode || maxLen != 1) return false;
    // One code of length 1: the bit 0 is the symbol, the bit 1 is unused.
    for (size_t i = 0; i < rootSize; ++i)
      table[i] = (i & 1) ? WithLength(unused, 1) : WithLength(templates[sorted[0]], 1);
    return true;
  }

  unsigned remaining[16] = {};
  for (unsigned len = 0; len < 16; ++len) remaining[len] = lengthCount[len];
  uint32_t code = 0;  // the canonical code, bit-reversed, at the current length
  size_t next = rootSize;
  size_t subStart = 0;
  unsigned subBits = 0;
  uint32_t subPrefix = ~uint32_t{0};
  // Codes up to the root length, shortest first: each goes into a table as
  // wide as its length, which is doubled (copied onto its own end) when the
  // length grows and at the end, so every short code fills its stride.
  // Entries copied before a longer code is written are overwritten by it.
  size_t filled = 0;
  unsigned i = 0;
  for (; i < codes && lens[sorted[i]] <= rootBits; ++i) {
    const unsigned sym = sorted[i], len = lens[sym];
    if (filled == 0) filled = size_t{1} << len;
    for (; filled < (size_t{1} << len); filled *= 2) std::copy(table, table + filled, table + filled);
    table[code] = WithLength(templates[sym], len);
    --remaining[len];
    uint32_t step = uint32_t{1} << (len - 1);
    while (code & step) step >>= 1;
    code = step ? (code & (step - 1)) + step : 0;
  }
  if (filled == 0) filled = rootSize;  // no short codes: subtables everywhere
  for (; filled < rootSize; filled *= 2) std::copy(table, table + filled, table + filled);
  for (; i < codes; ++i) {
    const unsigned sym = sorted[i], len = lens[sym];
    const uint32_t prefix = code & static_cast<uint32_t>(rootSize - 1);
    if (prefix != subPrefix) {
      // A new subtable, wide enough for the codes that share this prefix.
      unsigned bits = len - rootBits;
      int left = 1 << bits;
      while (bits + rootBits < maxLen) {
        left -= static_cast<int>(remaining[bits + rootBits]);
        if (left <= 0) break;
        ++bits;
        left <<= 1;
      }
      subStart = next;
      subBits = bits;
      subPrefix = prefix;
      next += size_t{1} << bits;
      if (next > tableSize) return false;
      table[prefix] = kExceptional | kSubtable | (static_cast<uint32_t>(subStart) << 16) | (bits << 8) | rootBits;
    }
    const unsigned sub = len - rootBits;
    const uint32_t e = WithLength(templates[sym], sub);
    for (size_t j = code >> rootBits; j < (size_t{1} << subBits); j += size_t{1} << sub) table[subStart + j] = e;
    --remaining[len];
    uint32_t step = uint32_t{1} << (len - 1);
    while (code & step) step >>= 1;
    code = step ? (code & (step - 1)) + step : 0;
  }
  return true;
}

struct FixedTables {
  uint32_t litlen[kLitlenEnough];
  uint32_t dist[kDistEnough];
};

constexpr FixedTables MakeFixedTables() {
  FixedTables t{};
  uint8_t lens[288] = {};
  for (unsigned s = 0; s < 288; ++s) lens[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  BuildTable(t.litlen, kLitlenEnough, kLitlenBits, lens, 288, kLitlenTemplates.data(), kExceptional, false);
  uint8_t dlens[32] = {};
  for (uint8_t& l : dlens) l = 5;
  BuildTable(t.dist, kDistEnough, kDistBits, dlens, 32, kDistTemplates.data(), kExceptional, false);
  return t;
}

constexpr FixedTables kFixed = MakeFixedTables();

struct Inflater {
  const uint8_t* in;
  const uint8_t* inEnd;
  uint8_t* outBegin;
  uint8_t* out;
  uint8_t* outEnd;
  uint64_t bits = 0;      // the next input bits, first in bit 0
  unsigned bitCount = 0;  // how many bits of `bits` are input
  unsigned phantom = 0;   // zero bytes appended past the input's end
  uint32_t litlen[kLitlenEnough] = {};
  uint32_t dist[kDistEnough] = {};

  // Tops the buffer up to at least 56 bits, with zero bytes past the end.
  void Refill() {
    while (bitCount <= 55) {
      uint64_t b = 0;
      if (in < inEnd) {
        b = *in++;
      } else {
        ++phantom;
      }
      bits |= b << bitCount;
      bitCount += 8;
    }
  }
  // Input bits in the buffer (the appended zero bytes are not input).
  unsigned Real() const { return bitCount - 8 * phantom; }
  bool Have(unsigned n) {
    Refill();
    return n <= Real();
  }
  uint32_t Peek(unsigned n) const { return static_cast<uint32_t>(bits & Mask(n)); }
  void Drop(unsigned n) {
    bits >>= n;
    bitCount -= n;
  }

  Stop Stored();
  Stop Dynamic();
  Stop Block(const uint32_t* lt, const uint32_t* dt);
  Stop BlockCareful(const uint32_t* lt, const uint32_t* dt);
  // The blocks up to the final one's end.
  Stop Blocks();
  // The zlib stream: header, blocks and Adler-32.
  int Zlib(size_t* written);
};

Stop Inflater::Stored() {
  Drop(bitCount & 7);
  if (!Have(32)) return Stop::kExhausted;
  const uint32_t len = Peek(16);
  if (len != (~(bits >> 16) & 0xFFFF)) return Stop::kDataError;
  Drop(32);
  // Back to byte reading: the whole bytes still buffered are returned.
  in -= bitCount / 8 - phantom;
  bits = 0;
  bitCount = 0;
  phantom = 0;
  // zlib copies what it can: the output full first (or when the input ends)
  // is "output full", the input ending first "input exhausted".
  const size_t n = std::min({size_t{len}, static_cast<size_t>(inEnd - in), static_cast<size_t>(outEnd - out)});
  if (n) std::memcpy(out, in, n);
  out += n;
  in += n;
  if (n == len) return Stop::kBlockEnd;
  return out == outEnd ? Stop::kFull : Stop::kExhausted;
}

Stop Inflater::Dynamic() {
  if (!Have(14)) return Stop::kExhausted;
  const unsigned nlen = Peek(5) + 257, ndist = ((bits >> 5) & 31) + 1, ncode = ((bits >> 10) & 15) + 4;
  Drop(14);
  if (nlen > 286 || ndist > 30) return Stop::kDataError;
  uint8_t precodeLens[19] = {};
  for (unsigned i = 0; i < ncode; ++i) {
    if (!Have(3)) return Stop::kExhausted;
    precodeLens[kPrecodeOrder[i]] = static_cast<uint8_t>(Peek(3));
    Drop(3);
  }
  uint32_t precode[kPrecodeEnough] = {};
  if (!BuildTable(precode, kPrecodeEnough, kPrecodeBits, precodeLens, 19, kPrecodeTemplates.data(),
                  kPrecodeTemplates[0], true))
    return Stop::kDataError;

  uint8_t lens[286 + 30] = {};
  const unsigned total = nlen + ndist;
  for (unsigned n = 0; n < total;) {
    Refill();
    const uint32_t e = precode[Peek(kPrecodeBits)];
    const unsigned sym = e >> 16, codeBits = CodeBits(e);
    const unsigned extra = sym == 16 ? 2 : sym == 17 ? 3 : sym == 18 ? 7 : 0;
    if (codeBits + extra > Real()) return Stop::kExhausted;
    Drop(codeBits);
    if (sym < 16) {
      lens[n++] = static_cast<uint8_t>(sym);
      continue;
    }
    uint8_t value = 0;
    unsigned repeat;
    if (sym == 16) {
      if (n == 0) return Stop::kDataError;
      value = lens[n - 1];
      repeat = 3 + Peek(2);
    } else {
      repeat = (sym == 17 ? 3 : 11) + Peek(extra);
    }
    Drop(extra);
    if (n + repeat > total) return Stop::kDataError;
    std::memset(lens + n, value, repeat);
    n += repeat;
  }
  if (lens[256] == 0) return Stop::kDataError;
  if (!BuildTable(litlen, kLitlenEnough, kLitlenBits, lens, nlen, kLitlenTemplates.data(), kExceptional, false) ||
      !BuildTable(dist, kDistEnough, kDistBits, lens + nlen, ndist, kDistTemplates.data(), kExceptional, false))
    return Stop::kDataError;
  return Stop::kBlockEnd;
}

// The fast loop built for BMI2 where the processor has it, chosen on first
// use.
FastLoopFn ChosenFastLoop() {
  static const FastLoopFn loop = CpuHas(kCpuBmi2) ? FastLoopBmi2 : FastLoopPortable;
  return loop;
}

// The fast loop while there is room for it, then the careful loop.
Stop Inflater::Block(const uint32_t* lt, const uint32_t* dt) {
  if (inEnd - in > static_cast<ptrdiff_t>(kFastInputRoom) && outEnd - out > static_cast<ptrdiff_t>(kFastOutputRoom)) {
    FastCursor c{in, out, bits, bitCount};
    const Stop stop = ChosenFastLoop()(c, lt, dt, inEnd - kFastInputRoom, outEnd - kFastOutputRoom, outBegin);
    in = c.in;
    out = c.out;
    bitCount = static_cast<uint8_t>(c.count);
    // Bits above the count belong to the next input byte, which the careful
    // loop reads again.
    bits = c.bits & Mask(bitCount);
    if (stop != Stop::kLeftFast) return stop;
  }
  return BlockCareful(lt, dt);
}

Stop Inflater::BlockCareful(const uint32_t* lt, const uint32_t* dt) {
  for (;;) {
    Refill();
    uint32_t e = lt[Peek(kLitlenBits)];
    unsigned codeBits = CodeBits(e), entryBits = EntryBits(e);
    if (e & kSubtable) {
      e = lt[(e >> 16) + ((bits >> kLitlenBits) & Mask(CodeBits(e)))];
      codeBits = kLitlenBits + CodeBits(e);
      entryBits = kLitlenBits + EntryBits(e);
    }
    if (codeBits > Real()) return Stop::kExhausted;
    if (e & kLiteral) {
      if (out == outEnd) return Stop::kFull;
      Drop(codeBits);
      *out++ = static_cast<uint8_t>(e >> 16);
      continue;
    }
    if (e & kExceptional) {
      if (!(e & kEndOfBlock)) return Stop::kDataError;
      Drop(codeBits);
      return Stop::kBlockEnd;
    }
    if (entryBits > Real()) return Stop::kExhausted;
    uint64_t saved = bits;
    Drop(entryBits);
    const size_t length = (e >> 16) + ((saved & Mask(entryBits)) >> codeBits);

    e = dt[Peek(kDistBits)];
    codeBits = CodeBits(e);
    entryBits = EntryBits(e);
    if (e & kSubtable) {
      e = dt[(e >> 16) + ((bits >> kDistBits) & Mask(CodeBits(e)))];
      codeBits = kDistBits + CodeBits(e);
      entryBits = kDistBits + EntryBits(e);
    }
    if (codeBits > Real()) return Stop::kExhausted;
    if (e & kExceptional) return Stop::kDataError;
    if (entryBits > Real()) return Stop::kExhausted;
    saved = bits;
    Drop(entryBits);
    const size_t distance = (e >> 16) + ((saved & Mask(entryBits)) >> codeBits);
    if (out == outEnd) return Stop::kFull;
    if (distance > static_cast<size_t>(out - outBegin)) return Stop::kDataError;
    const size_t n = std::min(length, static_cast<size_t>(outEnd - out));
    const uint8_t* src = out - distance;
    for (size_t i = 0; i < n; ++i) out[i] = src[i];
    out += n;
    if (n < length) return Stop::kFull;
  }
}

Stop Inflater::Blocks() {
  for (bool last = false; !last;) {
    if (!Have(3)) return Stop::kExhausted;
    last = bits & 1;
    const unsigned type = (bits >> 1) & 3;
    Drop(3);
    Stop s;
    if (type == 0) {
      s = Stored();
    } else if (type == 1) {
      s = Block(kFixed.litlen, kFixed.dist);
    } else if (type == 2) {
      s = Dynamic();
      if (s == Stop::kBlockEnd) s = Block(litlen, dist);
    } else {
      s = Stop::kDataError;
    }
    if (s != Stop::kBlockEnd) return s;
  }
  return Stop::kBlockEnd;
}

int Inflater::Zlib(size_t* written) {
  // uncompress's codes: input exhausted is -5 when the output is full at
  // that moment, else -3.
  auto result = [&](Stop s) {
    if (s == Stop::kExhausted) s = out == outEnd ? Stop::kFull : Stop::kDataError;
    return s == Stop::kFull ? Z_BUF_ERROR : Z_DATA_ERROR;
  };
  if (!Have(16)) return result(Stop::kExhausted);
  const uint32_t cmf = Peek(8), flg = (bits >> 8) & 0xFF;
  if ((cmf * 256 + flg) % 31 != 0 || (cmf & 15) != 8 || (cmf >> 4) > 7) return Z_DATA_ERROR;
  Drop(16);
  if (flg & 0x20) return result(Have(32) ? Stop::kDataError : Stop::kExhausted);  // preset dictionary
  if (const Stop s = Blocks(); s != Stop::kBlockEnd) return result(s);
  Drop(bitCount & 7);
  if (!Have(32)) return result(Stop::kExhausted);
  const uint32_t check = __builtin_bswap32(Peek(32));
  const size_t n = static_cast<size_t>(out - outBegin);
  if ((n ? Adler32Update(1, outBegin, n) : 1) != check) return Z_DATA_ERROR;
  *written = n;
  return Z_OK;
}

}  // namespace

Stop zinflate::FastLoopPortable(FastCursor& c, const uint32_t* lt, const uint32_t* dt, const uint8_t* inLimit,
                                uint8_t* outLimit, const uint8_t* outBegin) {
  return FastLoop(c, lt, dt, inLimit, outLimit, outBegin);
}

int ZInflate(const uint8_t* in, size_t inSize, uint8_t* out, size_t capacity, size_t* written) {
  *written = 0;
  Inflater inflater{.in = in, .inEnd = in + inSize, .outBegin = out, .out = out, .outEnd = out + capacity};
  return inflater.Zlib(written);
}

int ZInflateRaw(const uint8_t* in, size_t inSize, uint8_t* out, size_t capacity, size_t* written) {
  Inflater inflater{.in = in, .inEnd = in + inSize, .outBegin = out, .out = out, .outEnd = out + capacity};
  const Stop s = inflater.Blocks();
  *written = static_cast<size_t>(inflater.out - out);
  return s == Stop::kBlockEnd ? Z_STREAM_END : s == Stop::kDataError ? Z_DATA_ERROR : Z_BUF_ERROR;
}
