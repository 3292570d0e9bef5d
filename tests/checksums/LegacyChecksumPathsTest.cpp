// VantrelChecksum.Crc32 and Adler32 run vector code (carry-less folding,
// libdeflate's Adler-32) on long inputs and table or scalar code on short
// ones. Both must give zlib's crc32_z and adler32_z bit for bit, from any
// running value, at every alignment: checked here over MemoryBlock ranges
// at unaligned offsets, for every length from 0 to 300 and for 1 MiB + 7.
#include <zlib.h>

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

// The module's results as they were when it called zlib: 0 starts Adler-32
// at 1, and no bytes leave the value as it is.
uint32_t ZlibCrc32(uint32_t crc, const uint8_t* p, size_t n) {
  return n ? static_cast<uint32_t>(crc32_z(crc, p, n)) : crc;
}
uint32_t ZlibAdler32(uint32_t adler, const uint8_t* p, size_t n) {
  if (adler == 0) adler = 1;
  return n ? static_cast<uint32_t>(adler32_z(adler, p, n)) : adler;
}

class LegacyChecksumPathsTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    Load({"VTLegacyChecksums"});
    std::mt19937_64 rng(300);
    bytes = RandomBytes(rng, kLong + 64);
    block = host->memoryBlock(bytes);
  }
  void TearDown() override {
    block = Object();
    HostTest::TearDown();
  }
  uint32_t Crc32(int64_t offset, int64_t length, uint32_t crc) {
    return host->callModule<uint32_t>(kModule, kCrc32Block, block, offset, length, crc);
  }
  uint32_t Adler32(int64_t offset, int64_t length, uint32_t adler) {
    return host->callModule<uint32_t>(kModule, kAdler32Block, block, offset, length, adler);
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
        ASSERT_EQ(Crc32(offset, length, start), ZlibCrc32(start, At(offset), static_cast<size_t>(length)))
            << "offset " << offset << " length " << length << " start " << start;
        ASSERT_EQ(Adler32(offset, length, start), ZlibAdler32(start, At(offset), static_cast<size_t>(length)))
            << "offset " << offset << " length " << length << " start " << start;
      }
    }
  }
}

TEST_F(LegacyChecksumPathsTest, OneMebibyteAndSevenAtEveryAlignment) {
  for (int64_t offset : kOffsets) {
    for (uint32_t start : {0u, 0x9E3779B9u, 0xFFFFFFFFu, 0xFFF1FFF1u}) {
      EXPECT_EQ(Crc32(offset, kLong, start), ZlibCrc32(start, At(offset), kLong)) << offset << " " << start;
      EXPECT_EQ(Adler32(offset, kLong, start), ZlibAdler32(start, At(offset), kLong)) << offset << " " << start;
    }
  }
  // The string forms run the same code.
  const std::string s = bytes.substr(5, kLong);
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  EXPECT_EQ(host->callModule<uint32_t>(kModule, kCrc32, Str(s), 0u), ZlibCrc32(0, p, s.size()));
  EXPECT_EQ(host->callModule<uint32_t>(kModule, kAdler32, Str(s), 0u), ZlibAdler32(0, p, s.size()));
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
        EXPECT_EQ(host->callModule<uint32_t>(kModule, kAdler32Block, sameBlock, int64_t{0}, length, start),
                  ZlibAdler32(start, p, static_cast<size_t>(length)))
            << length << " " << start << " " << int{fill};
      }
    }
  }
}

}  // namespace
}  // namespace vttest
