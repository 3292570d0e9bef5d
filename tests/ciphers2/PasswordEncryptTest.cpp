// Module VantrelEncrypt of VTEncrypt: the password scrambling against a
// literal model of its passes, and the escape coding's range rules.
#include <limits>
#include <vector>

#include "TestHost.h"

namespace vttest {
namespace {

// Calls the VantrelEncrypt module through the test host and compares its results with values
// worked out here. The password scrambling is held against Model, which recomputes it byte by
// byte, and is then undone again with Decrypt. The escape coding is tested with fixed bytes, with
// round trips of a string that holds all 256 byte values, and by which ranges give nil. The
// fixture loads the plugin before a test body runs, and Call and Code pass the arguments in the
// order the declaration strings name.
constexpr const char* kEncrypt = "Encrypt(Data as String,Password as String,Offset as Integer) as String";
constexpr const char* kDecrypt = "Decrypt(Data as String,Password as String,Offset as Integer) as String";
constexpr const char* kEncode = "zenthraEncode(source as String,iStart as Integer,iEnd as Integer) as String";
constexpr const char* kDecode = "zenthraDecode(source as String,iStart as Integer,iEnd as Integer) as String";
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// One pass per password byte, position by position, as the module defines
// it; only the low 8 bits of every term matter.
std::string Model(const std::string& data, const std::string& password, int64_t offset, bool decrypt) {
  std::string out = data;
  // The offset counts modulo 256, so 256 acts as 0 and -1 as 255. Casting to unsigned first keeps
  // this well defined for negative values and kMin.
  const auto off = static_cast<uint8_t>(static_cast<uint64_t>(offset));
  // Positions with t % 4 == 2 use this byte in each pass, so the later password bytes affect them
  // only through the number of passes.
  const auto first = static_cast<uint8_t>(password.empty() ? 0 : password[0]);
  for (unsigned char k : password) {
    for (size_t t = 0; t < out.size(); ++t) {
      // Positions count from 1 and wrap at 256: t = 255 gives p = 0.
      const auto p = static_cast<uint8_t>(t + 1);
      uint8_t add = 0;
      // With password byte 5 and offset 0, t = 0 adds 1 + 5 = 6, t = 1 adds 2 - 5 = -3 (0xfd) and
      // t = 3 adds 4 + 3 - 5 = 2.
      switch (t % 4) {
        case 0:
          add = static_cast<uint8_t>(p + k + off);
          break;
        case 1:
          add = static_cast<uint8_t>(p - k + off);
          break;
        case 2:
          add = static_cast<uint8_t>(p - first + off);
          break;
        default:
          add = static_cast<uint8_t>(p + 3 - k + off);
          break;
      }
      // Decryption subtracts the same terms. Sums modulo 256 do not depend on order, so the passes
      // need not run backwards.
      out[t] = static_cast<char>(decrypt ? static_cast<uint8_t>(out[t]) - add : static_cast<uint8_t>(out[t]) + add);
    }
  }
  return out;
}

class VantrelEncryptTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    Load({"VTEncrypt"});
  }
  String Call(const char* decl, const String& a, const String& b, int64_t offset) {
    return host->callModule<String>("VantrelEncrypt", decl, a, b, offset);
  }
  String Code(const char* decl, const String& source, int64_t iStart, int64_t iEnd) {
    return host->callModule<String>("VantrelEncrypt", decl, source, iStart, iEnd);
  }
};

TEST_F(VantrelEncryptTest, RegistersTheModule) {
  const vthost::ModuleInfo* mod = host->findModule("VantrelEncrypt");
  ASSERT_NE(mod, nullptr);
  // An assertion, because the indexing up to functions[3] below would otherwise read past a
  // shorter table.
  ASSERT_EQ(mod->functions.size(), 4u);
  EXPECT_EQ(mod->functions[0].text, kDecrypt);
  EXPECT_EQ(mod->functions[3].text, kDecode);
  for (const vthost::MethodInfo& f : mod->functions) EXPECT_EQ(f.flags, 0x14);
}

// Unlike the cipher classes, this module must register on a 5.4 host as well.
TEST(VantrelEncryptGate, NoVersionGate) {
  vthost::Host old(5.4);
  ASSERT_TRUE(old.load("VTEncrypt"));
  EXPECT_NE(old.findModule("VantrelEncrypt"), nullptr);
  EXPECT_EQ(old.leakReport(), "");
}

TEST_F(VantrelEncryptTest, Examples) {
  for (int k : {0, 1, 5, 200, 255}) {
    // The casts wrap modulo 256: k = 200 expects the byte values 201, 58, 59 and 63.
    std::string expected = {static_cast<char>(1 + k), static_cast<char>(2 - k), static_cast<char>(3 - k),
                            static_cast<char>(4 + 3 - k)};
    EXPECT_EQ(Call(kEncrypt, Str(std::string(4, '\0')), Str(std::string(1, static_cast<char>(k))), 0).bytes(),
              expected);
  }
  EXPECT_EQ(ToHex(Call(kEncrypt, Str(std::string(8, '\0')), Str("\x05"), 0).bytes()), "06fdfe020a010206");
  // The first byte is 'H' = 0x48. The two passes add 0x78 and 0x7f, and the sum 0x13f keeps 0x3f.
  EXPECT_EQ(ToHex(Call(kEncrypt, Str("Hello, World!"), Str("pw"), 7).bytes()), "3f90a0a16e5f5c9476adb0a930");
  const String data = Str("some data");
  EXPECT_EQ(Call(kEncrypt, data, Str("key"), 256).bytes(), Call(kEncrypt, data, Str("key"), 0).bytes());
  EXPECT_EQ(Call(kEncrypt, data, Str("key"), -1).bytes(), Call(kEncrypt, data, Str("key"), 255).bytes());
  // Empty password: an equal new string; nil password: Data itself.
  String same = Call(kEncrypt, data, Str(""), 9);
  EXPECT_EQ(same.bytes(), "some data");
  // Comparing get() tests for the same string object, where bytes() would only test for equal
  // content.
  EXPECT_NE(same.get(), data.get());
  EXPECT_EQ(Call(kEncrypt, data, String(), 9).get(), data.get());
  EXPECT_EQ(Call(kDecrypt, data, String(), 9).get(), data.get());
  EXPECT_TRUE(Call(kEncrypt, String(), Str("k"), 1).isNil());
  EXPECT_TRUE(Call(kDecrypt, String(), Str("k"), 1).isNil());
  String empty = Call(kEncrypt, Str(""), Str("k"), 1);
  EXPECT_FALSE(empty.isNil());
  EXPECT_EQ(empty.size(), 0u);
}

TEST_F(VantrelEncryptTest, MatchesThePassesAndRoundTrips) {
  std::mt19937_64 rng(47);
  const int64_t offsets[] = {0, 1, -1, 255, 256, 12345, kMin, kMax, kMin + 1};
  for (int round = 0; round < 60; ++round) {
    const std::string data = RandomBytes(rng, rng() % 70);
    // The last ten rounds allow passwords of up to 599 bytes, so there can be more passes than
    // data bytes. Either string may also be empty.
    const std::string password = RandomBytes(rng, rng() % (round < 50 ? 12 : 600));
    const int64_t offset = round < 9 ? offsets[round] : static_cast<int64_t>(rng());
    SCOPED_TRACE(offset);
    const String c = Call(kEncrypt, Str(data), Str(password), offset);
    EXPECT_EQ(c.bytes(), Model(data, password, offset, false));
    EXPECT_EQ(Call(kDecrypt, Str(data), Str(password), offset).bytes(), Model(data, password, offset, true));
    EXPECT_EQ(Call(kDecrypt, c, Str(password), offset).bytes(), data);
  }
}

TEST_F(VantrelEncryptTest, EscapeCodingExamples) {
  // The range must span at least 130: 139 - 10 = 129 gives nil, 140 - 10 = 130 is accepted.
  EXPECT_TRUE(Code(kEncode, Str("abc"), 10, 139).isNil());
  EXPECT_TRUE(Code(kDecode, Str("abc"), 10, 139).isNil());
  EXPECT_FALSE(Code(kEncode, Str("abc"), 10, 140).isNil());
  EXPECT_TRUE(Code(kEncode, String(), 0, 255).isNil());
  EXPECT_TRUE(Code(kDecode, String(), 0, 255).isNil());
  // With the range 32 to 200 the marker is 0x20. 0x05 becomes 20 25 (5 + 32), 0xd2 becomes 20 4a,
  // 0x64 is copied, and 0x20, which equals iStart, is itself escaped to 20 40.
  const std::string source = "\x05\xd2\x64\x20";
  String encoded = Code(kEncode, Str(source), 32, 200);
  EXPECT_EQ(ToHex(encoded.bytes()),
            "2025204a64"
            "2040");
  EXPECT_EQ(Code(kDecode, encoded, 32, 200).bytes(), source);
  String empty = Code(kEncode, Str(""), 32, 200);
  EXPECT_FALSE(empty.isNil());
  EXPECT_EQ(empty.size(), 0u);
  // A marker that ends the source is dropped; nothing past it is read.
  EXPECT_EQ(Code(kDecode, Str("A "), 32, 200).bytes(), "A");
}

// Every byte survives the round trip for every range inside 0 to 255.
TEST_F(VantrelEncryptTest, EscapeCodingRoundTripsEveryInRangeChoice) {
  std::string all(256, '\0');
  for (int i = 0; i < 256; ++i) all[i] = static_cast<char>(i);
  const String source = Str(all);
  // 125 is the last start that leaves room for a span of 130 below 256, so the loops cover 8001
  // ranges.
  for (int64_t iStart = 0; iStart <= 125; ++iStart) {
    for (int64_t iEnd = iStart + 130; iEnd <= 255; ++iEnd) {
      String encoded = Code(kEncode, source, iStart, iEnd);
      ASSERT_EQ(Code(kDecode, encoded, iStart, iEnd).bytes(), all) << iStart << " " << iEnd;
    }
  }
}

// Integer arguments at any value: the range test cannot overflow, and a
// marker byte (iStart modulo 256) that Encode also copies as itself is read
// as a copied byte. (Where Encode both copies that byte and escapes others
// with it, as for iStart = INT64_MIN and iEnd = 0, its output is ambiguous
// and cannot be decoded.)
TEST_F(VantrelEncryptTest, EscapeCodingWithExtremeArguments) {
  std::string all(256, '\0');
  for (int i = 0; i < 256; ++i) all[i] = static_cast<char>(i);
  // Here nil applies to both functions, identity means that Encode changes nothing, and roundTrip
  // that Decode restores the source. A false identity or roundTrip is not tested, so it does not
  // claim the opposite.
  struct Case {
    int64_t iStart, iEnd;
    bool nil, identity, roundTrip;
  } cases[] = {
      {kMin, kMax, false, true, true},        {kMax, kMin, true, false, false},
      {kMin, kMin + 129, true, false, false}, {kMax - 129, kMax, true, false, false},
      {kMax - 130, kMax, false, false, true}, {-5, 200, false, false, true},
      {-56, 300, false, true, true},          {300, 1000, false, false, true},
      {kMin, -1, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.iStart) + " " + std::to_string(c.iEnd));
    String encoded = Code(kEncode, Str(all), c.iStart, c.iEnd);
    EXPECT_EQ(encoded.isNil(), c.nil);
    // This decodes the raw bytes, not the encoded ones, since only the range decides whether the
    // result is nil.
    EXPECT_EQ(Code(kDecode, Str(all), c.iStart, c.iEnd).isNil(), c.nil);
    if (c.nil) continue;
    if (c.identity) {
      EXPECT_EQ(encoded.bytes(), all);
    }
    if (c.roundTrip) {
      EXPECT_EQ(Code(kDecode, encoded, c.iStart, c.iEnd).bytes(), all);
    }
  }
}

}  // namespace
}  // namespace vttest
