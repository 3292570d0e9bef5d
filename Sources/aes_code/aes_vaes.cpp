// AES on the vector AES instructions (VAES with AVX2): two blocks per
// instruction, eight registers in flight. Used for the parallel modes (ECB
// both ways, CBC decryption) when the processor has them; the tail of fewer
// than sixteen blocks goes to the 128-bit AES-instruction code (aes_ni.cpp).
#include "aes.h"

#ifdef VT_AES_X86

#include <immintrin.h>

#define VT_VAES __attribute__((target("vaes,avx2,aes,sse4.1")))

namespace {

constexpr size_t kRegs = 8;                   // ymm registers in flight
constexpr size_t kBlocksPerStep = 2 * kRegs;  // 16 blocks

struct WideKeys {
  __m256i k[15];
  int rounds;
};

// Each round key in both halves. Decryption keys in AESDEC order.
VT_VAES inline void LoadWide(const aes_ctx* ctx, bool decrypt, WideKeys& keys) {
  keys.rounds = static_cast<int>(ctx->Nk + 6);
  const uint32_t* schedule = decrypt ? ctx->dk : ctx->ek;
  for (int r = 0; r <= keys.rounds; ++r) {
    int at = decrypt ? keys.rounds - r : r;
    keys.k[r] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(schedule + 4 * at)));
  }
}

template <bool kEncrypt>
VT_VAES inline void Step(const uint8_t* in, __m256i (&b)[kRegs], const WideKeys& keys) {
#pragma GCC unroll 8
  for (size_t j = 0; j < kRegs; ++j)
    b[j] = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32 * j)), keys.k[0]);
  for (int r = 1; r < keys.rounds; ++r) {
    const __m256i k = keys.k[r];
#pragma GCC unroll 8
    for (size_t j = 0; j < kRegs; ++j) b[j] = kEncrypt ? _mm256_aesenc_epi128(b[j], k) : _mm256_aesdec_epi128(b[j], k);
  }
  const __m256i last = keys.k[keys.rounds];
#pragma GCC unroll 8
  for (size_t j = 0; j < kRegs; ++j)
    b[j] = kEncrypt ? _mm256_aesenclast_epi128(b[j], last) : _mm256_aesdeclast_epi128(b[j], last);
}

template <bool kEncrypt>
VT_VAES size_t EcbWide(const uint8_t* in, uint8_t* out, size_t blocks, const aes_ctx* ctx) {
  WideKeys keys;
  LoadWide(ctx, !kEncrypt, keys);
  size_t i = 0;
  for (; i + kBlocksPerStep <= blocks; i += kBlocksPerStep) {
    __m256i b[kRegs];
    Step<kEncrypt>(in + 16 * i, b, keys);
#pragma GCC unroll 8
    for (size_t j = 0; j < kRegs; ++j) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16 * i + 32 * j), b[j]);
  }
  _mm256_zeroupper();
  return i;
}

}  // namespace

VT_VAES void aes_ecb_encrypt_vaes(const uint8_t* in, uint8_t* out, size_t blocks, const aes_ctx* ctx) {
  size_t done = EcbWide<true>(in, out, blocks, ctx);
  aes_ecb_encrypt_aesni(in + 16 * done, out + 16 * done, blocks - done, ctx);
}

VT_VAES void aes_ecb_decrypt_vaes(const uint8_t* in, uint8_t* out, size_t blocks, const aes_ctx* ctx) {
  size_t done = EcbWide<false>(in, out, blocks, ctx);
  aes_ecb_decrypt_aesni(in + 16 * done, out + 16 * done, blocks - done, ctx);
}

VT_VAES void aes_cbc_decrypt_vaes(const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* iv, const aes_ctx* ctx) {
  WideKeys keys;
  LoadWide(ctx, true, keys);
  __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
  size_t i = 0;
  for (; i + kBlocksPerStep <= blocks; i += kBlocksPerStep) {
    const uint8_t* p = in + 16 * i;
    // The ciphertext one block back for every block, read before out may
    // overwrite in.
    __m256i prev[kRegs];
    prev[0] = _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), chain);
#pragma GCC unroll 8
    for (size_t j = 1; j < kRegs; ++j) prev[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * j - 16));
    chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * (kBlocksPerStep - 1)));
    __m256i b[kRegs];
    Step<false>(p, b, keys);
#pragma GCC unroll 8
    for (size_t j = 0; j < kRegs; ++j)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16 * i + 32 * j), _mm256_xor_si256(b[j], prev[j]));
  }
  _mm256_zeroupper();
  _mm_storeu_si128(reinterpret_cast<__m128i*>(iv), chain);
  aes_cbc_decrypt_aesni(in + 16 * i, out + 16 * i, blocks - i, iv, ctx);
}

#endif  // VT_AES_X86
