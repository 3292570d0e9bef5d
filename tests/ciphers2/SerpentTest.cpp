// Serpent through the host (class Serpent of VTSerpent) and its core. The
// class equals standard Serpent keyed with the key bytes in reverse order
// (and, in CBC, chaining from the reversed iv); nettle is the reference.
#include <nettle/cbc.h>
#include <nettle/serpent.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "FallbackKey.h"
#include "SerpentCore.h"
#include "TestHost.h"
#include "VectorPaths.h"

namespace vttest {
namespace {

// Runs the Serpent class through the test host, and the core functions under it directly, against
// nettle and fixed answers. NettleEcb and NettleCbc turn the key and iv into the byte order nettle
// needs, so the tests can hand the same strings to both sides. A class object keeps state between
// calls: unfinished input for each direction and one chaining value. Tests that need a known start
// therefore make a new object or call the constructor again. The core tests follow the order the
// functions need, with makeKey and cipherInit before blockEncrypt or blockDecrypt.
constexpr const char* kCtor3 = "Constructor(key as String,keyType as Integer,mode as Integer)";
constexpr const char* kCtor4 = "Constructor(key as String,keyType as Integer,mode as Integer,iv as String)";
constexpr const char* kEncrypt = "Encrypt(data as String) as String";
constexpr const char* kDecrypt = "Decrypt(data as String) as String";
constexpr const char* kFinishEncrypt = "FinishEncrypt() as String";
constexpr const char* kFinishDecrypt = "FinishDecrypt() as String";
// Key type and mode are both int64_t and kCbc equals kBoth, so swapped arguments would compile and
// could even pass. The constructors take the key type first.
constexpr int64_t kEcb = 1, kCbc = 2, kBoth = 2;
const std::string kFallbackKey(kFallbackKeyText, kFallbackKeyLength);  // the build setting

std::string Reversed(std::string s) {
  std::reverse(s.begin(), s.end());
  return s;
}

// Only the key is reversed; data goes in as it is. The data length must be a multiple of 16. A key
// longer than 32 bytes must be cut before the call, because after the reversal its last bytes
// would come first.
std::string NettleEcb(const std::string& key, const std::string& data) {
  serpent_ctx ctx;
  std::string k = Reversed(key);
  serpent_set_key(&ctx, k.size(), reinterpret_cast<const uint8_t*>(k.data()));
  std::string out(data.size(), '\0');
  serpent_encrypt(&ctx, data.size(), reinterpret_cast<uint8_t*>(&out[0]),
                  reinterpret_cast<const uint8_t*>(data.data()));
  return out;
}

// The iv must already be cut to 16 bytes. Reversing a 20-byte iv would put bytes 19 to 4 in front,
// not 15 to 0.
std::string NettleCbc(const std::string& key, const std::string& iv, const std::string& data) {
  serpent_ctx ctx;
  std::string k = Reversed(key);
  serpent_set_key(&ctx, k.size(), reinterpret_cast<const uint8_t*>(k.data()));
  // cbc_encrypt overwrites the iv with the last ciphertext block, so it works on this local copy.
  std::string v = Reversed(iv);
  std::string out(data.size(), '\0');
  // The cast is needed because serpent_encrypt takes a serpent_ctx pointer where
  // nettle_cipher_func has a void pointer.
  cbc_encrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(serpent_encrypt), 16, reinterpret_cast<uint8_t*>(&v[0]),
              data.size(), reinterpret_cast<uint8_t*>(&out[0]), reinterpret_cast<const uint8_t*>(data.data()));
  return out;
}

class SerpentTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    Load({"VTEncryptionInterfaces", "VTSerpent"});
  }
  Object Make(const String& key, int64_t keyType, int64_t mode) {
    return host->create("Serpent", kCtor3, key, keyType, mode);
  }
  Object Make(const String& key, int64_t keyType, int64_t mode, const String& iv) {
    return host->create("Serpent", kCtor4, key, keyType, mode, iv);
  }
  // Only the bytes come back, so tests that must tell nil from an empty string call the object
  // directly.
  std::string Enc(const Object& o, const std::string& data) { return o.call<String>(kEncrypt, Str(data)).bytes(); }
  std::string Dec(const Object& o, const std::string& data) { return o.call<String>(kDecrypt, Str(data)).bytes(); }
};

TEST_F(SerpentTest, RegistersAsTheTableSays) {
  const vthost::ClassInfo* cls = host->findClass("Serpent");
  ASSERT_NE(cls, nullptr);
  EXPECT_TRUE(host->implements(cls, "IEncryptionAlgorithm"));
  // Masking first lets the class carry other flags too.
  EXPECT_EQ(cls->def->flags & kClassFlagConsoleSafe, kClassFlagConsoleSafe);
  std::vector<std::pair<std::string, std::string>> expected = {
      {"ModeECB", "1"}, {"ModeCBC", "2"}, {"KeyTypeEncrypt", "0"}, {"KeyTypeDecrypt", "1"}, {"KeyTypeBoth", "2"}};
  EXPECT_EQ(cls->constants, expected);
  // The raw declaration keeps its padding spaces, while the name and value pairs compared above
  // have none.
  EXPECT_EQ(std::string(cls->def->constants[4].declaration), "KeyTypeBoth    = 2");
  Object s = Make(Str("k"), kBoth, kEcb);
  EXPECT_EQ(s.call<int64_t>("PaddingBlockSize() as Integer"), 16);
}

// Loading still succeeds on the 5.4 host; the plugin just registers nothing there.
TEST(SerpentGate, OlderHostGetsNothing) {
  vthost::Host old(5.4);
  ASSERT_TRUE(old.load("VTSerpent"));
  EXPECT_EQ(old.findClass("Serpent"), nullptr);
  EXPECT_TRUE(old.registrations("VTSerpent").empty());
  EXPECT_EQ(old.leakReport(), "");
}

// The AES-submission known answers (variable-key test, first entry) and a
// few fixed cases, written as the class sees bytes.
TEST_F(SerpentTest, KnownAnswers) {
  // All strings are hex. The ECB cases leave iv empty and still go through the constructor that
  // takes one.
  struct Case {
    std::string key, iv, plain, cipher;
    int64_t mode;
  } cases[] = {
      {"80" + std::string(30, '0'), "", std::string(32, '0'), "ddd26b98a5ffd82c05345a9dadbfaf49", kEcb},
      {"80" + std::string(46, '0'), "", std::string(32, '0'), "660cf6a3f77836ac685519c702548ee7", kEcb},
      {"80" + std::string(62, '0'), "", std::string(32, '0'), "1908ef821ad2ebc0cb28bf66e796edab", kEcb},
      {"000102030405060708090a0b0c0d0e0f", "", "000102030405060708090a0b0c0d0e0f", "ed698b6620b33ffa86000ba1597c9244",
       kEcb},
      {"0102030405", "", std::string(32, '0'), "ccca3a7fe8babdfbfd3eabf6ac5032fb", kEcb},
      {"000102030405060708090a0b0c0d0e0f", "000102030405060708090a0b0c0d0e0f",
       "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "a605fe4799271b9a36361d69726263339674c674eb882ba772777129d3d70886", kCbc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    Object s = Make(Str(FromHex(c.key)), kBoth, c.mode, Str(FromHex(c.iv)));
    EXPECT_EQ(ToHex(Enc(s, FromHex(c.plain))), c.cipher);
    // A new object is needed for CBC, because encrypting has moved the chaining value of the first
    // one away from the iv.
    Object d = Make(Str(FromHex(c.key)), kBoth, c.mode, Str(FromHex(c.iv)));
    EXPECT_EQ(ToHex(Dec(d, FromHex(c.cipher))), c.plain);
  }
  // The submission files write blocks most significant byte first.
  EXPECT_EQ(ToHex(Reversed(FromHex("49AFBFAD9D5A34052CD8FFA5986BD2DD"))), "ddd26b98a5ffd82c05345a9dadbfaf49");
}

TEST_F(SerpentTest, MatchesNettleOnRandomKeysAndData) {
  std::mt19937_64 rng(11);
  for (int round = 0; round < 40; ++round) {
    const size_t keyLength = 1 + rng() % 40;
    const std::string key = RandomBytes(rng, keyLength);
    // The class ignores key bytes after the 32nd, so the reference gets the key cut to that
    // length.
    const std::string used = key.substr(0, std::min<size_t>(keyLength, 32));
    // The iv has 16 to 23 bytes, of which the class uses the first 16.
    const std::string iv = RandomBytes(rng, 16 + rng() % 8);
    const std::string plain = RandomBytes(rng, 16 * (1 + rng() % 40));
    SCOPED_TRACE(keyLength);
    Object ecb = Make(Str(key), kBoth, kEcb);
    EXPECT_EQ(Enc(ecb, plain), NettleEcb(used, plain));
    const std::string expected = NettleCbc(used, iv.substr(0, 16), plain);
    // Cut into random pieces, CBC gives the bytes of one call.
    Object cbc = Make(Str(key), kBoth, kCbc, Str(iv));
    std::string out;
    for (size_t at = 0; at < plain.size();) {
      // A piece can be 0 to 39 bytes long, so the loop also covers empty calls, calls that
      // complete no block and calls that complete several.
      size_t piece = std::min<size_t>(plain.size() - at, rng() % 40);
      out += Enc(cbc, plain.substr(at, piece));
      at += piece;
    }
    EXPECT_EQ(out, expected);
    // The plain text is a whole number of blocks, so nothing may be left in the carry.
    EXPECT_TRUE(cbc.call<String>(kFinishEncrypt).isNil());
    Object back = Make(Str(key), kBoth, kCbc, Str(iv));
    EXPECT_EQ(Dec(back, expected), plain);
  }
}

TEST_F(SerpentTest, ModesKeysAndInitVectors) {
  std::mt19937_64 rng(5);
  const std::string plain = RandomBytes(rng, 64);
  const std::string key = RandomBytes(rng, 16);
  const std::string iv = RandomBytes(rng, 20);
  const std::string ecb = NettleEcb(key, plain);
  // Modes other than 2 act as ECB. 4294967298 is 2^32 + 2, which would turn into CBC if the mode
  // were cut to 32 bits.
  for (int64_t mode : {int64_t{0}, int64_t{3}, int64_t{-1}, int64_t{4294967298}}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(Enc(Make(Str(key), kBoth, mode), plain), ecb);
    EXPECT_EQ(Enc(Make(Str(key), kBoth, mode, Str(iv)), plain), ecb);
  }
  const std::string zeroIv = NettleCbc(key, std::string(16, '\0'), plain);
  EXPECT_EQ(Enc(Make(Str(key), kBoth, kCbc), plain), zeroIv);
  // A 15-byte iv is not padded: its bytes are dropped and 16 zero bytes are used, as for nil and
  // empty.
  for (const String& shortIv : {String(), Str(""), Str(iv.substr(0, 15))}) {
    EXPECT_EQ(Enc(Make(Str(key), kBoth, kCbc, shortIv), plain), zeroIv);
  }
  EXPECT_EQ(Enc(Make(Str(key), kBoth, kCbc, Str(iv)), plain), NettleCbc(key, iv.substr(0, 16), plain));

  const std::string longKey = RandomBytes(rng, 40);
  EXPECT_EQ(Enc(Make(Str(longKey), kBoth, kEcb), plain), NettleEcb(longKey.substr(0, 32), plain));
  const std::string fiveBytes = "\x01\x02\x03\x04\x05";
  EXPECT_EQ(Enc(Make(Str(fiveBytes), kBoth, kEcb), plain), NettleEcb(fiveBytes, plain));
  // A short key is not the same as that key filled up with zero bytes, because Serpent's padding
  // sets one bit right after the key.
  EXPECT_NE(Enc(Make(Str(fiveBytes), kBoth, kEcb), plain),
            Enc(Make(Str(fiveBytes + std::string(11, '\0')), kBoth, kEcb), plain));
  const std::string fallback = NettleEcb(kFallbackKey, plain);
  EXPECT_EQ(Enc(Make(String(), kBoth, kEcb), plain), fallback);
  EXPECT_EQ(Enc(Make(Str(""), kBoth, kEcb), plain), fallback);
  // This answer depends on the fallback key, so a build with another setting gives other bytes
  // here.
  EXPECT_EQ(ToHex(Enc(Make(String(), kBoth, kEcb), std::string(16, '\0'))), "e77f29e8398682fe7d142966b0afeab8");
}

// Neither of the first two calls completes a block, yet their results differ: 5 bytes on an empty
// carry return an empty string, and 10 more on a carry of 5 return nil.
TEST_F(SerpentTest, CarryOver) {
  std::mt19937_64 rng(3);
  const std::string key = RandomBytes(rng, 24);
  const std::string m = RandomBytes(rng, 48);
  Object s = Make(Str(key), kBoth, kEcb);
  String first = s.call<String>(kEncrypt, Str(m.substr(0, 5)));
  EXPECT_FALSE(first.isNil());
  EXPECT_EQ(first.size(), 0u);
  // FinishEncrypt hands back the carried bytes unencrypted and does not clear them, so a second
  // call returns the same bytes and later input still continues from them.
  EXPECT_EQ(s.call<String>(kFinishEncrypt).bytes(), m.substr(0, 5));
  EXPECT_EQ(s.call<String>(kFinishEncrypt).bytes(), m.substr(0, 5));
  EXPECT_TRUE(s.call<String>(kFinishDecrypt).isNil());
  EXPECT_TRUE(s.call<String>(kEncrypt, Str(m.substr(5, 10))).isNil());
  EXPECT_TRUE(s.call<String>(kEncrypt, Str("")).isNil());
  EXPECT_TRUE(s.call<String>(kEncrypt, String()).isNil());
  EXPECT_EQ(s.call<String>(kFinishEncrypt).bytes(), m.substr(0, 15));
  // The carry held 5 + 10 = 15 bytes, so this one byte completes the block and empties the carry.
  EXPECT_EQ(Enc(s, m.substr(15, 1)), NettleEcb(key, m.substr(0, 16)));
  EXPECT_TRUE(s.call<String>(kFinishEncrypt).isNil());
  // 20 bytes give one block and carry 4; 12 more complete the next block.
  EXPECT_EQ(Enc(s, m.substr(16, 20)), NettleEcb(key, m.substr(16, 16)));
  EXPECT_EQ(Enc(s, m.substr(36, 12)), NettleEcb(key, m.substr(32, 16)));
  EXPECT_TRUE(s.call<String>(kFinishEncrypt).isNil());
  // Decrypt keeps its own carry.
  const std::string c = NettleEcb(key, m);
  EXPECT_EQ(Dec(s, c.substr(0, 7)), "");
  EXPECT_EQ(s.call<String>(kFinishDecrypt).bytes(), c.substr(0, 7));
  EXPECT_TRUE(s.call<String>(kFinishEncrypt).isNil());
  // The 7 carried bytes and these 41 make three blocks, which come back in one result.
  EXPECT_EQ(Dec(s, c.substr(7)), m.substr(0, 48));
}

// One chaining value per object: Decrypt after Encrypt chains from the last
// ciphertext block that Encrypt produced.
TEST_F(SerpentTest, ChainIsSharedByBothDirections) {
  std::mt19937_64 rng(8);
  // Of the 20 bytes in m, Encrypt turns 16 into a block and carries 4. The carried bytes must not
  // affect the chaining value.
  const std::string key = RandomBytes(rng, 16), iv = RandomBytes(rng, 16), m = RandomBytes(rng, 20);
  const std::string block = RandomBytes(rng, 16);
  Object s = Make(Str(key), kBoth, kCbc, Str(iv));
  const std::string c = Enc(s, m);
  // The XOR loop below reads c[0] to c[15], so a shorter result has to stop the test here.
  ASSERT_EQ(c.size(), 16u);
  serpent_ctx ctx;
  std::string k = Reversed(key);
  serpent_set_key(&ctx, k.size(), reinterpret_cast<const uint8_t*>(k.data()));
  std::string plain(16, '\0');
  // The expected text is built by hand: the bare block decryption first, then the XOR with c in
  // place of the iv.
  serpent_decrypt(&ctx, 16, reinterpret_cast<uint8_t*>(&plain[0]), reinterpret_cast<const uint8_t*>(block.data()));
  for (int i = 0; i < 16; ++i) plain[i] ^= c[i];  // later blocks chain byte for byte
  EXPECT_EQ(Dec(s, block), plain);
}

// Key type 0 builds only the encryption key, 1 only the decryption key, and negative values
// neither. A direction without a key returns nil.
TEST_F(SerpentTest, UnbuiltDirectionsAndHookOnlyObjects) {
  const std::string m(32, 'x');
  Object encOnly = Make(Str("key"), 0, kCbc);
  EXPECT_EQ(encOnly.call<String>(kEncrypt, Str(m)).size(), 32u);
  EXPECT_TRUE(encOnly.call<String>(kDecrypt, Str(m)).isNil());
  Object decOnly = Make(Str("key"), 1, kEcb);
  EXPECT_TRUE(decOnly.call<String>(kEncrypt, Str(m)).isNil());
  EXPECT_EQ(decOnly.call<String>(kDecrypt, Str(m)).size(), 32u);
  for (int64_t keyType : {int64_t{-1}, std::numeric_limits<int64_t>::min()}) {
    Object none = Make(Str("key"), keyType, kEcb);
    EXPECT_TRUE(none.call<String>(kEncrypt, Str(m)).isNil());
    EXPECT_TRUE(none.call<String>(kDecrypt, Str(m)).isNil());
  }
  // The largest key type builds both directions, just as 2 does. The round trip on one object
  // works because ECB has no chaining value that the two calls would share.
  Object large = Make(Str("key"), std::numeric_limits<int64_t>::max(), kEcb);
  EXPECT_EQ(Dec(large, Enc(large, m)), m);
  // newInstance runs no constructor, so the object has no keys. PaddingBlockSize needs none and
  // still answers 16.
  Object hookOnly = host->newInstance("Serpent");
  EXPECT_TRUE(hookOnly.call<String>(kEncrypt, Str(m)).isNil());
  EXPECT_TRUE(hookOnly.call<String>(kDecrypt, Str(m)).isNil());
  EXPECT_TRUE(hookOnly.call<String>(kFinishEncrypt).isNil());
  EXPECT_EQ(hookOnly.call<int64_t>("PaddingBlockSize() as Integer"), 16);
}

TEST_F(SerpentTest, ConstructorCalledAgainStartsOver) {
  std::mt19937_64 rng(9);
  const std::string k1 = RandomBytes(rng, 16), k2 = RandomBytes(rng, 32), iv = RandomBytes(rng, 16);
  const std::string m = RandomBytes(rng, 48);
  Object s = Make(Str(k1), kBoth, kCbc, Str(iv));
  // The result is dropped. The call is there to move the chaining value, so that the next check
  // fails if the constructor does not set it back to the iv.
  Enc(s, m);
  s.call<void>(kCtor4, Str(k2), int64_t{0}, kCbc, Str(iv));
  EXPECT_EQ(Enc(s, m), NettleCbc(k2, iv, m));
  EXPECT_TRUE(s.call<String>(kDecrypt, Str(m)).isNil());  // the old decryption key is gone
  s.call<void>(kCtor3, Str(k1), kBoth, kEcb);
  EXPECT_EQ(Enc(s, m), NettleEcb(k1, m));
}

// ---- The core ----

using namespace serpentcore;

// The parser returns the number of 32-bit words it filled, or -1. It fills words from the right
// end of the digits: of the ten digits for 40 bits, the last eight go to w[0] and the first two to
// w[1].
TEST(SerpentCore, HexParser) {
  uint32_t w[8] = {};
  EXPECT_EQ(serpent_convert_from_string(40, "0102030405", w), 2);
  EXPECT_EQ(w[0], 0x02030405u);
  EXPECT_EQ(w[1], 0x01u);
  // Only the 32 digits that 128 bits need are read, so the letters after them do no harm. One
  // digit too few is an error, as the 31-digit case shows.
  EXPECT_EQ(serpent_convert_from_string(128, "000102030405060708090a0b0c0d0e0fXYZ", w), 4);
  EXPECT_EQ(w[0], 0x0c0d0e0fu);
  EXPECT_EQ(w[3], 0x00010203u);
  EXPECT_EQ(serpent_convert_from_string(128, std::string(31, 'a').c_str(), w), -1);
  EXPECT_EQ(serpent_convert_from_string(-1, "00", w), -1);
  EXPECT_EQ(serpent_convert_from_string(8, "g0", w), -1);
  EXPECT_EQ(serpent_convert_from_string(6, "3F", w), 1);  // 6 bits need 2 digits
  EXPECT_EQ(w[0], 0x3Fu);
}

TEST(SerpentCore, KeySetUp) {
  keyInstance a{}, b{};
  const std::string upper = "000102030405060708090A0B0C0D0E0F";
  std::string lower = upper;
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  ASSERT_EQ(makeKey(&a, DIR_ENCRYPT, 128, upper.c_str()), 1);
  ASSERT_EQ(makeKey(&b, DIR_ENCRYPT, 128, (lower + "trailing").c_str()), 1);
  EXPECT_EQ(std::memcmp(a.roundKeys, b.roundKeys, sizeof a.roundKeys), 0);
  // A copy to compare with: a makeKey call that fails on its key material must leave the round
  // keys as they were.
  keyInstance before = b;
  EXPECT_EQ(makeKey(&b, DIR_ENCRYPT, 128, upper.substr(0, 31).c_str()), BAD_KEY_MAT);
  EXPECT_EQ(makeKey(&b, DIR_ENCRYPT, 128, ("0g" + upper.substr(2)).c_str()), BAD_KEY_MAT);
  EXPECT_EQ(std::memcmp(b.roundKeys, before.roundKeys, sizeof b.roundKeys), 0);
  // The core accepts one direction per record. The value 2, which means both in the class
  // constructor, is an error here.
  EXPECT_EQ(makeKey(&b, 2, 128, upper.c_str()), BAD_KEY_DIR);
  EXPECT_EQ(makeKey(&b, DIR_ENCRYPT, 0, upper.c_str()), BAD_KEY_MAT);
  EXPECT_EQ(makeKey(&b, DIR_ENCRYPT, 257, upper.c_str()), BAD_KEY_MAT);
  // A 128-bit key pads with bit 128 set; a 256-bit key has no padding bit.
  keyInstance padded{}, explicitPad{};
  ASSERT_EQ(makeKey(&padded, DIR_ENCRYPT, 128, std::string(32, '0').c_str()), 1);
  ASSERT_EQ(
      makeKey(&explicitPad, DIR_ENCRYPT, 256, ("00000000000000000000000000000001" + std::string(32, '0')).c_str()), 1);
  EXPECT_EQ(std::memcmp(padded.roundKeys, explicitPad.roundKeys, sizeof padded.roundKeys), 0);
  // A 40-bit key: word 0 from digits 3 to 10, word 1 from digits 1 and 2,
  // padded with bit 8 of word 1 (the same working key as a 256-bit key with
  // that bit written out).
  keyInstance fortyBits{}, fortyPadded{};
  ASSERT_EQ(makeKey(&fortyBits, DIR_ENCRYPT, 40, "0102030405"), 1);
  // The last eight digits give word 0. The digits 0101 before them give word 1 = 0x101, which is
  // the key's 0x01 plus the padding bit 0x100.
  ASSERT_EQ(makeKey(&fortyPadded, DIR_ENCRYPT, 256, (std::string(52, '0') + "010102030405").c_str()), 1);
  // keyWords holds the key as parsed, without the padding bit.
  EXPECT_EQ(fortyBits.keyWords[1], 0x01u);
  EXPECT_EQ(fortyBits.keyWords[0], 0x02030405u);
  EXPECT_EQ(std::memcmp(fortyBits.roundKeys, fortyPadded.roundKeys, sizeof fortyBits.roundKeys), 0);
}

TEST(SerpentCore, ModesAndLengths) {
  keyInstance key{};
  ASSERT_EQ(makeKey(&key, DIR_ENCRYPT, 128, "000102030405060708090A0B0C0D0E0F"), 1);
  cipherInstance c{};
  EXPECT_EQ(cipherInit(&c, 3, ""), BAD_CIPHER_MODE);
  uint8_t in[64], out[64], again[64];
  std::memset(in, 7, sizeof in);
  // 0xEE marks bytes that nobody has written, so the checks on out[0] show that a failed or empty
  // call leaves the output alone.
  std::memset(out, 0xEE, sizeof out);
  // After a rejected mode the cipher record cannot be used until a later cipherInit succeeds.
  EXPECT_EQ(blockEncrypt(&c, &key, in, 128, out), BAD_CIPHER_STATE);
  EXPECT_EQ(out[0], 0xEE);
  EXPECT_EQ(cipherInit(&c, MODE_ECB, ""), 1);
  EXPECT_EQ(cipherInit(&c, MODE_CBC, "00112233445566778899AABBCCDDEEF"), BAD_CIPHER_STATE);
  EXPECT_EQ(cipherInit(&c, MODE_CBC, "00112233445566778899AABBCCDDEEFF"), 1);
  // The record holds the chaining value, and each block call moves it. Assigning this copy back to
  // c restarts the chain from the iv.
  cipherInstance saved = c;
  EXPECT_EQ(blockEncrypt(&c, &key, in, 0, out), 0);
  EXPECT_EQ(out[0], 0xEE);
  EXPECT_EQ(std::memcmp(c.chainingValue, saved.chainingValue, 16), 0);
  // Lengths and results are in bits, so 512 stands for the 64 bytes of the buffers.
  EXPECT_EQ(blockEncrypt(&c, &key, in, 512, out), 512);
  c = saved;
  EXPECT_EQ(blockEncrypt(&c, &key, in, 128, again), 128);
  // The second call continues the chain where the first stopped, so 128 and 384 bits give the same
  // bytes as one call with 512.
  EXPECT_EQ(blockEncrypt(&c, &key, in + 16, 384, again + 16), 384);
  EXPECT_EQ(std::memcmp(out, again, 64), 0);
  c = saved;
  // The key was made with DIR_ENCRYPT, and the same record also serves for decryption.
  EXPECT_EQ(blockDecrypt(&c, &key, out, 512, again), 512);  // in place works too
  EXPECT_EQ(std::memcmp(again, in, 64), 0);
  c = saved;
  std::memcpy(again, out, 64);
  // Source and target are the same buffer here. CBC needs each ciphertext block again for the
  // block after it, so overwriting one too early would spoil the result.
  blockDecrypt(&c, &key, again, 512, again);
  EXPECT_EQ(std::memcmp(again, in, 64), 0);
}

// The AVX2 path where the processor has it; elsewhere a request for it
// must run the portable path.
TEST(SerpentCore, CodePathsAgree) {
  SCOPED_TRACE(HasVectorPath(PathAvailable(Path::Avx2), "AVX2") ? "AVX2" : "portable in place of AVX2");
  std::mt19937_64 rng(21);
  keyInstance key{};
  ASSERT_EQ(makeKey(&key, DIR_ENCRYPT, 256, "00112233445566778899AABBCCDDEEFF0123456789abcdef0123456789ABCDEF"), 1);
  // With 37 blocks, no batch of 2 to 36 blocks comes out even, so code that works in batches must
  // also handle a remainder.
  const std::string in = RandomBytes(rng, 16 * 37);
  const auto* p = reinterpret_cast<const uint8_t*>(in.data());
  std::vector<uint8_t> portable(in.size()), fast(in.size()), back(in.size());
  EncryptBlocks(Path::Portable, key.roundKeys, p, portable.data(), 37);
  EncryptBlocks(Path::Avx2, key.roundKeys, p, fast.data(), 37);
  EXPECT_EQ(portable, fast);
  const std::string keyBytes = FromHex("00112233445566778899aabbccddeeff0123456789abcdef0123456789abcdef");
  // The core reads its hex key from the right end and NettleEcb reverses the key bytes, so the
  // same digits give both sides the same key.
  EXPECT_EQ(std::string(portable.begin(), portable.end()), NettleEcb(keyBytes, in));
  DecryptBlocks(Path::Portable, key.roundKeys, portable.data(), back.data(), 37);
  EXPECT_EQ(std::string(back.begin(), back.end()), in);
  DecryptBlocks(Path::Avx2, key.roundKeys, portable.data(), back.data(), 37);
  EXPECT_EQ(std::string(back.begin(), back.end()), in);
}

// Bit lengths beyond 32 bits: 256 MiB and one block, encrypted in place.
TEST(SerpentCore, LengthsBeyond32Bits) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "256 MiB under the sanitizer takes too long; the plain build runs it";
#endif
  keyInstance key{};
  ASSERT_EQ(makeKey(&key, DIR_ENCRYPT, 128, "000102030405060708090A0B0C0D0E0F"), 1);
  cipherInstance c{};
  ASSERT_EQ(cipherInit(&c, MODE_ECB, ""), 1);
  // This makes 2^31 + 128 bits, just above what a signed 32-bit count can hold.
  const size_t n = (size_t{256} << 20) + 16;
  std::vector<uint8_t> data(n, 0);
  // All other blocks are zero and encrypt alike. The different last block shows whether the loop
  // really got to the end.
  data[n - 1] = 1;
  const int64_t bits = static_cast<int64_t>(n) * 8;
  ASSERT_GT(bits, int64_t{std::numeric_limits<int32_t>::max()});
  EXPECT_EQ(blockEncrypt(&c, &key, data.data(), bits, data.data()), bits);
  uint8_t last[16] = {}, expected[16];
  last[15] = 1;
  blockEncrypt(&c, &key, last, 128, expected);
  EXPECT_EQ(std::memcmp(data.data() + n - 16, expected, 16), 0);
  EXPECT_NE(data[0], 0);
}

}  // namespace
}  // namespace vttest
