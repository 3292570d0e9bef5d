/*
 * Drives the BlowfishECB and BlowfishCBC host classes by signature string and compares their bytes
 * with published vectors, OpenSSL results and a model of the carry-over rules. A cipher object
 * keeps state between calls: bytes short of a block wait in a carry for each direction, and CBC
 * also holds a chaining block. The order of calls within a test therefore matters, and a second
 * object or a Reset is used where a fresh chain is needed. Inputs come from generators with fixed
 * seeds, so a failure repeats on the next run.
 */
#include <algorithm>
#include <optional>

#include "CipherModel.h"
#include "OpenSSLRef.h"

namespace vttest {
namespace {

// Calls and constructors are picked by the whole signature, parameter names and return type
// included, so these strings must match what the classes register.
constexpr const char* kEnc = "Encrypt(data as String) as String";
constexpr const char* kDec = "Decrypt(data as String) as String";
constexpr const char* kFinEnc = "FinishEncrypt() as String";
constexpr const char* kKeyCtor = "Constructor(key as String)";
constexpr const char* kKeyIvCtor = "Constructor(key as String,iv as String)";

class CipherBlowfishTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    Load({"VTEncryptionInterfaces", "VTBlowfish"});
  }
  Object Ecb(const std::string& key) { return host->create("BlowfishECB", kKeyCtor, Str(key)); }
  Object Cbc(const std::string& key, const std::string& iv) {
    return host->create("BlowfishCBC", kKeyIvCtor, Str(key), Str(iv));
  }
  // Gives back bytes only, so a test that must tell nil from a length-0 string calls the object
  // itself and checks isNil.
  std::string Enc(const Object& o, const std::string& data) { return o.call<String>(kEnc, Str(data)).bytes(); }

  // The key schedule sits behind a shared_ptr because both lambdas use it after this function
  // returns, and copies of the model go on sharing it. For CBC the iv must hold at least 8 bytes,
  // since the model reads iv[0] to iv[7] for every block.
  static CipherModel Model(const std::string& key, bool cbc, const std::string& iv = std::string(8, '\0')) {
    auto ref = std::make_shared<BfRef>(key);
    CipherModel m;
    m.B = 8;
    m.cbc = cbc;
    m.iv = iv;
    // The single-block ECB call serves both modes, because the model does the CBC xor and chaining
    // itself.
    m.encryptBlock = [ref](const unsigned char* in, unsigned char* out) {
      BF_ecb_encrypt(in, out, &ref->key, BF_ENCRYPT);
    };
    m.decryptBlock = [ref](const unsigned char* in, unsigned char* out) {
      BF_ecb_encrypt(in, out, &ref->key, BF_DECRYPT);
    };
    return m;
  }
};

// Leaves loading to the test body and only lowers the reported version, so registration can be
// checked on a 5.4 host.
class CipherBlowfishOldHostTest : public HostTest {
 protected:
  double HostVersion() const override { return 5.4; }
};

TEST_F(CipherBlowfishOldHostTest, RegistersNothingBelowHost55) {
  Load({"VTEncryptionInterfaces", "VTBlowfish"});
  EXPECT_EQ(host->findClass("BlowfishECB"), nullptr);
  EXPECT_EQ(host->findClass("BlowfishCBC"), nullptr);
}

TEST_F(CipherBlowfishTest, RegistersBothClasses) {
  for (const char* name : {"BlowfishECB", "BlowfishCBC"}) {
    const auto* cls = host->findClass(name);
    // Must be an ASSERT, because the pointer is passed to implements on the next line.
    ASSERT_NE(cls, nullptr) << name;
    EXPECT_TRUE(host->implements(cls, "IEncryptionAlgorithm")) << name;
    EXPECT_EQ(host->create(name, kKeyCtor, Str("key")).call<int64_t>("PaddingBlockSize() as Integer"), 8);
  }
}

// Eric Young's published vectors, and the variable-key set at every length
// against OpenSSL.
TEST_F(CipherBlowfishTest, PublishedVectors) {
  struct Row {
    const char *key, *plain, *cipher;
  };
  const Row ecb[] = {
      {"0000000000000000", "0000000000000000", "4ef997456198dd78"},
      {"ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
      {"3000000000000000", "1000000000000001", "7d856f9a613063f2"},
      {"f0", "fedcba9876543210", "f9ad597c49db005e"},
      {"f0e1d2c3b4a59687", "fedcba9876543210", "e87a244e2cc85e82"},
      {"f0e1d2c3b4a5968778695a4b3c2d1e0f0011223344556677", "fedcba9876543210", "05044b62fa52d080"},
  };
  for (const Row& r : ecb) {
    SCOPED_TRACE(r.key);
    Object o = Ecb(FromHex(r.key));
    EXPECT_EQ(ToHex(Enc(o, FromHex(r.plain))), r.cipher);
    EXPECT_EQ(ToHex(o.call<String>(kDec, Str(FromHex(r.cipher))).bytes()), r.plain);
  }
  const std::string varKey = FromHex("f0e1d2c3b4a5968778695a4b3c2d1e0f0011223344556677");
  const std::string plain = FromHex("fedcba9876543210");
  // Runs key lengths 1 to 24, with a new object for each so that no state passes from one key to
  // the next.
  for (size_t n = 1; n <= varKey.size(); ++n) {
    std::string key = varKey.substr(0, n);
    EXPECT_EQ(ToHex(Enc(Ecb(key), plain)), ToHex(BfRef(key).Ecb(true, plain))) << n;
  }
  // The text is 28 characters, and four zero bytes bring it to 32, or four whole blocks. They are
  // appended as a separate string because a literal would end at its first zero byte.
  const std::string cbcPlain = std::string("7654321 Now is the time for ") + std::string(4, '\0');
  Object c = Cbc(FromHex("0123456789abcdeff0e1d2c3b4a59687"), FromHex("fedcba9876543210"));
  EXPECT_EQ(ToHex(Enc(c, cbcPlain)), "6b77b4d63006dee605b156e27403979358deb9e7154616d959f1652bd5ff92cc");
}

TEST_F(CipherBlowfishTest, KeyLengths) {
  std::mt19937_64 rng(2);
  // 64 bytes are eight whole blocks, so nothing stays in the carry and the comparisons cover all
  // of the input.
  const std::string plain = RandomBytes(rng, 64);
  // nil, empty and eight zero bytes are the same key (one zero byte).
  const std::string zeroKey = Enc(Ecb(std::string(8, '\0')), plain);
  EXPECT_EQ(Enc(host->create("BlowfishECB", kKeyCtor, String()), plain), zeroKey);
  EXPECT_EQ(Enc(Ecb(""), plain), zeroKey);
  EXPECT_EQ(zeroKey, BfRef(std::string(1, '\0')).Ecb(true, plain));
  // Only the first 72 bytes count.
  const std::string longKey = RandomBytes(rng, 300);
  EXPECT_EQ(Enc(Ecb(longKey.substr(0, 100)), plain), Enc(Ecb(longKey.substr(0, 72)), plain));
  EXPECT_EQ(Enc(Ecb(longKey), plain), Enc(Ecb(longKey.substr(0, 72)), plain));
  // Shows that the 72nd byte still counts. Blowfish repeats the key to fill 18 words of 4 bytes,
  // so with 71 bytes the last position takes byte 0 of the key instead of byte 71.
  EXPECT_NE(Enc(Ecb(longKey.substr(0, 72)), plain), Enc(Ecb(longKey.substr(0, 71)), plain));
  for (size_t n = 1; n <= 72; n += 7) {
    std::string key = RandomBytes(rng, n);
    EXPECT_EQ(ToHex(Enc(Ecb(key), plain)), ToHex(BfRef(key).Ecb(true, plain))) << n;
  }
}

TEST_F(CipherBlowfishTest, CarryContractECB) {
  // The object and the model must both start fresh with the same key, since each step compares
  // state built up by the earlier ones. With B = 8 the table carries 5 bytes, adds 2 to reach 7
  // and gets nil, then adds 1 and gets a block.
  RunCarryContract(*host, Ecb("carry key"), Model("carry key", false), CarryTable(8), 31);
}

TEST_F(CipherBlowfishTest, CarryContractCBC) {
  std::mt19937_64 rng(4);
  const std::string key = RandomBytes(rng, 56), iv = RandomBytes(rng, 8);
  RunCarryContract(*host, Cbc(key, iv), Model(key, true, iv), CarryTable(8), 32);
}

// Random keys, ivs and lengths in random pieces against OpenSSL's BF_*.
TEST_F(CipherBlowfishTest, MatchesOpenSSL) {
  std::mt19937_64 rng(7);
  for (int trial = 0; trial < 60; ++trial) {
    const bool cbc = rng() & 1;
    const std::string key = RandomBytes(rng, 1 + rng() % 72), iv = RandomBytes(rng, 8);
    const std::string plain = RandomBytes(rng, rng() % 2000);
    // Rounds down to whole blocks: 1999 bytes give 1992, and the last 7 stay in the carry.
    const size_t whole = plain.size() / 8 * 8;
    BfRef ref(key);
    const std::string want = cbc ? ref.Cbc(true, iv, plain.substr(0, whole)) : ref.Ecb(true, plain.substr(0, whole));
    // Encryption and decryption get separate objects because one CBC object has a single chaining
    // block for both directions, so decrypting on e would start from the last ciphertext block.
    Object e = cbc ? Cbc(key, iv) : Ecb(key), d = cbc ? Cbc(key, iv) : Ecb(key);
    std::string enc, dec;
    for (size_t at = 0; at < plain.size();) {
      // A piece may be 0 to 299 bytes long. A zero leaves the position where it is and the loop
      // draws again, so empty calls are mixed in with the others.
      size_t n = std::min<size_t>(rng() % 300, plain.size() - at);
      enc += Enc(e, plain.substr(at, n));
      at += n;
    }
    ASSERT_EQ(ToHex(enc), ToHex(want)) << trial;
    // FinishEncrypt hands back the unfinished tail as plaintext, neither padded nor encrypted.
    EXPECT_EQ(e.call<String>(kFinEnc).bytes(), plain.substr(whole));
    for (size_t at = 0; at < want.size();) {
      size_t n = std::min<size_t>(rng() % 300, want.size() - at);
      dec += d.call<String>(kDec, Str(want.substr(at, n))).bytes();
      at += n;
    }
    EXPECT_EQ(dec, plain.substr(0, whole));
  }
}

TEST_F(CipherBlowfishTest, InitVectorAndReset) {
  std::mt19937_64 rng(9);
  const std::string key = RandomBytes(rng, 16), plain = RandomBytes(rng, 16);
  // A short iv is padded with zero bytes.
  EXPECT_EQ(Enc(Cbc(key, "abc"), plain), BfRef(key).Cbc(true, std::string("abc") + std::string(5, '\0'), plain));
  EXPECT_EQ(Enc(Cbc(key, ""), plain), BfRef(key).Cbc(true, std::string(8, '\0'), plain));
  // Reset restarts the chain from the held InitVector.
  Object o = Cbc(key, "12345678");
  const std::string first = Enc(o, plain);
  // The same plaintext encrypts differently the second time because the chain continues from the
  // last ciphertext block of the first call.
  EXPECT_NE(Enc(o, plain), first);
  o.call("Reset()");
  EXPECT_EQ(Enc(o, plain), first);
  // Reset empties both carries.
  EXPECT_EQ(Enc(o, "xyz").size(), 0u);
  EXPECT_EQ(o.call<String>(kDec, Str("pq")).size(), 0u);
  o.call("Reset()");
  EXPECT_TRUE(o.call<String>(kFinEnc).isNil());
  EXPECT_TRUE(o.call<String>("FinishDecrypt() as String").isNil());
  // Setting InitVector mid-stream keeps the carried bytes and changes the
  // chaining block for the next block.
  Object p = Cbc(key, "");
  EXPECT_EQ(Enc(p, plain.substr(0, 5)).size(), 0u);
  String iv = Str("ABCDEFGHIJ");
  p.set<String>("InitVector", iv);
  p.set<String>("InitVector", iv);  // the same string again
  EXPECT_EQ(p.call<String>(kFinEnc).bytes(), plain.substr(0, 5));
  // FinishEncrypt did not drain the carry, so the 5 held bytes and these 3 make one block. It is
  // chained with the first 8 of the 10 InitVector bytes.
  EXPECT_EQ(Enc(p, plain.substr(5, 3)), BfRef(key).Cbc(true, "ABCDEFGH", plain.substr(0, 8)));
  p.set<String>("InitVector", String());
  p.call("Reset()");
  EXPECT_EQ(Enc(p, plain), BfRef(key).Cbc(true, std::string(8, '\0'), plain));
}

TEST_F(CipherBlowfishTest, HookOnlyObjectTransformsNothing) {
  for (const char* name : {"BlowfishECB", "BlowfishCBC"}) {
    SCOPED_TRACE(name);
    Object o = host->newInstance(name);
    // No constructor has run, so there is no key. Sixteen bytes are two whole blocks, which means
    // the nil cannot come from a carry that is still too short.
    EXPECT_TRUE(o.call<String>(kEnc, Str(std::string(16, 'a'))).isNil());
    EXPECT_TRUE(o.call<String>(kDec, Str(std::string(16, 'a'))).isNil());
    EXPECT_TRUE(o.call<String>(kFinEnc).isNil());
    o.call("Reset()");
    EXPECT_EQ(o.call<int64_t>("PaddingBlockSize() as Integer"), 8);
  }
  Object c = host->newInstance("BlowfishCBC");
  c.set<String>("InitVector", Str("iv"));  // kept and released by the destructor
  EXPECT_TRUE(c.call<String>(kEnc, Str(std::string(8, 'a'))).isNil());
}

// A second constructor call frees the old schedule and releases the old
// InitVector (the leak checks at the end of the test see both).
TEST_F(CipherBlowfishTest, ConstructorCalledTwice) {
  std::mt19937_64 rng(12);
  const std::string k1 = RandomBytes(rng, 16), k2 = RandomBytes(rng, 40), plain = RandomBytes(rng, 24);
  Object o = Cbc(k1, "first iv");
  EXPECT_EQ(Enc(o, plain.substr(0, 3)).size(), 0u);
  o.call(kKeyIvCtor, Str(k2), Str("second!!"));
  EXPECT_EQ(o.call<String>(kFinEnc).bytes(), plain.substr(0, 3));
  // The 3 carried bytes were held as plaintext, so they join these 21 and all three blocks are
  // encrypted under k2 from the new iv.
  EXPECT_EQ(Enc(o, plain.substr(3)), BfRef(k2).Cbc(true, "second!!", plain));
  o.call(kKeyCtor, Str(k1));  // iv and carries stay
  // Needed because the chain stands at the last ciphertext block of the previous Encrypt; Reset
  // takes it back to "second!!".
  o.call("Reset()");
  EXPECT_EQ(Enc(o, plain), BfRef(k1).Cbc(true, "second!!", plain));
}

}  // namespace
}  // namespace vttest
