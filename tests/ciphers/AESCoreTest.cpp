// The AES core on its own: the portable and the AES-instruction paths
// against FIPS-197, against each other and against OpenSSL.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "OpenSSLRef.h"
#include "VectorPaths.h"
#include "aes_code/aes.h"

namespace vttest {
namespace {

using Blocks = void (*)(const uint8_t*, uint8_t*, size_t, const aes_ctx*);
using Chained = void (*)(const uint8_t*, uint8_t*, size_t, uint8_t*, const aes_ctx*);

// One implementation of the core, held as function pointers so that the same checks can loop over
// them. The CBC functions take one more argument, the 16-byte chaining block, which they read and
// update.
struct Path {
  const char* name;
  Blocks ecbEnc, ecbDec;
  Chained cbcEnc, cbcDec;
};

std::vector<Path> Paths() {
  std::vector<Path> paths = {{"portable", aes_ecb_encrypt_portable, aes_ecb_decrypt_portable, aes_cbc_encrypt_portable,
                              aes_cbc_decrypt_portable},
                             {"dispatch", aes_ecb_encrypt, aes_ecb_decrypt, aes_cbc_encrypt, aes_cbc_decrypt}};
#ifdef VT_AES_X86
  // Instruction paths join the list only when the CPU check passes, because running these
  // instructions on a CPU without them would stop the whole test program.
  if (HasVectorPath(CpuHas(kAesNiFeatures), "AES-NI"))
    paths.push_back(
        {"aesni", aes_ecb_encrypt_aesni, aes_ecb_decrypt_aesni, aes_cbc_encrypt_aesni, aes_cbc_decrypt_aesni});
  // CBC encryption needs each ciphertext block before it can start the next, so wide registers
  // gain nothing on one stream. This row therefore takes the AES-NI function for that direction.
  if (HasVectorPath(CpuHas(kAesVaesFeatures), "VAES"))
    paths.push_back({"vaes", aes_ecb_encrypt_vaes, aes_ecb_decrypt_vaes, aes_cbc_encrypt_aesni, aes_cbc_decrypt_vaes});
#endif
  return paths;
}

const uint8_t* U(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
// Chosen for strings that are not const. The core writes straight into the string's storage, so
// the string must have its full output length beforehand.
uint8_t* U(std::string& s) { return reinterpret_cast<uint8_t*>(&s[0]); }

TEST(CipherAESCoreTest, Fips197AppendixCOnEveryPath) {
  const std::string key = FromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  const std::string plain = FromHex("00112233445566778899aabbccddeeff");
  const char* want[] = {"69c4e0d86a7b0430d8cdb78070b4c55a", "dda97ca4864cdfe06eaf70a0ec0d7191",
                        "8ea2b7ca516745bfeafc49904b496089"};
  for (uint32_t Nk : {4u, 6u, 8u}) {
    aes_ctx ctx;
    ASSERT_TRUE(aes_set_key(U(key), Nk, kAesKeyBoth, &ctx));
    // Nk counts 32-bit key words, so 4, 6 and 8 pick entries 0, 1 and 2: Nk 6 gives (6 - 4) / 2 =
    // 1, the AES-192 result. The shorter keys are the first 4 * Nk bytes of the same 32.
    const char* expected = want[(Nk - 4) / 2];
    for (const Path& p : Paths()) {
      SCOPED_TRACE(std::string(p.name) + " Nk " + std::to_string(Nk));
      std::string out(16, '\0'), back(16, '\0');
      p.ecbEnc(U(plain), U(out), 1, &ctx);
      EXPECT_EQ(ToHex(out), expected);
      p.ecbDec(U(out), U(back), 1, &ctx);
      EXPECT_EQ(back, plain);
    }
    std::string inPlace = plain;  // in and out the same bytes
    aes_encrypt(U(inPlace), U(inPlace), &ctx);
    EXPECT_EQ(ToHex(inPlace), expected);
    aes_decrypt(U(inPlace), U(inPlace), &ctx);
    EXPECT_EQ(inPlace, plain);
    // Encryption has to work from a context that was set up for that direction alone.
    aes_ctx encOnly;
    ASSERT_TRUE(aes_set_key(U(key), Nk, kAesKeyEncrypt, &encOnly));
    std::string out(16, '\0');
    aes_encrypt(U(plain), U(out), &encOnly);
    EXPECT_EQ(ToHex(out), expected);
  }
  aes_ctx ctx;
  // Five words is no AES key length, so the call has to report failure.
  EXPECT_FALSE(aes_set_key(U(key), 5, kAesKeyBoth, &ctx));
}

// Lengths around the 8- and 16-block steps of the instruction paths, in and
// out separate and the same.
TEST(CipherAESCoreTest, PathsAgreeWithOpenSSL) {
  std::mt19937_64 rng(1);
  for (size_t keyLen : {16u, 24u, 32u}) {
    for (size_t blocks : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 32u, 33u, 100u}) {
      const std::string key = RandomBytes(rng, keyLen), iv = RandomBytes(rng, 16);
      const std::string plain = RandomBytes(rng, 16 * blocks);
      const std::string ecb = EvpAes(true, false, key, "", plain), cbc = EvpAes(true, true, key, iv, plain);
      aes_ctx ctx;
      ASSERT_TRUE(aes_set_key(U(key), static_cast<uint32_t>(keyLen / 4), kAesKeyBoth, &ctx));
      for (const Path& p : Paths()) {
        SCOPED_TRACE(std::string(p.name) + " key " + std::to_string(keyLen) + " blocks " + std::to_string(blocks));
        std::string out(plain.size(), '\0');
        p.ecbEnc(U(plain), U(out), blocks, &ctx);
        EXPECT_EQ(out, ecb);
        // Decrypts in place: out holds the ciphertext from the call before and is overwritten with
        // the plaintext.
        p.ecbDec(U(out), U(out), blocks, &ctx);
        EXPECT_EQ(out, plain);
        // The CBC functions write to the chaining block, so each call gets a fresh copy of iv and
        // iv itself stays usable as the expected value.
        std::string chain = iv;
        p.cbcEnc(U(plain), U(out), blocks, U(chain), &ctx);
        EXPECT_EQ(out, cbc);
        // The chain must end as the last ciphertext block, or a following call could not continue
        // the message. For 7 blocks that is bytes 96 to 111; for 0 blocks it must still be iv.
        EXPECT_EQ(chain, blocks ? cbc.substr(cbc.size() - 16) : iv);
        chain = iv;
        // The harder case for CBC decryption: each ciphertext block is still needed for the next
        // plaintext block after the output has replaced it, so a path must keep a copy.
        p.cbcDec(U(out), U(out), blocks, U(chain), &ctx);
        EXPECT_EQ(out, plain);
        std::string sep(plain.size(), '\0');
        chain = iv;
        p.cbcDec(U(cbc), U(sep), blocks, U(chain), &ctx);
        EXPECT_EQ(sep, plain);
      }
    }
  }
}

}  // namespace
}  // namespace vttest
