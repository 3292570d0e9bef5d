/*
 * Encrypts and decrypts 16-byte blocks with Twofish in ECB, CBC and 1-bit CFB. Fixed lookup tables
 * are computed at compile time; from them and the key, reKey derives 40 subkeys and four
 * key-dependent S-box tables. makeKey parses the key and calls reKey, cipherInit sets the mode and
 * starting value, and the block functions then work from a local Schedule. The round subkeys sit
 * in the key record in the order of its current direction, and the block functions may reverse
 * them in place, so a key record is not read-only during use.
 */
#include "TwofishCore.h"

#include <cstring>

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the Twofish core reads blocks as native little-endian words"
#endif

namespace twofishcore {
namespace {

// The nibble permutations that build q0 and q1.
constexpr uint8_t kQt[2][4][16] = {
    {{0x8, 0x1, 0x7, 0xD, 0x6, 0xF, 0x3, 0x2, 0x0, 0xB, 0x5, 0x9, 0xE, 0xC, 0xA, 0x4},
     {0xE, 0xC, 0xB, 0x8, 0x1, 0x2, 0x3, 0x5, 0xF, 0x4, 0xA, 0x6, 0x7, 0x0, 0x9, 0xD},
     {0xB, 0xA, 0x5, 0xE, 0x6, 0xD, 0x9, 0x0, 0xC, 0x8, 0xF, 0x3, 0x2, 0x4, 0x7, 0x1},
     {0xD, 0x7, 0xF, 0x4, 0x1, 0x2, 0x6, 0xE, 0x9, 0xB, 0x3, 0x0, 0x8, 0x5, 0xC, 0xA}},
    {{0x2, 0x8, 0xB, 0xD, 0xF, 0x7, 0x6, 0xE, 0x3, 0x1, 0x9, 0x4, 0x0, 0xA, 0xC, 0x5},
     {0x1, 0xE, 0x2, 0xB, 0x4, 0xC, 0x3, 0x7, 0x6, 0xD, 0xA, 0x5, 0xF, 0x9, 0x0, 0x8},
     {0x4, 0xC, 0x7, 0x5, 0x1, 0x6, 0x9, 0xA, 0x0, 0xE, 0xD, 0x8, 0x2, 0xB, 0x3, 0xF},
     {0xB, 0x9, 0x5, 0x1, 0xC, 0x3, 0xD, 0xE, 0x6, 0x4, 0x7, 0xF, 0x2, 0x0, 0x8, 0xA}},
};

struct Tables {
  uint8_t P8x8[2][256];     // q0, q1
  uint32_t MDStab[4][256];  // column i of the MDS matrix times q(x), q the last stage of byte i
};

// Rotates a 4-bit value right by one; v must be below 16. 1 becomes 8.
constexpr uint8_t Ror4(uint8_t v) { return static_cast<uint8_t>(((v >> 1) | (v << 3)) & 0xF); }

// Builds one entry of q0 or q1 from two rounds of nibble mixing and table lookups. Q(0, 0) goes
// from a2 = 8, b2 = 0xE to a3 = 6, b3 = 0xF, then a4 = 9, b4 = 0xA, which gives 0xA9.
constexpr uint8_t Q(int which, uint8_t x) {
  uint8_t a = x >> 4, b = x & 0xF;
  uint8_t a1 = a ^ b, b1 = static_cast<uint8_t>((a ^ Ror4(b) ^ (a << 3)) & 0xF);
  uint8_t a2 = kQt[which][0][a1], b2 = kQt[which][1][b1];
  uint8_t a3 = a2 ^ b2, b3 = static_cast<uint8_t>((a2 ^ Ror4(b2) ^ (a2 << 3)) & 0xF);
  uint8_t a4 = kQt[which][2][a3], b4 = kQt[which][3][b3];
  return static_cast<uint8_t>((b4 << 4) | a4);
}

// Multiplies bytes as polynomials over GF(2): x is doubled at each step and added by XOR where b
// has a bit. poly must include bit 8, so that the reduction brings x back below 256. With 0x169,
// 0x80 times 2 is 0x100 ^ 0x169 = 0x69.
constexpr uint8_t GfMul(uint8_t a, uint8_t b, unsigned poly) {
  unsigned r = 0, x = a;
  for (int i = 0; i < 8; ++i) {
    if (b & (1 << i)) r ^= x;
    x <<= 1;
    if (x & 0x100) x ^= poly;
  }
  return static_cast<uint8_t>(r);
}

constexpr unsigned kMdsPoly = 0x169;  // x^8 + x^6 + x^5 + x^3 + 1
constexpr unsigned kRsPoly = 0x14D;   // x^8 + x^6 + x^3 + x^2 + 1

constexpr uint8_t kMds[4][4] = {
    {0x01, 0xEF, 0x5B, 0x5B}, {0x5B, 0xEF, 0xEF, 0x01}, {0xEF, 0x5B, 0x01, 0xEF}, {0xEF, 0x01, 0xEF, 0x5B}};

constexpr uint8_t kRs[4][8] = {{0x01, 0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E},
                               {0xA4, 0x56, 0x82, 0xF3, 0x1E, 0xC6, 0x68, 0xE5},
                               {0x02, 0xA1, 0xFC, 0xC1, 0x47, 0xAE, 0x3D, 0x19},
                               {0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E, 0x03}};

// The q permutation that ends the chain of byte position i (q1, q0, q1, q0).
constexpr int kLastQ[4] = {1, 0, 1, 0};

// Row r of the product goes into byte r, so XORing the four column results gives the whole matrix
// product. Column 0 with y = 1 yields 0xEFEF5B01.
constexpr uint32_t MdsColumn(int column, uint8_t y) {
  uint32_t r = 0;
  for (int row = 0; row < 4; ++row) r |= static_cast<uint32_t>(GfMul(kMds[row][column], y, kMdsPoly)) << (8 * row);
  return r;
}

constexpr Tables MakeTables() {
  Tables t{};
  for (int x = 0; x < 256; ++x) {
    t.P8x8[0][x] = Q(0, static_cast<uint8_t>(x));
    t.P8x8[1][x] = Q(1, static_cast<uint8_t>(x));
  }
  for (int i = 0; i < 4; ++i) {
    // The last q lookup is already applied to the index, so users of MDStab pass the byte as it
    // stands before that stage; applying it again would give wrong results.
    for (int x = 0; x < 256; ++x) t.MDStab[i][x] = MdsColumn(i, t.P8x8[kLastQ[i]][x]);
  }
  return t;
}

// Built at compile time: no key set-up has to build it first.
constexpr Tables kTables = MakeTables();

// The q permutations of the h function for byte position i: for a key of k
// words, stage s (k-1 down to 1) is q[kStage[s][i]] followed by key word s;
// then q[kMiddle[i]] and key word 0; the last one, q[kLastQ[i]], is folded
// into MDStab.
constexpr int kStage[4][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {1, 1, 0, 0}, {1, 0, 0, 1}};
constexpr int kMiddle[4] = {0, 0, 1, 1};

uint8_t Byte(uint32_t w, int i) { return static_cast<uint8_t>(w >> (8 * i)); }

// The h function for one byte position, up to key word 0.
uint8_t Chain(int i, uint8_t y, const uint32_t* words, int k) {
  const auto& q = kTables.P8x8;
  // Runs k - 1 times: once for a 128-bit key, three times for a 256-bit key. The highest key word
  // is used first.
  for (int s = k - 1; s >= 1; --s) y = q[kStage[s][i]][y] ^ Byte(words[s], i);
  return q[kMiddle[i]][y];
}

uint32_t H(uint32_t x, const uint32_t* words, int k) {
  uint32_t r = 0;
  // Chain stops before key word 0, so it is XORed in here to form the table index. reKey does the
  // same when it fills the S-box tables.
  for (int i = 0; i < 4; ++i) r ^= kTables.MDStab[i][Chain(i, Byte(x, i), words, k) ^ Byte(words[0], i)];
  return r;
}

uint32_t Rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }
uint32_t Rotr(uint32_t v, int n) { return (v >> n) | (v << (32 - n)); }

// Multiplies eight key bytes, the even word's four first, by the 4 by 8 matrix kRs modulo kRsPoly.
// The four result bytes form one S-box key word.
uint32_t RsEncode(uint32_t even, uint32_t odd) {
  uint8_t m[8];
  for (int j = 0; j < 4; ++j) {
    m[j] = Byte(even, j);
    m[4 + j] = Byte(odd, j);
  }
  uint32_t r = 0;
  for (int row = 0; row < 4; ++row) {
    uint8_t s = 0;
    for (int j = 0; j < 8; ++j) s ^= GfMul(kRs[row][j], m[j], kRsPoly);
    r |= static_cast<uint32_t>(s) << (8 * row);
  }
  return r;
}

// Swaps pair i with pair 15 - i and keeps the order within a pair; the eight whitening subkeys in
// front stay put. A second call restores the first order, so callers compare the direction before
// calling.
void ReverseRoundSubkeys(keyInstance* key, uint8_t newDirection) {
  uint32_t* pairs = key->subKeys + 8;
  for (int i = 0; i < 8; ++i) {
    for (int w = 0; w < 2; ++w) {
      uint32_t t = pairs[2 * i + w];
      pairs[2 * i + w] = pairs[2 * (15 - i) + w];
      pairs[2 * (15 - i) + w] = t;
    }
  }
  key->direction = newDirection;
}

// s points into the key record, which must therefore outlive the schedule and not be rekeyed
// meanwhile; the subkeys are a copy.
struct Schedule {
  const uint32_t (*s)[256];
  uint32_t k[40];
};

inline uint32_t G0(const Schedule& ks, uint32_t x) {
  return ks.s[0][x & 0xFF] ^ ks.s[1][(x >> 8) & 0xFF] ^ ks.s[2][(x >> 16) & 0xFF] ^ ks.s[3][x >> 24];
}
// Equals G0 of x rotated left by 8, with the rotation folded into the choice of bytes: the top
// byte goes to table 0.
inline uint32_t G1(const Schedule& ks, uint32_t x) {
  return ks.s[0][x >> 24] ^ ks.s[1][x & 0xFF] ^ ks.s[2][(x >> 8) & 0xFF] ^ ks.s[3][(x >> 16) & 0xFF];
}

// The subkeys copied out in encryption order, whatever the record's order.
void LoadSchedule(const keyInstance* key, Schedule& ks) {
  ks.s = key->sboxTables;
  std::memcpy(ks.k, key->subKeys, sizeof ks.k);
  // Both block routines number rounds in encryption order, so a reversed record is turned back in
  // the copy: for i = 0, ks.k[8] comes from subKeys[38].
  if (key->direction != DIR_ENCRYPT) {
    for (int i = 0; i < 16; ++i) {
      ks.k[8 + 2 * i] = key->subKeys[8 + 2 * (15 - i)];
      ks.k[9 + 2 * i] = key->subKeys[9 + 2 * (15 - i)];
    }
  }
}

// One round changes c and d from a and b, which stay as they are. Instead of moving the halves,
// the callers swap the argument pairs in every other round. Additions wrap modulo 2^32.
#define TWOFISH_ENC_ROUND(a, b, c, d, r)                \
  do {                                                  \
    uint32_t t0 = G0(ks, a), t1 = G1(ks, b);            \
    c ^= t0 + t1 + ks.k[8 + 2 * (r)];                   \
    c = Rotr(c, 1);                                     \
    d = Rotl(d, 1) ^ (t0 + 2 * t1 + ks.k[9 + 2 * (r)]); \
  } while (0)

// a and b are unchanged by the round, so t0 and t1 come out as in encryption. Rotation and XOR
// trade places for both c and d, since each must be undone in reverse order.
#define TWOFISH_DEC_ROUND(a, b, c, d, r)            \
  do {                                              \
    uint32_t t0 = G0(ks, a), t1 = G1(ks, b);        \
    c = Rotl(c, 1) ^ (t0 + t1 + ks.k[8 + 2 * (r)]); \
    d ^= t0 + 2 * t1 + ks.k[9 + 2 * (r)];           \
    d = Rotr(d, 1);                                 \
  } while (0)

inline void EncryptBlock(const Schedule& ks, const uint32_t in[4], uint32_t out[4]) {
  uint32_t a = in[0] ^ ks.k[0], b = in[1] ^ ks.k[1], c = in[2] ^ ks.k[2], d = in[3] ^ ks.k[3];
  TWOFISH_ENC_ROUND(a, b, c, d, 0);
  TWOFISH_ENC_ROUND(c, d, a, b, 1);
  TWOFISH_ENC_ROUND(a, b, c, d, 2);
  TWOFISH_ENC_ROUND(c, d, a, b, 3);
  TWOFISH_ENC_ROUND(a, b, c, d, 4);
  TWOFISH_ENC_ROUND(c, d, a, b, 5);
  TWOFISH_ENC_ROUND(a, b, c, d, 6);
  TWOFISH_ENC_ROUND(c, d, a, b, 7);
  TWOFISH_ENC_ROUND(a, b, c, d, 8);
  TWOFISH_ENC_ROUND(c, d, a, b, 9);
  TWOFISH_ENC_ROUND(a, b, c, d, 10);
  TWOFISH_ENC_ROUND(c, d, a, b, 11);
  TWOFISH_ENC_ROUND(a, b, c, d, 12);
  TWOFISH_ENC_ROUND(c, d, a, b, 13);
  TWOFISH_ENC_ROUND(a, b, c, d, 14);
  TWOFISH_ENC_ROUND(c, d, a, b, 15);
  // Taking c and d first undoes the swap that a seventeenth round would have expected. Subkeys 4
  // to 7 whiten the output as 0 to 3 did the input.
  out[0] = c ^ ks.k[4];
  out[1] = d ^ ks.k[5];
  out[2] = a ^ ks.k[6];
  out[3] = b ^ ks.k[7];
}

inline void DecryptBlock(const Schedule& ks, const uint32_t in[4], uint32_t out[4]) {
  // Reads the halves in the order EncryptBlock wrote them and removes the output whitening first,
  // then runs the rounds from 15 down to 0.
  uint32_t c = in[0] ^ ks.k[4], d = in[1] ^ ks.k[5], a = in[2] ^ ks.k[6], b = in[3] ^ ks.k[7];
  TWOFISH_DEC_ROUND(c, d, a, b, 15);
  TWOFISH_DEC_ROUND(a, b, c, d, 14);
  TWOFISH_DEC_ROUND(c, d, a, b, 13);
  TWOFISH_DEC_ROUND(a, b, c, d, 12);
  TWOFISH_DEC_ROUND(c, d, a, b, 11);
  TWOFISH_DEC_ROUND(a, b, c, d, 10);
  TWOFISH_DEC_ROUND(c, d, a, b, 9);
  TWOFISH_DEC_ROUND(a, b, c, d, 8);
  TWOFISH_DEC_ROUND(c, d, a, b, 7);
  TWOFISH_DEC_ROUND(a, b, c, d, 6);
  TWOFISH_DEC_ROUND(c, d, a, b, 5);
  TWOFISH_DEC_ROUND(a, b, c, d, 4);
  TWOFISH_DEC_ROUND(c, d, a, b, 3);
  TWOFISH_DEC_ROUND(a, b, c, d, 2);
  TWOFISH_DEC_ROUND(c, d, a, b, 1);
  TWOFISH_DEC_ROUND(a, b, c, d, 0);
  out[0] = a ^ ks.k[0];
  out[1] = b ^ ks.k[1];
  out[2] = c ^ ks.k[2];
  out[3] = d ^ ks.k[3];
}

#undef TWOFISH_ENC_ROUND
#undef TWOFISH_DEC_ROUND

uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

uint64_t LoadBigEndian64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

void StoreBigEndian64(uint64_t v, uint8_t* p) {
  v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

// 1-bit CFB over `bits` bits; the register is ivBytes as a 128-bit
// big-endian number. The cipher runs forwards in both directions.
void Cfb1(cipherInstance* cipher, const Schedule& ks, const uint8_t* input, int64_t bits, uint8_t* output,
          bool decrypting) {
  uint64_t hi = LoadBigEndian64(cipher->ivBytes), lo = LoadBigEndian64(cipher->ivBytes + 8);
  for (int64_t byteIndex = 0; byteIndex * 8 < bits; ++byteIndex) {
    const uint8_t in = input[byteIndex];
    uint8_t out = output[byteIndex];  // bits beyond `bits` stay as they are
    // The last byte may be partial: for 11 bits the second byte has count = 3, and only its top
    // three bits change.
    const int count = bits - byteIndex * 8 >= 8 ? 8 : static_cast<int>(bits - byteIndex * 8);
    for (int i = 0; i < count; ++i) {
      const uint32_t reg[4] = {
          __builtin_bswap32(static_cast<uint32_t>(hi >> 32)), __builtin_bswap32(static_cast<uint32_t>(hi)),
          __builtin_bswap32(static_cast<uint32_t>(lo >> 32)), __builtin_bswap32(static_cast<uint32_t>(lo))};
      uint32_t e[4];
      // One block encryption for every single bit, so 16 bytes of data cost 128 of them.
      EncryptBlock(ks, reg, e);
      const unsigned shift = 7 - static_cast<unsigned>(i);
      const unsigned inBit = (in >> shift) & 1u;
      // Bit 7 of the little-endian word e[0] is the top bit of the first cipher byte. Bits of the
      // data are likewise taken from the top down.
      const unsigned outBit = inBit ^ ((e[0] >> 7) & 1u);
      out = static_cast<uint8_t>((out & ~(1u << shift)) | (outBit << shift));
      // The register takes in the ciphertext bit, which is the input when decrypting and the
      // output when encrypting; this keeps both sides in step.
      const uint64_t feedback = decrypting ? inBit : outBit;
      // hi goes first because it needs the top bit of lo before lo is shifted.
      hi = (hi << 1) | (lo >> 63);
      lo = (lo << 1) | feedback;
    }
    output[byteIndex] = out;
  }
  StoreBigEndian64(hi, cipher->ivBytes);
  StoreBigEndian64(lo, cipher->ivBytes + 8);
}

// Reads exactly `digits` characters and needs no terminator, but fails at the first one that is
// not hexadecimal. Values are ORed in, so the caller must clear words beforehand.
bool ParseDigits(const char* text, int digits, uint32_t* words, char* copy) {
  for (int i = 0; i < digits; ++i) {
    const char c = text[i];
    uint32_t v;
    if (c >= '0' && c <= '9') {
      v = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      v = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      v = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return false;
    }
    // i ^ 1 swaps the digits of each pair, so the text reads as bytes in memory order: "12" puts 1
    // in the high and 2 in the low nibble of byte 0.
    words[i / 8] |= v << (4 * ((i ^ 1) % 8));
    if (copy) copy[i] = c;
  }
  return true;
}

}  // namespace

int makeKey(keyInstance* key, uint8_t direction, int keyLength, const char* keyText) {
  if (keyLength < 1 || keyLength > 256) return BAD_KEY_MAT;
  // Rounds up to 128, 192 or 256 bits, so 129 becomes 192. Only keyLength / 4 digits are read, and
  // the key words beyond them stay zero.
  const int rounded = keyLength <= 128 ? 128 : (keyLength + 63) / 64 * 64;
  key->direction = direction;
  key->keyLength = rounded;
  key->numRounds = 16;
  std::memset(key->keyWords, 0, sizeof key->keyWords);
  // Without text the key words are left cleared and no subkeys are built; reKey is what derives
  // them from keyWords.
  if (!keyText || keyText[0] == '\0') return 1;
  const int digits = keyLength / 4;
  std::memset(key->keyText, 0, sizeof key->keyText);
  if (!ParseDigits(keyText, digits, key->keyWords, key->keyText)) return BAD_KEY_MAT;
  reKey(key);
  return 1;
}

void reKey(keyInstance* key) {
  const int k = key->keyLength / 64;
  uint32_t even[4] = {}, odd[4] = {};
  for (int i = 0; i < k; ++i) {
    even[i] = key->keyWords[2 * i];
    odd[i] = key->keyWords[2 * i + 1];
    // Stored in reverse, so that the word made from the first key pair has the highest index and
    // Chain applies it first.
    key->sboxKeys[k - 1 - i] = RsEncode(even[i], odd[i]);
  }
  for (int i = 0; i < 20; ++i) {
    // The factor repeats the byte 2i in all four positions, and b uses 2i + 1: for i = 3 the
    // inputs are 0x06060606 and 0x07070707. Twenty passes give the 40 subkeys.
    const uint32_t a = H(0x02020202u * static_cast<uint32_t>(i), even, k);
    const uint32_t b = Rotl(H(0x02020202u * static_cast<uint32_t>(i) + 0x01010101u, odd, k), 8);
    key->subKeys[2 * i] = a + b;
    key->subKeys[2 * i + 1] = Rotl(a + 2 * b, 9);
  }
  for (int i = 0; i < 4; ++i) {
    for (int x = 0; x < 256; ++x) {
      // The S-box key is worked into all 1024 entries here, so that G0 and G1 need just four
      // lookups and no key words per call.
      const uint8_t y = Chain(i, static_cast<uint8_t>(x), key->sboxKeys, k) ^ Byte(key->sboxKeys[0], i);
      key->sboxTables[i][x] = kTables.MDStab[i][y];
    }
  }
  // The subkeys were made in encryption order.
  if (key->direction != DIR_ENCRYPT) ReverseRoundSubkeys(key, key->direction);
}

int cipherInit(cipherInstance* cipher, uint8_t mode, const char* ivText) {
  // ECB ignores the text, and a null text in another mode keeps the values already in the record.
  // A bad digit returns before the mode is stored.
  if (mode != MODE_ECB && ivText) {
    std::memset(cipher->chainingValue, 0, sizeof cipher->chainingValue);
    if (!ParseDigits(ivText, 32, cipher->chainingValue, nullptr)) return BAD_IV_MAT;
    // CBC advances chainingValue and CFB1 advances ivBytes, so both copies start from the same 16
    // bytes.
    std::memcpy(cipher->ivBytes, cipher->chainingValue, sizeof cipher->ivBytes);
  }
  cipher->mode = mode;
  return 1;
}

int64_t blockEncrypt(cipherInstance* cipher, keyInstance* key, const uint8_t* input, int64_t lengthBits,
                     uint8_t* output) {
  if (lengthBits <= 0) return lengthBits;
  if (key->direction != DIR_ENCRYPT) ReverseRoundSubkeys(key, DIR_ENCRYPT);
  Schedule ks;
  LoadSchedule(key, ks);
  // CFB1 handles exactly lengthBits bits. The other modes round up to whole blocks, so 129 bits
  // read and write 32 bytes.
  if (cipher->mode == MODE_CFB1) {
    Cfb1(cipher, ks, input, lengthBits, output, false);
    return lengthBits;
  }
  const int64_t blocks = lengthBits / 128 + (lengthBits % 128 != 0);
  const bool cbc = cipher->mode == MODE_CBC;
  uint32_t v[4];
  std::memcpy(v, cipher->chainingValue, sizeof v);
  for (int64_t n = 0; n < blocks; ++n) {
    uint32_t x[4];
    for (int j = 0; j < 4; ++j) x[j] = Load32(input + 16 * n + 4 * j) ^ (cbc ? v[j] : 0);
    // The ciphertext goes straight into v, ready to be XORed into the next block in CBC; in ECB v
    // is overwritten without being used.
    EncryptBlock(ks, x, v);
    std::memcpy(output + 16 * n, v, 16);
  }
  if (cbc) std::memcpy(cipher->chainingValue, v, sizeof v);
  return lengthBits;
}

int64_t blockDecrypt(cipherInstance* cipher, keyInstance* key, const uint8_t* input, int64_t lengthBits,
                     uint8_t* output) {
  if (lengthBits <= 0) return lengthBits;
  if (cipher->mode == MODE_CFB1) {
    // CFB runs the cipher forwards even when decrypting, so this branch wants the encryption
    // order. It must come before the switch to decryption order below.
    if (key->direction != DIR_ENCRYPT) ReverseRoundSubkeys(key, DIR_ENCRYPT);
    Schedule ks;
    LoadSchedule(key, ks);
    Cfb1(cipher, ks, input, lengthBits, output, true);
    return lengthBits;
  }
  if (key->direction != DIR_DECRYPT) ReverseRoundSubkeys(key, DIR_DECRYPT);
  Schedule ks;
  LoadSchedule(key, ks);
  const int64_t blocks = lengthBits / 128 + (lengthBits % 128 != 0);
  const bool cbc = cipher->mode == MODE_CBC;
  uint32_t v[4];
  std::memcpy(v, cipher->chainingValue, sizeof v);
  for (int64_t n = 0; n < blocks; ++n) {
    uint32_t c[4], p[4];
    for (int j = 0; j < 4; ++j) c[j] = Load32(input + 16 * n + 4 * j);
    DecryptBlock(ks, c, p);
    if (cbc) {
      for (int j = 0; j < 4; ++j) p[j] ^= v[j];
      // v takes the ciphertext only after the old value has been XORed into p. c was read before
      // output is written, so decrypting in place works.
      std::memcpy(v, c, sizeof v);
    }
    std::memcpy(output + 16 * n, p, 16);
  }
  if (cbc) std::memcpy(cipher->chainingValue, v, sizeof v);
  return lengthBits;
}

}  // namespace twofishcore
