/*
 * Absorbs a message by XORing it block by block into a 25-lane state, permutes that state with 24
 * Keccak rounds after each block, and reads the digest from its first bytes. A hasher goes through
 * create, absorbs, finish and output in that order; bytes short of a block wait in its buffer
 * between absorbs. Two forms of the round share the constants and must give the same result. The
 * first permutation picks one form for the rest of the process.
 */
#include "SHA3Core.h"

#include <cstring>
#include <new>

#include "CpuFeatures.h"

namespace {

constexpr uint64_t kRoundConstants[24] = {
    0x0000000000000001, 0x0000000000008082, 0x800000000000808a, 0x8000000080008000, 0x000000000000808b,
    0x0000000080000001, 0x8000000080008081, 0x8000000000008009, 0x000000000000008a, 0x0000000000000088,
    0x0000000080008009, 0x000000008000000a, 0x000000008000808b, 0x800000000000008b, 0x8000000000008089,
    0x8000000000008003, 0x8000000000008002, 0x8000000000000080, 0x000000000000800a, 0x800000008000000a,
    0x8000000080008081, 0x8000000000008080, 0x0000000080000001, 0x8000000080008008};

// Zero is handled apart because x >> 64 is undefined; PlaneRound reaches it through kRho[0].
inline uint64_t Rol(uint64_t x, int n) { return n ? (x << n) | (x >> (64 - n)) : x; }

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Reads blockSize bytes at p. At 256 bits that is 136 bytes or 17 lanes; lanes 17 to 24 take no
// input directly and change only in the permutation.
void ProcessBlock(SHA3Hasher* h, const uint8_t* p) {
  const uint32_t lanes = h->blockSize / 8;
  for (uint32_t i = 0; i < lanes; ++i) h->state[i] ^= Load64(p + 8 * i);
  KeccakF1600(h->state);
  h->byteCount += h->blockSize;
}

}  // namespace

// 24 rounds of theta, rho and pi, chi and iota, the 25 lanes kept in
// locals. B[y][2x+3y] = rol(A[x][y] ^ D[x], r[x][y]).
static inline __attribute__((always_inline)) void KeccakRounds(uint64_t s[25]) {
  uint64_t a00 = s[0], a01 = s[1], a02 = s[2], a03 = s[3], a04 = s[4];
  uint64_t a05 = s[5], a06 = s[6], a07 = s[7], a08 = s[8], a09 = s[9];
  uint64_t a10 = s[10], a11 = s[11], a12 = s[12], a13 = s[13], a14 = s[14];
  uint64_t a15 = s[15], a16 = s[16], a17 = s[17], a18 = s[18], a19 = s[19];
  uint64_t a20 = s[20], a21 = s[21], a22 = s[22], a23 = s[23], a24 = s[24];
  for (int round = 0; round < 24; ++round) {
    const uint64_t c0 = a00 ^ a05 ^ a10 ^ a15 ^ a20;
    const uint64_t c1 = a01 ^ a06 ^ a11 ^ a16 ^ a21;
    const uint64_t c2 = a02 ^ a07 ^ a12 ^ a17 ^ a22;
    const uint64_t c3 = a03 ^ a08 ^ a13 ^ a18 ^ a23;
    const uint64_t c4 = a04 ^ a09 ^ a14 ^ a19 ^ a24;
    const uint64_t d0 = c4 ^ Rol(c1, 1);
    const uint64_t d1 = c0 ^ Rol(c2, 1);
    const uint64_t d2 = c1 ^ Rol(c3, 1);
    const uint64_t d3 = c2 ^ Rol(c4, 1);
    const uint64_t d4 = c3 ^ Rol(c0, 1);

    // Lane index x + 5y; rho offsets and the pi move to (y, 2x + 3y).
    const uint64_t b00 = a00 ^ d0;
    // Lane 6 is x = 1, y = 1, so it moves to x = 1, y = (2 + 3) mod 5 = 0, which is index 1.
    const uint64_t b01 = Rol(a06 ^ d1, 44);
    const uint64_t b02 = Rol(a12 ^ d2, 43);
    const uint64_t b03 = Rol(a18 ^ d3, 21);
    const uint64_t b04 = Rol(a24 ^ d4, 14);
    const uint64_t b05 = Rol(a03 ^ d3, 28);
    const uint64_t b06 = Rol(a09 ^ d4, 20);
    const uint64_t b07 = Rol(a10 ^ d0, 3);
    const uint64_t b08 = Rol(a16 ^ d1, 45);
    const uint64_t b09 = Rol(a22 ^ d2, 61);
    const uint64_t b10 = Rol(a01 ^ d1, 1);
    const uint64_t b11 = Rol(a07 ^ d2, 6);
    const uint64_t b12 = Rol(a13 ^ d3, 25);
    const uint64_t b13 = Rol(a19 ^ d4, 8);
    const uint64_t b14 = Rol(a20 ^ d0, 18);
    const uint64_t b15 = Rol(a04 ^ d4, 27);
    const uint64_t b16 = Rol(a05 ^ d0, 36);
    const uint64_t b17 = Rol(a11 ^ d1, 10);
    const uint64_t b18 = Rol(a17 ^ d2, 15);
    const uint64_t b19 = Rol(a23 ^ d3, 56);
    const uint64_t b20 = Rol(a02 ^ d2, 62);
    const uint64_t b21 = Rol(a08 ^ d3, 55);
    const uint64_t b22 = Rol(a14 ^ d4, 39);
    const uint64_t b23 = Rol(a15 ^ d0, 41);
    const uint64_t b24 = Rol(a21 ^ d1, 2);

    // Chi reads only the b lanes, so the a lanes can be overwritten in any order; iota touches
    // lane 0 alone.
    a00 = b00 ^ (~b01 & b02) ^ kRoundConstants[round];
    a01 = b01 ^ (~b02 & b03);
    a02 = b02 ^ (~b03 & b04);
    a03 = b03 ^ (~b04 & b00);
    a04 = b04 ^ (~b00 & b01);
    a05 = b05 ^ (~b06 & b07);
    a06 = b06 ^ (~b07 & b08);
    a07 = b07 ^ (~b08 & b09);
    a08 = b08 ^ (~b09 & b05);
    a09 = b09 ^ (~b05 & b06);
    a10 = b10 ^ (~b11 & b12);
    a11 = b11 ^ (~b12 & b13);
    a12 = b12 ^ (~b13 & b14);
    a13 = b13 ^ (~b14 & b10);
    a14 = b14 ^ (~b10 & b11);
    a15 = b15 ^ (~b16 & b17);
    a16 = b16 ^ (~b17 & b18);
    a17 = b17 ^ (~b18 & b19);
    a18 = b18 ^ (~b19 & b15);
    a19 = b19 ^ (~b15 & b16);
    a20 = b20 ^ (~b21 & b22);
    a21 = b21 ^ (~b22 & b23);
    a22 = b22 ^ (~b23 & b24);
    a23 = b23 ^ (~b24 & b20);
    a24 = b24 ^ (~b20 & b21);
  }
  s[0] = a00, s[1] = a01, s[2] = a02, s[3] = a03, s[4] = a04;
  s[5] = a05, s[6] = a06, s[7] = a07, s[8] = a08, s[9] = a09;
  s[10] = a10, s[11] = a11, s[12] = a12, s[13] = a13, s[14] = a14;
  s[15] = a15, s[16] = a16, s[17] = a17, s[18] = a18, s[19] = a19;
  s[20] = a20, s[21] = a21, s[22] = a22, s[23] = a23, s[24] = a24;
}

void KeccakF1600Portable(uint64_t state[25]) { KeccakRounds(state); }

// The same code built for BMI1 and BMI2 (andn in chi, rotations).
__attribute__((target("bmi,bmi2"))) void KeccakF1600Bmi(uint64_t state[25]) { KeccakRounds(state); }

// The same rounds plane by plane, the lanes kept in memory rather than in
// locals: each round reads one array and writes the other, so that only the
// five theta sums and one plane are held in registers and the compiler has
// little to spill. rho offsets by lane index x + 5y.
constexpr int kRho[25] = {0, 1, 62, 28, 27, 36, 44, 6, 55, 20, 3, 10, 43, 25, 39, 41, 45, 15, 21, 8, 18, 2, 61, 56, 14};

// One round from a to e, which must not overlap: a is still read after the first plane of e is
// written.
static inline __attribute__((always_inline)) void PlaneRound(const uint64_t* a, uint64_t* e, uint64_t rc) {
  uint64_t d[5];
#pragma GCC unroll 5
  for (int x = 0; x < 5; ++x) {
    const int l = (x + 4) % 5, r = (x + 1) % 5;
    const uint64_t cl = a[l] ^ a[l + 5] ^ a[l + 10] ^ a[l + 15] ^ a[l + 20];
    const uint64_t cr = a[r] ^ a[r + 5] ^ a[r + 10] ^ a[r + 15] ^ a[r + 20];
    d[x] = cl ^ Rol(cr, 1);
  }
  // Output plane y takes, at x, the lane that pi moves there: from plane x,
  // column 3y + x.
#pragma GCC unroll 5
  for (int y = 0; y < 5; ++y) {
    uint64_t b[5];
#pragma GCC unroll 5
    for (int x = 0; x < 5; ++x) {
      // For y = 1, x = 2: 5 % 5 + 10 = 10, rotated by kRho[10] = 3, the same as b07 in
      // KeccakRounds.
      const int from = (3 * y + x) % 5 + 5 * x;
      b[x] = Rol(a[from] ^ d[(3 * y + x) % 5], kRho[from]);
    }
#pragma GCC unroll 5
    for (int x = 0; x < 5; ++x) {
      const uint64_t v = b[x] ^ (~b[(x + 1) % 5] & b[(x + 2) % 5]);
      e[x + 5 * y] = y == 0 && x == 0 ? v ^ rc : v;
    }
  }
}

__attribute__((target("bmi,bmi2"))) void KeccakF1600Planes(uint64_t state[25]) {
  uint64_t other[25];
  uint64_t* a = state;
  uint64_t* e = other;
  // Two rounds a pass, state to other and back, so the result ends in state without a copy; the
  // round count must stay even.
  for (int round = 0; round < 24; round += 2) {
    // The compiler is kept from lifting the arrays into locals across the
    // loop, which would bring back the spilling.
    asm("" : "+r"(a), "+r"(e));
    PlaneRound(a, e, kRoundConstants[round]);
    PlaneRound(e, a, kRoundConstants[round + 1]);
  }
}

bool KeccakBmiAvailable() { return CpuHas(kCpuBmi1 | kCpuBmi2); }

void KeccakF1600(uint64_t state[25]) {
  using PermutationFn = void (*)(uint64_t state[25]);
  // A local static is initialised once even when threads race to the first call; later calls go
  // straight through the pointer.
  static const PermutationFn permute = KeccakBmiAvailable() ? KeccakF1600Planes : KeccakF1600Portable;
  permute(state);
}

// Compared at 64 bits before narrowing: 4294967520 would be 224 if cut to 32 bits, but gives 256
// here.
uint32_t SHA3Width(int64_t bits) {
  return bits == 224 || bits == 384 || bits == 512 ? static_cast<uint32_t>(bits) : 256;
}

SHA3Hasher* SHA3Create(uint32_t bits) {
  auto* h = new (std::nothrow) SHA3Hasher{};
  if (!h) return nullptr;
  h->bits = SHA3Width(bits);
  // The capacity is twice the digest: 256 bits leave 200 - 2 * 32 = 136 bytes, 512 bits leave 72.
  h->blockSize = 200 - 2 * (h->bits / 8);
  return h;
}

// Keeps buffered below blockSize on return, which SHA3Finish relies on. At a rate of 136 with 130
// buffered, 10 more bytes fill the block with 6, process it and leave 4 waiting.
void SHA3Absorb(SHA3Hasher* h, const uint8_t* p, size_t n) {
  if (h->buffered) {
    size_t take = h->blockSize - h->buffered < n ? h->blockSize - h->buffered : n;
    std::memcpy(h->buffer + h->buffered, p, take);
    h->buffered += static_cast<uint32_t>(take);
    p += take;
    n -= take;
    // Without this return the last line would set buffered to 0 and lose the waiting bytes.
    if (h->buffered < h->blockSize) return;
    ProcessBlock(h, h->buffer);
    h->buffered = 0;
  }
  for (; n >= h->blockSize; n -= h->blockSize, p += h->blockSize) ProcessBlock(h, p);
  std::memcpy(h->buffer, p, n);
  h->buffered = static_cast<uint32_t>(n);
}

void SHA3Finish(SHA3Hasher* h) {
  // 0x06 holds SHA-3's suffix bits 01 and the first padding bit; it fits because buffered is below
  // blockSize.
  h->buffer[h->buffered] = 0x06;
  std::memset(h->buffer + h->buffered + 1, 0, h->blockSize - h->buffered - 1);
  // OR rather than assignment: with blockSize - 1 bytes buffered, both marks share the last byte
  // as 0x86.
  h->buffer[h->blockSize - 1] |= 0x80;
  const uint32_t lanes = h->blockSize / 8;
  // Absorbed here rather than through ProcessBlock, so byteCount does not count the padded block.
  for (uint32_t i = 0; i < lanes; ++i) h->state[i] ^= Load64(h->buffer + 8 * i);
  KeccakF1600(h->state);
}

void SHA3Output(const SHA3Hasher* h, uint8_t* out) {
  const uint32_t length = h->bits / 8;
  // Lanes come out low byte first: out[9] is bits 8 to 15 of lane 1. The longest digest, 64 bytes,
  // is shorter than the smallest rate, 72, so one permutation supplies it all.
  for (uint32_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(h->state[i / 8] >> (8 * (i % 8)));
}
