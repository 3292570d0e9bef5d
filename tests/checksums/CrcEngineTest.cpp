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
    foldNormal = CrcFoldConstants(poly, width, false);
    foldReflected = CrcFoldConstants(poly, width, true);
    foldNormal.ready = foldReflected.ready = CrcFoldSupported();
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

// Each folding path (chosen by the processor or not) and slicing-by-8
// against the bytewise table engine, for reflected and normal registers of
// several widths: every length from 0 to 300, around a page and past a
// megabyte, at unaligned starts, from eight running values each.
struct PathCase {
  CrcFoldPath path;
  const char* what;
};

const PathCase kFoldPaths[] = {
    {CrcFoldPath::kVpclmul512, "VPCLMULQDQ with AVX-512"},
    {CrcFoldPath::kVpclmul256, "VPCLMULQDQ with AVX2"},
    {CrcFoldPath::kPclmul, "PCLMULQDQ"},
};

struct ModelCase {
  unsigned width;
  uint64_t poly;
  bool reflected;
};

const ModelCase kModels[] = {
    {32, 0x04C11DB7, true},
    {32, 0x04C11DB7, false},
    {32, 0x1EDC6F41, true},
    {32, 0x000000AF, false},
    {16, 0x8005, true},
    {16, 0x1021, false},
    {8, 0x07, false},
    {8, 0x31, true},
    {24, 0x864CFB, false},
    {40, 0x0004820009, true},
    {64, 0x42F0E1EBA9EA3693, false},
    {64, 0xAD93D23594C935A9, true},
    {64, 0x000000000000001B, true},
    {63, 0x4000000000000003, false},
};

struct SliceTables {
  uint64_t t[8][256];
};

uint64_t Bytewise(const ModelCase& m, const SliceTables& s, uint64_t r, const uint8_t* p, size_t n) {
  while (n--) r = m.reflected ? ReflectedByte(s.t[0], r, *p++) : NormalByte(s.t[0], m.width, r, *p++);
  return r;
}

uint64_t Sliced(const ModelCase& m, const SliceTables& s, uint64_t r, const uint8_t* p, size_t n) {
  return m.reflected ? SliceReflected(s.t, r, p, n) : SliceNormal(s.t, m.width, r, p, n, false);
}

TEST(CrcEngineTest, EveryPathMatchesTheBytewiseEngine) {
  std::vector<CrcFoldPath> paths;
  for (const PathCase& c : kFoldPaths) {
    if (HasVectorPath(CrcFoldPathSupported(c.path), c.what)) paths.push_back(c.path);
  }
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (size_t n : {4095, 4096, 4097, (1 << 20) + 7}) lengths.push_back(n);

  std::mt19937_64 rng(2023);
  const std::string buffer = RandomBytes(rng, (1 << 20) + 7 + 16);
  const auto* base = reinterpret_cast<const uint8_t*>(buffer.data());
  auto tables = std::make_unique<SliceTables>();
  for (const ModelCase& m : kModels) {
    const uint64_t mask = CrcMask(m.width), poly = m.poly & mask;
    if (m.reflected) {
      BuildReflectedTable(tables->t[0], reflect(poly, m.width));
    } else {
      BuildNormalTable(tables->t[0], poly, m.width);
    }
    BuildSliceTables(tables->t, m.width, m.reflected);
    const CrcFold fold = CrcFoldConstants(poly, m.width, m.reflected);
    const uint64_t starts[8] = {
        0, mask, 1, uint64_t{1} << (m.width - 1), rng() & mask, rng() & mask, rng() & mask, rng() & mask};
    for (size_t n : lengths) {
      for (unsigned i = 0; i < 8; ++i) {
        const uint8_t* p = base + 1 + (n + 5 * i) % 15;
        const uint64_t expect = Bytewise(m, *tables, starts[i], p, n);
        SCOPED_TRACE("width " + std::to_string(m.width) + (m.reflected ? " reflected" : " normal") + " n " +
                     std::to_string(n) + " start " + std::to_string(i));
        ASSERT_EQ(Sliced(m, *tables, starts[i], p, n), expect) << "slicing-by-8";
        for (CrcFoldPath path : paths) {
          uint64_t r = starts[i];
          const size_t done = CrcFoldBlocksOn(path, fold, &r, p, n);
          ASSERT_EQ(done, n < 64 ? 0 : n & ~size_t{15});
          ASSERT_EQ(Sliced(m, *tables, r, p + done, n - done), expect) << "path " << static_cast<int>(path);
        }
      }
    }
  }
}

// reflect against the bit loop of the reference model, for every count of
// bits; the bits above the count are dropped.
TEST(CrcEngineTest, ReflectReversesTheLowBits) {
  std::mt19937_64 rng(8);
  for (unsigned bits = 0; bits <= 64; ++bits) {
    for (int i = 0; i < 50; ++i) {
      const uint64_t v = i == 0 ? ~uint64_t{0} : rng();
      ASSERT_EQ(reflect(v, bits), bits ? RefReflect(v, bits) : 0) << bits << " " << v;
    }
  }
}

// The tables as built (the byte table from its entries at the powers of
// two, each slicing table from the one before) against tables made entry by
// entry with the bit-by-bit model: entry i of table k is the register after
// the byte i and k zero bytes, reversed over the width in the reflected
// form. In the width's own entry type where the classes use one.
template <class T>
void CheckTables(unsigned width, uint64_t poly) {
  const uint64_t mask = CrcMask(width);
  poly &= mask;
  for (bool reflected : {false, true}) {
    SCOPED_TRACE("width " + std::to_string(width) + " poly " + std::to_string(poly) +
                 (reflected ? " reflected" : " normal") + " entries of " + std::to_string(sizeof(T)) + " bytes");
    auto built = std::make_unique<T[][256]>(8);
    if (reflected) {
      BuildReflectedTable(built[0], reflect(poly, width));
    } else {
      BuildNormalTable(built[0], poly, width);
    }
    BuildSliceTables(built.get(), width, reflected);
    const CrcParams model{width, poly, 0, reflected, false, 0};
    for (unsigned k = 0; k < 8; ++k) {
      for (unsigned i = 0; i < 256; ++i) {
        std::string bytes(k + 1, '\0');
        bytes[0] = static_cast<char>(i);
        uint64_t expect = RefRegister(model, 0, bytes);
        if (reflected) expect = RefReflect(expect, width);
        ASSERT_EQ(uint64_t{built[k][i]}, expect) << "table " << k << " entry " << i;
      }
    }
  }
}

TEST(CrcEngineTest, TablesMatchTheBitByBitModel) {
  std::mt19937_64 rng(31);
  for (unsigned width : {8u, 11u, 16u, 24u, 31u, 32u, 40u, 57u, 63u, 64u}) {
    for (uint64_t poly : {uint64_t{0}, ~uint64_t{0}, rng() | 1, rng()}) {
      CheckTables<uint64_t>(width, poly);
      if (width <= 32) CheckTables<uint32_t>(width, poly);
      if (width <= 16) CheckTables<uint16_t>(width, poly);
    }
  }
  CheckTables<uint16_t>(16, 0x1021);
  CheckTables<uint32_t>(32, 0x04C11DB7);
  CheckTables<uint64_t>(64, 0x42F0E1EBA9EA3693);
}

// The folding constants taken through the tables (of either form, for a
// fold of either form) against those worked out bit by bit.
TEST(CrcEngineTest, FoldConstantsFromTheTablesMatchTheBitByBitOnes) {
  std::mt19937_64 rng(64);
  auto tables = std::make_unique<SliceTables>();
  for (unsigned width : {8u, 9u, 11u, 16u, 24u, 31u, 32u, 40u, 57u, 63u, 64u}) {
    for (uint64_t poly : {uint64_t{0}, ~uint64_t{0}, uint64_t{1}, rng() | 1, rng()}) {
      poly &= CrcMask(width);
      for (bool tablesReflected : {false, true}) {
        if (tablesReflected) {
          BuildReflectedTable(tables->t[0], reflect(poly, width));
        } else {
          BuildNormalTable(tables->t[0], poly, width);
        }
        BuildSliceTables(tables->t, width, tablesReflected);
        for (bool reflected : {false, true}) {
          SCOPED_TRACE("width " + std::to_string(width) + " poly " + std::to_string(poly) + " tables " +
                       (tablesReflected ? "reflected" : "normal") + " fold " + (reflected ? "reflected" : "normal"));
          const CrcFold expect = CrcFoldConstants(poly, width, reflected);
          const CrcFold fold = CrcFoldFromTables(tables->t, tablesReflected, poly, width, reflected);
          for (unsigned step = 0; step < kFoldSteps; ++step) {
            EXPECT_EQ(fold.k[step][0], expect.k[step][0]) << "step " << step;
            EXPECT_EQ(fold.k[step][1], expect.k[step][1]) << "step " << step;
          }
          for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(fold.quarters[i], expect.quarters[i]) << "quarter " << i;
          for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(fold.barrett[i], expect.barrett[i]) << "barrett " << i;
          EXPECT_EQ(fold.width, expect.width);
          EXPECT_EQ(fold.reflected, expect.reflected);
          EXPECT_EQ(fold.ready, 0);
        }
      }
    }
  }
  // What an object builds: both at once, the engine ready where it runs.
  auto built = std::make_unique<CrcTables<uint32_t>>();
  CrcBuildTables(built.get(), 0x1EDC6F41, 32, true, true);
  EXPECT_EQ(built->t[0][1], 0xF26B8303u);
  EXPECT_EQ(built->fold.barrett[1], CrcFoldConstants(0x1EDC6F41, 32, true).barrett[1]);
  EXPECT_EQ(built->fold.ready != 0, CrcFoldSupported());
}

// The engine every CRC class takes is the widest the processor runs.
TEST(CrcEngineTest, TheWidestPathIsChosen) {
  CrcFoldPath widest = CrcFoldPath::kNone;
  for (const PathCase& c : kFoldPaths) {
    if (HasVectorPath(CrcFoldPathSupported(c.path), c.what) && widest == CrcFoldPath::kNone) widest = c.path;
  }
  EXPECT_EQ(CrcFoldBestPath(), widest);
  EXPECT_EQ(CrcFoldSupported(), widest != CrcFoldPath::kNone);
}

}  // namespace
}  // namespace vttest
