// AES on the processor's AES instructions, from the same key schedules as
// the portable code: the little-endian schedule words are the round keys'
// bytes in order, and the decryption schedule is already the one AESDEC
// expects (equivalent inverse cipher).
#include "aes.h"

#ifdef VT_AES_X86

#include <immintrin.h>

#define VT_AESNI __attribute__((target("aes,sse4.1")))

namespace {

constexpr size_t kLanes = 8;

struct RoundKeys {
  __m128i k[15];
  int rounds;
};

VT_AESNI inline void LoadKeys(const uint32_t* schedule, uint32_t Nk, RoundKeys& keys) {
  keys.rounds = static_cast<int>(Nk + 6);
  for (int r = 0; r <= keys.rounds; ++r)
    keys.k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(schedule + 4 * r));
}

VT_AESNI inline __m128i EncryptOne(__m128i b, const RoundKeys& keys) {
  b = _mm_xor_si128(b, keys.k[0]);
  for (int r = 1; r < keys.rounds; ++r) b = _mm_aesenc_si128(b, keys.k[r]);
  return _mm_aesenclast_si128(b, keys.k[keys.rounds]);
}

// Decryption keys in the order AESDEC uses them: dk[4 Nr] first, dk[0] last.
VT_AESNI inline void LoadDecryptKeys(const aes_ctx* ctx, RoundKeys& keys) {
  RoundKeys plain;
  LoadKeys(ctx->dk, ctx->Nk, plain);
  keys.rounds = plain.rounds;
  for (int r = 0; r <= plain.rounds; ++r) keys.k[r] = plain.k[plain.rounds - r];
}

VT_AESNI inline __m128i DecryptOne(__m128i b, const RoundKeys& keys) {
  b = _mm_xor_si128(b, keys.k[0]);
  for (int r = 1; r < keys.rounds; ++r) b = _mm_aesdec_si128(b, keys.k[r]);
  return _mm_aesdeclast_si128(b, keys.k[keys.rounds]);
}

VT_AESNI inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

VT_AESNI inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Eight independent blocks at once keep the AES unit busy; the lane loops
// are unrolled so that the eight states stay in registers.
template <bool kEncrypt>
VT_AESNI inline void Lanes(const uint8_t* in, __m128i (&b)[kLanes], const RoundKeys& keys) {
#pragma GCC unroll 8
  for (size_t j = 0; j < kLanes; ++j) b[j] = _mm_xor_si128(Load(in + 16 * j), keys.k[0]);
  for (int r = 1; r < keys.rounds; ++r) {
    const __m128i k = keys.k[r];
#pragma GCC unroll 8
    for (size_t j = 0; j < kLanes; ++j) b[j] = kEncrypt ? _mm_aesenc_si128(b[j], k) : _mm_aesdec_si128(b[j], k);
  }
  const __m128i last = keys.k[keys.rounds];
#pragma GCC unroll 8
  for (size_t j = 0; j < kLanes; ++j)
    b[j] = kEncrypt ? _mm_aesenclast_si128(b[j], last) : _mm_aesdeclast_si128(b[j], last);
}

}  // namespace

VT_AESNI void aes_ecb_encrypt_aesni(const uint8_t* in, uint8_t* out, size_t blocks, const aes_ctx* ctx) {
  RoundKeys keys;
  LoadKeys(ctx->ek, ctx->Nk, keys);
  size_t i = 0;
  for (; i + kLanes <= blocks; i += kLanes) {
    __m128i b[kLanes];
    Lanes<true>(in + 16 * i, b, keys);
#pragma GCC unroll 8
    for (size_t j = 0; j < kLanes; ++j) Store(out + 16 * (i + j), b[j]);
  }
  for (; i < blocks; ++i) Store(out + 16 * i, EncryptOne(Load(in + 16 * i), keys));
}

VT_AESNI void aes_ecb_decrypt_aesni(const uint8_t* in, uint8_t* out, size_t blocks, const aes_ctx* ctx) {
  RoundKeys keys;
  LoadDecryptKeys(ctx, keys);
  size_t i = 0;
  for (; i + kLanes <= blocks; i += kLanes) {
    __m128i b[kLanes];
    Lanes<false>(in + 16 * i, b, keys);
#pragma GCC unroll 8
    for (size_t j = 0; j < kLanes; ++j) Store(out + 16 * (i + j), b[j]);
  }
  for (; i < blocks; ++i) Store(out + 16 * i, DecryptOne(Load(in + 16 * i), keys));
}

VT_AESNI void aes_cbc_encrypt_aesni(const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* iv, const aes_ctx* ctx) {
  RoundKeys keys;
  LoadKeys(ctx->ek, ctx->Nk, keys);
  __m128i chain = Load(iv);
  for (size_t i = 0; i < blocks; ++i) {
    chain = EncryptOne(_mm_xor_si128(Load(in + 16 * i), chain), keys);
    Store(out + 16 * i, chain);
  }
  Store(iv, chain);
}

VT_AESNI void aes_cbc_decrypt_aesni(const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* iv, const aes_ctx* ctx) {
  RoundKeys keys;
  LoadDecryptKeys(ctx, keys);
  __m128i chain = Load(iv);
  size_t i = 0;
  for (; i + kLanes <= blocks; i += kLanes) {
    __m128i c[kLanes], b[kLanes];
#pragma GCC unroll 8
    for (size_t j = 0; j < kLanes; ++j) c[j] = Load(in + 16 * (i + j));  // kept before out may overwrite in
    Lanes<false>(in + 16 * i, b, keys);
    Store(out + 16 * i, _mm_xor_si128(b[0], chain));
#pragma GCC unroll 8
    for (size_t j = 1; j < kLanes; ++j) Store(out + 16 * (i + j), _mm_xor_si128(b[j], c[j - 1]));
    chain = c[kLanes - 1];
  }
  for (; i < blocks; ++i) {
    __m128i c = Load(in + 16 * i);
    Store(out + 16 * i, _mm_xor_si128(DecryptOne(c, keys), chain));
    chain = c;
  }
  Store(iv, chain);
}

#endif  // VT_AES_X86
