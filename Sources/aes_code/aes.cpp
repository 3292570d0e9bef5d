// Table-driven AES and the key expansion; the tables are computed at
// compile time from the field arithmetic of FIPS-197.
#include "aes.h"

#include <cstring>

#include "aes_tables.h"

namespace {

using aes_detail::kTables;

// Assembling the word from single bytes gives the same value on any host byte order and needs no
// alignment of p. Byte r of a column sits in bits 8r to 8r + 7, which every table lookup below
// relies on.
inline uint32_t Load32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void Store32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// Each fl table gives the S-box value already shifted into its own byte position, so XOR joins the
// four bytes without further shifts.
inline uint32_t SubWord(uint32_t w) {
  const auto& t = kTables.fl;
  return t[0][w & 0xFF] ^ t[1][(w >> 8) & 0xFF] ^ t[2][(w >> 16) & 0xFF] ^ t[3][w >> 24];
}

// Moves byte 0 to the top and the others down one place. With little-endian words that is a right
// rotation: 0x03020100 becomes 0x00030201.
inline uint32_t RotWord(uint32_t w) { return (w >> 8) | (w << 24); }

// InvMixColumns of one column: the inverse round tables hold InvSubBytes
// followed by InvMixColumns, so passing each byte through SubBytes first
// leaves InvMixColumns alone.
inline uint32_t InvMixColumn(uint32_t w) {
  const auto& s = kTables.sbox;
  const auto& t = kTables.it;
  return t[0][s[w & 0xFF]] ^ t[1][s[(w >> 8) & 0xFF]] ^ t[2][s[(w >> 16) & 0xFF]] ^ t[3][s[w >> 24]];
}

}  // namespace

// Builds ek from the key words, then derives dk from the finished ek. For Nk = 4 there are 10
// rounds and 44 words; for Nk = 8, 14 rounds and 60 words, which fit in the 64 of ek.
bool aes_set_key(const uint8_t* key, uint32_t Nk, AesKeyDirection direction, aes_ctx* ctx) {
  if (Nk != 4 && Nk != 6 && Nk != 8) return false;
  const uint32_t Nr = Nk + 6;
  const uint32_t words = 4 * (Nr + 1);
  ctx->Nk = Nk;
  ctx->direction = direction;
  uint32_t* w = ctx->ek;
  for (uint32_t i = 0; i < Nk; ++i) w[i] = Load32(key + 4 * i);
  uint32_t rcon = 1;
  for (uint32_t i = Nk; i < words; ++i) {
    uint32_t temp = w[i - 1];
    if (i % Nk == 0) {
      // rcon belongs to byte 0 of the column, the low byte here, so it is XORed in unshifted.
      temp = SubWord(RotWord(temp)) ^ rcon;
      // Doubling in the AES field: after 0x80 the shift gives 0x100, and XOR with 0x11b brings it
      // back to 0x1b, then 0x36. Nk = 4 uses all ten values.
      rcon = (rcon << 1) ^ ((rcon & 0x80) ? 0x11b : 0);
    } else if (Nk == 8 && i % 8 == 4) {
      // 256-bit keys alone have this extra substitution halfway through each group of eight words,
      // without rotation or round constant.
      temp = SubWord(temp);
    }
    w[i] = w[i - Nk] ^ temp;
  }
  // Clears the words past the schedule, 20 of them for Nk = 4, so nothing of a longer earlier key
  // stays in a reused context.
  std::memset(w + words, 0, sizeof(ctx->ek) - words * sizeof(uint32_t));
  std::memset(ctx->dk, 0, sizeof(ctx->dk));
  if (direction != kAesKeyEncrypt) {
    // The first and last round keys are copied as they are, because no InvMixColumns stands
    // between them and the state they are XORed with.
    for (uint32_t i = 0; i < 4; ++i) {
      ctx->dk[i] = w[i];
      ctx->dk[4 * Nr + i] = w[4 * Nr + i];
    }
    // The inverse round tables apply InvMixColumns before the round key is added. As that step is
    // linear, the middle round keys must go through it too.
    for (uint32_t i = 4; i < 4 * Nr; ++i) ctx->dk[i] = InvMixColumn(w[i]);
  }
  return true;
}

void aes_encrypt(const uint8_t* in, uint8_t* out, const aes_ctx* ctx) {
  const auto& T = kTables.ft;
  const auto& L = kTables.fl;
  const uint32_t* rk = ctx->ek;
  const uint32_t Nr = ctx->Nk + 6;
  uint32_t s0 = Load32(in) ^ rk[0], s1 = Load32(in + 4) ^ rk[1];
  uint32_t s2 = Load32(in + 8) ^ rk[2], s3 = Load32(in + 12) ^ rk[3];
  for (uint32_t r = 1; r < Nr; ++r) {
    rk += 4;
    // ShiftRows is done by the choice of words: row r of column c comes from column c + r modulo
    // 4. All four results are computed before s0 to s3 change, since each needs all the old
    // columns.
    uint32_t t0 = T[0][s0 & 0xFF] ^ T[1][(s1 >> 8) & 0xFF] ^ T[2][(s2 >> 16) & 0xFF] ^ T[3][s3 >> 24] ^ rk[0];
    uint32_t t1 = T[0][s1 & 0xFF] ^ T[1][(s2 >> 8) & 0xFF] ^ T[2][(s3 >> 16) & 0xFF] ^ T[3][s0 >> 24] ^ rk[1];
    uint32_t t2 = T[0][s2 & 0xFF] ^ T[1][(s3 >> 8) & 0xFF] ^ T[2][(s0 >> 16) & 0xFF] ^ T[3][s1 >> 24] ^ rk[2];
    uint32_t t3 = T[0][s3 & 0xFF] ^ T[1][(s0 >> 8) & 0xFF] ^ T[2][(s1 >> 16) & 0xFF] ^ T[3][s2 >> 24] ^ rk[3];
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  rk += 4;
  // The last round has no MixColumns, hence the fl tables. The input was fully loaded at the
  // start, so out may be the same block.
  Store32(out, L[0][s0 & 0xFF] ^ L[1][(s1 >> 8) & 0xFF] ^ L[2][(s2 >> 16) & 0xFF] ^ L[3][s3 >> 24] ^ rk[0]);
  Store32(out + 4, L[0][s1 & 0xFF] ^ L[1][(s2 >> 8) & 0xFF] ^ L[2][(s3 >> 16) & 0xFF] ^ L[3][s0 >> 24] ^ rk[1]);
  Store32(out + 8, L[0][s2 & 0xFF] ^ L[1][(s3 >> 8) & 0xFF] ^ L[2][(s0 >> 16) & 0xFF] ^ L[3][s1 >> 24] ^ rk[2]);
  Store32(out + 12, L[0][s3 & 0xFF] ^ L[1][(s0 >> 8) & 0xFF] ^ L[2][(s1 >> 16) & 0xFF] ^ L[3][s2 >> 24] ^ rk[3]);
}

// Needs a context set up with a direction other than kAesKeyEncrypt; otherwise dk is all zeros.
void aes_decrypt(const uint8_t* in, uint8_t* out, const aes_ctx* ctx) {
  const auto& T = kTables.it;
  const auto& L = kTables.il;
  const uint32_t Nr = ctx->Nk + 6;
  // Round keys are used from the end: for Nk = 4 from dk[40] down to dk[0].
  const uint32_t* rk = ctx->dk + 4 * Nr;
  uint32_t s0 = Load32(in) ^ rk[0], s1 = Load32(in + 4) ^ rk[1];
  uint32_t s2 = Load32(in + 8) ^ rk[2], s3 = Load32(in + 12) ^ rk[3];
  for (uint32_t r = 1; r < Nr; ++r) {
    rk -= 4;
    // InvShiftRows turns the other way: row r of column c comes from column c - r modulo 4, so
    // column 0 reads s0, s3, s2, s1.
    uint32_t t0 = T[0][s0 & 0xFF] ^ T[1][(s3 >> 8) & 0xFF] ^ T[2][(s2 >> 16) & 0xFF] ^ T[3][s1 >> 24] ^ rk[0];
    uint32_t t1 = T[0][s1 & 0xFF] ^ T[1][(s0 >> 8) & 0xFF] ^ T[2][(s3 >> 16) & 0xFF] ^ T[3][s2 >> 24] ^ rk[1];
    uint32_t t2 = T[0][s2 & 0xFF] ^ T[1][(s1 >> 8) & 0xFF] ^ T[2][(s0 >> 16) & 0xFF] ^ T[3][s3 >> 24] ^ rk[2];
    uint32_t t3 = T[0][s3 & 0xFF] ^ T[1][(s2 >> 8) & 0xFF] ^ T[2][(s1 >> 16) & 0xFF] ^ T[3][s0 >> 24] ^ rk[3];
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  rk -= 4;
  Store32(out, L[0][s0 & 0xFF] ^ L[1][(s3 >> 8) & 0xFF] ^ L[2][(s2 >> 16) & 0xFF] ^ L[3][s1 >> 24] ^ rk[0]);
  Store32(out + 4, L[0][s1 & 0xFF] ^ L[1][(s0 >> 8) & 0xFF] ^ L[2][(s3 >> 16) & 0xFF] ^ L[3][s2 >> 24] ^ rk[1]);
  Store32(out + 8, L[0][s2 & 0xFF] ^ L[1][(s1 >> 8) & 0xFF] ^ L[2][(s0 >> 16) & 0xFF] ^ L[3][s3 >> 24] ^ rk[2]);
  Store32(out + 12, L[0][s3 & 0xFF] ^ L[1][(s2 >> 8) & 0xFF] ^ L[2][(s1 >> 16) & 0xFF] ^ L[3][s0 >> 24] ^ rk[3]);
}

void aes_ecb_encrypt_portable(const uint8_t* in, uint8_t* out, size_t blocks, const aes_ctx* ctx) {
  for (size_t i = 0; i < blocks; ++i) aes_encrypt(in + 16 * i, out + 16 * i, ctx);
}

void aes_ecb_decrypt_portable(const uint8_t* in, uint8_t* out, size_t blocks, const aes_ctx* ctx) {
  for (size_t i = 0; i < blocks; ++i) aes_decrypt(in + 16 * i, out + 16 * i, ctx);
}

void aes_cbc_encrypt_portable(const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* iv, const aes_ctx* ctx) {
  uint8_t x[16];
  for (size_t i = 0; i < blocks; ++i) {
    for (int j = 0; j < 16; ++j) x[j] = in[16 * i + j] ^ iv[j];
    // Encrypting straight into iv makes this ciphertext block the chaining value for the next one.
    aes_encrypt(x, iv, ctx);
    std::memcpy(out + 16 * i, iv, 16);
  }
}

void aes_cbc_decrypt_portable(const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* iv, const aes_ctx* ctx) {
  uint8_t kept[16], x[16];
  for (size_t i = 0; i < blocks; ++i) {
    // The ciphertext is kept aside because writing out overwrites it when in and out are the same,
    // and it is still needed as the next iv.
    std::memcpy(kept, in + 16 * i, 16);
    aes_decrypt(kept, x, ctx);
    for (int j = 0; j < 16; ++j) out[16 * i + j] = x[j] ^ iv[j];
    std::memcpy(iv, kept, 16);
  }
}

namespace {

using Blocks = void (*)(const uint8_t* in, uint8_t* out, size_t blocks, const aes_ctx* ctx);
using Chained = void (*)(const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* iv, const aes_ctx* ctx);

// Filled by position in FastestPaths. The two members of each pair share a type, so a swapped
// order would still compile.
struct ModePaths {
  Blocks ecbEncrypt, ecbDecrypt;
  Chained cbcEncrypt, cbcDecrypt;
};

ModePaths FastestPaths() {
#ifdef VT_AES_X86
  // Tested first, since a processor with these features also passes the AES-NI test below. They
  // include the AES-NI ones, so the _aesni CBC encryption in this row may be called.
  if (CpuHas(kAesVaesFeatures))
    return {aes_ecb_encrypt_vaes, aes_ecb_decrypt_vaes, aes_cbc_encrypt_aesni, aes_cbc_decrypt_vaes};
  if (CpuHas(kAesNiFeatures))
    return {aes_ecb_encrypt_aesni, aes_ecb_decrypt_aesni, aes_cbc_encrypt_aesni, aes_cbc_decrypt_aesni};
#endif
  return {aes_ecb_encrypt_portable, aes_ecb_decrypt_portable, aes_cbc_encrypt_portable, aes_cbc_decrypt_portable};
}

// Chosen on first use.
const ModePaths& Paths() {
  // A local static is initialised once even when several threads make the first call together.
  static const ModePaths paths = FastestPaths();
  return paths;
}

}  // namespace

void aes_ecb_encrypt(const uint8_t* in, uint8_t* out, size_t blocks, const aes_ctx* ctx) {
  Paths().ecbEncrypt(in, out, blocks, ctx);
}

void aes_ecb_decrypt(const uint8_t* in, uint8_t* out, size_t blocks, const aes_ctx* ctx) {
  Paths().ecbDecrypt(in, out, blocks, ctx);
}

void aes_cbc_encrypt(const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* iv, const aes_ctx* ctx) {
  Paths().cbcEncrypt(in, out, blocks, iv, ctx);
}

void aes_cbc_decrypt(const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* iv, const aes_ctx* ctx) {
  Paths().cbcDecrypt(in, out, blocks, iv, ctx);
}
