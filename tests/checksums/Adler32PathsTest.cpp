// Adler-32's paths on their own: each vector path the processor has against
// the portable one, and the portable one and the chosen one against zlib's
// adler32_z, at unaligned starts, for every length from 0 to 300, around a
// page and for 1 MiB + 7, from running values that include unreduced ones
// (halves of 65521 and more, which zlib reduces only in part below 16
// bytes). Random bytes, and bytes of 0xFF, whose sums grow fastest.
#include <zlib.h>

#include "Adler32.h"
#include "TestHost.h"
#include "VectorPaths.h"

namespace vttest {
namespace {

struct VectorPath {
  Adler32Path path;
  const char* what;
};

// The best first, as Adler32Update chooses.
constexpr VectorPath kVectorPaths[] = {{Adler32Path::kAvx512Vnni, "AVX-512 BW and VNNI"}, {Adler32Path::kAvx2, "AVX2"}};

constexpr uint32_t kRunningValues[] = {1, 0, 0x9E3779B9, 0xFFF0FFF0, 0xFFF1FFF1, 0xFFFFFFFF, 0x0000FFFF, 0xFFFF0000};
constexpr size_t kOffsets[] = {0, 1, 3, 7, 13, 31, 33, 63};
constexpr size_t kLong = (size_t{1} << 20) + 7;

class Adler32PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const VectorPath& v : kVectorPaths) {
      if (HasVectorPath(Adler32PathAvailable(v.path), v.what)) paths.push_back(v);
    }
    std::mt19937_64 rng(23);
    inputs = {RandomBytes(rng, kLong + 64), std::string(kLong + 64, '\xFF')};
  }

  // Every path over n bytes from offset of each input, from each running
  // value; stops the test at the first difference.
  void ExpectAllAgree(size_t offset, size_t n, const uint32_t* starts, size_t count) {
    for (const std::string& input : inputs) {
      const auto* p = reinterpret_cast<const uint8_t*>(input.data()) + offset;
      for (size_t i = 0; i < count; ++i) {
        const uint32_t start = starts[i];
        SCOPED_TRACE(testing::Message() << "offset " << offset << " length " << n << " start " << start << " byte "
                                        << int{static_cast<uint8_t>(input[0])});
        const uint32_t portable = Adler32UpdateOn(Adler32Path::kPortable, start, p, n);
        ASSERT_EQ(portable, static_cast<uint32_t>(adler32_z(start, p, n)));
        ASSERT_EQ(Adler32Update(start, p, n), portable);
        for (const VectorPath& v : paths) ASSERT_EQ(Adler32UpdateOn(v.path, start, p, n), portable) << v.what;
      }
    }
  }

  std::vector<VectorPath> paths;  // those this processor has
  std::vector<std::string> inputs;
};

TEST_F(Adler32PathsTest, ChoosesTheBestPathItHas) {
  Adler32Path best = Adler32Path::kPortable;
  for (auto it = std::rbegin(kVectorPaths); it != std::rend(kVectorPaths); ++it) {
    if (Adler32PathAvailable(it->path)) best = it->path;
  }
  EXPECT_EQ(Adler32ChosenPath(), best);
  EXPECT_TRUE(Adler32PathAvailable(Adler32Path::kPortable));
}

TEST_F(Adler32PathsTest, ShortLengthsAtUnalignedStarts) {
  for (size_t offset : kOffsets) {
    for (size_t n = 0; n <= 300; ++n) {
      ExpectAllAgree(offset, n, kRunningValues, std::size(kRunningValues));
      if (HasFatalFailure()) return;
    }
  }
}

TEST_F(Adler32PathsTest, PageAndMebibyteLengthsAtUnalignedStarts) {
  for (size_t offset : kOffsets) {
    for (size_t n : {size_t{4095}, size_t{4096}, size_t{4097}}) {
      ExpectAllAgree(offset, n, kRunningValues, std::size(kRunningValues));
      if (HasFatalFailure()) return;
    }
  }
  for (size_t offset : {0, 1, 63}) {
    ExpectAllAgree(offset, kLong, kRunningValues, std::size(kRunningValues));
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace vttest
