/*
 * Runs the Serpent rounds as Boolean operations on whole words, written once over a word type W:
 * uint32_t carries one block and an eight-lane vector carries eight. The S-box tables are turned
 * into truth tables at compile time, and those select the operations of each S-box. makeKey has to
 * fill the round keys and cipherInit the mode before blockEncrypt or blockDecrypt is called. ECB,
 * and the block step of CBC decryption, go through a pair of functions picked for the processor,
 * while CBC encryption works one block at a time. In CBC the chaining value in the cipher record
 * moves on with each call, so a message may be split at block boundaries.
 */
#include "SerpentCore.h"

#include <cstring>

#include "CpuFeatures.h"

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the Serpent core reads blocks as native little-endian words"
#endif

// Forced inlining makes the generic templates compile with the instruction set of their caller.
// Inside the AVX2 functions the same EncryptWords therefore works on 32-byte registers, which a
// separately compiled copy for the base target would not.
#define SERPENT_INLINE inline __attribute__((always_inline))

namespace serpentcore {
namespace {

// Row = box, index = input nibble with x[0] as its lowest bit. Each row must stay a permutation of
// 0 to 15, because MakeForm inverts it by swapping index and value.
constexpr uint8_t kSbox[8][16] = {
    {3, 8, 15, 1, 10, 6, 5, 11, 14, 13, 4, 2, 7, 0, 9, 12}, {15, 12, 2, 7, 9, 0, 5, 10, 1, 11, 14, 8, 6, 13, 3, 4},
    {8, 6, 7, 9, 3, 12, 10, 15, 13, 1, 14, 4, 0, 11, 5, 2}, {0, 15, 11, 8, 12, 9, 6, 3, 13, 1, 2, 4, 10, 7, 5, 14},
    {1, 15, 8, 3, 12, 0, 11, 6, 2, 5, 4, 10, 9, 14, 7, 13}, {15, 5, 2, 11, 4, 10, 9, 12, 0, 3, 14, 8, 13, 6, 7, 1},
    {7, 2, 12, 5, 8, 4, 6, 11, 14, 9, 1, 15, 13, 3, 10, 0}, {1, 13, 15, 0, 14, 8, 2, 11, 7, 4, 12, 10, 9, 3, 5, 6},
};

// Each output bit of an S-box (or its inverse) as a function of the four
// input bits, split on the two high inputs:
//   out = d0 ^ (x2 & d1) ^ (x3 & (e0 ^ (x2 & e1)))
// where d0, d1, e0, e1 are functions of x0 and x1 alone (4-bit truth tables,
// bit a + 2b for x0 = a, x1 = b). The bitslice S-box is then a short, shallow
// set of Boolean operations over whole words, with no table access.
struct Form {
  uint8_t d0[4], d1[4], e0[4], e1[4];
};

// Reads the S-box as four 4-entry slices, one for each value of the two high inputs, and combines
// the slices by XOR. For box 0, output bit 0, the slices are h = {0xD, 0xC, 0x2, 0x5}, which gives
// d0 = 0xD, d1 = 0x1, e0 = 0xF and e1 = 0x6.
constexpr Form MakeForm(int box, bool inverse) {
  uint8_t table[16] = {};
  for (int x = 0; x < 16; ++x) {
    if (inverse) {
      table[kSbox[box][x]] = static_cast<uint8_t>(x);
    } else {
      table[x] = kSbox[box][x];
    }
  }
  Form form{};
  for (int o = 0; o < 4; ++o) {
    // h[hi] is the truth table over (x0, x1) for x2 + 2 x3 = hi.
    uint8_t h[4] = {};
    for (int hi = 0; hi < 4; ++hi) {
      for (int lo = 0; lo < 4; ++lo) h[hi] |= static_cast<uint8_t>(((table[lo + 4 * hi] >> o) & 1) << lo);
    }
    // Setting x2 and x3 in the formula shows why these XORs work: d0 alone is h[0], d0 ^ d1 is
    // h[1], d0 ^ e0 is h[2], and all four together cancel down to h[3]. The values stay below 16,
    // the range TwoInput covers.
    form.d0[o] = h[0];
    form.d1[o] = h[0] ^ h[1];
    form.e0[o] = h[0] ^ h[2];
    form.e1[o] = h[0] ^ h[1] ^ h[2] ^ h[3];
  }
  return form;
}

// Holding the form as a static constexpr member makes its entries constant expressions, which they
// must be to serve as template arguments in Sbox.
template <int Box, bool Inverse>
struct SboxForm {
  static constexpr Form form = MakeForm(Box, Inverse);
};

// The two-input function with truth table F of a (bit 1) and b (bit 2).
template <int F, class W>
SERPENT_INLINE void TwoInput(const W& a, const W& b, W& r) {
  // The sixteen tests cover F from 0 to 15 once each, so one assignment remains per instance. a ^
  // a yields zero for scalars and vectors alike, without a constant of type W.
  if constexpr (F == 0x0) r = a ^ a;
  if constexpr (F == 0xF) r = ~(a ^ a);
  if constexpr (F == 0xA) r = a;
  if constexpr (F == 0x5) r = ~a;
  if constexpr (F == 0xC) r = b;
  if constexpr (F == 0x3) r = ~b;
  if constexpr (F == 0x8) r = a & b;
  if constexpr (F == 0x7) r = ~(a & b);
  if constexpr (F == 0xE) r = a | b;
  if constexpr (F == 0x1) r = ~(a | b);
  if constexpr (F == 0x6) r = a ^ b;
  if constexpr (F == 0x9) r = ~(a ^ b);
  if constexpr (F == 0x2) r = a & ~b;
  if constexpr (F == 0xD) r = ~a | b;
  if constexpr (F == 0x4) r = ~a & b;
  if constexpr (F == 0xB) r = a | ~b;
}

template <int D0, int D1, int E0, int E1, class W>
SERPENT_INLINE void OutputBit(const W (&x)[4], W& r) {
  W d0, d1, e0, e1;
  TwoInput<D0>(x[0], x[1], d0);
  TwoInput<D1>(x[0], x[1], d1);
  TwoInput<E0>(x[0], x[1], e0);
  TwoInput<E1>(x[0], x[1], e1);
  r = (d0 ^ (x[2] & d1)) ^ (x[3] & (e0 ^ (x[2] & e1)));
}

// Applies S-box `Box` (or its inverse) to bit j of x[0..3] for every j at
// once; x[0] carries the least significant bit of each nibble.
template <int Box, bool Inverse, class W>
SERPENT_INLINE void Sbox(W (&x)[4]) {
  constexpr Form f = SboxForm<Box, Inverse>::form;
  // All four output bits depend on all four inputs, and the first OutputBit call already
  // overwrites x[0]; without this copy the other three would read a changed input.
  const W in[4] = {x[0], x[1], x[2], x[3]};
  OutputBit<f.d0[0], f.d1[0], f.e0[0], f.e1[0]>(in, x[0]);
  OutputBit<f.d0[1], f.d1[1], f.e0[1], f.e1[1]>(in, x[1]);
  OutputBit<f.d0[2], f.d1[2], f.e0[2], f.e1[2]>(in, x[2]);
  OutputBit<f.d0[3], f.d1[3], f.e0[3], f.e1[3]>(in, x[3]);
}

// N must lie between 1 and 31, since a shift by 32 is undefined. For a vector type the scalar
// count applies to each lane.
template <int N, class W>
SERPENT_INLINE void Rotl(W& v) {
  v = (v << N) | (v >> (32 - N));
}

// The linear step between rounds. The order matters: x[1] and x[3] take in the already rotated
// x[0] and x[2], and then the reverse. From {1, 0, 0, 0} the result is {0x100C0000, 0x4000,
// 0x2800, 0x800000}, so one set bit has become seven.
template <class W>
SERPENT_INLINE void Transform(W (&x)[4]) {
  Rotl<13>(x[0]);
  Rotl<3>(x[2]);
  x[1] = x[1] ^ x[0] ^ x[2];
  x[3] = x[3] ^ x[2] ^ (x[0] << 3);
  Rotl<1>(x[1]);
  Rotl<7>(x[3]);
  x[0] = x[0] ^ x[1] ^ x[3];
  x[2] = x[2] ^ x[3] ^ (x[1] << 7);
  Rotl<5>(x[0]);
  Rotl<22>(x[2]);
}

// Transform run backwards, each rotation replaced by 32 minus its count (22 becomes 10, 5 becomes
// 27). x[2] and x[0] must be restored before x[3] and x[1] are rotated back, because the forward
// step mixed in the rotated values.
template <class W>
SERPENT_INLINE void InverseTransform(W (&x)[4]) {
  Rotl<10>(x[2]);
  Rotl<27>(x[0]);
  x[2] = x[2] ^ x[3] ^ (x[1] << 7);
  x[0] = x[0] ^ x[1] ^ x[3];
  Rotl<25>(x[3]);
  Rotl<31>(x[1]);
  x[3] = x[3] ^ x[2] ^ (x[0] << 3);
  x[1] = x[1] ^ x[0] ^ x[2];
  Rotl<29>(x[2]);
  Rotl<19>(x[0]);
}

template <class W>
SERPENT_INLINE void MixKey(W (&x)[4], const uint32_t k[4]) {
  for (int j = 0; j < 4; ++j) x[j] ^= k[j];  // a scalar key word reaches every lane
}

// Eight rounds starting at round `base`, S-box i in round base + i.
template <class W>
SERPENT_INLINE void EncryptEight(W (&x)[4], const uint32_t rk[kRoundKeys][4], int base) {
  MixKey(x, rk[base + 0]), Sbox<0, false>(x), Transform(x);
  MixKey(x, rk[base + 1]), Sbox<1, false>(x), Transform(x);
  MixKey(x, rk[base + 2]), Sbox<2, false>(x), Transform(x);
  MixKey(x, rk[base + 3]), Sbox<3, false>(x), Transform(x);
  MixKey(x, rk[base + 4]), Sbox<4, false>(x), Transform(x);
  MixKey(x, rk[base + 5]), Sbox<5, false>(x), Transform(x);
  MixKey(x, rk[base + 6]), Sbox<6, false>(x), Transform(x);
  // The eighth round stops before Transform. EncryptWords adds it between groups, and after round
  // 31 it mixes in rk[32] instead, which is why there are 33 round keys for 32 rounds.
  MixKey(x, rk[base + 7]), Sbox<7, false>(x);
}

template <class W>
SERPENT_INLINE void EncryptWords(W (&x)[4], const uint32_t rk[kRoundKeys][4]) {
  EncryptEight(x, rk, 0);
  Transform(x);
  EncryptEight(x, rk, 8);
  Transform(x);
  EncryptEight(x, rk, 16);
  Transform(x);
  EncryptEight(x, rk, 24);
  MixKey(x, rk[32]);
}

// Undoes rounds base + 7 down to base. The inverse S-box comes before the key here because
// encryption mixes the key in first; DecryptWords supplies the InverseTransform between groups.
template <class W>
SERPENT_INLINE void DecryptEight(W (&x)[4], const uint32_t rk[kRoundKeys][4], int base) {
  Sbox<7, true>(x), MixKey(x, rk[base + 7]), InverseTransform(x);
  Sbox<6, true>(x), MixKey(x, rk[base + 6]), InverseTransform(x);
  Sbox<5, true>(x), MixKey(x, rk[base + 5]), InverseTransform(x);
  Sbox<4, true>(x), MixKey(x, rk[base + 4]), InverseTransform(x);
  Sbox<3, true>(x), MixKey(x, rk[base + 3]), InverseTransform(x);
  Sbox<2, true>(x), MixKey(x, rk[base + 2]), InverseTransform(x);
  Sbox<1, true>(x), MixKey(x, rk[base + 1]), InverseTransform(x);
  Sbox<0, true>(x), MixKey(x, rk[base + 0]);
}

template <class W>
SERPENT_INLINE void DecryptWords(W (&x)[4], const uint32_t rk[kRoundKeys][4]) {
  MixKey(x, rk[32]);
  DecryptEight(x, rk, 24);
  InverseTransform(x);
  DecryptEight(x, rk, 16);
  InverseTransform(x);
  DecryptEight(x, rk, 8);
  InverseTransform(x);
  DecryptEight(x, rk, 0);
}

// memcpy lets the byte pointers have any alignment.
void LoadBlock(const uint8_t* p, uint32_t (&x)[4]) { std::memcpy(x, p, 16); }
void StoreBlock(const uint32_t (&x)[4], uint8_t* p) { std::memcpy(p, x, 16); }

// Each block is read completely before its result is stored, so in and out may be the same area. A
// count of zero or less does nothing.
void EncryptPortable(const uint32_t rk[kRoundKeys][4], const uint8_t* in, uint8_t* out, int64_t blocks) {
  for (int64_t b = 0; b < blocks; ++b) {
    uint32_t x[4];
    LoadBlock(in + 16 * b, x);
    EncryptWords(x, rk);
    StoreBlock(x, out + 16 * b);
  }
}

void DecryptPortable(const uint32_t rk[kRoundKeys][4], const uint8_t* in, uint8_t* out, int64_t blocks) {
  for (int64_t b = 0; b < blocks; ++b) {
    uint32_t x[4];
    LoadBlock(in + 16 * b, x);
    DecryptWords(x, rk);
    StoreBlock(x, out + 16 * b);
  }
}

// Eight blocks side by side: lane i of word j is word j of block i.
typedef uint32_t Lanes8 __attribute__((vector_size(32)));

// Transposes eight blocks into four vectors, so that each vector holds the same word of all eight
// and one operation advances them together. The target attribute matches the callers', which
// inlining requires.
__attribute__((target("avx2"))) SERPENT_INLINE void Gather8(const uint8_t* in, Lanes8 (&x)[4]) {
  uint32_t w[4][8];
  for (int b = 0; b < 8; ++b) {
    uint32_t blk[4];
    std::memcpy(blk, in + 16 * b, 16);
    for (int j = 0; j < 4; ++j) w[j][b] = blk[j];
  }
  for (int j = 0; j < 4; ++j) std::memcpy(&x[j], w[j], 32);
}

// The reverse transposition. The vectors already hold all eight blocks, so writing over the input
// of this group loses nothing.
__attribute__((target("avx2"))) SERPENT_INLINE void Scatter8(const Lanes8 (&x)[4], uint8_t* out) {
  uint32_t w[4][8];
  for (int j = 0; j < 4; ++j) std::memcpy(w[j], &x[j], 32);
  for (int b = 0; b < 8; ++b) {
    uint32_t blk[4] = {w[0][b], w[1][b], w[2][b], w[3][b]};
    std::memcpy(out + 16 * b, blk, 16);
  }
}

__attribute__((target("avx2"))) void EncryptAvx2(const uint32_t rk[kRoundKeys][4], const uint8_t* in, uint8_t* out,
                                                 int64_t blocks) {
  int64_t b = 0;
  for (; b + 8 <= blocks; b += 8) {
    Lanes8 x[4];
    Gather8(in + 16 * b, x);
    EncryptWords(x, rk);
    Scatter8(x, out + 16 * b);
  }
  // The portable code takes the 0 to 7 blocks left over: with 19 blocks the loop handles 16, b
  // ends at 16 and 3 remain.
  EncryptPortable(rk, in + 16 * b, out + 16 * b, blocks - b);
}

__attribute__((target("avx2"))) void DecryptAvx2(const uint32_t rk[kRoundKeys][4], const uint8_t* in, uint8_t* out,
                                                 int64_t blocks) {
  int64_t b = 0;
  for (; b + 8 <= blocks; b += 8) {
    Lanes8 x[4];
    Gather8(in + 16 * b, x);
    DecryptWords(x, rk);
    Scatter8(x, out + 16 * b);
  }
  DecryptPortable(rk, in + 16 * b, out + 16 * b, blocks - b);
}

using BlocksFn = void (*)(const uint32_t rk[kRoundKeys][4], const uint8_t* in, uint8_t* out, int64_t blocks);

struct PathFunctions {
  BlocksFn encrypt, decrypt;
};

// Indexed by the numeric value of Path, so the order must follow the enumeration: Portable is 0,
// Avx2 is 1. A new path needs an entry at the matching place.
constexpr PathFunctions kPathFunctions[] = {{EncryptPortable, DecryptPortable}, {EncryptAvx2, DecryptAvx2}};

// The functions of `path`, or the portable ones where the processor lacks it.
const PathFunctions& FunctionsOf(Path path) {
  return kPathFunctions[static_cast<int>(PathAvailable(path) ? path : Path::Portable)];
}

// The fastest path of this processor, chosen on first use.
const PathFunctions& Fastest() {
  static const PathFunctions& fastest = FunctionsOf(Path::Avx2);
  return fastest;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Expects a character that IsHexDigit accepted. Setting bit 0x20 folds capitals to small letters:
// 'B' (0x42) becomes 'b' (0x62), giving 1 + 10 = 11.
uint32_t HexValue(char c) {
  if (c <= '9') return static_cast<uint32_t>(c - '0');
  return static_cast<uint32_t>((c | 0x20) - 'a' + 10);
}

// Round-key S-box for key number i: S3, S2, S1, S0, S7, S6, ...
void KeySbox(int i, uint32_t (&x)[4]) {
  // With i from 0 to 32 the difference runs from 35 down to 3, so the remainder is never negative.
  // Key 0 gets 35 % 8 = 3, key 3 gets 0, key 4 gets 7 and key 32 gets 3 again.
  switch ((35 - i) % 8) {
    case 0:
      Sbox<0, false>(x);
      break;
    case 1:
      Sbox<1, false>(x);
      break;
    case 2:
      Sbox<2, false>(x);
      break;
    case 3:
      Sbox<3, false>(x);
      break;
    case 4:
      Sbox<4, false>(x);
      break;
    case 5:
      Sbox<5, false>(x);
      break;
    case 6:
      Sbox<6, false>(x);
      break;
    default:
      Sbox<7, false>(x);
      break;
  }
}

}  // namespace

// Any value other than Portable is answered by the AVX2 test, so a further path would need its own
// condition here.
bool PathAvailable(Path path) { return path == Path::Portable || CpuHas(kCpuAvx2); }

void EncryptBlocks(Path path, const uint32_t roundKeys[kRoundKeys][4], const uint8_t* in, uint8_t* out,
                   int64_t blocks) {
  FunctionsOf(path).encrypt(roundKeys, in, out, blocks);
}

void DecryptBlocks(Path path, const uint32_t roundKeys[kRoundKeys][4], const uint8_t* in, uint8_t* out,
                   int64_t blocks) {
  FunctionsOf(path).decrypt(roundKeys, in, out, blocks);
}

// Takes the block as words, with no byte conversion. The input is copied before the rounds, so in
// and out may be the same array.
void serpent_encrypt(const uint32_t in[4], uint32_t out[4], const uint32_t roundKeys[kRoundKeys][4]) {
  uint32_t x[4] = {in[0], in[1], in[2], in[3]};
  EncryptWords(x, roundKeys);
  std::memcpy(out, x, sizeof x);
}

void serpent_decrypt(const uint32_t in[4], uint32_t out[4], const uint32_t roundKeys[kRoundKeys][4]) {
  uint32_t x[4] = {in[0], in[1], in[2], in[3]};
  DecryptWords(x, roundKeys);
  std::memcpy(out, x, sizeof x);
}

// Checks everything before it touches words, so a return of -1 leaves them unchanged. The caller
// provides room for (bits + 31) / 32 words, and digits past the needed ones are neither checked
// nor used.
int serpent_convert_from_string(int bits, const char* text, uint32_t* words) {
  if (bits < 0 || !text) return -1;
  const int needed = (bits + 3) / 4;
  int n = 0;
  while (n < needed && text[n] != '\0') ++n;
  // Holds only if n is bits / 4 rounded up, so a text that ends early fails. For 5 bits, two
  // digits pass (8 >= 5 and 5 >= 5), while one digit fails (4 < 5).
  if (!(4 * n >= bits && bits >= 4 * n - 3)) return -1;
  for (int i = 0; i < n; ++i) {
    if (!IsHexDigit(text[i])) return -1;
  }
  const int written = (n + 7) / 8;
  const int wanted = (bits + 31) / 32;
  const int total = written > wanted ? written : wanted;
  for (int w = 0; w < total; ++w) words[w] = 0;
  for (int i = 0; i < n; ++i) {
    // Counting from the last digit puts it in the lowest nibble of word 0. With nine digits
    // "123456789" the first has fromEnd = 8 and lands in word 1, leaving word 0 as 0x23456789.
    const int fromEnd = n - 1 - i;
    words[fromEnd / 8] |= HexValue(text[i]) << (4 * (fromEnd % 8));
  }
  return total;
}

// Returns 1 or a negative code. Range errors leave the record untouched, but a bad or null key
// text is found only after direction, length and text are stored; the round keys then keep their
// previous content.
int makeKey(keyInstance* key, uint8_t direction, int keyLength, const char* keyText) {
  if (direction > DIR_DECRYPT) return BAD_KEY_DIR;
  if (keyLength < 1 || keyLength > kMaxKeyBits) return BAD_KEY_MAT;
  key->direction = direction;
  key->keyLength = keyLength;
  size_t copied = 0;
  if (keyText) {
    while (copied < sizeof key->keyText && keyText[copied] != '\0') {
      key->keyText[copied] = keyText[copied];
      ++copied;
    }
  }
  // The field has 65 characters, room for 64 digits and a terminator. A longer text fills it
  // completely and is stored without one.
  if (copied < sizeof key->keyText) key->keyText[copied] = '\0';

  uint32_t parsed[8];
  if (serpent_convert_from_string(keyLength, keyText, parsed) < 0) return BAD_KEY_MAT;
  const int full = keyLength / 32;
  const int used = (keyLength + 31) / 32;
  std::memset(key->keyWords, 0, sizeof key->keyWords);
  std::memcpy(key->keyWords, parsed, sizeof(uint32_t) * static_cast<size_t>(used));

  // Working key w[-8..-1] in w[0..7], then the prekeys after it.
  uint32_t w[8 + 132] = {};
  for (int i = 0; i < full; ++i) w[i] = key->keyWords[i];
  // A key below 256 bits gets a single 1 bit just above its top bit, the rest staying zero. A
  // 128-bit key sets w[4] = 1. A 256-bit key fills w[0..7], and writing w[8] would hit the
  // prekeys.
  if (keyLength < kMaxKeyBits) {
    const int bit = keyLength % 32;
    // Whole digits can carry more bits than the key length, so the surplus is masked off: 5 bits
    // are read from two digits, and only the low five survive below the marker bit 32.
    const uint32_t low = bit == 0 ? 0 : key->keyWords[full] & ((uint32_t{1} << bit) - 1);
    w[full] = low | (uint32_t{1} << bit);
  }
  // Each prekey depends on the one just before it (w[i + 7]), so the loop must run in order. All
  // indexes are shifted by the eight key words in front.
  for (int i = 0; i < 132; ++i) {
    const uint32_t t = w[i] ^ w[i + 3] ^ w[i + 5] ^ w[i + 7] ^ 0x9e3779b9u ^ static_cast<uint32_t>(i);
    w[i + 8] = (t << 11) | (t >> 21);
  }
  for (int i = 0; i < kRoundKeys; ++i) {
    // Four consecutive prekeys make one round key; the last, i = 32, uses w[136..139], the end of
    // the array.
    uint32_t x[4] = {w[8 + 4 * i], w[9 + 4 * i], w[10 + 4 * i], w[11 + 4 * i]};
    KeySbox(i, x);
    std::memcpy(key->roundKeys[i], x, sizeof x);
  }
  return 1;
}

// ECB ignores ivText and leaves the chaining value alone. CBC needs at least 32 hexadecimal
// digits; a null or bad text returns BAD_CIPHER_STATE with the mode already stored.
int cipherInit(cipherInstance* cipher, uint8_t mode, const char* ivText) {
  if (mode != MODE_ECB && mode != MODE_CBC) return BAD_CIPHER_MODE;
  cipher->mode = mode;
  cipher->blockSize = 128;
  if (mode == MODE_ECB) return 1;
  uint32_t iv[4];
  if (serpent_convert_from_string(128, ivText, iv) < 0) return BAD_CIPHER_STATE;
  std::memcpy(cipher->chainingValue, iv, sizeof iv);
  return 1;
}

int64_t blockEncrypt(cipherInstance* cipher, const keyInstance* key, const uint8_t* input, int64_t lengthBits,
                     uint8_t* output) {
  if (cipher->mode != MODE_ECB && cipher->mode != MODE_CBC) return BAD_CIPHER_STATE;
  if (lengthBits <= 0) return lengthBits;
  // Rounds up without adding to the length first, so large values cannot overflow. 129 bits count
  // as 2 blocks, and both buffers must then hold 32 bytes.
  const int64_t blocks = lengthBits / 128 + (lengthBits % 128 != 0);
  if (cipher->mode == MODE_ECB) {
    Fastest().encrypt(key->roundKeys, input, output, blocks);
    return lengthBits;
  }
  uint32_t v[4];
  std::memcpy(v, cipher->chainingValue, sizeof v);
  // Each block is XORed with the ciphertext before it, so the blocks depend on one another and
  // cannot go through the eight-lane path.
  for (int64_t b = 0; b < blocks; ++b) {
    uint32_t x[4];
    LoadBlock(input + 16 * b, x);
    for (int j = 0; j < 4; ++j) x[j] ^= v[j];
    EncryptWords(x, key->roundKeys);
    StoreBlock(x, output + 16 * b);
    std::memcpy(v, x, sizeof v);
  }
  std::memcpy(cipher->chainingValue, v, sizeof v);
  return lengthBits;
}

int64_t blockDecrypt(cipherInstance* cipher, const keyInstance* key, const uint8_t* input, int64_t lengthBits,
                     uint8_t* output) {
  if (cipher->mode != MODE_ECB && cipher->mode != MODE_CBC) return BAD_CIPHER_STATE;
  if (lengthBits <= 0) return lengthBits;
  const int64_t blocks = lengthBits / 128 + (lengthBits % 128 != 0);
  const BlocksFn decrypt = Fastest().decrypt;
  if (cipher->mode == MODE_ECB) {
    decrypt(key->roundKeys, input, output, blocks);
    return lengthBits;
  }
  // CBC: decrypt a run of blocks at once, then chain; the ciphertext run is
  // kept first so that input and output may overlap.
  constexpr int64_t kRun = 32;
  uint8_t saved[16 * kRun];
  uint32_t v[4];
  std::memcpy(v, cipher->chainingValue, sizeof v);
  // Runs of 32 blocks bound the stack copy and still fill four groups of eight lanes; only the
  // last run may be shorter.
  for (int64_t b = 0; b < blocks; b += kRun) {
    const int64_t run = blocks - b < kRun ? blocks - b : kRun;
    std::memcpy(saved, input + 16 * b, static_cast<size_t>(16 * run));
    uint8_t* out = output + 16 * b;
    decrypt(key->roundKeys, saved, out, run);
    for (int64_t i = 0; i < run; ++i) {
      uint32_t x[4];
      LoadBlock(out + 16 * i, x);
      // v holds the previous ciphertext block, which for the first block of a run comes from the
      // run before or from the cipher record. It is reloaded from saved because output may already
      // have overwritten the input.
      for (int j = 0; j < 4; ++j) x[j] ^= v[j];
      StoreBlock(x, out + 16 * i);
      LoadBlock(saved + 16 * i, v);
    }
  }
  // The last ciphertext block becomes the starting value of the next call.
  std::memcpy(cipher->chainingValue, v, sizeof v);
  return lengthBits;
}

}  // namespace serpentcore
