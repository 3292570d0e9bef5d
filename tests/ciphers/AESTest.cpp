/*
 * Drives the AES_ECB and AES_CBC classes through the test host by their declared signatures and
 * compares the results with published vectors, OpenSSL and a model of the carry. An object keeps
 * state between calls: bytes short of a 16-byte block wait in a carry, one for each direction, and
 * CBC also keeps one chaining block. Tests that need a known start therefore make a new object,
 * while others reuse one on purpose to see that state move. The Finish methods hand back the
 * carried bytes as they are, without padding or encryption.
 */
#include <algorithm>
#include <array>
#include <optional>

#include "CipherModel.h"
#include "FallbackKey.h"
#include "OpenSSLRef.h"

namespace vttest {
namespace {

// The whole declaration selects the method, since the String and MemoryBlock forms share the name
// Encrypt and differ only in their types.
constexpr const char* kEnc = "Encrypt(data as String) as String";
constexpr const char* kDec = "Decrypt(data as String) as String";
constexpr const char* kEncMB = "Encrypt(data as MemoryBlock) as MemoryBlock";
constexpr const char* kDecMB = "Decrypt(data as MemoryBlock) as MemoryBlock";
constexpr const char* kFinEncMB = "FinishEncryptBlock() as MemoryBlock";
constexpr const char* kFinDecMB = "FinishDecryptBlock() as MemoryBlock";
constexpr const char* kKeyCtor = "Constructor(key as String)";
constexpr const char* kKeyIvCtor = "Constructor(key as String,iv as String)";
constexpr const char* kKeyCtorMB = "Constructor(key as MemoryBlock)";
constexpr const char* kKeyIvCtorMB = "Constructor(key as MemoryBlock,iv as MemoryBlock)";

// Four blocks, 64 bytes, so a run over the whole text leaves no carry.
const std::string kSp800Plain = FromHex(
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
// The chaining block that CBC is expected to start from when it gets no iv or one shorter than 16
// bytes.
const std::string kZeroIV(16, '\0');

class CipherAESTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    Load({"VTEncryptionInterfaces", "VTAES"});
  }
  // Both helpers return a new object with an empty carry and, for CBC, a chain that starts at the
  // given iv.
  Object Ecb(const std::string& key) { return host->create("AES_ECB", kKeyCtor, Str(key)); }
  Object Cbc(const std::string& key, const std::string& iv) {
    return host->create("AES_CBC", kKeyIvCtor, Str(key), Str(iv));
  }
  std::string Bytes(const Object& block) { return host->memoryBlockBytes(block); }
  int64_t Size(const Object& block) { return block.get<int64_t>("Size"); }

  // Builds the expected behaviour from OpenSSL's single-block ECB alone. Chaining is left to the
  // model, which is told the mode and iv, so the iv here must be the one given to the object under
  // test.
  CipherModel Model(const std::string& key, bool cbc, const std::string& iv = kZeroIV) {
    CipherModel m;
    m.B = 16;
    m.cbc = cbc;
    m.iv = iv;
    // The key is captured by value because the function outlives this call's arguments.
    m.encryptBlock = [key](const unsigned char* in, unsigned char* out) {
      std::string r = EvpAes(true, false, key, "", std::string(reinterpret_cast<const char*>(in), 16));
      std::copy(r.begin(), r.end(), out);
    };
    m.decryptBlock = [key](const unsigned char* in, unsigned char* out) {
      std::string r = EvpAes(false, false, key, "", std::string(reinterpret_cast<const char*>(in), 16));
      std::copy(r.begin(), r.end(), out);
    };
    return m;
  }
};

class CipherAESOldHostTest : public HostTest {
 protected:
  // Just below 5.5, the lowest host version at which the classes are expected to register.
  double HostVersion() const override { return 5.4; }
};

TEST_F(CipherAESOldHostTest, RegistersNothingBelowHost55) {
  Load({"VTEncryptionInterfaces", "VTAES"});
  EXPECT_EQ(host->findClass("AES_ECB"), nullptr);
  EXPECT_EQ(host->findClass("AES_CBC"), nullptr);
}

TEST_F(CipherAESTest, RegistersBothClassesAsEncryptionAlgorithms) {
  for (const char* name : {"AES_ECB", "AES_CBC"}) {
    const auto* cls = host->findClass(name);
    ASSERT_NE(cls, nullptr) << name;
    // Code that takes the interface can use either class only if the host sees it as implemented.
    EXPECT_TRUE(host->implements(cls, "IEncryptionAlgorithm")) << name;
    Object o = host->create(name, kKeyCtor, Str(std::string(16, 'k')));
    EXPECT_EQ(o.call<int64_t>("PaddingBlockSize() as Integer"), 16);
  }
}

// FIPS-197 appendix C and the key-length bands, through the String and the
// MemoryBlock constructors.
TEST_F(CipherAESTest, KeyBandsAndFips197) {
  const std::string plain = FromHex("00112233445566778899aabbccddeeff");
  std::mt19937_64 rng(11);
  // Random bytes longer than the largest AES key, so that rows cut from it show where the surplus
  // is dropped.
  const std::string longKey = RandomBytes(rng, 40);
  const std::string fips = FromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  const std::string fallback(kFallbackKeyText, kFallbackKeyLength);
  struct Row {
    const char* what;
    std::optional<std::string> key;  // nullopt: nil
    // The key the class should really use: the first 32, 24 or 16 bytes, whichever is the longest
    // that fits, and the fallback below 16. A 30-byte key thus counts as its first 24 bytes.
    std::string effective;
    const char* fipsCipher;  // FIPS-197 appendix C result, or null
  };
  const Row rows[] = {
      {"nil", std::nullopt, fallback, nullptr},
      {"empty", std::string(), fallback, nullptr},
      {"15 bytes", fips.substr(0, 15), fallback, nullptr},
      {"16 bytes (C.1)", fips.substr(0, 16), fips.substr(0, 16), "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"17 bytes", fips.substr(0, 17), fips.substr(0, 16), "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"20 bytes", longKey.substr(0, 20), longKey.substr(0, 16), nullptr},
      {"24 bytes (C.2)", fips.substr(0, 24), fips.substr(0, 24), "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"30 bytes", longKey.substr(0, 30), longKey.substr(0, 24), nullptr},
      {"31 bytes", fips.substr(0, 31), fips.substr(0, 24), "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"32 bytes (C.3)", fips, fips, "8ea2b7ca516745bfeafc49904b496089"},
      {"40 bytes", longKey, longKey.substr(0, 32), nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string want = EvpAes(true, false, r.effective, "", plain);
    // Where the standard gives a result, the reference itself is checked against it before the
    // classes are compared with the reference.
    if (r.fipsCipher) {
      EXPECT_EQ(ToHex(want), r.fipsCipher);
    }
    // A default String is nil, while Str of an empty string is not nil but has no bytes. Both must
    // lead to the fallback key.
    Object s = host->create("AES_ECB", kKeyCtor, r.key ? Str(*r.key) : String());
    EXPECT_EQ(ToHex(s.call<String>(kEnc, Str(plain)).bytes()), ToHex(want));
    Object keyBlock = r.key ? host->memoryBlock(*r.key) : Object();
    Object m = host->create("AES_ECB", kKeyCtorMB, keyBlock);
    EXPECT_EQ(ToHex(m.call<String>(kEnc, Str(plain)).bytes()), ToHex(want));
    Object c = host->create("AES_CBC", kKeyCtorMB, keyBlock);
    EXPECT_EQ(ToHex(c.call<String>(kEnc, Str(plain)).bytes()), ToHex(want));  // zero iv: first block as ECB
    // Only the length is compared: encrypting moved the chain from zeros to want, so this object
    // would not give plain back.
    EXPECT_EQ(c.call<String>(kDec, Str(want)).bytes().size(), 16u);
  }
  // A block of unknown size has no readable length: treated as no key.
  std::string raw = fips;
  // The memory does hold a valid 32-byte key, so output under that key would show that a length
  // had been assumed.
  Object m = host->create("AES_ECB", kKeyCtorMB, host->memoryBlockOfUnknownSize(&raw[0]));
  EXPECT_EQ(ToHex(m.call<String>(kEnc, Str(plain)).bytes()), ToHex(EvpAes(true, false, fallback, "", plain)));
}

TEST_F(CipherAESTest, FallbackKeyIsTheBuildSetting) {
  // Five bytes are below the 16-byte minimum, so the constructor has to take the fallback key.
  Object o = Ecb("short");
  std::string zero(16, '\0');
  std::string got = o.call<String>(kEnc, Str(zero)).bytes();
  EXPECT_EQ(ToHex(got), ToHex(EvpAes(true, false, std::string(kFallbackKeyText, 16), "", zero)));
  // The fixed ciphertext belongs to one key text only. A build with another setting is still
  // checked against OpenSSL above.
  if (std::string(kFallbackKeyText) == "4718293056172839") {
    EXPECT_EQ(ToHex(got), "7ba24395bd65a6e4c0c53eeada2f8f98");
  }
}

// SP 800-38A F.1 and F.2, in one call and in random pieces, both directions.
TEST_F(CipherAESTest, Sp800_38aVectorsWholeAndInPieces) {
  struct Row {
    const char* name;
    std::string key;
    bool cbc;
    std::string cipher;
  };
  const Row rows[] = {
      {"F.1.1 ECB-AES128", FromHex("2b7e151628aed2a6abf7158809cf4f3c"), false,
       "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3"
       "f"
       "8223207104725dd4"},
      {"F.1.3 ECB-AES192", FromHex("8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b"), false,
       "bd334f1d6e45f25ff712a214571fa5cc974104846d0ad3ad7734ecb3ecee4eefef7afd2270e2e60adce0ba2face6444e9a4b41ba738d6c7"
       "2"
       "fb16691603c18e0e"},
      {"F.1.5 ECB-AES256", FromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"), false,
       "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3f"
       "f"
       "067d8d8f9e24ecc7"},
      {"F.2.1 CBC-AES128", FromHex("2b7e151628aed2a6abf7158809cf4f3c"), true,
       "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b273bed6b8e3c1743b7116e69e222295163ff1caa1681fac0"
       "9"
       "120eca307586e1a7"},
      {"F.2.5 CBC-AES256", FromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"), true,
       "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d39f23369a9d9bacfa530e26304231461b2eb05e2c39be9f"
       "c"
       "da6c19078c6a9d1b"},
  };
  const std::string iv = FromHex("000102030405060708090a0b0c0d0e0f");
  std::mt19937_64 rng(3);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Makes a new object for each use, because a used one would start with a moved chain.
    auto make = [&] { return r.cbc ? Cbc(r.key, iv) : Ecb(r.key); };
    EXPECT_EQ(ToHex(make().call<String>(kEnc, Str(kSp800Plain)).bytes()), r.cipher);
    EXPECT_EQ(make().call<String>(kDec, Str(FromHex(r.cipher))).bytes(), kSp800Plain);
    for (int trial = 0; trial < 20; ++trial) {
      Object e = make(), d = make();
      std::string enc, dec, cipher = FromHex(r.cipher);
      for (size_t at = 0; at < kSp800Plain.size();) {
        // Pieces run from 0 to 39 bytes, so some calls carry no data, some stay inside a block and
        // some span two or more.
        size_t n = std::min<size_t>(rng() % 40, kSp800Plain.size() - at);
        enc += e.call<String>(kEnc, Str(kSp800Plain.substr(at, n))).bytes();
        dec += d.call<String>(kDec, Str(cipher.substr(at, n))).bytes();
        at += n;
      }
      EXPECT_EQ(ToHex(enc), r.cipher);
      EXPECT_EQ(dec, kSp800Plain);
      // The pieces add up to 64 bytes, a multiple of 16, so the carry ends empty and the result is
      // nil rather than an empty string.
      EXPECT_TRUE(e.call<String>("FinishEncrypt() as String").isNil());
    }
  }
}

TEST_F(CipherAESTest, CarryContractECB) {
  const std::string key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
  // Object and model get the same key and both start with nothing carried, so any difference comes
  // from how the class handles the pieces.
  RunCarryContract(*host, Ecb(key), Model(key, false), CarryTable(16), 21);
}

TEST_F(CipherAESTest, CarryContractCBC) {
  std::mt19937_64 rng(5);
  const std::string key = RandomBytes(rng, 32), iv = RandomBytes(rng, 16);
  // The model also needs the iv here, since a different start would change the first block of
  // output.
  RunCarryContract(*host, Cbc(key, iv), Model(key, true, iv), CarryTable(16), 22);
}

// One chaining block for both directions.
TEST_F(CipherAESTest, CbcDirectionsShareOneChain) {
  std::mt19937_64 rng(6);
  const std::string key = RandomBytes(rng, 16), iv = RandomBytes(rng, 16), plain = RandomBytes(rng, 16);
  Object o = Cbc(key, iv);
  std::string c1 = o.call<String>(kEnc, Str(plain)).bytes();
  EXPECT_EQ(c1, EvpAes(true, true, key, iv, plain));
  // The same object now decrypts with c1 in its chain instead of iv. The block cipher gives plain
  // XOR iv, and the XOR with c1 on top of that keeps plain from coming back.
  std::string back = o.call<String>(kDec, Str(c1)).bytes();
  EXPECT_NE(back, plain);
  EXPECT_EQ(back, EvpAes(false, true, key, c1, c1));  // the chain moved on to c1
  // A new object still has iv in its chain, so the same ciphertext decrypts to the plaintext.
  EXPECT_EQ(Cbc(key, iv).call<String>(kDec, Str(c1)).bytes(), plain);
}

TEST_F(CipherAESTest, InitialisationVectors) {
  std::mt19937_64 rng(8);
  // The iv is one byte too long on purpose: its first 16 bytes should count, and cut to 15 it is
  // too short and should be replaced by zeros, not filled up.
  const std::string key = RandomBytes(rng, 24), iv = RandomBytes(rng, 17), plain = RandomBytes(rng, 48);
  const std::string zero = EvpAes(true, true, key, kZeroIV, plain);
  const std::string first16 = EvpAes(true, true, key, iv.substr(0, 16), plain);
  EXPECT_EQ(host->create("AES_CBC", kKeyCtor, Str(key)).call<String>(kEnc, Str(plain)).bytes(), zero);
  EXPECT_EQ(Cbc(key, iv.substr(0, 15)).call<String>(kEnc, Str(plain)).bytes(), zero);
  EXPECT_EQ(host->create("AES_CBC", kKeyIvCtor, Str(key), String()).call<String>(kEnc, Str(plain)).bytes(), zero);
  EXPECT_EQ(Cbc(key, iv).call<String>(kEnc, Str(plain)).bytes(), first16);
  Object mb = host->create("AES_CBC", kKeyIvCtorMB, host->memoryBlock(key), host->memoryBlock(iv));
  EXPECT_EQ(mb.call<String>(kEnc, Str(plain)).bytes(), first16);
  // The MemoryBlock constructor must follow the same length rule as the String one, including nil
  // for no iv.
  Object mbShort = host->create("AES_CBC", kKeyIvCtorMB, host->memoryBlock(key), host->memoryBlock(iv.substr(0, 15)));
  EXPECT_EQ(mbShort.call<String>(kEnc, Str(plain)).bytes(), zero);
  Object mbNil = host->create("AES_CBC", kKeyIvCtorMB, host->memoryBlock(key), Object());
  EXPECT_EQ(mbNil.call<String>(kEnc, Str(plain)).bytes(), zero);
}

// Random keys, ivs and lengths in random pieces against EVP.
TEST_F(CipherAESTest, MatchesOpenSSLEvp) {
  std::mt19937_64 rng(9);
  for (int trial = 0; trial < 60; ++trial) {
    const size_t keyLen = std::array<size_t, 3>{16, 24, 32}[rng() % 3];
    const bool cbc = rng() & 1;
    const std::string key = RandomBytes(rng, keyLen), iv = RandomBytes(rng, 16);
    const std::string plain = RandomBytes(rng, rng() % 3000);
    SCOPED_TRACE("key " + std::to_string(keyLen) + (cbc ? " CBC" : " ECB") + " n " + std::to_string(plain.size()));
    // Rounds down to whole blocks, the part that gets encrypted: 2999 bytes give 2992, and the
    // other 7 stay in the carry.
    const size_t whole = plain.size() / 16 * 16;
    const std::string want = EvpAes(true, cbc, key, iv, plain.substr(0, whole));
    Object e = cbc ? Cbc(key, iv) : Ecb(key);
    Object d = cbc ? Cbc(key, iv) : Ecb(key);
    std::string enc, dec;
    for (size_t at = 0; at < plain.size();) {
      size_t n = std::min<size_t>(rng() % 700, plain.size() - at);
      enc += e.call<String>(kEnc, Str(plain.substr(at, n))).bytes();
      at += n;
    }
    ASSERT_EQ(ToHex(enc), ToHex(want));
    // The tail comes back as plaintext, because the class leaves padding to its caller.
    EXPECT_EQ(e.call<String>("FinishEncrypt() as String").bytes(), plain.substr(whole));
    for (size_t at = 0; at < want.size();) {
      size_t n = std::min<size_t>(rng() % 700, want.size() - at);
      Object block = host->memoryBlock(want.substr(at, n));
      Object out = d.call<Object>(kDecMB, block);
      // Nil is a normal answer for a piece that is empty or only joins the carry, so it counts as
      // no output and not as a failure.
      if (!out.isNil()) dec += Bytes(out);
      at += n;
    }
    EXPECT_EQ(dec, plain.substr(0, whole));
  }
}

TEST_F(CipherAESTest, MemoryBlockForms) {
  std::mt19937_64 rng(10);
  const std::string key = RandomBytes(rng, 16), iv = RandomBytes(rng, 16);
  // Follows the object through this test. Each piece that changes the object's carry or chain must
  // also go to the model, in the same order, or the later comparisons fail.
  CipherModel model = Model(key, true, iv);
  Object o = Cbc(key, iv);
  // nil and empty data: nil, even with an empty carry.
  EXPECT_TRUE(o.call<Object>(kEncMB, Object()).isNil());
  EXPECT_TRUE(o.call<Object>(kEncMB, host->memoryBlock(std::string())).isNil());
  EXPECT_TRUE(o.call<Object>(kFinEncMB).isNil());
  std::string raw(32, 'x');
  // Without a known size there is no length to encrypt, so the result is the same as for nil data.
  EXPECT_TRUE(o.call<Object>(kEncMB, host->memoryBlockOfUnknownSize(&raw[0])).isNil());
  // Short data on an empty carry: a block of Size 0.
  std::string five = RandomBytes(rng, 5);
  Object r = o.call<Object>(kEncMB, host->memoryBlock(five));
  ASSERT_FALSE(r.isNil());
  EXPECT_EQ(Size(r), 0);
  // Direction 0 is encryption and 1 is decryption. The result is dropped here because only the
  // model's carry has to move on.
  model.Transform(0, five);
  Object fin = o.call<Object>(kFinEncMB);
  ASSERT_FALSE(fin.isNil());
  EXPECT_EQ(Bytes(fin), five);
  EXPECT_EQ(Bytes(o.call<Object>(kFinEncMB)), five);  // not drained
  // Data that only joins the carry: nil.
  std::string more = RandomBytes(rng, 4);
  EXPECT_TRUE(o.call<Object>(kEncMB, host->memoryBlock(more)).isNil());
  model.Transform(0, more);
  // Then a result of exactly the bytes produced.
  std::string rest = RandomBytes(rng, 40);
  Object out = o.call<Object>(kEncMB, host->memoryBlock(rest));
  std::string want = *model.Transform(0, rest);
  // The carry held 5 + 4 bytes, and 40 more make 49: three blocks come out and one byte stays
  // behind.
  EXPECT_EQ(Size(out), 48);
  EXPECT_EQ(ToHex(Bytes(out)), ToHex(want));
  EXPECT_EQ(Bytes(o.call<Object>(kFinEncMB)), *model.Finish(0));
  // Decrypt carry on its own; String and MemoryBlock forms share it.
  std::string c = RandomBytes(rng, 20);
  Object dOut = o.call<Object>(kDecMB, host->memoryBlock(c));
  // Of 20 bytes, 16 are decrypted and 4 are carried. The chain still holds the last block
  // encrypted above, which the model reproduces because both directions share its chain too.
  EXPECT_EQ(ToHex(Bytes(dOut)), ToHex(*model.Transform(1, c)));
  EXPECT_EQ(Bytes(o.call<Object>(kFinDecMB)), c.substr(16));
  // The String form must find the same 4 bytes, which also shows that the MemoryBlock form before
  // it did not remove them.
  EXPECT_EQ(o.call<String>("FinishDecrypt() as String").bytes(), c.substr(16));
}

// The address method is looked up on the block at hand, here the one that
// FinishEncryptBlock makes: the first MemoryBlock use of this process.
TEST_F(CipherAESTest, FinishBlockAsFirstMemoryBlockUse) {
  Object o = Ecb(std::string(16, 'k'));
  // Three bytes fill no block, so they stay in the carry and the String form returns no bytes. No
  // MemoryBlock has been passed in at this point.
  EXPECT_EQ(o.call<String>(kEnc, Str("abc")).size(), 0u);
  Object fin = o.call<Object>(kFinEncMB);
  ASSERT_FALSE(fin.isNil());
  EXPECT_EQ(Bytes(fin), "abc");
}

// Only the hook ran: no key, so nothing is transformed and nothing unwritten
// is read.
TEST_F(CipherAESTest, HookOnlyObjectTransformsNothing) {
  for (const char* name : {"AES_ECB", "AES_CBC"}) {
    SCOPED_TRACE(name);
    // Makes the object without calling a constructor, so no key has been set.
    Object o = host->newInstance(name);
    // Two whole blocks, enough to give output on an object with a key, so nil here can only come
    // from the missing key.
    EXPECT_TRUE(o.call<String>(kEnc, Str(std::string(32, 'a'))).isNil());
    EXPECT_TRUE(o.call<String>(kDec, Str(std::string(32, 'a'))).isNil());
    EXPECT_TRUE(o.call<Object>(kEncMB, host->memoryBlock(std::string(32, 'a'))).isNil());
    EXPECT_TRUE(o.call<Object>(kDecMB, host->memoryBlock(std::string(32, 'a'))).isNil());
    EXPECT_TRUE(o.call<String>("FinishEncrypt() as String").isNil());
    EXPECT_TRUE(o.call<Object>(kFinDecMB).isNil());
    // The block size belongs to the algorithm and must be available without a key.
    EXPECT_EQ(o.call<int64_t>("PaddingBlockSize() as Integer"), 16);
  }
}

// A second constructor call sets a new key and iv and keeps the carries.
TEST_F(CipherAESTest, ConstructorCalledTwice) {
  std::mt19937_64 rng(12);
  const std::string k1 = RandomBytes(rng, 16), k2 = RandomBytes(rng, 32), iv2 = RandomBytes(rng, 16);
  Object o = Cbc(k1, RandomBytes(rng, 16));
  // Together 16 bytes, so head alone stays in the carry and tail completes exactly one block.
  const std::string head = RandomBytes(rng, 7), tail = RandomBytes(rng, 9);
  EXPECT_EQ(o.call<String>(kEnc, Str(head)).size(), 0u);
  // Calls the constructor on the existing object instead of creating a new one, so the 7 carried
  // bytes are still there.
  o.call(kKeyIvCtor, Str(k2), Str(iv2));
  EXPECT_EQ(o.call<String>("FinishEncrypt() as String").bytes(), head);
  // The carried head is encrypted under the new key and iv, although it arrived while the old ones
  // were set. Reading it with FinishEncrypt just before did not take it out.
  EXPECT_EQ(o.call<String>(kEnc, Str(tail)).bytes(), EvpAes(true, true, k2, iv2, head + tail));
  // A constructor without an iv must set the chain back to zeros, not leave the last ciphertext
  // block in it. The carry is empty by now, so the next 16 bytes form a block of their own.
  o.call(kKeyCtorMB, host->memoryBlock(k1));
  EXPECT_EQ(o.call<String>(kEnc, Str(head + tail)).bytes(), EvpAes(true, true, k1, kZeroIV, head + tail));
}

}  // namespace
}  // namespace vttest
