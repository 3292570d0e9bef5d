// VTChecksumsUncommon: CRC8 (table model) and CRC1 and CRC3 (bit by bit)
// through the host.
#include "CrcClassDriver.h"

namespace vttest {
namespace {

// A row's position must equal its mode, because a later test indexes kCRC8Cases by mode. Modes 0
// and 1 differ only in the final XOR, so one follows from the other: 0xF4 ^ 0x55 is 0xA1, and 0xD8
// ^ 0x55 is 0x8D.
struct Crc8Case {
  int64_t mode;
  CrcParams params;
  uint8_t check;   // of "123456789"
  uint8_t crcmod;  // of LcgBuffer(), from python3-crcmod
};

// CRC8_CCITT (polynomial 0x8D) is in no catalogue: its values come from the
// bit model and crcmod.
const Crc8Case kCRC8Cases[] = {
    {0, {8, 0x07, 0x00, false, false, 0x00}, 0xF4, 0xD8}, {1, {8, 0x07, 0x00, false, false, 0x55}, 0xA1, 0x8D},
    {2, {8, 0x07, 0xFF, true, true, 0x00}, 0xD0, 0x5C},   {3, {8, 0x39, 0x00, true, true, 0x00}, 0x15, 0x02},
    {4, {8, 0x1D, 0xFD, false, false, 0x00}, 0x7E, 0xEB}, {5, {8, 0x1D, 0xFF, false, false, 0xFF}, 0x4B, 0xF5},
    {6, {8, 0x31, 0x00, true, true, 0x00}, 0xA1, 0x93},   {7, {8, 0x9B, 0x00, true, true, 0x00}, 0x25, 0x81},
    {8, {8, 0x8D, 0x00, false, false, 0x00}, 0xD2, 0xC4}, {9, {8, 0x1D, 0xFF, true, true, 0x00}, 0x97, 0x3E},
};

const CrcParams kCRC3Params{3, 0x3, 0x7, true, true, 0x0};  // CRC-3/ROHC
// In a one-bit register with polynomial 1, each set bit of the message flips the register, so the
// result is the parity of the set bits. "123456789" has 33 of them, which gives 1.
const CrcParams kCRC1Params{1, 0x1, 0x0, false, false, 0x0};

class ChecksumsUncommonTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    Load({"VTChecksumsUncommon"});
  }
  CrcDriver<uint8_t> Preset(int64_t mode) {
    return CrcDriver<uint8_t>(host->create("CRC8", "Constructor(mode as CRC8MethodEnum)", mode));
  }
  // The width is not passed on, so p must describe an 8-bit CRC for the result to be comparable
  // with RefCrc(p, ...). The casts match the UInt8 parameters of the declaration.
  CrcDriver<uint8_t> Custom(const CrcParams& p) {
    return CrcDriver<uint8_t>(host->create(
        "CRC8",
        "Constructor(poly as UInt8, referenceInitValue as UInt8, xorOut as UInt8,reflectIn as Boolean, reflectOut as "
        "Boolean)",
        static_cast<uint8_t>(p.poly), static_cast<uint8_t>(p.init), static_cast<uint8_t>(p.xorOut), p.refIn, p.refOut));
  }
  CrcDriver<uint8_t> Fixed(const char* cls) { return CrcDriver<uint8_t>(host->create(cls, "Constructor()")); }
};

TEST_F(ChecksumsUncommonTest, RegistersCRC1CRC3CRC8) {
  std::vector<std::string> names;
  for (const auto& r : host->registrations("VTChecksumsUncommon")) names.push_back(r.name);
  // The vectors are compared in order, so the order of registration counts too.
  EXPECT_EQ(names, (std::vector<std::string>{"CRC1", "CRC3", "CRC8"}));
  for (const char* name : {"CRC1", "CRC3", "CRC8"}) {
    const vthost::ClassInfo* c = host->findClass(name);
    // Fatal, because the lines below dereference c; it also covers the second lookup of CRC8 after
    // the loop.
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->def->flags, kClassFlagConsoleSafe);
    EXPECT_EQ(c->methods.size(), std::string(name) == "CRC8" ? 8u : 7u);
    for (const auto& m : c->methods) EXPECT_EQ(m.flags, 4) << m.text;
    EXPECT_FLOAT_EQ(host->callShared<float>(name, "PluginVersion() as Single"), 13.5f);
  }
  const vthost::ClassInfo* crc8 = host->findClass("CRC8");
  ASSERT_EQ(crc8->enums.size(), 1u);
  EXPECT_EQ(crc8->enums[0].name, "CRC8MethodEnum");
  // One enum field for each of the modes 0 to 9 in kCRC8Cases.
  EXPECT_EQ(crc8->enums[0].fields.size(), 10u);
}

TEST_F(ChecksumsUncommonTest, CRC8Presets) {
  const std::string lcg = LcgBuffer();
  for (const Crc8Case& c : kCRC8Cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    CrcDriver<uint8_t> crc = Preset(c.mode);
    EXPECT_EQ(crc.init(), c.params.init);
    EXPECT_EQ(crc.crcOf(*host, "123456789"), c.check);
    // Holds the table row itself against the bit model, so a mistyped row shows up apart from a
    // fault in the class.
    EXPECT_EQ(RefCrc(c.params, "123456789"), c.check);
    EXPECT_EQ(crc.crcOf(*host, lcg), c.crcmod);
    crc.reset();
    // The empty message: no update runs, so for mode 1 the register stays 0x00 and the final XOR
    // alone gives 0x55.
    EXPECT_EQ(crc.final(crc.init()), RefCrc(c.params, ""));
  }
}

TEST_F(ChecksumsUncommonTest, CRC3IsRohcAndCRC1IsParity) {
  CrcDriver<uint8_t> crc3 = Fixed("CRC3");
  EXPECT_EQ(crc3.init(), 7);
  EXPECT_EQ(crc3.crcOf(*host, "123456789"), 0x6);
  CrcDriver<uint8_t> crc1 = Fixed("CRC1");
  EXPECT_EQ(crc1.init(), 0);
  EXPECT_EQ(crc1.crcOf(*host, "123456789"), 1);
  std::mt19937_64 rng(8);
  for (int i = 0; i < 30; ++i) {
    // Lengths run from 0 to 39, so the empty message can occur.
    std::string s = RandomBytes(rng, rng() % 40);
    int bits = 0;
    for (unsigned char c : s) bits += __builtin_popcount(c);
    EXPECT_EQ(crc1.crcOf(*host, s), bits & 1);
    EXPECT_EQ(crc3.crcOf(*host, s), RefCrc(kCRC3Params, s));
  }
  // Update keeps bits above the width; Final masks them off.
  uint8_t r = crc3.update(host->str("\xff\x01"), crc3.init());
  EXPECT_NE(r & ~7, 0);
  EXPECT_EQ(crc3.final(r), RefCrc(kCRC3Params, "\xff\x01"));
}

TEST_F(ChecksumsUncommonTest, RandomCustomCRC8MatchesTheBitModel) {
  std::mt19937_64 rng(31);
  for (int i = 0; i < 40; ++i) {
    // The two low bits of i step through the four pairs of reflection flags, ten rounds each: i =
    // 1 reflects the input only, i = 2 the output only.
    const CrcParams p{8, rng() & 0xFF, rng() & 0xFF, (i & 1) != 0, (i & 2) != 0, rng() & 0xFF};
    std::string message = RandomBytes(rng, rng() % 400);
    CrcDriver<uint8_t> crc = Custom(p);
    EXPECT_EQ(crc.crcOf(*host, message), RefCrc(p, message)) << i;
    EXPECT_EQ(crc.crcOf(*host, ""), RefCrc(p, "")) << i;
  }
}

TEST_F(ChecksumsUncommonTest, UnalignedRunsSplitsAndRanges) {
  // Mode 0 is unreflected and starts from 0x00; mode 2 is reflected and starts from 0xFF.
  for (int64_t mode : {0, 2}) {
    CheckUnalignedRuns(*host, Preset(mode), kCRC8Cases[mode].params);
    CheckMixedSplits(*host, Preset(mode), kCRC8Cases[mode].params);
    CheckNilAndRanges(*host, Preset(mode));
  }
  CheckUnalignedRuns(*host, Fixed("CRC3"), kCRC3Params);
  CheckMixedSplits(*host, Fixed("CRC3"), kCRC3Params);
  CheckNilAndRanges(*host, Fixed("CRC3"));
  CheckNilAndRanges(*host, Fixed("CRC1"));
  CheckMixedSplits(*host, Fixed("CRC1"), kCRC1Params);
}

// A reflected CRC8 whose initial value does not read the same reversed gives
// the catalogued result only with Reset before each message.
TEST_F(ChecksumsUncommonTest, ResetRearmsTheReflectedCRC8) {
  // 0x0F reversed is 0xF0. The reflected presets start from 0x00 or 0xFF, which read the same both
  // ways, so they cannot show this effect.
  const CrcParams p{8, 0x1D, 0x0F, true, true, 0};
  CrcDriver<uint8_t> crc = Custom(p);
  EXPECT_EQ(crc.final(crc.update(host->str("abc"), crc.init())), RefCrc(p, "abc"));
  // The arguments are those of the call above, so the difference comes from state the object
  // keeps. This must stay the second update with no Reset in between.
  EXPECT_NE(crc.final(crc.update(host->str("abc"), crc.init())), RefCrc(p, "abc"));
  crc.reset();
  EXPECT_EQ(crc.final(crc.update(host->str("abc"), crc.init())), RefCrc(p, "abc"));
}

TEST_F(ChecksumsUncommonTest, HookOnlyObjectsAndUnknownModes) {
  for (const char* cls : {"CRC1", "CRC3", "CRC8"}) {
    CrcDriver<uint8_t> bare(host->newInstance(cls));
    EXPECT_EQ(bare.init(), 0) << cls;
    // The results of these two calls are dropped: for the three classes alike, the test asks only
    // that they return.
    bare.update(host->str("some bytes"), 0x5A);
    bare.final(0x5A);
  }
  CrcDriver<uint8_t> bare8(host->newInstance("CRC8"));
  EXPECT_EQ(bare8.update(host->str("ab"), 0x5A), 0);
  // The values just outside 0 to 9, and the lowest integer. Construction still yields an object,
  // whose Update gives 0 whatever register it is handed, while Final passes the register through
  // unchanged.
  for (int64_t mode : {int64_t{-1}, int64_t{10}, INT64_MIN}) {
    CrcDriver<uint8_t> odd = Preset(mode);
    EXPECT_EQ(odd.init(), 0);
    EXPECT_EQ(odd.update(host->str("ab"), 0x5A), 0);
    EXPECT_EQ(odd.final(0x5A), 0x5A);
  }
}

}  // namespace
}  // namespace vttest
