#include "Base64Codec.h"

#include <array>
#include <cstring>

#include "CpuFeatures.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VT_BASE64_X86 1
#endif

namespace base64 {

void BuildDecodeTable(bool url, int16_t table[256]) {
  for (int i = 0; i < 256; ++i) table[i] = -1;
  const char* a = AlphabetOf(url);
  for (int v = 0; v < 64; ++v) table[static_cast<uint8_t>(a[v])] = static_cast<int16_t>(v);
}

bool EncodedLength(size_t n, size_t* length) {
  size_t groups = n / 3 + (n % 3 != 0);
  if (groups > SIZE_MAX / 4) return false;
  *length = groups * 4;
  return true;
}

namespace {

void EncodeScalar(const uint8_t* in, size_t n, char* out, const char* a) {
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t v = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8 | in[i + 2];
    out[0] = a[v >> 18];
    out[1] = a[(v >> 12) & 63];
    out[2] = a[(v >> 6) & 63];
    out[3] = a[v & 63];
    out += 4;
  }
  if (size_t rest = n - i) {
    uint32_t v = uint32_t{in[i]} << 16 | (rest == 2 ? uint32_t{in[i + 1]} << 8 : 0);
    out[0] = a[v >> 18];
    out[1] = a[(v >> 12) & 63];
    out[2] = rest == 2 ? a[(v >> 6) & 63] : '=';
    out[3] = '=';
  }
}

size_t DecodeScalar(const int16_t table[256], const uint8_t* in, size_t n, uint8_t* out, DecodeState& st,
                    size_t* produced) {
  uint32_t bits = st.bits;
  int count = st.count;
  size_t o = 0;
  for (size_t i = 0; i < n; ++i) {
    int v = table[in[i]];
    if (v < 0) continue;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out[o++] = static_cast<uint8_t>(bits >> count);
      bits &= (1u << count) - 1;
    }
  }
  st.bits = bits;
  st.count = count;
  *produced = o;
  return n;
}

#ifdef VT_BASE64_X86

// The vector decoder's tables, made from the alphabet. A byte is checked by
// its two nibbles: each high nibble that holds alphabet characters has a
// bit of its own (nibbles 2 to 7), the others share one bit; the low-nibble
// table sets, for each low nibble, the bits of the high nibbles under which
// that byte is not in the alphabet. The digit value is the byte plus an
// offset that depends on its high nibble, except for the one character that
// shares its high nibble with others of a different offset ("/" or "_"),
// whose offset sits at index high nibble + 8.
struct VectorTables {
  std::array<int8_t, 16> checkLow{}, checkHigh{}, offset{};
  uint8_t special = 0;
};

constexpr VectorTables MakeVectorTables(const char* a) {
  VectorTables t;
  auto bitOf = [](int high) { return high >= 2 && high <= 7 ? 1 << (high - 2) : 0x40; };
  auto digit = [a](int c) {
    for (int v = 0; v < 64; ++v)
      if (static_cast<uint8_t>(a[v]) == c) return v;
    return -1;
  };
  for (int h = 0; h < 16; ++h) t.checkHigh[h] = static_cast<int8_t>(bitOf(h));
  for (int l = 0; l < 16; ++l) {
    int bits = 0;
    for (int h = 0; h < 16; ++h)
      if (digit(h << 4 | l) < 0) bits |= bitOf(h);
    t.checkLow[l] = static_cast<int8_t>(bits);
  }
  t.special = static_cast<uint8_t>(a[63]);
  for (int c = 0; c < 128; ++c) {
    int v = digit(c);
    if (v < 0) continue;
    int index = (c >> 4) | (c == t.special ? 8 : 0);
    t.offset[index] = static_cast<int8_t>(v - c);
  }
  return t;
}

constexpr VectorTables kStandardVector = MakeVectorTables(kStandardAlphabet);
constexpr VectorTables kUrlVector = MakeVectorTables(kUrlAlphabet);

#define VT_AVX2 __attribute__((target("avx2")))

VT_AVX2 inline __m256i Broadcast16(const std::array<int8_t, 16>& t) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data()));
  return _mm256_broadcastsi128_si256(v);
}

// 24 bytes to 32 characters per step. Each 128-bit lane takes 12 bytes in
// its upper 12 byte places: the first step moves the first 28 bytes up by
// one word, the later ones load from 4 bytes before the step's data.
VT_AVX2 inline __m256i EncodeIndices(__m256i v) {
  const __m256i shuffle = _mm256_setr_epi8(5, 4, 6, 5, 8, 7, 9, 8, 11, 10, 12, 11, 14, 13, 15, 14, 1, 0, 2, 1, 4, 3, 5,
                                           4, 7, 6, 8, 7, 10, 9, 11, 10);
  v = _mm256_shuffle_epi8(v, shuffle);
  __m256i hi = _mm256_mulhi_epu16(_mm256_and_si256(v, _mm256_set1_epi32(0x0fc0fc00)), _mm256_set1_epi32(0x04000040));
  __m256i lo = _mm256_mullo_epi16(_mm256_and_si256(v, _mm256_set1_epi32(0x003f03f0)), _mm256_set1_epi32(0x01000010));
  return _mm256_or_si256(hi, lo);
}

VT_AVX2 inline __m256i EncodeCharacters(__m256i idx, __m256i lut) {
  __m256i sel =
      _mm256_sub_epi8(_mm256_subs_epu8(idx, _mm256_set1_epi8(51)), _mm256_cmpgt_epi8(idx, _mm256_set1_epi8(25)));
  return _mm256_add_epi8(idx, _mm256_shuffle_epi8(lut, sel));
}

VT_AVX2 size_t EncodeAvx2(const uint8_t* in, size_t n, char* out, bool url) {
  const int8_t c62 = url ? '-' - 62 : '+' - 62, c63 = url ? '_' - 63 : '/' - 63;
  const __m256i lut = _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, c62, c63, 0, 0, 65, 71, -4, -4,
                                       -4, -4, -4, -4, -4, -4, -4, -4, c62, c63, 0, 0);
  if (n < 32) return 0;
  __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  first = _mm256_permutevar8x32_epi32(first, _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), EncodeCharacters(EncodeIndices(first), lut));
  size_t done = 24;
  out += 32;
  for (; n - done >= 52; done += 48, out += 64) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + done - 4));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + done + 20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), EncodeCharacters(EncodeIndices(a), lut));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), EncodeCharacters(EncodeIndices(b), lut));
  }
  for (; n - done >= 28; done += 24, out += 32) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + done - 4));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), EncodeCharacters(EncodeIndices(a), lut));
  }
  return done;
}

// Whole blocks of 32 alphabet characters to 24 bytes each (32 are stored);
// stops before a block holding any other byte, or when fewer than 32 bytes
// remain in the input or the output.
VT_AVX2 size_t DecodeAvx2(const uint8_t* in, size_t n, uint8_t* out, size_t capacity, bool url, size_t* produced) {
  const VectorTables& t = url ? kUrlVector : kStandardVector;
  const __m256i checkLow = Broadcast16(t.checkLow), checkHigh = Broadcast16(t.checkHigh),
                offset = Broadcast16(t.offset);
  const __m256i special = _mm256_set1_epi8(static_cast<char>(t.special));
  const __m256i nibble = _mm256_set1_epi8(0x0f), eight = _mm256_set1_epi8(8);
  const __m256i pairs = _mm256_set1_epi32(0x01400140), quads = _mm256_set1_epi32(0x00011000);
  const __m256i pack = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4, 10, 9,
                                        8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i gather = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  size_t i = 0, o = 0;
  while (n - i >= 32 && capacity - o >= 32) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    __m256i high = _mm256_and_si256(_mm256_srli_epi32(v, 4), nibble);
    __m256i low = _mm256_and_si256(v, nibble);
    __m256i bad = _mm256_and_si256(_mm256_shuffle_epi8(checkLow, low), _mm256_shuffle_epi8(checkHigh, high));
    if (!_mm256_testz_si256(bad, bad)) break;
    __m256i index = _mm256_or_si256(high, _mm256_and_si256(_mm256_cmpeq_epi8(v, special), eight));
    __m256i values = _mm256_add_epi8(v, _mm256_shuffle_epi8(offset, index));
    __m256i merged = _mm256_madd_epi16(_mm256_maddubs_epi16(values, pairs), quads);
    __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(merged, pack), gather);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o), bytes);
    i += 32;
    o += 24;
  }
  *produced = o;
  return i;
}

// Vector blocks while the decode is on a group boundary; the scalar decoder
// takes each block the vector path refused, and goes on until the held bits
// are back on a group boundary.
size_t DecodeVector(const int16_t table[256], bool url, const uint8_t* in, size_t n, uint8_t* out, size_t capacity,
                    DecodeState& st) {
  size_t i = 0, o = 0;
  while (i < n) {
    if (st.count == 0) {
      size_t made = 0;
      i += DecodeAvx2(in + i, n - i, out + o, capacity - o, url, &made);
      o += made;
      if (i == n) break;
    }
    size_t stop = n - i < 32 ? n : i + 32;
    while (i < n && (i < stop || st.count != 0)) {
      size_t end = i < stop ? stop : i + 1;
      size_t made = 0;
      DecodeScalar(table, in + i, end - i, out + o, st, &made);
      o += made;
      i = end;
    }
  }
  return o;
}

void EncodeVector(const uint8_t* in, size_t n, char* out, bool url) {
  const size_t done = n >= 32 ? EncodeAvx2(in, n, out, url) : 0;
  EncodeScalar(in + done, n - done, out + done / 3 * 4, AlphabetOf(url));
}

#endif  // VT_BASE64_X86

using EncodeFn = void (*)(const uint8_t* in, size_t n, char* out, bool url);
using DecodeFn = size_t (*)(const int16_t table[256], bool url, const uint8_t* in, size_t n, uint8_t* out,
                            size_t capacity, DecodeState& st);

size_t DecodePortableFn(const int16_t table[256], bool, const uint8_t* in, size_t n, uint8_t* out, size_t,
                        DecodeState& st) {
  return DecodePortable(table, in, n, out, st);
}

EncodeFn FastestEncode() {
#ifdef VT_BASE64_X86
  if (VectorPathAvailable()) return EncodeVector;
#endif
  return EncodePortable;
}

DecodeFn FastestDecode() {
#ifdef VT_BASE64_X86
  if (VectorPathAvailable()) return DecodeVector;
#endif
  return DecodePortableFn;
}

}  // namespace

bool VectorPathAvailable() { return CpuHas(kCpuAvx2); }

void EncodePortable(const uint8_t* in, size_t n, char* out, bool url) { EncodeScalar(in, n, out, AlphabetOf(url)); }

size_t DecodePortable(const int16_t table[256], const uint8_t* in, size_t n, uint8_t* out, DecodeState& st) {
  size_t made = 0;
  DecodeScalar(table, in, n, out, st, &made);
  return made;
}

void Encode(const uint8_t* in, size_t n, char* out, bool url) {
  static const EncodeFn encode = FastestEncode();
  encode(in, n, out, url);
}

size_t Decode(const int16_t table[256], bool url, const uint8_t* in, size_t n, uint8_t* out, size_t capacity,
              DecodeState& st) {
  static const DecodeFn decode = FastestDecode();
  return decode(table, url, in, n, out, capacity, st);
}

}  // namespace base64
