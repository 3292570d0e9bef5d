// The sums: a = 1 + the bytes, b = the sum of a after each byte, both
// modulo 65521. For fewer than 16 bytes zlib subtracts 65521 at most once
// from a (and, for one byte, from b) and reduces b in full; from 16 bytes on
// it reduces both in full. The portable path is zlib's: 5552 bytes at a time
// between reductions (the most that cannot overflow 32 bits). The AVX2 path
// takes aligned 64-byte blocks and keeps a's growth (vpsadbw), that growth
// before each block (b gains it 64 times), and the bytes added up column by
// column in 16 bits; every 8 KiB the columns are weighted by their place in
// a block (vpmaddwd) into 32-bit lanes, and every 64 KiB the lanes are
// added into a and b and both are reduced. The AVX-512 path takes rounds of
// four 64-byte blocks, the first round of an input padded with zeros in
// front (masked loads), and as it goes adds up the bytes (vpsadbw) and
// weighs them by their place in halves of 128 bytes (the VNNI dot product
// vpdpbusd); processors with AVX-512 but without VNNI take the AVX2 path.
#include "Adler32.h"

#include <immintrin.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <iterator>

#include "CpuFeatures.h"

namespace {

constexpr uint32_t kBase = 65521;
constexpr size_t kNmax = 5552;

void SumsPortable(uint32_t* a, uint32_t* b, const uint8_t* p, size_t n) {
  uint32_t s1 = *a, s2 = *b;
  while (n > 0) {
    size_t chunk = n < kNmax ? n : kNmax;
    n -= chunk;
#pragma GCC unroll 8
    for (; chunk > 0; --chunk) {
      s1 += *p++;
      s2 += s1;
    }
    s1 %= kBase;
    s2 %= kBase;
  }
  *a = s1;
  *b = s2;
}

// 64-byte blocks; the 16-bit columns take 128 blocks at most (128 * 255 is
// within vpmaddwd's signed 16 bits), the 32-bit lanes 1024 (a's growth
// before each block, added up, stays below 2^32).
constexpr size_t kAvx2Block = 64;
constexpr size_t kColumnSpan = 128 * kAvx2Block;
constexpr size_t kAvx2Chunk = 1024 * kAvx2Block;

// The eight 32-bit lanes of v added up.
__attribute__((target("avx2"))) inline uint64_t LaneTotal(__m256i v) {
  alignas(32) uint32_t lanes[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), v);
  uint64_t sum = 0;
  for (uint32_t lane : lanes) sum += lane;
  return sum;
}

// The sums over the 64-byte blocks of p (n a multiple of 64, p aligned to
// 32), from reduced sums to reduced sums.
__attribute__((target("avx2"))) void SumsAvx2(uint32_t* a, uint32_t* b, const uint8_t* p, size_t n) {
  const __m256i zero = _mm256_setzero_si256();
  // Byte i of a block counts 64 - i times towards b. Unpacking the low
  // halves of 32 bytes gives their bytes 0-7 and 16-23 as 16-bit columns,
  // the high halves 8-15 and 24-31.
  const __m256i weightsLow0 = _mm256_setr_epi16(64, 63, 62, 61, 60, 59, 58, 57, 48, 47, 46, 45, 44, 43, 42, 41);
  const __m256i weightsHigh0 = _mm256_setr_epi16(56, 55, 54, 53, 52, 51, 50, 49, 40, 39, 38, 37, 36, 35, 34, 33);
  const __m256i weightsLow1 = _mm256_setr_epi16(32, 31, 30, 29, 28, 27, 26, 25, 16, 15, 14, 13, 12, 11, 10, 9);
  const __m256i weightsHigh1 = _mm256_setr_epi16(24, 23, 22, 21, 20, 19, 18, 17, 8, 7, 6, 5, 4, 3, 2, 1);
  uint64_t s1 = *a, s2 = *b;
  while (n > 0) {
    const size_t chunk = n < kAvx2Chunk ? n : kAvx2Chunk;
    __m256i sumA = zero;       // a's growth within the chunk, per lane (vpsadbw)
    __m256i sumPrefix = zero;  // that growth before each block, added up
    __m256i sumB = zero;       // the weighted bytes
    for (const uint8_t* end = p + chunk; p < end;) {
      __m256i low0 = zero, high0 = zero, low1 = zero, high1 = zero;  // the bytes, column by column
      const uint8_t* stop = static_cast<size_t>(end - p) < kColumnSpan ? end : p + kColumnSpan;
#pragma GCC unroll 4
      for (; p < stop; p += kAvx2Block) {
        const __m256i v0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i v1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(p + 32));
        sumPrefix = _mm256_add_epi32(sumPrefix, sumA);
        sumA = _mm256_add_epi32(sumA, _mm256_add_epi32(_mm256_sad_epu8(v0, zero), _mm256_sad_epu8(v1, zero)));
        low0 = _mm256_add_epi16(low0, _mm256_unpacklo_epi8(v0, zero));
        high0 = _mm256_add_epi16(high0, _mm256_unpackhi_epi8(v0, zero));
        low1 = _mm256_add_epi16(low1, _mm256_unpacklo_epi8(v1, zero));
        high1 = _mm256_add_epi16(high1, _mm256_unpackhi_epi8(v1, zero));
      }
      const __m256i weighted0 =
          _mm256_add_epi32(_mm256_madd_epi16(low0, weightsLow0), _mm256_madd_epi16(high0, weightsHigh0));
      const __m256i weighted1 =
          _mm256_add_epi32(_mm256_madd_epi16(low1, weightsLow1), _mm256_madd_epi16(high1, weightsHigh1));
      sumB = _mm256_add_epi32(sumB, _mm256_add_epi32(weighted0, weighted1));
    }
    s2 = (s2 + chunk * s1 + kAvx2Block * LaneTotal(sumPrefix) + LaneTotal(sumB)) % kBase;
    s1 = (s1 + LaneTotal(sumA)) % kBase;
    n -= chunk;
  }
  *a = static_cast<uint32_t>(s1);
  *b = static_cast<uint32_t>(s2);
}

// From reduced sums to reduced sums over n bytes: from 4 blocks on,
// 32-byte aligned blocks through AVX2, the rest portably.
void SumsLongAvx2(uint32_t* a, uint32_t* b, const uint8_t* p, size_t n) {
  if (n < 4 * kAvx2Block) return SumsPortable(a, b, p, n);
  // Aligned loads: none straddles two cache lines.
  const size_t head = (32 - reinterpret_cast<uintptr_t>(p) % 32) % 32;
  SumsPortable(a, b, p, head);
  p += head;
  n -= head;
  const size_t bulk = n - n % kAvx2Block;
  SumsAvx2(a, b, p, bulk);
  SumsPortable(a, b, p + bulk, n - bulk);
}

// AVX-512: rounds of four 64-byte blocks, at most kRounds between
// reductions, each round two halves of two blocks. Over a stretch of rounds:
//   bytes        the bytes, eight to each 64-bit lane (vpsadbw)
//   before       bytes as it stood before each half, added up
//   weighted[k]  each byte of the blocks in slot k (k = 0 to 3) of the
//                rounds times 127 - its place in its half, four to each
//                32-bit lane (vpdpbusd)
// A stretch then adds 128 * before + bytes + weighted[0..3] to b (each byte
// times its distance from the end of the stretch, 128 for every half after
// its own and 128 - its place within it) besides a times the stretch's
// length. A block adds at most 4 * 255 * 127 to a lane of weighted[k], so
// the four stay below 2^29 over 512 rounds.
constexpr size_t kRoundBytes = 256;
constexpr size_t kRounds = 512;

struct Avx512Sums {
  __m512i bytes, before, weighted[4];
};

// The weight of each place in a half, 127 down to 0, then zeros: read from
// 64 k + s on, the weights of the bytes from place s of slot k's block held
// from lane 0 on.
constexpr std::array<uint8_t, 192> kPlaceWeights = [] {
  std::array<uint8_t, 192> w{};
  for (size_t i = 0; i < 128; ++i) w[i] = static_cast<uint8_t>(127 - i);
  return w;
}();

// Eight 64-bit lanes. The horizontal sums use the compiler's vector
// operators: GCC 12 warns wrongly about the AVX-512 extract, shift and
// reduction intrinsics (its bug 105593).
using U64x8 = uint64_t __attribute__((vector_size(64)));
using U64x4 = uint64_t __attribute__((vector_size(32)));
using U64x2 = uint64_t __attribute__((vector_size(16)));

// The 32-bit lanes of v added in pairs.
__attribute__((target("avx512f"))) inline U64x8 PairSums(__m512i v) {
  const U64x8 w = reinterpret_cast<U64x8>(v);
  return (w & 0xFFFFFFFF) + (w >> 32);
}

// The totals of the lanes of x and of y.
__attribute__((target("avx512f"))) inline void Totals(U64x8 x, U64x8 y, uint64_t* xTotal, uint64_t* yTotal) {
  // Lanes 0 and 1 of each 128 bits: x's pair, y's pair; then the halves of
  // the vector folded onto each other.
  const U64x8 pairs = __builtin_shufflevector(x, y, 0, 8, 2, 10, 4, 12, 6, 14) +
                      __builtin_shufflevector(x, y, 1, 9, 3, 11, 5, 13, 7, 15);
  const U64x4 fours =
      __builtin_shufflevector(pairs, pairs, 0, 1, 2, 3) + __builtin_shufflevector(pairs, pairs, 4, 5, 6, 7);
  const U64x2 totals = __builtin_shufflevector(fours, fours, 0, 1) + __builtin_shufflevector(fours, fours, 2, 3);
  *xTotal = totals[0];
  *yTotal = totals[1];
}

// Adds a stretch of `n` bytes (whose sums are s) to the reduced sums *a and
// *b and reduces them.
__attribute__((target("avx512f"))) inline void AddStretch(uint64_t* a, uint64_t* b, const Avx512Sums& s, size_t n) {
  const __m512i weighted =
      _mm512_add_epi32(_mm512_add_epi32(s.weighted[0], s.weighted[1]), _mm512_add_epi32(s.weighted[2], s.weighted[3]));
  const U64x8 bytes = reinterpret_cast<U64x8>(s.bytes);
  const U64x8 gain = (reinterpret_cast<U64x8>(s.before) << 7) + bytes + PairSums(weighted);
  uint64_t gainTotal, bytesTotal;
  Totals(gain, bytes, &gainTotal, &bytesTotal);
  // Up to kNmax bytes b's new value stays below 2^32, as in the portable
  // path, and a's always does; 32-bit remainders are cheaper.
  if (n <= kNmax) {
    *b = static_cast<uint32_t>(*b + n * *a + gainTotal) % kBase;
  } else {
    *b = (*b + n * *a + gainTotal) % kBase;
  }
  *a = static_cast<uint32_t>(*a + bytesTotal) % kBase;
}

// Block k of the first round, whose first `pad` bytes (below 256) lie
// before the input at p and count as zeros, with the weights of its lanes.
// A block wholly in the padding is zeros. The block where the input starts
// is read masked (a masked load does not fault on the bytes it leaves out,
// but where those lie on a page that is not mapped it takes hundreds of
// cycles): from 64 bytes before its end where p's page holds them, so its
// bytes fall in their places, otherwise from p, where the 64 bytes from p
// lie on p's page, its bytes in the lowest lanes and the weights shifted to
// them. An address before p is only ever an integer, handed to the masked
// load as it is: no pointer arithmetic leaves the input.
__attribute__((target("avx512bw"))) inline __m512i FirstRoundBlock(const uint8_t* p, size_t pad, size_t k,
                                                                   __m512i* places) {
  const size_t skip = k * 64 >= pad ? 0 : pad - k * 64;
  if (skip >= 64) return _mm512_setzero_si512();
  if (skip == 0) return _mm512_loadu_si512(p + (k * 64 - pad));
  const uintptr_t at = reinterpret_cast<uintptr_t>(p) - skip;
  if (reinterpret_cast<uintptr_t>(p) % 4096 >= skip)
    return _mm512_maskz_loadu_epi8(~uint64_t{0} << skip, reinterpret_cast<const void*>(at));
  *places = _mm512_loadu_si512(kPlaceWeights.data() + k % 2 * 64 + skip);
  return _mm512_maskz_loadu_epi8(~uint64_t{0} >> skip, p);
}

// Half h (0 or 1) of a round, blocks x and y, into the sums; xPlaces and
// yPlaces hold their weights.
__attribute__((target("avx512bw,avx512vnni"))) inline void AddHalf(Avx512Sums* s, int h, __m512i x, __m512i y,
                                                                   __m512i xPlaces, __m512i yPlaces) {
  const __m512i zero = _mm512_setzero_si512();
  s->before = _mm512_add_epi64(s->before, s->bytes);
  s->bytes = _mm512_add_epi64(s->bytes, _mm512_add_epi64(_mm512_sad_epu8(x, zero), _mm512_sad_epu8(y, zero)));
  s->weighted[2 * h] = _mm512_dpbusd_epi32(s->weighted[2 * h], x, xPlaces);
  s->weighted[2 * h + 1] = _mm512_dpbusd_epi32(s->weighted[2 * h + 1], y, yPlaces);
}

// From reduced sums to reduced sums over n bytes: a stretch of up to
// kRounds rounds at a time, the first one cut short to end where the input
// ends once its first round takes the padding.
__attribute__((target("avx512bw,avx512vnni"), always_inline)) inline void SumsAvx512Vnni(uint32_t* a32, uint32_t* b32,
                                                                                         const uint8_t* p, size_t n) {
  // The weights of the first and the second block of a half.
  const __m512i firstPlaces = _mm512_loadu_si512(kPlaceWeights.data());
  const __m512i secondPlaces = _mm512_loadu_si512(kPlaceWeights.data() + 64);
  uint64_t a = *a32, b = *b32;
  const size_t allRounds = (n + kRoundBytes - 1) / kRoundBytes;
  const size_t pad = allRounds * kRoundBytes - n;
  // The input as whole rounds: the first padded in front (FirstRoundBlock),
  // the others from `round` on, which ends one past the input.
  const uint8_t* round = p + (kRoundBytes - pad);
  size_t rounds = (allRounds - 1) % kRounds + 1;  // of the first stretch
  for (size_t left = allRounds; left > 0; left -= rounds, rounds = kRounds) {
    Avx512Sums s;
    s.bytes = s.before = _mm512_setzero_si512();
#pragma GCC unroll 4
    for (__m512i& w : s.weighted) w = _mm512_setzero_si512();
    const bool first = left == allRounds;
    size_t r = 0;
    if (first) {
      __m512i places[4] = {firstPlaces, secondPlaces, firstPlaces, secondPlaces};
      __m512i blocks[4];
#pragma GCC unroll 4
      for (size_t k = 0; k < 4; ++k) blocks[k] = FirstRoundBlock(p, pad, k, &places[k]);
      AddHalf(&s, 0, blocks[0], blocks[1], places[0], places[1]);
      AddHalf(&s, 1, blocks[2], blocks[3], places[2], places[3]);
      r = 1;
    }
#pragma GCC unroll 2
    for (; r < rounds; ++r, round += kRoundBytes) {
      AddHalf(&s, 0, _mm512_loadu_si512(round), _mm512_loadu_si512(round + 64), firstPlaces, secondPlaces);
      AddHalf(&s, 1, _mm512_loadu_si512(round + 128), _mm512_loadu_si512(round + 192), firstPlaces, secondPlaces);
    }
    AddStretch(&a, &b, s, rounds * kRoundBytes - (first ? pad : 0));
  }
  *a32 = static_cast<uint32_t>(a);
  *b32 = static_cast<uint32_t>(b);
}

// zlib's adler32_z, with `sums` for inputs of 16 bytes or more (from
// reduced sums to reduced sums).
template <class Sums>
inline uint32_t Update(Sums sums, uint32_t adler, const uint8_t* p, size_t n) {
  uint32_t a = adler & 0xFFFF, b = adler >> 16;
  if (n == 1) {
    a += p[0];
    if (a >= kBase) a -= kBase;
    b += a;
    if (b >= kBase) b -= kBase;
    return a | (b << 16);
  }
  if (n < 16) {
    for (size_t i = 0; i < n; ++i) {
      a += p[i];
      b += a;
    }
    if (a >= kBase) a -= kBase;
    return a | ((b % kBase) << 16);
  }
  // From here both sums end reduced in full, so they may start reduced
  // (each half is below 2 * 65521).
  a = a >= kBase ? a - kBase : a;
  b = b >= kBase ? b - kBase : b;
  sums(&a, &b, p, n);
  return a | (b << 16);
}

// One whole update per path, compiled for its extensions so that its sums
// are part of it: a call costs one indirect jump, as small inputs notice.
__attribute__((target("avx512bw,avx512vnni"))) uint32_t UpdateAvx512Vnni(uint32_t adler, const uint8_t* p, size_t n) {
  return Update(SumsAvx512Vnni, adler, p, n);
}
__attribute__((target("avx2"))) uint32_t UpdateAvx2(uint32_t adler, const uint8_t* p, size_t n) {
  return Update(SumsLongAvx2, adler, p, n);
}
uint32_t UpdatePortable(uint32_t adler, const uint8_t* p, size_t n) { return Update(SumsPortable, adler, p, n); }

// The paths, the best first, with the extensions each needs.
struct UpdatePath {
  Adler32Path path;
  uint32_t features;
  uint32_t (*update)(uint32_t adler, const uint8_t* p, size_t n);
};

constexpr UpdatePath kPaths[] = {
    {Adler32Path::kAvx512Vnni, kCpuAvx512f | kCpuAvx512bw | kCpuAvx512vnni, UpdateAvx512Vnni},
    {Adler32Path::kAvx2, kCpuAvx2, UpdateAvx2},
    {Adler32Path::kPortable, 0, UpdatePortable},
};

const UpdatePath& PathEntry(Adler32Path path) {
  for (const UpdatePath& e : kPaths) {
    if (e.path == path) return e;
  }
  return kPaths[std::size(kPaths) - 1];
}

// The best path this processor has (CpuFeatures probes once).
__attribute__((noinline, cold)) const UpdatePath& BestPath() {
  for (const UpdatePath& e : kPaths) {
    if (CpuHas(e.features)) return e;
  }
  return kPaths[std::size(kPaths) - 1];
}

// Adler32Update's path: at first the one that chooses, then the chosen one,
// so that a call is a load and a jump (a guarded static would keep the
// arguments across its first-use check on every call).
uint32_t ChooseAndUpdate(uint32_t adler, const uint8_t* p, size_t n);
std::atomic<uint32_t (*)(uint32_t, const uint8_t*, size_t)> gUpdate{ChooseAndUpdate};

uint32_t ChooseAndUpdate(uint32_t adler, const uint8_t* p, size_t n) {
  const auto update = BestPath().update;
  gUpdate.store(update, std::memory_order_relaxed);
  return update(adler, p, n);
}

}  // namespace

uint32_t Adler32Update(uint32_t adler, const uint8_t* p, size_t n) {
  return gUpdate.load(std::memory_order_relaxed)(adler, p, n);
}

bool Adler32PathAvailable(Adler32Path path) { return CpuHas(PathEntry(path).features); }

Adler32Path Adler32ChosenPath() { return BestPath().path; }

uint32_t Adler32UpdateOn(Adler32Path path, uint32_t adler, const uint8_t* p, size_t n) {
  return PathEntry(path).update(adler, p, n);
}
