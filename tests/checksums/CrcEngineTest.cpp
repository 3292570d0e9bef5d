// The update engines on their own: slicing-by-8 (normal, reflected, and
// normal over bit-reversed bytes) and the carry-less folding engine, against
// each other and against the bit-by-bit model, for widths 8 to 64 and random
// polynomials, registers, lengths and alignments. Without PCLMULQDQ the
// folding engine must decline every input and leave it to the tables.
#include "CrcEngine.h"
#include "CrcReference.h"
#include "TestHost.h"
#include "VectorPaths.h"

namespace vttest {
namespace {

struct Engines {
  unsigned width;
  uint64_t poly;
  uint64_t normal[8][256];
  uint64_t reflected[8][256];
  CrcFold foldNormal, foldReflected;

  Engines(unsigned w, uint64_t p) : width(w), poly(p & RefMask(w)) {
    BuildNormalTable(normal[0], poly, width);
    BuildSliceTables(normal, width, false);
    BuildReflectedTable(reflected[0], reflect(poly, width));
    BuildSliceTables(reflected, width, true);
    CrcFoldInit(&foldNormal, poly, width, false);
    CrcFoldInit(&foldReflected, poly, width, true);
  }

  uint64_t Fold(const CrcFold& fold, bool refl, uint64_t r, const uint8_t* p, size_t n) const {
    size_t done = CrcFoldBlocks(fold, &r, p, n);
    EXPECT_EQ(done, !fold.ready || n < 64 ? 0 : n & ~size_t{15});
    return refl ? SliceReflected(reflected, r, p + done, n - done)
                : SliceNormal(normal, width, r, p + done, n - done, false);
  }
};

TEST(CrcEngineTest, SlicingAndFoldingMatchTheBitModel) {
  const bool folding = HasVectorPath(CrcFoldSupported(), "PCLMULQDQ");
  std::mt19937_64 rng(77);
  for (unsigned width : {8u, 11u, 16u, 24u, 32u, 40u, 57u, 63u, 64u}) {
    for (int round = 0; round < 6; ++round) {
      const uint64_t poly = round == 0 ? 0 : (rng() | 1);
      auto e = std::make_unique<Engines>(width, poly);
      ASSERT_EQ(e->foldNormal.ready != 0, folding);
      ASSERT_EQ(e->foldReflected.ready != 0, folding);
      const size_t lead = rng() % 16;
      const size_t n = round < 2 ? 64 + round * 16 : rng() % 5000;
      std::string buffer = RandomBytes(rng, lead + n);
      const auto* p = reinterpret_cast<const uint8_t*>(buffer.data()) + lead;
      const std::string data = buffer.substr(lead);
      const uint64_t init = rng() & RefMask(width);
      SCOPED_TRACE("width " + std::to_string(width) + " poly " + std::to_string(e->poly) + " n " + std::to_string(n));

      const CrcParams normal{width, e->poly, init, false, false, 0};
      const uint64_t expectNormal = RefRegister(normal, init, data);
      EXPECT_EQ(SliceNormal(e->normal, width, init, p, n, false), expectNormal);
      EXPECT_EQ(e->Fold(e->foldNormal, false, init, p, n), expectNormal);

      const CrcParams flipped{width, e->poly, init, true, false, 0};
      const uint64_t expectFlipped = RefRegister(flipped, init, data);
      EXPECT_EQ(SliceNormal(e->normal, width, init, p, n, true), expectFlipped);
      const uint64_t mirrored = reflect(init, width);
      EXPECT_EQ(SliceReflected(e->reflected, mirrored, p, n), reflect(expectFlipped, width));
      EXPECT_EQ(e->Fold(e->foldReflected, true, mirrored, p, n), reflect(expectFlipped, width));
    }
  }
}

}  // namespace
}  // namespace vttest
