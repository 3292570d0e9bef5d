// AES (FIPS-197) for 128-, 192- and 256-bit keys: one key context holds the
// encryption schedule and the equivalent-inverse-cipher decryption schedule.
// Words are little-endian columns: block byte 4c + r is row r of column c.
//
// The block functions come in three builds: a portable table-driven one, one
// on the processor's AES instructions, and, for the parallel modes, one on
// the vector AES instructions. The plain names take the fastest the
// processor has, chosen once; the _portable, _aesni and _vaes names are
// there for tests and benchmarks that compare them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CpuFeatures.h"

// Which schedules aes_set_key builds: the encryption schedule alone, or both.
enum AesKeyDirection : uint32_t {
  kAesKeyEncrypt = 1,
  kAesKeyBoth = 3,
};

struct aes_ctx {
  uint32_t Nk;                // key length in words: 4, 6 or 8; rounds = Nk + 6
  uint32_t ek[64];            // encryption schedule w[0 .. 4(Nk + 6) + 3]
  uint32_t dk[64];            // decryption schedule, same order as ek
  AesKeyDirection direction;  // as given to aes_set_key; kAesKeyEncrypt builds no dk
};

// Expands `key` (4 * Nk bytes; Nk 4, 6 or 8) into ctx; the decryption
// schedule too unless direction is kAesKeyEncrypt. Returns false, leaving ctx
// alone, for any other Nk.
bool aes_set_key(const uint8_t* key, uint32_t Nk, AesKeyDirection direction, aes_ctx* ctx);

// One block; in and out may be the same 16 bytes.
void aes_encrypt(const uint8_t* in, uint8_t* out, const aes_ctx* ctx);
void aes_decrypt(const uint8_t* in, uint8_t* out, const aes_ctx* ctx);

// `blocks` whole blocks in ECB mode, and in CBC mode through the 16-byte
// chaining block iv, which holds the last ciphertext block afterwards. in
// and out are either the same bytes or do not overlap.
void aes_ecb_encrypt(const uint8_t* in, uint8_t* out, size_t blocks, const aes_ctx* ctx);
void aes_ecb_decrypt(const uint8_t* in, uint8_t* out, size_t blocks, const aes_ctx* ctx);
void aes_cbc_encrypt(const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* iv, const aes_ctx* ctx);
void aes_cbc_decrypt(const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* iv, const aes_ctx* ctx);

void aes_ecb_encrypt_portable(const uint8_t* in, uint8_t* out, size_t blocks, const aes_ctx* ctx);
void aes_ecb_decrypt_portable(const uint8_t* in, uint8_t* out, size_t blocks, const aes_ctx* ctx);
void aes_cbc_encrypt_portable(const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* iv, const aes_ctx* ctx);
void aes_cbc_decrypt_portable(const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* iv, const aes_ctx* ctx);

#if defined(__x86_64__) || defined(__i386__)
#define VT_AES_X86 1

// The processor extensions the _aesni functions need, and the _vaes ones;
// each may be called only where CpuHas() them.
constexpr uint32_t kAesNiFeatures = kCpuAes | kCpuSse41;
constexpr uint32_t kAesVaesFeatures = kAesNiFeatures | kCpuVaes | kCpuAvx2;

void aes_ecb_encrypt_aesni(const uint8_t* in, uint8_t* out, size_t blocks, const aes_ctx* ctx);
void aes_ecb_decrypt_aesni(const uint8_t* in, uint8_t* out, size_t blocks, const aes_ctx* ctx);
void aes_cbc_encrypt_aesni(const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* iv, const aes_ctx* ctx);
void aes_cbc_decrypt_aesni(const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* iv, const aes_ctx* ctx);

// CBC encryption is serial, so the vector instructions do not help it.
void aes_ecb_encrypt_vaes(const uint8_t* in, uint8_t* out, size_t blocks, const aes_ctx* ctx);
void aes_ecb_decrypt_vaes(const uint8_t* in, uint8_t* out, size_t blocks, const aes_ctx* ctx);
void aes_cbc_decrypt_vaes(const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* iv, const aes_ctx* ctx);
#endif
