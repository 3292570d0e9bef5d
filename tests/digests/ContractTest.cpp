// The shared contract and what the Parts fix beyond the digests:
// registration rows and the version gate, the MemoryBlock range rule,
// objects whose declared constructor never ran or ran twice, widths out of
// range, the values after Final, and inputs of more than 4 GiB.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>
#include <openssl/ripemd.h>
#include <openssl/sha.h>

#include <climits>

#include "DigestSupport.h"

namespace vttest {
namespace {

using vthost::Registration;

TEST_F(DigestTest, RegistrationRows) {
  EXPECT_EQ(RegistrationNames(*host, "VTSHA"), (std::vector<std::string>{"SHA", "SHA1", "HMAC_SHA1"}));
  EXPECT_EQ(RegistrationNames(*host, "VTMD5"), (std::vector<std::string>{"MD5", "HMAC_MD5"}));
  EXPECT_EQ(RegistrationNames(*host, "VTRIPEMD"), (std::vector<std::string>{"RIPEMD"}));
  EXPECT_EQ(RegistrationNames(*host, "VTSha2"),
            (std::vector<std::string>{"SHA_256", "HMAC_SHA_256", "SHA_384", "HMAC_SHA_384", "SHA_512", "HMAC_SHA_512",
                                      "SHA3", "HMAC_SHA3"}));
  for (const char* d : {"VTSHA", "VTMD5", "VTRIPEMD", "VTSha2"}) EXPECT_EQ(host->announcedVersion(d), 13) << d;
  for (const char* d : {"VTSHA", "VTMD5", "VTRIPEMD", "VTSha2"}) {
    for (const Registration& r : host->registrations(d)) {
      SCOPED_TRACE(r.name);
      const vthost::ClassInfo* c = host->findClass(r.name);
      ASSERT_NE(c, nullptr);
      EXPECT_EQ(c->def->version, 13);
      EXPECT_EQ(c->def->flags, kClassFlagConsoleSafe);
      EXPECT_EQ(c->super, nullptr);
      EXPECT_STREQ(c->def->interfaces, "IHashAlgorithm");
      EXPECT_EQ(c->def->destructor != nullptr, r.name == "SHA3" || r.name == "HMAC_SHA3");
      for (const auto& m : c->methods) EXPECT_EQ(m.flags, 4) << m.text;
    }
  }
  const vthost::ClassInfo* hmacSha3 = host->findClass("HMAC_SHA3");
  ASSERT_EQ(hmacSha3->methods.size(), 5u);
  EXPECT_EQ(hmacSha3->methods[2].text, "Update(data as MemoryBlock,start as Integer, length as Integer)");
  EXPECT_EQ(host->findClass("RIPEMD")->constants.size(), 4u);
  EXPECT_EQ(host->findClass("SHA3")->constants.size(), 4u);
  EXPECT_EQ(hmacSha3->constants.size(), 4u);
  // The HMAC classes share the Update functions of their plain class.
  for (auto pair : {std::make_pair("HMAC_SHA1", "SHA1"), std::make_pair("HMAC_MD5", "MD5"),
                    std::make_pair("HMAC_SHA_256", "SHA_256"), std::make_pair("HMAC_SHA_512", "SHA_512")}) {
    const vthost::ClassInfo* hmac = host->findClass(pair.first);
    const vthost::ClassInfo* plain = host->findClass(pair.second);
    EXPECT_EQ(hmac->methods[1].fn, plain->methods[0].fn) << pair.first;
    EXPECT_EQ(hmac->methods[2].fn, plain->methods[1].fn) << pair.first;
  }
}

class DigestOldHostTest : public HostTest {
  double HostVersion() const override { return 5.4; }
};

TEST_F(DigestOldHostTest, GatedDeliverablesRegisterNothingBelow55) {
  Load({"VTSHA", "VTMD5", "VTRIPEMD", "VTSha2"});
  for (const char* d : {"VTSHA", "VTMD5", "VTRIPEMD"}) EXPECT_TRUE(host->registrations(d).empty()) << d;
  EXPECT_EQ(host->registrations("VTSha2").size(), 8u);
}

// Loads nothing itself: each test hides a host entry first.
class DigestHostTest : public HostTest {};

TEST_F(DigestHostTest, GatedDeliverablesNeedUnlockString) {
  host->hideEntry("REALUnlockString");
  Load({"VTSHA", "VTMD5", "VTRIPEMD", "VTSha2"});
  for (const char* d : {"VTSHA", "VTMD5", "VTRIPEMD"}) EXPECT_TRUE(host->registrations(d).empty()) << d;
  EXPECT_EQ(host->registrations("VTSha2").size(), 8u) << "VTSha2 does not use REALUnlockString";
}

TEST_F(DigestHostTest, VTSha2NeedsBuildString) {
  host->hideEntry("REALBuildString");
  Load({"VTSha2"});
  EXPECT_TRUE(host->registrations("VTSha2").empty());
}

// With a block of known Size, a range with a negative start or length, or
// one that passes the end, is ignored; a block of unknown Size is read as
// the caller says.
TEST_F(DigestTest, MemoryBlockRangeRule) {
  const std::string bytes = "0123456789";
  struct Range {
    int64_t start, length;
  };
  const Range ignored[] = {{-1, 2},  {0, -1},        {5, 6},         {10, 1},        {11, 0},
                           {-5, 10}, {LLONG_MAX, 1}, {1, LLONG_MAX}, {LLONG_MIN, 3}, {4, LLONG_MIN}};
  for (const char* cls : {"SHA", "SHA1", "HMAC_SHA1", "MD5", "HMAC_MD5", "RIPEMD", "SHA_256", "HMAC_SHA_384", "SHA_512",
                          "SHA3", "HMAC_SHA3"}) {
    SCOPED_TRACE(cls);
    Object block = host->memoryBlock(bytes);
    Object o = host->newInstance(cls);
    for (const Range& r : ignored) o.call(kUpdateBlock, block, r.start, r.length);
    o.call(kUpdateBlock, block, int64_t{10}, int64_t{0});
    o.call(kUpdateBlock, block, int64_t{7}, int64_t{3});
    o.call(kUpdateBlock, block, int64_t{0}, int64_t{10});
    Object expected = host->newInstance(cls);
    expected.call(kUpdateString, Str("789" + bytes));
    EXPECT_EQ(Final(o), Final(expected));

    std::string raw = "abcdefgh";
    Object unknown = host->memoryBlockOfUnknownSize(&raw[0]);
    Object u = host->newInstance(cls);
    u.call(kUpdateBlock, unknown, int64_t{2}, int64_t{4});
    u.call(kUpdateBlock, unknown, int64_t{-1}, int64_t{4});
    u.call(kUpdateBlock, unknown, int64_t{0}, int64_t{-4});
    Object v = host->newInstance(cls);
    v.call(kUpdateString, Str("cdef"));
    EXPECT_EQ(Final(u), Final(v));
  }
}

// Objects made by the host alone: RIPEMD works at 160 bits, SHA3 at 256,
// HMAC_SHA3 at 256 with the empty key, the other HMACs with the empty key.
TEST_F(DigestTest, ObjectsWhoseConstructorNeverRan) {
  const std::string m = "hook only";
  auto digest = [&](const char* cls, bool update) {
    Object o = host->newInstance(cls);
    if (update) o.call(kUpdateString, Str(m));
    return Final(o);
  };
  EXPECT_EQ(digest("RIPEMD", true), Evp(EVP_ripemd160(), m));
  EXPECT_EQ(digest("SHA3", true), Evp(EVP_sha3_256(), m));
  EXPECT_EQ(digest("SHA3", false), Evp(EVP_sha3_256(), ""));
  EXPECT_EQ(digest("HMAC_SHA3", true), KeyedSha3Model(256, "", m));
  EXPECT_EQ(digest("HMAC_SHA3", false), KeyedSha3Model(256, "", ""));
  EXPECT_EQ(digest("HMAC_SHA1", true), Hmac(EVP_sha1(), "", m));
  EXPECT_EQ(digest("HMAC_MD5", true), Hmac(EVP_md5(), "", m));
  EXPECT_EQ(digest("HMAC_SHA_256", true), Hmac(EVP_sha256(), "", m));
  EXPECT_EQ(digest("HMAC_SHA_384", false), Hmac(EVP_sha384(), "", ""));
  EXPECT_EQ(digest("HMAC_SHA_512", true), Hmac(EVP_sha512(), "", m));
  Object hex = host->newInstance("HMAC_SHA3");
  EXPECT_EQ(hex.call<String>(kFinalAsHex).bytes(), ToHex(KeyedSha3Model(256, "", "")));
}

// A second constructor call replaces what the object held (the sanitizer
// build reports a leak otherwise) and starts the new width and key.
TEST_F(DigestTest, ConstructorCalledAgain) {
  Object sha3 = Width("SHA3", 512);
  sha3.call(kUpdateString, Str("discarded"));
  sha3.call("Constructor(bits as Integer)", int64_t{224});
  sha3.call(kUpdateString, Str("abc"));
  EXPECT_EQ(Final(sha3), Evp(EVP_sha3_224(), "abc"));

  Object keyed = KeyedSHA3(512, "first key");
  keyed.call(kUpdateString, Str("discarded"));
  keyed.call("Constructor(bits as Integer,key as String)", int64_t{384}, Str("second key"));
  keyed.call(kUpdateString, Str("abc"));
  EXPECT_EQ(Final(keyed), KeyedSha3Model(384, "second key", "abc"));

  Object hmac = Keyed("HMAC_SHA_256", "first key");
  hmac.call(kUpdateString, Str("discarded"));
  hmac.call("Constructor(key as String)", Str("second key"));
  hmac.call(kUpdateString, Str("abc"));
  EXPECT_EQ(Final(hmac), Hmac(EVP_sha256(), "second key", "abc"));
}

TEST_F(DigestTest, WidthsOutOfRange) {
  for (int64_t bits :
       {int64_t{0}, int64_t{1}, int64_t{160}, int64_t{224}, int64_t{512}, int64_t{-160}, (int64_t{1} << 32) + 128}) {
    Object o = Width("RIPEMD", bits);
    o.call(kUpdateString, Str("abc"));
    EXPECT_EQ(Final(o), Evp(EVP_ripemd160(), "abc")) << bits;
  }
  for (int64_t bits : {int64_t{0}, int64_t{-1}, int64_t{160}, int64_t{255}, (int64_t{1} << 32) + 224}) {
    Object o = Width("SHA3", bits);
    EXPECT_EQ(Final(o), Evp(EVP_sha3_256(), "")) << bits;
  }
  for (int64_t bits : {224, 256, 384, 512}) {
    Object o = Width("SHA3", bits);
    o.call(kUpdateString, Str("abc"));
    std::string hex = o.call<String>(kFinalAsHex).bytes();
    EXPECT_EQ(hex.size(), static_cast<size_t>(bits / 4));
    EXPECT_EQ(hex, ToHex(Evp(Sha3Md(static_cast<int>(bits)), "abc")));
  }
}

// ---------------------------------------------------------------------------
// After Final. The expected values come from OpenSSL's compression
// functions run on the chaining value that the first Final returned.

std::string Block(std::string tail, size_t blockBytes, const std::string& lengthField) {
  tail += '\x80';
  tail.resize(blockBytes - lengthField.size(), '\0');
  return tail + lengthField;
}
std::string BE(uint64_t v, size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n && i < 8; ++i) s[n - 1 - i] = static_cast<char>(v >> (8 * i));
  return s;
}
std::string LE64(uint64_t v) {
  std::string s(8, '\0');
  for (size_t i = 0; i < 8; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}
uint32_t Word(const std::string& d, size_t i, bool bigEndian) {
  uint32_t w = 0;
  for (size_t j = 0; j < 4; ++j) {
    uint32_t b = static_cast<uint8_t>(d[4 * i + j]);
    w |= bigEndian ? b << (24 - 8 * j) : b << (8 * j);
  }
  return w;
}
std::string Words(const uint32_t* w, size_t n, bool bigEndian) {
  std::string s;
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < 4; ++j) s += static_cast<char>(w[i] >> (bigEndian ? 24 - 8 * j : 8 * j));
  return s;
}
const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

std::string Sha1Compress(const std::string& h, const std::string& block) {
  SHA_CTX c;
  SHA1_Init(&c);
  uint32_t w[5];
  for (size_t i = 0; i < 5; ++i) w[i] = Word(h, i, true);
  c.h0 = w[0], c.h1 = w[1], c.h2 = w[2], c.h3 = w[3], c.h4 = w[4];
  SHA1_Transform(&c, U(block));
  uint32_t out[5] = {c.h0, c.h1, c.h2, c.h3, c.h4};
  return Words(out, 5, true);
}
std::string Md5Compress(const std::string& h, const std::string& block) {
  MD5_CTX c;
  MD5_Init(&c);
  c.A = Word(h, 0, false), c.B = Word(h, 1, false), c.C = Word(h, 2, false), c.D = Word(h, 3, false);
  MD5_Transform(&c, U(block));
  uint32_t out[4] = {c.A, c.B, c.C, c.D};
  return Words(out, 4, false);
}
std::string Rmd160Compress(const std::string& h, const std::string& block) {
  RIPEMD160_CTX c;
  RIPEMD160_Init(&c);
  c.A = Word(h, 0, false), c.B = Word(h, 1, false), c.C = Word(h, 2, false), c.D = Word(h, 3, false);
  c.E = Word(h, 4, false);
  RIPEMD160_Transform(&c, U(block));
  uint32_t out[5] = {c.A, c.B, c.C, c.D, c.E};
  return Words(out, 5, false);
}
std::string Sha256Compress(const std::string& h, const std::string& block) {
  SHA256_CTX c;
  SHA256_Init(&c);
  for (size_t i = 0; i < 8; ++i) c.h[i] = Word(h, i, true);
  SHA256_Transform(&c, U(block));
  return Words(c.h, 8, true);
}
std::string Sha512Compress(const std::string& h, const std::string& block) {
  SHA512_CTX c;
  SHA512_Init(&c);
  for (size_t i = 0; i < 8; ++i) c.h[i] = uint64_t{Word(h, 2 * i, true)} << 32 | Word(h, 2 * i + 1, true);
  SHA512_Transform(&c, U(block));
  std::string s;
  for (size_t i = 0; i < 8; ++i) s += BE(c.h[i], 8);
  return s;
}

struct TwoFinals {
  std::string first, second;
};
TwoFinals Twice(DigestTest& t, Object o, const std::string& message, const std::string& between = "") {
  o.call(kUpdateString, t.hostRef().str(message));
  TwoFinals r;
  r.first = o.call<String>(kFinal).bytes();
  if (!between.empty()) o.call(kUpdateString, t.hostRef().str(between));
  r.second = o.call<String>(kFinal).bytes();
  return r;
}

TEST_F(DigestTest, SecondFinalOfThePlainDigests) {
  TwoFinals r = Twice(*this, Plain("SHA1"), "abc");
  EXPECT_EQ(r.second, Sha1Compress(r.first, Block("", 64, BE(24, 8))));
  EXPECT_EQ(ToHex(r.second), "979fca7ba294b0df3d6cf73cc02c9be1caac0f5b");
  EXPECT_EQ(ToHex(Twice(*this, Plain("SHA1"), "").second), "2485e7539b2c97a21e718525bf51d56d1559a0ee");
  EXPECT_EQ(ToHex(Twice(*this, Plain("SHA"), "abc").second), "d2be5a11465603fc05fab3831119173322a27a8e");

  r = Twice(*this, Plain("MD5"), "abc");
  EXPECT_EQ(r.second, Md5Compress(r.first, Block("", 64, LE64(24))));
  EXPECT_EQ(ToHex(Twice(*this, Plain("MD5"), "").second), "cdd149ceb5d2f7682b24480ff26d4ca0");

  // RIPEMD finishes again over the same last bytes and length.
  r = Twice(*this, Width("RIPEMD", 160), "abc");
  EXPECT_EQ(r.second, Rmd160Compress(r.first, Block("abc", 64, LE64(24))));
  for (int64_t bits : {128, 256, 320}) {
    r = Twice(*this, Width("RIPEMD", bits), "abc");
    EXPECT_EQ(r.second.size(), r.first.size());
    EXPECT_NE(r.second, r.first);
  }

  // SHA3 pads the same block again into the permuted state.
  Object sha3 = Width("SHA3", 256);
  EXPECT_EQ(Final(sha3), Evp(EVP_sha3_256(), ""));
  EXPECT_EQ(sha3.call<String>(kFinalAsHex).bytes(), "cee74e1650f149c591156232fa15201ec760390c16fed4e808cdd5f1a3a6217d");
}

// SHA-2: defined where the message ends on a word boundary. The pending
// words were turned into their values by the first Final; the second turns
// them back, so they enter the block with their bytes reversed.
TEST_F(DigestTest, SecondFinalOfSha2OnWordBoundaries) {
  TwoFinals r = Twice(*this, Plain("SHA_256"), "");
  EXPECT_EQ(r.second, Sha256Compress(r.first, Block("", 64, BE(0, 8))));
  r = Twice(*this, Plain("SHA_256"), "abcdefgh");
  EXPECT_EQ(r.second, Sha256Compress(r.first, Block("dcbahgfe", 64, BE(64, 8))));
  r = Twice(*this, Plain("SHA_256"), std::string(64, 'x'));
  EXPECT_EQ(r.second, Sha256Compress(r.first, Block("", 64, BE(512, 8))));
  r = Twice(*this, Plain("SHA_512"), "abcdefgh");
  EXPECT_EQ(r.second, Sha512Compress(r.first, Block("hgfedcba", 128, BE(64, 16))));
  r = Twice(*this, Plain("SHA_512"), "");
  EXPECT_EQ(r.second, Sha512Compress(r.first, Block("", 128, BE(0, 16))));
  // Elsewhere only the length and the change are fixed.
  for (const char* cls : {"SHA_256", "SHA_384", "SHA_512"}) {
    for (const char* m : {"abc", "abcdefghijk"}) {
      r = Twice(*this, Plain(cls), m);
      EXPECT_EQ(r.second.size(), r.first.size()) << cls;
      EXPECT_NE(r.second, r.first) << cls;
    }
  }
}

// An Update after Final continues from the chaining value Final left and
// the count of the first message; the buffer keeps what Final left.
TEST_F(DigestTest, UpdateAfterFinal) {
  TwoFinals r = Twice(*this, Plain("SHA1"), "abc", "xyz");
  EXPECT_EQ(r.second, Sha1Compress(r.first, Block("xyz", 64, BE(48, 8))));
  r = Twice(*this, Plain("MD5"), "abc", "xyz");
  EXPECT_EQ(r.second, Md5Compress(r.first, Block("xyz", 64, LE64(48))));
  r = Twice(*this, Width("RIPEMD", 160), "abc", "de");
  EXPECT_EQ(r.second, Rmd160Compress(r.first, Block("abcde", 64, LE64(40))));
  r = Twice(*this, Plain("SHA_256"), "abcd", "xy");
  EXPECT_EQ(r.second, Sha256Compress(r.first, Block("dcbaxy", 64, BE(48, 8))));
  r = Twice(*this, Plain("SHA_512"), "", "xyz");
  EXPECT_EQ(r.second, Sha512Compress(r.first, Block("xyz", 128, BE(24, 16))));
}

// The HMACs over SHA-1 and MD5: the second Final takes the after-Final
// value of the finished outer hash as its inner digest.
TEST_F(DigestTest, SecondFinalOfTheHmacs) {
  std::string outerPad = "key";
  outerPad.resize(64, '\0');
  for (char& c : outerPad) c ^= 0x5C;

  TwoFinals r = Twice(*this, Keyed("HMAC_SHA1", "key"), "message");
  EXPECT_EQ(r.first, Hmac(EVP_sha1(), "key", "message"));
  EXPECT_EQ(r.second, Evp(EVP_sha1(), outerPad + Sha1Compress(r.first, Block("", 64, BE(672, 8)))));

  r = Twice(*this, Keyed("HMAC_MD5", "key"), "message");
  EXPECT_EQ(r.second, Evp(EVP_md5(), outerPad + Md5Compress(r.first, Block("", 64, LE64(640)))));

  for (const char* cls : {"HMAC_SHA_256", "HMAC_SHA_384", "HMAC_SHA_512"}) {
    r = Twice(*this, Keyed(cls, "key"), "message");
    EXPECT_EQ(r.second.size(), r.first.size()) << cls;
    EXPECT_NE(r.second, r.first) << cls;
  }
  // HMAC_SHA3 alternates its key block between K ^ 0x5C and K ^ 0x36.
  Object keyed = KeyedSHA3(256, "key");
  std::string a = Final(keyed), b = Final(keyed), c = Final(keyed);
  EXPECT_EQ(a, KeyedSha3Model(256, "key", ""));
  EXPECT_NE(a, b);
  EXPECT_NE(b, c);
  EXPECT_EQ(b.size(), 32u);
}

// Byte counts are 64-bit: a string of more than 4 GiB is hashed whole. The
// string is built from no bytes, so its zero pages are only read; the
// MemoryBlock form hands its 64-bit length to the same core call.
TEST_F(DigestTest, StringBeyondFourGiB) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "4 GiB of input takes too long under AddressSanitizer; the plain build runs this test";
#endif
  const int64_t n = (int64_t{1} << 32) + 1;
  String big = String::Adopt(host->newString(nullptr, n, kREALTextEncodingUnknown));
  ASSERT_FALSE(big.isNil()) << "cannot allocate the test string";
  Object o = Plain("SHA1");
  o.call(kUpdateString, big);
  // SHA-1 of 2^32 + 1 zero bytes.
  EXPECT_EQ(HexFinal(o), "e7d747b75f76e0e41e83b75bce4642816136304f");
}

}  // namespace
}  // namespace vttest
