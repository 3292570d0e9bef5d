// Every class against an independent implementation (OpenSSL's libcrypto,
// and libtomcrypt for the RIPEMD widths OpenSSL lacks), on random messages
// split at random over both Update forms, and on every length around the
// block boundaries.
#include "DigestSupport.h"

namespace vttest {
namespace {

// Pairs digest variants with a way to create a fresh object and a function that gives the
// reference digest, then runs that table through two tests. One feeds random messages in random
// pieces, the other walks the message length across the block boundaries. Each object is used for
// one message and one Final, so no comparison depends on what an object does afterwards. A last
// test checks the interface and a digest that holds a zero byte. The generators have fixed seeds,
// so a failure repeats on the next run.
struct Subject {
  std::string label;
  std::function<Object(DigestTest&)> make;
  std::function<std::string(const std::string&)> reference;
  size_t block;  // block bytes of the algorithm
};

std::vector<Subject> Subjects() {
  // At 44 bytes this key is below the 64- and 128-byte HMAC blocks, so it is padded there.
  // HMAC_SHA3 has a key block of bits / 8 bytes instead: 28 and 32 at widths 224 and 256, where
  // the key is hashed first, 48 and 64 at the other two, where it is padded.
  const std::string key = "a key of some length, shorter than any block";
  // The factories go through hostRef because Plain, Width and Keyed are protected in the fixture
  // and these lambdas are not its members.
  auto plain = [](const char* cls) { return [cls](DigestTest& t) { return t.hostRef().newInstance(cls); }; };
  auto keyed = [key](const char* cls) {
    return [cls, key](DigestTest& t) {
      return t.hostRef().create(cls, "Constructor(key as String)", t.hostRef().str(key));
    };
  };
  auto evp = [](const EVP_MD* md) { return [md](const std::string& m) { return Evp(md, m); }; };
  auto hmac = [key](const EVP_MD* md) { return [md, key](const std::string& m) { return Hmac(md, key, m); }; };
  std::vector<Subject> s = {
      {"SHA1", plain("SHA1"), evp(EVP_sha1()), 64},
      {"HMAC_SHA1", keyed("HMAC_SHA1"), hmac(EVP_sha1()), 64},
      {"MD5", plain("MD5"), evp(EVP_md5()), 64},
      {"HMAC_MD5", keyed("HMAC_MD5"), hmac(EVP_md5()), 64},
      {"SHA_256", plain("SHA_256"), evp(EVP_sha256()), 64},
      {"HMAC_SHA_256", keyed("HMAC_SHA_256"), hmac(EVP_sha256()), 64},
      {"SHA_384", plain("SHA_384"), evp(EVP_sha384()), 128},
      {"HMAC_SHA_384", keyed("HMAC_SHA_384"), hmac(EVP_sha384()), 128},
      {"SHA_512", plain("SHA_512"), evp(EVP_sha512()), 128},
      {"HMAC_SHA_512", keyed("HMAC_SHA_512"), hmac(EVP_sha512()), 128},
  };
  for (int64_t bits : {224, 256, 384, 512}) {
    // The block is the sponge rate, 200 bytes less twice the digest length: 144 at width 224, 136
    // at 256, 104 at 384 and 72 at 512.
    s.push_back({"SHA3-" + std::to_string(bits),
                 [bits](DigestTest& t) { return t.hostRef().create("SHA3", "Constructor(bits as Integer)", bits); },
                 evp(Sha3Md(static_cast<int>(bits))), static_cast<size_t>(200 - bits / 4)});
    s.push_back({"HMAC_SHA3-" + std::to_string(bits),
                 [bits, key](DigestTest& t) {
                   return t.hostRef().create("HMAC_SHA3", "Constructor(bits as Integer,key as String)", bits,
                                             t.hostRef().str(key));
                 },
                 [bits, key](const std::string& m) { return KeyedSha3Model(static_cast<int>(bits), key, m); },
                 static_cast<size_t>(200 - bits / 4)});
  }
  for (int64_t bits : {128, 160, 256, 320}) {
    s.push_back({"RIPEMD-" + std::to_string(bits),
                 [bits](DigestTest& t) { return t.hostRef().create("RIPEMD", "Constructor(bits as Integer)", bits); },
                 [bits](const std::string& m) { return Tomcrypt(static_cast<int>(bits), m); }, 64});
  }
  // RIPEMD-160 also against OpenSSL.
  s.push_back({"RIPEMD-160/OpenSSL",
               [](DigestTest& t) { return t.hostRef().create("RIPEMD", "Constructor(bits as Integer)", int64_t{160}); },
               evp(EVP_ripemd160()), 64});
  return s;
}

TEST_F(DigestTest, RandomSplitsMatchReferences) {
  std::mt19937_64 rng(2024);
  for (const Subject& s : Subjects()) {
    SCOPED_TRACE(s.label);
    // At length 0 Feed makes no call at all, so Final runs on an object that never saw an Update.
    for (size_t length : {size_t{0}, size_t{1}, size_t{777}, size_t{5000}, size_t{70000}}) {
      std::string message = RandomBytes(rng, length);
      Object o = s.make(*this);
      Feed(o, message, rng);
      EXPECT_EQ(ToHex(Final(o)), ToHex(s.reference(message))) << length;
    }
  }
}

// Every length from 0 to three blocks, so that the last block ends at each
// position, in one call and byte by byte.
TEST_F(DigestTest, LengthsAroundBlockBoundaries) {
  std::mt19937_64 rng(99);
  const std::string data = RandomBytes(rng, 3 * 144 + 1);
  for (const Subject& s : Subjects()) {
    SCOPED_TRACE(s.label);
    // The top length is two blocks plus one byte: 129 for a 64-byte block, 289 for the 144-byte
    // rate of SHA3-224, within the 433 bytes drawn above.
    for (size_t length = 0; length <= 2 * s.block + 1; ++length) {
      std::string message = data.substr(0, length);
      Object whole = s.make(*this);
      whole.call(kUpdateString, Str(message));
      ASSERT_EQ(ToHex(Final(whole)), ToHex(s.reference(message))) << length;
    }
    std::string message = data.substr(0, s.block + 7);
    Object bytes = s.make(*this);
    for (char c : message) bytes.call(kUpdateString, Str(std::string(1, c)));
    EXPECT_EQ(Final(bytes), s.reference(message));
  }
}

// The IHashAlgorithm declarations reach every class, and a digest byte 0x00
// is part of the result.
TEST_F(DigestTest, DrivenThroughTheInterface) {
  ASSERT_NE(host->findInterface("IHashAlgorithm"), nullptr);
  for (const char* cls : {"SHA", "SHA1", "HMAC_SHA1", "MD5", "HMAC_MD5", "RIPEMD", "SHA_256", "HMAC_SHA_256", "SHA_384",
                          "HMAC_SHA_384", "SHA_512", "HMAC_SHA_512", "SHA3", "HMAC_SHA3"}) {
    EXPECT_TRUE(host->implements(host->findClass(cls), "IHashAlgorithm")) << cls;
  }
  // Find a message whose SHA-256 holds a zero byte.
  for (int i = 0;; ++i) {
    std::string message = std::to_string(i);
    std::string expected = Evp(EVP_sha256(), message);
    // About one 32-byte digest in eight or nine holds a zero byte, so the search ends after a few
    // tries.
    if (expected.find('\0') == std::string::npos) continue;
    Object o = Plain("SHA_256");
    o.call(kUpdateString, Str(message));
    EXPECT_EQ(Final(o), expected);
    break;
  }
}

}  // namespace
}  // namespace vttest
