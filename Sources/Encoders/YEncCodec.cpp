#include "YEncCodec.h"

#include <array>

#include "CpuFeatures.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VT_YENC_X86 1
#endif

namespace yenc {

namespace {

constexpr std::array<uint8_t, 256> MakeCriticalTable() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = IsCritical(static_cast<uint8_t>(c));
  return t;
}
constexpr std::array<uint8_t, 256> kCritical = MakeCriticalTable();

// Where the decoder's vector path takes over: the run of characters before
// the first "=", CR or LF, as many as it decodes (none for the scalar form).
using CleanRunFn = size_t (*)(const uint8_t* in, size_t n, uint8_t* out, size_t room);

// The decoder, with the clean runs of `kCleanRun` between the characters
// it takes one at a time.
template <CleanRunFn kCleanRun>
DecodeStep DecodeChars(const uint8_t* in, size_t n, uint8_t* out, size_t room, bool& escape) {
  size_t i = 0, o = 0;
  while (i < n && o < room) {
    if constexpr (kCleanRun != nullptr) {
      if (!escape) {
        size_t clean = kCleanRun(in + i, n - i, out + o, room - o);
        i += clean;
        o += clean;
        if (i == n || o == room) break;
      }
    }
    uint8_t c = in[i++];
    if (c == '\r' || c == '\n') return {i, o, true};
    if (c == kEscape) {
      escape = true;
      continue;
    }
    out[o++] = static_cast<uint8_t>(c - kShift - (escape ? kEscapeShift : 0));
    escape = false;
  }
  return {i, o, false};
}

#ifdef VT_YENC_X86

#define VT_AVX2 __attribute__((target("avx2")))

// 32 bytes at a time: the run before the first byte that needs an escape
// goes out as it is (32 bytes are stored; `out` has room), then that byte's
// pair; the scalar encoder takes the rest.
VT_AVX2 size_t EncodeRunAvx2(const uint8_t* in, size_t n, uint8_t* out) {
  const __m256i shift = _mm256_set1_epi8(kShift);
  const __m256i nul = _mm256_setzero_si256(), tab = _mm256_set1_epi8(0x09), lf = _mm256_set1_epi8(0x0A),
                cr = _mm256_set1_epi8(0x0D), dot = _mm256_set1_epi8(0x2E), eq = _mm256_set1_epi8(0x3D);
  size_t w = 0, i = 0;
  while (n - i >= 32) {
    __m256i c = _mm256_add_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i)), shift);
    __m256i bad = _mm256_or_si256(_mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(c, nul), _mm256_cmpeq_epi8(c, tab)),
                                                  _mm256_or_si256(_mm256_cmpeq_epi8(c, lf), _mm256_cmpeq_epi8(c, cr))),
                                  _mm256_or_si256(_mm256_cmpeq_epi8(c, dot), _mm256_cmpeq_epi8(c, eq)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + w), c);
    uint32_t mask = static_cast<uint32_t>(_mm256_movemask_epi8(bad));
    if (mask == 0) {
      i += 32;
      w += 32;
      continue;
    }
    size_t clean = static_cast<size_t>(__builtin_ctz(mask));
    i += clean;
    w += clean;
    out[w] = kEscape;
    out[w + 1] = static_cast<uint8_t>(in[i] + kShift + kEscapeShift);
    w += 2;
    ++i;
  }
  return w + EncodeRunPortable(in + i, n - i, out + w);
}

// Decodes the run of characters before the first "=", CR or LF, 32 at a
// time while 32 remain and 32 fit; returns how many it took.
VT_AVX2 size_t DecodeCleanRunAvx2(const uint8_t* in, size_t n, uint8_t* out, size_t room) {
  const __m256i shift = _mm256_set1_epi8(kShift), eq = _mm256_set1_epi8(kEscape), cr = _mm256_set1_epi8('\r'),
                lf = _mm256_set1_epi8('\n');
  size_t i = 0;
  while (n - i >= 32 && room - i >= 32) {
    __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    __m256i special =
        _mm256_or_si256(_mm256_cmpeq_epi8(c, eq), _mm256_or_si256(_mm256_cmpeq_epi8(c, cr), _mm256_cmpeq_epi8(c, lf)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_sub_epi8(c, shift));
    uint32_t mask = static_cast<uint32_t>(_mm256_movemask_epi8(special));
    if (mask) return i + static_cast<size_t>(__builtin_ctz(mask));
    i += 32;
  }
  return i;
}

#endif  // VT_YENC_X86

using EncodeFn = size_t (*)(const uint8_t* in, size_t n, uint8_t* out);
using DecodeFn = DecodeStep (*)(const uint8_t* in, size_t n, uint8_t* out, size_t room, bool& escape);

#ifdef VT_YENC_X86
constexpr EncodeFn kEncodeVector = EncodeRunAvx2;
constexpr DecodeFn kDecodeVector = DecodeChars<DecodeCleanRunAvx2>;
#else
constexpr EncodeFn kEncodeVector = EncodeRunPortable;
constexpr DecodeFn kDecodeVector = DecodeLinePortable;
#endif

}  // namespace

bool VectorPathAvailable() { return CpuHas(kCpuAvx2); }

size_t EncodeRunPortable(const uint8_t* in, size_t n, uint8_t* out) {
  size_t w = 0;
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = static_cast<uint8_t>(in[i] + kShift);
    if (kCritical[c]) {
      out[w] = kEscape;
      out[w + 1] = static_cast<uint8_t>(c + kEscapeShift);
      w += 2;
    } else {
      out[w++] = c;
    }
  }
  return w;
}

DecodeStep DecodeLinePortable(const uint8_t* in, size_t n, uint8_t* out, size_t room, bool& escape) {
  return DecodeChars<nullptr>(in, n, out, room, escape);
}

size_t EncodeRun(const uint8_t* in, size_t n, uint8_t* out) {
  static const EncodeFn encode = VectorPathAvailable() ? kEncodeVector : EncodeRunPortable;
  return encode(in, n, out);
}

DecodeStep DecodeLine(const uint8_t* in, size_t n, uint8_t* out, size_t room, bool& escape) {
  static const DecodeFn decode = VectorPathAvailable() ? kDecodeVector : DecodeLinePortable;
  return decode(in, n, out, room, escape);
}

}  // namespace yenc
