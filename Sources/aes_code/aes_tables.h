// The AES tables, computed at compile time: the S-box and its inverse from
// the multiplicative inverse in GF(2^8) and the affine map, and the round
// tables with SubBytes/MixColumns (or their inverses) folded per byte row.
#pragma once

#include <cstdint>

namespace aes_detail {

constexpr uint8_t XTime(uint8_t x) { return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1b : 0)); }

constexpr uint8_t Mul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = XTime(a);
    b >>= 1;
  }
  return r;
}

constexpr uint8_t Rotl8(uint8_t x, int n) { return uint8_t((x << n) | (x >> (8 - n))); }

constexpr uint32_t Rotl32(uint32_t x, int n) { return n ? (x << n) | (x >> (32 - n)) : x; }

struct Tables {
  uint8_t sbox[256] = {};
  uint8_t inv[256] = {};
  uint32_t ft[4][256] = {};  // forward rounds: SubBytes + MixColumns, row r
  uint32_t fl[4][256] = {};  // forward last round: SubBytes in row r
  uint32_t it[4][256] = {};  // inverse rounds: InvSubBytes + InvMixColumns
  uint32_t il[4][256] = {};  // inverse last round: InvSubBytes in row r
};

constexpr Tables MakeTables() {
  Tables t;
  for (int x = 0; x < 256; ++x) {
    uint8_t invx = 0;
    for (int y = 1; y < 256 && x; ++y) {
      if (Mul(uint8_t(x), uint8_t(y)) == 1) {
        invx = uint8_t(y);
        break;
      }
    }
    uint8_t s = uint8_t(invx ^ Rotl8(invx, 1) ^ Rotl8(invx, 2) ^ Rotl8(invx, 3) ^ Rotl8(invx, 4) ^ 0x63);
    t.sbox[x] = s;
    t.inv[s] = uint8_t(x);
  }
  for (int x = 0; x < 256; ++x) {
    uint8_t s = t.sbox[x], v = t.inv[x];
    uint32_t f = uint32_t(Mul(s, 2)) | uint32_t(s) << 8 | uint32_t(s) << 16 | uint32_t(Mul(s, 3)) << 24;
    uint32_t i =
        uint32_t(Mul(v, 14)) | uint32_t(Mul(v, 9)) << 8 | uint32_t(Mul(v, 13)) << 16 | uint32_t(Mul(v, 11)) << 24;
    for (int r = 0; r < 4; ++r) {
      t.ft[r][x] = Rotl32(f, 8 * r);
      t.it[r][x] = Rotl32(i, 8 * r);
      t.fl[r][x] = uint32_t(s) << (8 * r);
      t.il[r][x] = uint32_t(v) << (8 * r);
    }
  }
  return t;
}

inline constexpr Tables kTables = MakeTables();

}  // namespace aes_detail
