// Twofish through the host (TwofishECB, TwofishCBC, TwofishCFB1 of VTTwof)
// and its core, against the published known answers and nettle; CFB-1
// against a bit-by-bit loop over nettle's block function.
#include <nettle/cbc.h>
#include <nettle/twofish.h>

#include <cstring>
#include <limits>
#include <vector>

#include "FallbackKey.h"
#include "TestHost.h"
#include "TwofishCore.h"

namespace vttest {
namespace {

// Checks the three Twofish classes through the test host, and then their core, against published
// answers and nettle. The Nettle struct computes the expected bytes for each mode, and Banded
// picks the key that a class really uses for the key it is given. Nettle starts afresh from its
// arguments in each call, whereas a class object keeps carried input and a chaining value from
// call to call. The core tests build a key record with makeKey and a cipher record with cipherInit
// before they process blocks.
constexpr const char* kCtor2 = "Constructor(key as String,keyType as Integer)";
constexpr const char* kCtor3 = "Constructor(key as String,keyType as Integer,iv as String)";
constexpr const char* kEncrypt = "Encrypt(data as String) as String";
constexpr const char* kDecrypt = "Decrypt(data as String) as String";
constexpr const char* kFinishEncrypt = "FinishEncrypt() as String";
constexpr const char* kFinishDecrypt = "FinishDecrypt() as String";
constexpr int64_t kBoth = 2;
const std::string kFallbackKey(kFallbackKeyText, kFallbackKeyLength);  // the build setting

// The constructor expands the key once and the methods share it. They take the iv or register by
// value, so one object can compute several expected results in a row.
struct Nettle {
  explicit Nettle(const std::string& key) {
    twofish_set_key(&ctx, key.size(), reinterpret_cast<const uint8_t*>(key.data()));
  }
  std::string Ecb(const std::string& data) {
    std::string out(data.size(), '\0');
    twofish_encrypt(&ctx, data.size(), reinterpret_cast<uint8_t*>(&out[0]),
                    reinterpret_cast<const uint8_t*>(data.data()));
    return out;
  }
  std::string Cbc(std::string iv, const std::string& data) {
    std::string out(data.size(), '\0');
    // cbc_encrypt leaves the last ciphertext block in the iv, which here is the method's own copy.
    cbc_encrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(twofish_encrypt), 16, reinterpret_cast<uint8_t*>(&iv[0]),
                data.size(), reinterpret_cast<uint8_t*>(&out[0]), reinterpret_cast<const uint8_t*>(data.data()));
    return out;
  }
  // CFB with a 1-bit segment: per bit, encrypt the register, XOR its most
  // significant bit into the data bit, shift the ciphertext bit in.
  std::string Cfb1(std::string reg, const std::string& data) {
    std::string out(data.size(), '\0');
    for (size_t bit = 0; bit < 8 * data.size(); ++bit) {
      uint8_t e[16];
      // One block encryption yields a single bit of output, so 16 bytes of data cost 128 of them.
      twofish_encrypt(&ctx, 16, e, reinterpret_cast<const uint8_t*>(reg.data()));
      // Bits run from the most significant down: bit 10 is in byte 1 at shift 5.
      const int shift = 7 - static_cast<int>(bit % 8);
      const int c = ((static_cast<uint8_t>(data[bit / 8]) >> shift) ^ (e[0] >> 7)) & 1;
      out[bit / 8] = static_cast<char>(static_cast<uint8_t>(out[bit / 8]) | (c << shift));
      // The register moves left by one bit. Going upwards matters, because each byte takes the top
      // bit of the next one before that byte changes.
      for (int i = 0; i < 15; ++i) {
        reg[i] = static_cast<char>((static_cast<uint8_t>(reg[i]) << 1) | (static_cast<uint8_t>(reg[i + 1]) >> 7));
      }
      // The bit shifted in is the ciphertext bit c, which is what makes each output bit depend on
      // the ones before it.
      reg[15] = static_cast<char>((static_cast<uint8_t>(reg[15]) << 1) | c);
    }
    return out;
  }
  // Open to the tests, since the shared chain test needs a bare block decryption with the same
  // key.
  twofish_ctx ctx;
};

// The key the classes use for a given key: bands of 16, 24 and 32 bytes,
// the fallback below 16.
std::string Banded(const std::string& key) {
  // The key is cut down to the band and not padded up: 31 bytes use the first 24, and 23 bytes use
  // the first 16.
  if (key.size() >= 32) return key.substr(0, 32);
  if (key.size() >= 24) return key.substr(0, 24);
  if (key.size() >= 16) return key.substr(0, 16);
  return kFallbackKey;
}

class TwofishTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    Load({"VTEncryptionInterfaces", "VTTwof"});
  }
  Object Make(const char* cls, const String& key, int64_t keyType) { return host->create(cls, kCtor2, key, keyType); }
  Object Make(const char* cls, const String& key, int64_t keyType, const String& iv) {
    return host->create(cls, kCtor3, key, keyType, iv);
  }
  // Nil and empty results are not told apart here; tests that care about the difference call the
  // object directly.
  std::string Enc(const Object& o, const std::string& data) { return o.call<String>(kEncrypt, Str(data)).bytes(); }
  std::string Dec(const Object& o, const std::string& data) { return o.call<String>(kDecrypt, Str(data)).bytes(); }
};

TEST_F(TwofishTest, RegistersAsTheTableSays) {
  std::vector<std::string> names;
  for (const vthost::Registration& r : host->registrations("VTTwof")) names.push_back(r.name);
  // The comparison covers the order of registration as well as the names.
  EXPECT_EQ(names, (std::vector<std::string>{"TwofishECB", "TwofishCBC", "TwofishCFB1"}));
  std::vector<std::pair<std::string, std::string>> constants = {
      {"KeyTypeEncrypt", "0"}, {"KeyTypeDecrypt", "1"}, {"KeyTypeBoth", "2"}};
  for (const std::string& name : names) {
    const vthost::ClassInfo* cls = host->findClass(name);
    ASSERT_NE(cls, nullptr);
    EXPECT_TRUE(host->implements(cls, "IEncryptionAlgorithm"));
    EXPECT_EQ(cls->def->flags & kClassFlagConsoleSafe, kClassFlagConsoleSafe);
    EXPECT_EQ(cls->constants, constants);
    // A one-byte key is below the shortest band, so this object is built on the fallback key.
    Object o = Make(name.c_str(), Str("k"), kBoth);
    EXPECT_EQ(o.call<int64_t>("PaddingBlockSize() as Integer"), 16);
  }
}

TEST(TwofishGate, OlderHostGetsNothing) {
  vthost::Host old(5.4);
  ASSERT_TRUE(old.load("VTTwof"));
  EXPECT_TRUE(old.registrations("VTTwof").empty());
  EXPECT_EQ(old.leakReport(), "");
}

TEST_F(TwofishTest, KnownAnswers) {
  // Both strings are hex. The plain text is 16 zero bytes in each case.
  struct Case {
    std::string key, cipher;
  } cases[] = {
      {std::string(32, '0'), "9f589f5cf6122c32b6bfec2f2ae8c35a"},
      {"0123456789abcdeffedcba98765432100011223344556677", "cfd1d2e5a9be9cdf501f13b892bd2248"},
      {"0123456789abcdeffedcba987654321000112233445566778899aabbccddeeff", "37527be0052334b89f0cfccae87cfa20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    Object ecb = Make("TwofishECB", Str(FromHex(c.key)), kBoth);
    EXPECT_EQ(ToHex(Enc(ecb, std::string(16, '\0'))), c.cipher);
    // The same object can decrypt its own output here because ECB keeps no chaining value.
    EXPECT_EQ(ToHex(Dec(ecb, FromHex(c.cipher))), std::string(32, '0'));
  }
  // Fixed CBC and CFB-1 cases: key and iv 00..0f.
  const std::string k = FromHex("000102030405060708090a0b0c0d0e0f");
  const std::string p = FromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  EXPECT_EQ(ToHex(Enc(Make("TwofishCBC", Str(k), kBoth, Str(k)), p)),
            "6275e8ca35b36c108ad6d5f84f0cc5a38ac5a6c8cb3c2d8ea1716b8fc616a392");
  EXPECT_EQ(ToHex(Enc(Make("TwofishCFB1", Str(k), kBoth, Str(k)), p.substr(0, 16))),
            "a8fb2fbbcbddc0ea68fec898f3ad6b05");
  EXPECT_EQ(ToHex(Enc(Make("TwofishECB", String(), kBoth), std::string(16, '\0'))), "2abcaa34a96f27963737899f3623b777");
}

TEST_F(TwofishTest, KeyBandsAgainstNettle) {
  std::mt19937_64 rng(17);
  const std::string plain = RandomBytes(rng, 64);
  // The lengths sit on both sides of the limits at 16, 24 and 32, with 0 for an empty key and 40
  // for one that gets cut. The nil key follows separately.
  for (size_t length : {0, 1, 15, 16, 20, 23, 24, 31, 32, 40}) {
    SCOPED_TRACE(length);
    const std::string key = RandomBytes(rng, length);
    Nettle n(Banded(key));
    EXPECT_EQ(Enc(Make("TwofishECB", Str(key), kBoth), plain), n.Ecb(plain));
  }
  Nettle fallback(kFallbackKey);
  EXPECT_EQ(Enc(Make("TwofishECB", String(), kBoth), plain), fallback.Ecb(plain));
}

TEST_F(TwofishTest, RandomMessagesInPiecesAgainstNettle) {
  std::mt19937_64 rng(23);
  for (int round = 0; round < 24; ++round) {
    // The key length goes through 16, 24 and 32 bytes as the rounds advance, so Banded is not
    // needed.
    const std::string key = RandomBytes(rng, 16 + 8 * (round % 3));
    const std::string iv = RandomBytes(rng, 16 + rng() % 6);
    const size_t blocks = 1 + rng() % (round % 3 == 2 ? 4 : 30);
    const std::string plain = RandomBytes(rng, 16 * blocks);
    Nettle n(key);
    struct Mode {
      const char* cls;
      std::string expected;
    } modes[] = {{"TwofishECB", n.Ecb(plain)},
                 {"TwofishCBC", n.Cbc(iv.substr(0, 16), plain)},
                 {"TwofishCFB1", n.Cfb1(iv.substr(0, 16), plain)}};
    for (const Mode& m : modes) {
      SCOPED_TRACE(m.cls);
      const bool ecb = std::string(m.cls) == "TwofishECB";
      // TwofishECB is made without an iv, the other two with one. Key type 0 builds only the
      // encryption direction.
      Object enc = ecb ? Make(m.cls, Str(key), 0) : Make(m.cls, Str(key), 0, Str(iv));
      std::string out;
      for (size_t at = 0; at < plain.size();) {
        // Pieces have 0 to 39 bytes, so block borders fall inside pieces and some calls return no
        // bytes.
        size_t piece = std::min<size_t>(plain.size() - at, rng() % 40);
        out += Enc(enc, plain.substr(at, piece));
        at += piece;
      }
      EXPECT_EQ(out, m.expected);
      // Even rounds decrypt with key type 1 and odd rounds with 2, so both ways of building a
      // decryption key are used. The object is new and starts from the iv again.
      Object dec = ecb ? Make(m.cls, Str(key), 1 + round % 2) : Make(m.cls, Str(key), 1 + round % 2, Str(iv));
      EXPECT_EQ(Dec(dec, m.expected), plain);
    }
  }
}

TEST_F(TwofishTest, InitVectors) {
  std::mt19937_64 rng(31);
  // The iv has 20 bytes: the checks below expect the first 16 to be used and the rest to be
  // ignored.
  const std::string key = RandomBytes(rng, 16), iv = RandomBytes(rng, 20), plain = RandomBytes(rng, 48);
  Nettle n(key);
  for (const char* cls : {"TwofishCBC", "TwofishCFB1"}) {
    SCOPED_TRACE(cls);
    const bool cbc = std::string(cls) == "TwofishCBC";
    const std::string zero(16, '\0');
    const std::string zeroResult = cbc ? n.Cbc(zero, plain) : n.Cfb1(zero, plain);
    EXPECT_EQ(Enc(Make(cls, Str(key), kBoth), plain), zeroResult);
    // An iv shorter than 16 bytes, nil and empty included, is 16 zero bytes.
    for (const String& shortIv : {Str(zero), String(), Str(""), Str(iv.substr(0, 5)), Str(iv.substr(0, 15))}) {
      EXPECT_EQ(Enc(Make(cls, Str(key), kBoth, shortIv), plain), zeroResult);
    }
    EXPECT_EQ(Enc(Make(cls, Str(key), kBoth, Str(iv)), plain),
              cbc ? n.Cbc(iv.substr(0, 16), plain) : n.Cfb1(iv.substr(0, 16), plain));
  }
}

TEST_F(TwofishTest, CarryOverAndSharedChain) {
  std::mt19937_64 rng(37);
  const std::string key = RandomBytes(rng, 16), iv = RandomBytes(rng, 16), m = RandomBytes(rng, 20);
  Nettle n(key);
  Object cfb = Make("TwofishCFB1", Str(key), kBoth, Str(iv));
  // CFB-1 could give out each bit at once, but the class works in whole 16-byte blocks. Ten bytes
  // therefore give an empty string and stay in the carry.
  String ten = cfb.call<String>(kEncrypt, Str(m.substr(0, 10)));
  EXPECT_FALSE(ten.isNil());
  EXPECT_EQ(ten.size(), 0u);
  EXPECT_EQ(cfb.call<String>(kFinishEncrypt).bytes(), m.substr(0, 10));
  // The second call must match the first, because FinishEncrypt returns the carried plain bytes
  // without removing them.
  EXPECT_EQ(cfb.call<String>(kFinishEncrypt).bytes(), m.substr(0, 10));
  EXPECT_TRUE(cfb.call<String>(kFinishDecrypt).isNil());
  EXPECT_TRUE(cfb.call<String>(kEncrypt, Str("")).isNil());
  EXPECT_TRUE(cfb.call<String>(kEncrypt, String()).isNil());
  // 10 carried and 10 new bytes make 20, of which 16 are encrypted and 4 stay behind for
  // FinishEncrypt.
  EXPECT_EQ(Enc(cfb, m.substr(10, 10)), n.Cfb1(iv, m.substr(0, 16)));
  EXPECT_EQ(cfb.call<String>(kFinishEncrypt).bytes(), m.substr(16));

  // CBC: Encrypt 20 bytes returns one block and carries 4; Decrypt on the
  // same object chains from that block.
  Object cbc = Make("TwofishCBC", Str(key), kBoth, Str(iv));
  const std::string c = Enc(cbc, m);
  // Stops the test on a wrong result, since the loop below indexes 16 bytes of c.
  ASSERT_EQ(c, n.Cbc(iv, m.substr(0, 16)));
  const std::string next = RandomBytes(rng, 16);
  std::string expected(16, '\0');
  // The bare block decryption comes first; the XOR with c then takes the place of the chaining
  // step.
  twofish_decrypt(&n.ctx, 16, reinterpret_cast<uint8_t*>(&expected[0]), reinterpret_cast<const uint8_t*>(next.data()));
  for (int i = 0; i < 16; ++i) expected[i] ^= c[i];
  EXPECT_EQ(Dec(cbc, next), expected);
}

TEST_F(TwofishTest, UnbuiltDirectionsHookOnlyAndConstructorsAgain) {
  const std::string m(32, 'y');
  for (const char* cls : {"TwofishECB", "TwofishCBC", "TwofishCFB1"}) {
    SCOPED_TRACE(cls);
    Object encOnly = Make(cls, Str("0123456789abcdef"), 0);
    EXPECT_EQ(encOnly.call<String>(kEncrypt, Str(m)).size(), 32u);
    EXPECT_TRUE(encOnly.call<String>(kDecrypt, Str(m)).isNil());
    Object decOnly = Make(cls, Str("0123456789abcdef"), 1);
    EXPECT_TRUE(decOnly.call<String>(kEncrypt, Str(m)).isNil());
    EXPECT_EQ(decOnly.call<String>(kDecrypt, Str(m)).size(), 32u);
    Object none = Make(cls, Str("0123456789abcdef"), std::numeric_limits<int64_t>::min());
    EXPECT_TRUE(none.call<String>(kEncrypt, Str(m)).isNil());
    EXPECT_TRUE(none.call<String>(kDecrypt, Str(m)).isNil());
    // An object made without its constructor has no key records, so both directions return nil.
    Object hookOnly = host->newInstance(cls);
    EXPECT_TRUE(hookOnly.call<String>(kEncrypt, Str(m)).isNil());
    EXPECT_TRUE(hookOnly.call<String>(kDecrypt, Str(m)).isNil());
    EXPECT_TRUE(hookOnly.call<String>(kFinishDecrypt).isNil());
  }
  // A second constructor call replaces key, iv and records; nothing leaks.
  std::mt19937_64 rng(41);
  const std::string k1 = RandomBytes(rng, 32), k2 = RandomBytes(rng, 24), iv = RandomBytes(rng, 16);
  const std::string plain = RandomBytes(rng, 32);
  Object cbc = Make("TwofishCBC", Str(k1), kBoth, Str(iv));
  // Moves the chaining value away from the iv, so the check after the next constructor call would
  // fail if the old value survived.
  Enc(cbc, plain);
  cbc.call<void>(kCtor3, Str(k2), int64_t{0}, Str(iv));
  EXPECT_EQ(Enc(cbc, plain), Nettle(k2).Cbc(iv, plain));
  EXPECT_TRUE(cbc.call<String>(kDecrypt, Str(plain)).isNil());
  // The constructor without an iv must also clear the old one: the expected bytes chain from 16
  // zero bytes.
  cbc.call<void>(kCtor2, Str(k1), kBoth);
  EXPECT_EQ(Enc(cbc, plain), Nettle(k1).Cbc(std::string(16, '\0'), plain));
}

// ---- The core ----

using namespace twofishcore;

TEST(TwofishCore, KeysDirectionsAndInitVectors) {
  auto a = std::make_unique<keyInstance>(), b = std::make_unique<keyInstance>();
  ASSERT_EQ(makeKey(a.get(), DIR_ENCRYPT, 128, "000102030405060708090A0B0C0D0E0F"), 1);
  ASSERT_EQ(makeKey(b.get(), DIR_DECRYPT, 128, "000102030405060708090a0b0c0d0e0f"), 1);
  // The digits differ only in case. Just the S-box tables are compared, because the two records
  // are built for different directions.
  EXPECT_EQ(std::memcmp(a->sboxTables, b->sboxTables, sizeof a->sboxTables), 0);
  EXPECT_EQ(makeKey(b.get(), DIR_ENCRYPT, 128, "00010203040506070809XA0B0C0D0E0F"), BAD_KEY_MAT);
  auto empty = std::make_unique<keyInstance>();
  // Empty key material is accepted and no subkeys are computed, so they stay zero. A 512-bit
  // length is refused.
  EXPECT_EQ(makeKey(empty.get(), DIR_ENCRYPT, 128, ""), 1);
  for (uint32_t k : empty->subKeys) EXPECT_EQ(k, 0u);
  EXPECT_EQ(makeKey(empty.get(), DIR_ENCRYPT, 512, "00"), BAD_KEY_MAT);

  // A decryption record used to encrypt turns to encryption order.
  auto dec = std::make_unique<keyInstance>();
  ASSERT_EQ(makeKey(dec.get(), DIR_DECRYPT, 128, std::string(32, '0').c_str()), 1);
  cipherInstance c{};
  ASSERT_EQ(cipherInit(&c, MODE_ECB, nullptr), 1);
  uint8_t zero[16] = {}, out[16];
  EXPECT_EQ(blockEncrypt(&c, dec.get(), zero, 128, out), 128);
  EXPECT_EQ(ToHex(std::string(reinterpret_cast<char*>(out), 16)), "9f589f5cf6122c32b6bfec2f2ae8c35a");
  // Encrypting has changed the key record itself, so code that shares one record between both
  // directions must allow for its direction changing.
  EXPECT_EQ(dec->direction, DIR_ENCRYPT);
  EXPECT_EQ(blockEncrypt(&c, dec.get(), zero, 0, out), 0);

  // The iv has 31 digits, one too few. The failed call leaves the record in its earlier ECB mode.
  EXPECT_EQ(cipherInit(&c, MODE_CBC, "000102030405060708090A0B0C0D0E0"), BAD_IV_MAT);
  EXPECT_EQ(c.mode, MODE_ECB);
  EXPECT_EQ(cipherInit(&c, MODE_CFB1, "000102030405060708090a0b0c0d0e0f"), 1);
  // Bytes of the iv are stored in the order of the digits, with the first pair in ivBytes[0].
  EXPECT_EQ(c.ivBytes[1], 1);
  EXPECT_EQ(c.ivBytes[15], 15);

  // CFB-1 decrypts with either record.
  const uint8_t plain[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
  uint8_t cipher[32], back[32];
  // Each call advances the register in its cipher record, so all three start from their own copy
  // of c.
  cipherInstance e = c, d1 = c, d2 = c;
  blockEncrypt(&e, a.get(), plain, 256, cipher);
  auto decRecord = std::make_unique<keyInstance>();
  ASSERT_EQ(makeKey(decRecord.get(), DIR_DECRYPT, 128, "000102030405060708090A0B0C0D0E0F"), 1);
  // CFB uses the block cipher in its encrypting direction for both jobs, so a decryption record
  // and an encryption record must restore the same text.
  blockDecrypt(&d1, decRecord.get(), cipher, 256, back);
  EXPECT_EQ(std::memcmp(back, plain, 32), 0);
  blockDecrypt(&d2, a.get(), cipher, 256, back);
  EXPECT_EQ(std::memcmp(back, plain, 32), 0);
}

}  // namespace
}  // namespace vttest
