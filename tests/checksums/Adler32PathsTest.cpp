// Adler-32's paths on their own: each vector path the processor has against
// the portable one, and the portable one and the chosen one against zlib's
// adler32_z, at unaligned starts, for every length from 0 to 300, around a
// page, around 5552 bytes (the most whose sums stay within 32 bits) and for
// 1 MiB + 7, from running values that include unreduced ones
// (halves of 65521 and more, which zlib reduces only in part below 16
// bytes). Random bytes, and bytes of 0xFF, whose sums grow fastest; the
// offsets are from the start of a page, and inputs also lie between pages
// that are not mapped, so that a read beyond either end faults.
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <numeric>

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
    for (const std::string& bytes : {RandomBytes(rng, kLong + 64), std::string(kLong + 64, '\xFF')}) {
      inputs.emplace_back(static_cast<uint8_t*>(std::aligned_alloc(4096, kPaged)), std::free);
      std::memcpy(inputs.back().get(), bytes.data(), bytes.size());
    }
  }

  // Every path over n bytes from offset of each input, from each running
  // value; stops the test at the first difference.
  void ExpectAllAgree(size_t offset, size_t n, const uint32_t* starts, size_t count) {
    for (size_t i = 0; i < inputs.size() && !HasFatalFailure(); ++i) {
      SCOPED_TRACE(i == 0 ? "random bytes" : "bytes of 0xFF");
      ExpectAllAgree(inputs[i].get() + offset, n, starts, count);
    }
  }
  void ExpectAllAgree(const uint8_t* p, size_t n, const uint32_t* starts, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      const uint32_t start = starts[i];
      SCOPED_TRACE(testing::Message() << "page offset " << reinterpret_cast<uintptr_t>(p) % 4096 << " length " << n
                                      << " start " << start);
      const uint32_t portable = Adler32UpdateOn(Adler32Path::kPortable, start, p, n);
      ASSERT_EQ(portable, static_cast<uint32_t>(adler32_z(start, p, n)));
      ASSERT_EQ(Adler32Update(start, p, n), portable);
      for (const VectorPath& v : paths) ASSERT_EQ(Adler32UpdateOn(v.path, start, p, n), portable) << v.what;
    }
  }

  std::vector<VectorPath> paths;  // those this processor has
  static constexpr size_t kPaged = (kLong + 64 + 4095) / 4096 * 4096;
  std::vector<std::unique_ptr<uint8_t, void (*)(void*)>> inputs;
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
    for (size_t n : {size_t{4095}, size_t{4096}, size_t{4097}, size_t{5552}, size_t{5553}}) {
      ExpectAllAgree(offset, n, kRunningValues, std::size(kRunningValues));
      if (HasFatalFailure()) return;
    }
  }
  for (size_t offset : {0, 1, 63}) {
    ExpectAllAgree(offset, kLong, kRunningValues, std::size(kRunningValues));
    if (HasFatalFailure()) return;
  }
}

// Inputs that start where a mapped page starts or end where one ends, with
// pages that are not mapped around them.
TEST_F(Adler32PathsTest, InputsBetweenUnmappedPages) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE)), inside = 2 * page;
  void* map = mmap(nullptr, inside + 2 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  uint8_t* begin = static_cast<uint8_t*>(map) + page;
  ASSERT_EQ(mprotect(begin, inside, PROT_READ | PROT_WRITE), 0);
  std::memcpy(begin, inputs[0].get(), inside);
  const uint32_t start = 0xFFF0FFF0;
  std::vector<size_t> lengths(301);
  std::iota(lengths.begin(), lengths.end(), 0);
  lengths.insert(lengths.end(), {4095, 4096, 4097});
  for (size_t n : lengths) {
    ExpectAllAgree(begin, n, &start, 1);
    ExpectAllAgree(begin + inside - n, n, &start, 1);
    if (HasFatalFailure()) break;
  }
  EXPECT_EQ(munmap(map, inside + 2 * page), 0);
}

}  // namespace
}  // namespace vttest
