// VTLegacyChecksums: module VantrelChecksum against zlib and the values of
// Python's binascii.crc_hqx and crcmod's "crc-16".
#include <zlib.h>

#include "CrcReference.h"
#include "TestHost.h"

namespace vttest {
namespace {

constexpr const char* kModule = "VantrelChecksum";
constexpr const char* kCrc32 = "Crc32(bytes as String, crc as UInt32) as UInt32";
constexpr const char* kCrc32Block =
    "Crc32_MemoryBlock(bytes as MemoryBlock,offset as Integer,length as Integer,crc as UInt32) as UInt32";
constexpr const char* kAdler32 = "Adler32(bytes as String, adler as UInt32) as UInt32";
constexpr const char* kAdler32Block =
    "Adler32_MemoryBlock(bytes as MemoryBlock,offset as Integer,length as Integer,adler as UInt32) as UInt32";
constexpr const char* kCrc16 = "Crc16(bytes as String, crc as UInt16) as UInt16";
constexpr const char* kCrc16Block =
    "Crc16_MemoryBlock(bytes as MemoryBlock, offset as Integer,length as Integer,crc as UInt16) as UInt16";
constexpr const char* kCrc16Arc = "Crc16(bytes as String) as UInt16";

uint32_t ZCrc32(uint32_t crc, const std::string& s) {
  return static_cast<uint32_t>(crc32_z(crc, reinterpret_cast<const Bytef*>(s.data()), s.size()));
}
uint32_t ZAdler32(uint32_t adler, const std::string& s) {
  return static_cast<uint32_t>(adler32_z(adler, reinterpret_cast<const Bytef*>(s.data()), s.size()));
}

class LegacyChecksumsTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    Load({"VTLegacyChecksums"});
  }
  template <class R, class... A>
  R Call(const char* decl, const A&... args) {
    return host->callModule<R>(kModule, decl, args...);
  }
};

TEST_F(LegacyChecksumsTest, RegistersTheModule) {
  const auto& regs = host->registrations("VTLegacyChecksums");
  ASSERT_EQ(regs.size(), 1u);
  EXPECT_EQ(regs[0].kind, vthost::Registration::Module);
  EXPECT_EQ(regs[0].name, kModule);
  const vthost::ModuleInfo* m = host->findModule(kModule);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->functions.size(), 8u);
  EXPECT_TRUE(m->classes.empty());
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(m->functions[i].flags, 0x14) << m->functions[i].text;
  EXPECT_EQ(m->functions[7].flags, 4);
  EXPECT_FLOAT_EQ(host->callModule<float>(kModule, "PluginVersion() as Single"), 13.5f);
}

TEST_F(LegacyChecksumsTest, Crc32AndAdler32MatchZlib) {
  std::mt19937_64 rng(4);
  EXPECT_EQ(Call<uint32_t>(kCrc32, Str("123456789"), 0u), 0xCBF43926u);
  EXPECT_EQ(Call<uint32_t>(kAdler32, Str("123456789"), 0u), 0x091E01DEu);
  EXPECT_EQ(Call<uint32_t>(kAdler32, String(), 0u), 1u);
  EXPECT_EQ(Call<uint32_t>(kAdler32, Str(""), 0u), 1u);
  EXPECT_EQ(Call<uint32_t>(kCrc32, String(), 0u), 0u);
  EXPECT_EQ(Call<uint32_t>(kCrc32, String(), 0x1234u), 0x1234u);
  EXPECT_EQ(Call<uint32_t>(kAdler32, String(), 0x1234u), 0x1234u);
  for (size_t n : {0u, 1u, 7u, 100u, 5552u, 70000u}) {
    std::string a = RandomBytes(rng, n), b = RandomBytes(rng, n / 2 + 3);
    EXPECT_EQ(Call<uint32_t>(kCrc32, Str(a), 0u), ZCrc32(0, a)) << n;
    EXPECT_EQ(Call<uint32_t>(kCrc32, Str(b), Call<uint32_t>(kCrc32, Str(a), 0u)), ZCrc32(0, a + b)) << n;
    EXPECT_EQ(Call<uint32_t>(kAdler32, Str(a), 0u), ZAdler32(1, a)) << n;
    EXPECT_EQ(Call<uint32_t>(kAdler32, Str(b), Call<uint32_t>(kAdler32, Str(a), 0u)), ZAdler32(1, a + b)) << n;
    Object block = host->memoryBlock("xyz" + a + b);
    const int64_t len = static_cast<int64_t>(a.size());
    EXPECT_EQ(Call<uint32_t>(kCrc32Block, block, int64_t{3}, len, 0u), ZCrc32(0, a)) << n;
    EXPECT_EQ(Call<uint32_t>(kAdler32Block, block, int64_t{3}, len, 0u), ZAdler32(1, a)) << n;
  }
}

// CRC-16 with the normal 0x1021 table from the caller's value (binascii's
// crc_hqx), and CRC-16/ARC of the string from 0.
TEST_F(LegacyChecksumsTest, Crc16Forms) {
  const std::string lcg = LcgBuffer();
  struct Case {
    std::string bytes;
    uint16_t start, hqx;
  } cases[] = {{"123456789", 0, 0x31C3}, {"123456789", 0xFFFF, 0x29B1}, {lcg, 0, 0x70F2},
               {lcg, 0x1234, 0xE886},    {lcg, 0xFFFF, 0x01D9},         {"", 0xBEEF, 0xBEEF}};
  for (const Case& c : cases) {
    EXPECT_EQ(Call<uint16_t>(kCrc16, Str(c.bytes), c.start), c.hqx) << c.start;
    Object block = host->memoryBlock(c.bytes);
    EXPECT_EQ(Call<uint16_t>(kCrc16Block, block, int64_t{0}, static_cast<int64_t>(c.bytes.size()), c.start), c.hqx);
  }
  EXPECT_EQ(Call<uint16_t>(kCrc16, String(), uint16_t{0x4321}), 0x4321);
  EXPECT_EQ(Call<uint16_t>(kCrc16Arc, Str("123456789")), 0xBB3D);
  EXPECT_EQ(Call<uint16_t>(kCrc16Arc, Str(lcg)), 0xA81F);
  EXPECT_EQ(Call<uint16_t>(kCrc16Arc, String()), 0);
  EXPECT_EQ(Call<uint16_t>(kCrc16Arc, Str("")), 0);
}

// Nil gives the start value, a range outside the block 0, an empty range the
// start value; a block of unknown size is not compared.
TEST_F(LegacyChecksumsTest, MemoryBlockRanges) {
  const std::string bytes = "0123456789abcdef";
  Object block = host->memoryBlock(bytes);
  auto crc32Of = [&](int64_t offset, int64_t length, uint32_t crc) {
    return Call<uint32_t>(kCrc32Block, block, offset, length, crc);
  };
  EXPECT_EQ(Call<uint32_t>(kCrc32Block, Object(), int64_t{0}, int64_t{4}, 0u), 0u);
  EXPECT_EQ(Call<uint32_t>(kCrc32Block, Object(), int64_t{0}, int64_t{4}, 77u), 77u);
  EXPECT_EQ(Call<uint32_t>(kAdler32Block, Object(), int64_t{0}, int64_t{4}, 0u), 1u);
  EXPECT_EQ(Call<uint16_t>(kCrc16Block, Object(), int64_t{0}, int64_t{4}, uint16_t{9}), 9);

  EXPECT_EQ(crc32Of(0, 16, 0), ZCrc32(0, bytes));
  EXPECT_EQ(crc32Of(15, 1, 0), ZCrc32(0, "f"));
  EXPECT_EQ(crc32Of(16, 0, 55), 55u);
  EXPECT_EQ(crc32Of(3, 0, 55), 55u);
  struct Range {
    int64_t offset, length;
  };
  for (Range r : {Range{0, 17}, Range{15, 2}, Range{17, 0}, Range{-1, 1}, Range{0, -1}, Range{1, INT64_MAX},
                  Range{INT64_MAX, 1}, Range{INT64_MIN, 0}, Range{8, INT64_MAX - 4}}) {
    EXPECT_EQ(crc32Of(r.offset, r.length, 55), 0u) << r.offset << " " << r.length;
    EXPECT_EQ(Call<uint32_t>(kAdler32Block, block, r.offset, r.length, 55u), 0u);
    EXPECT_EQ(Call<uint16_t>(kCrc16Block, block, r.offset, r.length, uint16_t{55}), 0);
  }
  EXPECT_EQ(Call<uint16_t>(kCrc16Block, block, int64_t{4}, int64_t{0}, uint16_t{0x1357}), 0x1357);

  auto exact = std::make_unique<uint8_t[]>(5);
  std::memcpy(exact.get(), "hello", 5);
  Object unknown = host->memoryBlockOfUnknownSize(exact.get());
  EXPECT_EQ(Call<uint32_t>(kCrc32Block, unknown, int64_t{1}, int64_t{4}, 0u), ZCrc32(0, "ello"));
  EXPECT_EQ(Call<uint32_t>(kAdler32Block, unknown, int64_t{0}, int64_t{5}, 0u), ZAdler32(1, "hello"));
}

// Inputs of 4 GiB and more are summed whole. The string is 2^32 + 3 zero
// bytes that are never written; zlib's combine functions give the expected
// values by doubling. Reading 4 GiB takes from several seconds to a minute
// (page faults, zlib's CRC-32 speed), so only the plain build runs it.
TEST_F(LegacyChecksumsTest, InputsOf4GiBAreSummedWhole) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "reading 4 GiB under AddressSanitizer takes minutes; the plain build runs this";
#endif
  const int64_t n = (int64_t{1} << 32) + 3;
  String huge = String::Adopt(host->newString(nullptr, n, kREALTextEncodingUnknown));
  if (huge.isNil()) GTEST_SKIP() << "no memory for a 4 GiB string";
  const std::string three(3, '\0');
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>("\0"), 1);
  uLong adler = adler32(1, reinterpret_cast<const Bytef*>("\0"), 1);
  for (int i = 0; i < 32; ++i) {
    z_off64_t len = z_off64_t{1} << i;
    crc = crc32_combine64(crc, crc, len);
    adler = adler32_combine64(adler, adler, len);
  }
  crc = crc32_combine64(crc, ZCrc32(0, three), 3);
  adler = adler32_combine64(adler, ZAdler32(1, three), 3);
  EXPECT_EQ(Call<uint32_t>(kCrc32, huge, 0u), static_cast<uint32_t>(crc));
  EXPECT_EQ(Call<uint32_t>(kAdler32, huge, 0u), static_cast<uint32_t>(adler));
}

// The module's results as they were when it called zlib: 0 starts Adler-32
// at 1, and no bytes leave the value as it is.
uint32_t ZlibCrc32Of(uint32_t crc, const uint8_t* p, size_t n) {
  return n ? static_cast<uint32_t>(crc32_z(crc, p, n)) : crc;
}
uint32_t ZlibAdler32Of(uint32_t adler, const uint8_t* p, size_t n) {
  if (adler == 0) adler = 1;
  return n ? static_cast<uint32_t>(adler32_z(adler, p, n)) : adler;
}

// Crc32 and Adler32 run vector code (carry-less folding, libdeflate's
// Adler-32) on long inputs and table or scalar code on short ones. Both must
// give zlib's crc32_z and adler32_z bit for bit, from any running value, at
// every alignment: checked over MemoryBlock ranges at unaligned offsets, for
// every length from 0 to 300 and for 1 MiB + 7.
class LegacyChecksumPathsTest : public LegacyChecksumsTest {
 protected:
  void SetUp() override {
    LegacyChecksumsTest::SetUp();
    std::mt19937_64 rng(300);
    bytes = RandomBytes(rng, kLong + 64);
    block = host->memoryBlock(bytes);
  }
  void TearDown() override {
    block = Object();
    LegacyChecksumsTest::TearDown();
  }
  uint32_t Crc32(int64_t offset, int64_t length, uint32_t crc) {
    return Call<uint32_t>(kCrc32Block, block, offset, length, crc);
  }
  uint32_t Adler32(int64_t offset, int64_t length, uint32_t adler) {
    return Call<uint32_t>(kAdler32Block, block, offset, length, adler);
  }
  const uint8_t* At(int64_t offset) const { return reinterpret_cast<const uint8_t*>(bytes.data()) + offset; }

  static constexpr int64_t kLong = (int64_t{1} << 20) + 7;
  std::string bytes;
  Object block;
};

// Running values: zlib's start (0), arbitrary ones, and Adler-32 values
// whose halves are 65521 or more, which zlib reduces only in part on
// inputs under 16 bytes.
constexpr uint32_t kStarts[] = {0, 1, 0x12345678, 0xFFFFFFFF, 0xFFF0FFF0, 0xFFF1FFF1, 0x0000FFFF, 0xFFFF0000};
constexpr int64_t kOffsets[] = {0, 1, 2, 3, 5, 7, 8, 13, 15, 16, 31, 33, 63};

TEST_F(LegacyChecksumPathsTest, ShortLengthsAtEveryAlignment) {
  for (int64_t offset : kOffsets) {
    for (int64_t length = 0; length <= 300; ++length) {
      for (uint32_t start : kStarts) {
        ASSERT_EQ(Crc32(offset, length, start), ZlibCrc32Of(start, At(offset), static_cast<size_t>(length)))
            << "offset " << offset << " length " << length << " start " << start;
        ASSERT_EQ(Adler32(offset, length, start), ZlibAdler32Of(start, At(offset), static_cast<size_t>(length)))
            << "offset " << offset << " length " << length << " start " << start;
      }
    }
  }
}

TEST_F(LegacyChecksumPathsTest, OneMebibyteAndSevenAtEveryAlignment) {
  for (int64_t offset : kOffsets) {
    for (uint32_t start : {0u, 0x9E3779B9u, 0xFFFFFFFFu, 0xFFF1FFF1u}) {
      EXPECT_EQ(Crc32(offset, kLong, start), ZlibCrc32Of(start, At(offset), kLong)) << offset << " " << start;
      EXPECT_EQ(Adler32(offset, kLong, start), ZlibAdler32Of(start, At(offset), kLong)) << offset << " " << start;
    }
  }
  // The string forms run the same code.
  const std::string s = bytes.substr(5, kLong);
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  EXPECT_EQ(Call<uint32_t>(kCrc32, Str(s), 0u), ZlibCrc32Of(0, p, s.size()));
  EXPECT_EQ(Call<uint32_t>(kAdler32, Str(s), 0u), ZlibAdler32Of(0, p, s.size()));
}

// The largest sums: all bytes 0xFF, where Adler-32's sums grow fastest
// between reductions, and all bytes 0, where a single byte from a second
// sum of 0xFFFF leaves zlib's result unreduced (0xFFFFFFF0 and one zero
// byte give 0xFFFEFFF0, not 0x000DFFF0).
TEST_F(LegacyChecksumPathsTest, LargestSums) {
  for (char fill : {'\xFF', '\0'}) {
    const std::string same(70000, fill);
    Object sameBlock = host->memoryBlock(same);
    const auto* p = reinterpret_cast<const uint8_t*>(same.data());
    for (int64_t length : {1, 2, 15, 16, 5552, 5553, 65536, 70000}) {
      for (uint32_t start : {0xFFF0FFF0u, 0xFFFFFFFFu, 0xFFFFFFF0u, 0xFFFF0000u}) {
        EXPECT_EQ(Call<uint32_t>(kAdler32Block, sameBlock, int64_t{0}, length, start),
                  ZlibAdler32Of(start, p, static_cast<size_t>(length)))
            << length << " " << start << " " << int{fill};
      }
    }
  }
}

}  // namespace
}  // namespace vttest
