/*
 * Expands a key into the P and S tables of a BF_KEY, then runs 8-byte blocks through them in ECB
 * or CBC mode. BF_set_key must fill the schedule first; the other entry points only read it, so
 * CBC state lives solely in the caller's iv. Byte buffers pass through Load and Store around the
 * shared Encrypt and Decrypt rounds.
 */
#include "blowfish.h"

#include <cstring>

#include "bf_init.h"

namespace blowfish {
namespace {

inline uint32_t Load(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline void Store(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// Both additions wrap modulo 2^32, and the add, xor, add order must stay because the operations do
// not commute.
inline uint32_t F(const BF_KEY* k, uint32_t x) {
  return ((k->S[0][x >> 24] + k->S[1][(x >> 16) & 0xFF]) ^ k->S[2][(x >> 8) & 0xFF]) + k->S[3][x & 0xFF];
}

// Each pass does two rounds with the halves' roles exchanged, which saves a swap per round; the
// crossed assignments at the end put the halves in output order.
inline void Encrypt(uint32_t& left, uint32_t& right, const BF_KEY* k) {
  uint32_t l = left, r = right;
  for (int i = 0; i < 16; i += 2) {
    l ^= k->P[i];
    r ^= F(k, l);
    r ^= k->P[i + 1];
    l ^= F(k, r);
  }
  left = r ^ k->P[17];
  right = l ^ k->P[16];
}

inline void Decrypt(uint32_t& left, uint32_t& right, const BF_KEY* k) {
  uint32_t l = left, r = right;
  for (int i = 17; i > 1; i -= 2) {
    l ^= k->P[i];
    r ^= F(k, l);
    r ^= k->P[i - 1];
    l ^= F(k, r);
  }
  left = r ^ k->P[0];
  right = l ^ k->P[1];
}

}  // namespace

void BF_set_key(BF_KEY* schedule, size_t length, const uint8_t* key) {
  static_assert(sizeof(BF_KEY) == sizeof(bf_init), "schedule layout is P then S");
  std::memcpy(schedule, bf_init, sizeof(bf_init));
  static const uint8_t kZero = 0;
  if (length == 0 || !key) {
    key = &kZero;
    length = 1;
  }
  // 72 bytes are exactly the 18 P words of 4 bytes, so later key bytes would never be reached.
  if (length > kMaxKeyBytes) length = kMaxKeyBytes;
  size_t j = 0;
  for (uint32_t& p : schedule->P) {
    uint32_t word = 0;
    for (int b = 0; b < 4; ++b) {
      // The key wraps in mid-word: 3 bytes a, b, c give the words abca, bcab, cabc.
      word = word << 8 | key[j];
      j = j + 1 == length ? 0 : j + 1;
    }
    p ^= word;
  }
  // l and r run on from P into S without a reset, and each encryption uses the entries already
  // replaced, so this order determines the schedule.
  uint32_t l = 0, r = 0;
  for (int i = 0; i < 18; i += 2) {
    Encrypt(l, r, schedule);
    schedule->P[i] = l;
    schedule->P[i + 1] = r;
  }
  for (auto& box : schedule->S) {
    for (int i = 0; i < 256; i += 2) {
      Encrypt(l, r, schedule);
      box[i] = l;
      box[i + 1] = r;
    }
  }
}

void BF_encrypt(uint32_t* block, const BF_KEY* schedule) { Encrypt(block[0], block[1], schedule); }

void BF_decrypt(uint32_t* block, const BF_KEY* schedule) { Decrypt(block[0], block[1], schedule); }

void BF_ecb_encrypt(const uint8_t* in, uint8_t* out, size_t length, const BF_KEY* schedule) {
  for (size_t i = 0; i + 8 <= length; i += 8) {
    uint32_t l = Load(in + i), r = Load(in + i + 4);
    Encrypt(l, r, schedule);
    Store(out + i, l);
    Store(out + i + 4, r);
  }
}

void BF_ecb_decrypt(const uint8_t* in, uint8_t* out, size_t length, const BF_KEY* schedule) {
  for (size_t i = 0; i + 8 <= length; i += 8) {
    uint32_t l = Load(in + i), r = Load(in + i + 4);
    Decrypt(l, r, schedule);
    Store(out + i, l);
    Store(out + i + 4, r);
  }
}

void BF_cbc_encrypt(const uint8_t* in, uint8_t* out, size_t length, const BF_KEY* schedule, uint8_t* iv) {
  uint32_t cl = Load(iv), cr = Load(iv + 4);
  for (size_t i = 0; i + 8 <= length; i += 8) {
    cl ^= Load(in + i);
    cr ^= Load(in + i + 4);
    Encrypt(cl, cr, schedule);
    Store(out + i, cl);
    Store(out + i + 4, cr);
  }
  Store(iv, cl);
  Store(iv + 4, cr);
}

void BF_cbc_decrypt(const uint8_t* in, uint8_t* out, size_t length, const BF_KEY* schedule, uint8_t* iv) {
  uint32_t cl = Load(iv), cr = Load(iv + 4);
  for (size_t i = 0; i + 8 <= length; i += 8) {
    // The ciphertext is kept before Store, since it chains into the next block and out may be the
    // same buffer as in.
    uint32_t kl = Load(in + i), kr = Load(in + i + 4);
    uint32_t l = kl, r = kr;
    Decrypt(l, r, schedule);
    Store(out + i, l ^ cl);
    Store(out + i + 4, r ^ cr);
    cl = kl;
    cr = kr;
  }
  Store(iv, cl);
  Store(iv + 4, cr);
}

}  // namespace blowfish
