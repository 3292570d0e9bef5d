// VTChecksums: CRC64, CRC32 and CRC16 through the host, against the CRC
// catalogue's check values, python3-crcmod's values on a fixed buffer,
// zlib, and the bit-by-bit model of CrcReference.h.
#include <zlib.h>

#include <functional>
#include <latch>
#include <thread>

#include "CrcClassDriver.h"

namespace vttest {
namespace {

// One preset of a class: the mode its constructor takes, the model RefCrc runs for it, and two
// expected CRCs, held as 64 bits whatever the class's width.
struct PresetCase {
  int64_t mode;
  CrcParams params;
  uint64_t check;   // of "123456789"
  uint64_t crcmod;  // of LcgBuffer(), from python3-crcmod
};

const uint64_t kAll64 = ~uint64_t{0};

// Rows stand at the index of their mode, as UnalignedRunsAndSplits reads kCRC32Cases[mode]. Modes
// 0 and 4 differ only in the final XOR, so 0xCBF43926 and 0x340BC6D9 are each other's complement.
const PresetCase kCRC32Cases[] = {
    {0, {32, 0x04C11DB7, 0xFFFFFFFF, true, true, 0xFFFFFFFF}, 0xCBF43926, 0x33F3BC4C},
    {1, {32, 0x04C11DB7, 0xFFFFFFFF, false, false, 0xFFFFFFFF}, 0xFC891918, 0xFE383FF5},
    {2, {32, 0x04C11DB7, 0xFFFFFFFF, false, false, 0}, 0x0376E6E7, 0x01C7C00A},
    {3, {32, 0x04C11DB7, 0, false, false, 0xFFFFFFFF}, 0x765E7680, 0x70D03937},
    {4, {32, 0x04C11DB7, 0xFFFFFFFF, true, true, 0}, 0x340BC6D9, 0xCC0C43B3},
    {5, {32, 0x1EDC6F41, 0xFFFFFFFF, true, true, 0xFFFFFFFF}, 0xE3069283, 0xC0E48F15},
    {6, {32, 0xA833982B, 0xFFFFFFFF, true, true, 0xFFFFFFFF}, 0x87315576, 0x42C49C34},
    {7, {32, 0x814141AB, 0, false, false, 0}, 0x3010BF7F, 0xBC9A32EB},
    {8, {32, 0x000000AF, 0, false, false, 0}, 0xBD0BE338, 0xCB2499BC},
};

// Also indexed by mode. Modes 3 and 4 differ only in the final XOR of 1, hence 0x007E against
// 0x007F. The initial values are given unreflected, as the class reports them, for reflected rows
// such as mode 13 too.
const PresetCase kCRC16Cases[] = {
    {0, {16, 0x8005, 0x0000, true, true, 0x0000}, 0xBB3D, 0xA81F},
    {1, {16, 0x1021, 0x1D0F, false, false, 0x0000}, 0xE5CC, 0xDE93},
    {2, {16, 0x1021, 0xFFFF, false, false, 0x0000}, 0x29B1, 0x01D9},
    {3, {16, 0x0589, 0x0000, false, false, 0x0001}, 0x007E, 0x16C5},
    {4, {16, 0x0589, 0x0000, false, false, 0x0000}, 0x007F, 0x16C4},
    {5, {16, 0x3D65, 0x0000, false, false, 0xFFFF}, 0xC2B7, 0xB61F},
    {6, {16, 0x1021, 0xFFFF, false, false, 0xFFFF}, 0xD64E, 0xFE26},
    {7, {16, 0x8BB7, 0x0000, false, false, 0x0000}, 0xD0DB, 0x9E07},
    {8, {16, 0xA097, 0x0000, false, false, 0x0000}, 0x0FB3, 0x3D97},
    {9, {16, 0x8005, 0x0000, false, false, 0x0000}, 0xFEE8, 0x42AF},
    {10, {16, 0x8005, 0x800D, false, false, 0x0000}, 0x9ECF, 0xECBF},
    {11, {16, 0x3D65, 0x0000, true, true, 0xFFFF}, 0xEA82, 0x9719},
    {12, {16, 0x8005, 0x0000, true, true, 0xFFFF}, 0x44C2, 0x57E0},
    {13, {16, 0x1021, 0xB2AA, true, true, 0x0000}, 0x63D0, 0x220A},
    {14, {16, 0x1021, 0xFFFF, true, true, 0x0000}, 0x6F91, 0x9C17},
    {15, {16, 0x1021, 0x89EC, true, true, 0x0000}, 0x26B1, 0xB5B9},
    {16, {16, 0x8005, 0xFFFF, true, true, 0xFFFF}, 0xB4C8, 0x48AC},
    {17, {16, 0x1021, 0xC6C6, true, true, 0x0000}, 0xBF05, 0x5EE9},
    {18, {16, 0x1021, 0x0000, true, true, 0x0000}, 0x2189, 0x4899},
    {19, {16, 0x8005, 0xFFFF, true, true, 0x0000}, 0x4B37, 0xB753},
    {20, {16, 0x1021, 0xFFFF, true, true, 0xFFFF}, 0x906E, 0x63E8},
};

// CRC64_Jones is crcmod's and pycrc's "crc-64-jones" (initial value all
// ones), CRC64_1B crcmod's "crc-64".
const PresetCase kCRC64Cases[] = {
    {0, {64, 0xAD93D23594C935A9, kAll64, true, true, 0}, 0xCAA717168609F281, 0x9F43D40315A3C76C},
    {1, {64, 0x1B, 0, true, true, 0}, 0x46A5A9388A5BEFFE, 0xCD3E8A69CE26E42A},
    {2, {64, 0x42F0E1EBA9EA3693, 0, false, false, 0}, 0x6C40DF5F0B497347, 0x6305AB1C0F0E77B6},
    {3, {64, 0x42F0E1EBA9EA3693, kAll64, false, false, kAll64}, 0x62EC59E3F1A4F00A, 0x8CBA99FDFBA069F6},
};

// Drives the three classes through the host: each helper makes an object by the text of its
// constructor's declaration and wraps it in a CrcDriver of the class's width.
class ChecksumsTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    Load({"VTChecksums"});
  }
  // R must be the class's CRC type. The mode is passed on unchecked, so tests can also ask for
  // modes outside the enum.
  template <class R>
  CrcDriver<R> Preset(const char* cls, int64_t mode) {
    std::string decl = std::string("Constructor(mode as ") + cls + "MethodEnum)";
    return CrcDriver<R>(host->create(cls, decl, mode));
  }
  // The constructor takes xorOut before the two reflection flags, while CrcParams holds it after
  // them. The casts match the numbers to the declared UInt32.
  CrcDriver<uint32_t> Custom32(const CrcParams& p) {
    return CrcDriver<uint32_t>(
        host->create("CRC32",
                     "Constructor(poly as UInt32, referenceInitValue as UInt32, xorOut as UInt32,reflectIn as Boolean, "
                     "reflectOut as Boolean)",
                     static_cast<uint32_t>(p.poly), static_cast<uint32_t>(p.init), static_cast<uint32_t>(p.xorOut),
                     p.refIn, p.refOut));
  }
  CrcDriver<uint16_t> Custom16(const CrcParams& p) {
    return CrcDriver<uint16_t>(
        host->create("CRC16",
                     "Constructor(poly as UInt16, referenceInitValue as UInt16, xorOut as UInt16,reflectIn as Boolean, "
                     "reflectOut as Boolean)",
                     static_cast<uint16_t>(p.poly), static_cast<uint16_t>(p.init), static_cast<uint16_t>(p.xorOut),
                     p.refIn, p.refOut));
  }

  // The check value, crcmod's value on the fixed buffer through each whole
  // form, and the bit-by-bit model on a long random message.
  template <class R>
  void CheckPresets(const char* cls, const PresetCase* cases, size_t count) {
    const std::string lcg = LcgBuffer();
    std::mt19937_64 rng(11);
    const std::string longer = RandomBytes(rng, 70001);
    for (size_t i = 0; i < count; ++i) {
      const PresetCase& c = cases[i];
      SCOPED_TRACE(std::string(cls) + " mode " + std::to_string(c.mode));
      // One object serves all the messages of its preset, so state left over from one message
      // would show in the next.
      CrcDriver<R> crc = Preset<R>(cls, c.mode);
      EXPECT_EQ(crc.init(), static_cast<R>(c.params.init));
      EXPECT_EQ(crc.crcOf(*host, "123456789"), static_cast<R>(c.check));
      // Tests the model itself against the catalogue first, since the long message below has no
      // other expected value.
      EXPECT_EQ(RefCrc(c.params, "123456789"), c.check);
      EXPECT_EQ(crc.crcOf(*host, lcg), static_cast<R>(c.crcmod));
      crc.reset();
      EXPECT_EQ(crc.final(crc.updateBlock(host->memoryBlock(lcg), crc.init())), static_cast<R>(c.crcmod));
      EXPECT_EQ(crc.crcOf(*host, longer), static_cast<R>(RefCrc(c.params, longer)));
      crc.reset();
      EXPECT_EQ(crc.final(crc.init()), static_cast<R>(RefCrc(c.params, ""))) << "empty message";
    }
  }
};

TEST_F(ChecksumsTest, RegistersCRC64CRC32CRC16) {
  std::vector<std::string> names;
  for (const auto& r : host->registrations("VTChecksums")) {
    EXPECT_EQ(r.kind, vthost::Registration::Class);
    names.push_back(r.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"CRC64", "CRC32", "CRC16"}));
  EXPECT_EQ(host->announcedVersion("VTChecksums"), 13);
  // The enum sizes equal the row counts of the case tables, so a new mode needs a row there as
  // well as a new count here.
  const std::pair<const char*, size_t> expected[] = {{"CRC64", 4}, {"CRC32", 9}, {"CRC16", 21}};
  for (const auto& [name, fields] : expected) {
    const vthost::ClassInfo* c = host->findClass(name);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->def->version, 13);
    EXPECT_EQ(c->def->flags, kClassFlagConsoleSafe);
    ASSERT_EQ(c->enums.size(), 1u);
    EXPECT_EQ(c->enums[0].name, std::string(name) + "MethodEnum");
    EXPECT_EQ(c->enums[0].flags, 0x20);
    EXPECT_EQ(c->enums[0].fields.size(), fields);
    ASSERT_EQ(c->properties.size(), 1u);
    EXPECT_EQ(c->properties[0].rec->setter, nullptr) << "ReferenceInitValue is read-only";
    for (const auto& m : c->methods) EXPECT_EQ(m.flags, 4) << m.text;
    EXPECT_FLOAT_EQ(host->callShared<float>(name, "PluginVersion() as Single"), 13.5f);
  }
}

TEST_F(ChecksumsTest, CRC32Presets) { CheckPresets<uint32_t>("CRC32", kCRC32Cases, std::size(kCRC32Cases)); }
TEST_F(ChecksumsTest, CRC16Presets) { CheckPresets<uint16_t>("CRC16", kCRC16Cases, std::size(kCRC16Cases)); }
TEST_F(ChecksumsTest, CRC64Presets) { CheckPresets<uint64_t>("CRC64", kCRC64Cases, std::size(kCRC64Cases)); }

TEST_F(ChecksumsTest, CRC32GenericMatchesZlib) {
  CrcDriver<uint32_t> crc = Preset<uint32_t>("CRC32", 0);
  std::mt19937_64 rng(3);
  for (size_t n : {1u, 15u, 16u, 63u, 64u, 127u, 128u, 129u, 1000u, 65536u + 7, 1u << 20}) {
    std::string bytes = RandomBytes(rng, n);
    // zlib takes 0 as the start of a message and does the inversions before and after itself, so
    // its result compares with the finished CRC.
    EXPECT_EQ(crc.crcOf(*host, bytes), crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size())) << n;
  }
}

// Random parameters, all four reflection pairs, message lengths on both
// sides of the wide engines' threshold; Reset before each message.
TEST_F(ChecksumsTest, RandomCustomModelsMatchTheBitModel) {
  std::mt19937_64 rng(2024);
  for (int i = 0; i < 40; ++i) {
    // The two low bits of i run through the four pairs, ten times each over 40 cases; i = 1
    // reflects the input only.
    const bool refIn = i & 1, refOut = (i >> 1) & 1;
    std::string message = RandomBytes(rng, rng() % 600);
    // Braces evaluate their values from left to right, so the draws, and with them every case,
    // repeat from the fixed seed. The polynomial may lack its low bit.
    CrcParams p32{32, rng() & 0xFFFFFFFF, rng() & 0xFFFFFFFF, refIn, refOut, rng() & 0xFFFFFFFF};
    CrcParams p16{16, rng() & 0xFFFF, rng() & 0xFFFF, refIn, refOut, rng() & 0xFFFF};
    SCOPED_TRACE("case " + std::to_string(i) + " length " + std::to_string(message.size()));
    CrcDriver<uint32_t> c32 = Custom32(p32);
    CrcDriver<uint16_t> c16 = Custom16(p16);
    EXPECT_EQ(c32.init(), p32.init);
    EXPECT_EQ(c16.init(), p16.init);
    for (int twice = 0; twice < 2; ++twice) {
      EXPECT_EQ(c32.crcOf(*host, message), RefCrc(p32, message));
      EXPECT_EQ(c16.crcOf(*host, message), RefCrc(p16, message));
    }
  }
}

TEST_F(ChecksumsTest, UnalignedRunsAndSplits) {
  // Mode 0 is reflected, mode 1 is the same polynomial unreflected, and mode 5 is reflected with
  // another polynomial. Each check gets an object of its own.
  for (int64_t mode : {0, 1, 5}) {
    SCOPED_TRACE("CRC32 mode " + std::to_string(mode));
    CheckUnalignedRuns(*host, Preset<uint32_t>("CRC32", mode), kCRC32Cases[mode].params);
    CheckMixedSplits(*host, Preset<uint32_t>("CRC32", mode), kCRC32Cases[mode].params);
  }
  // Mode 13 adds a reflected preset whose initial value, 0xB2AA, reads 0x554D when reversed.
  for (int64_t mode : {0, 2, 13}) {
    SCOPED_TRACE("CRC16 mode " + std::to_string(mode));
    CheckUnalignedRuns(*host, Preset<uint16_t>("CRC16", mode), kCRC16Cases[mode].params);
    CheckMixedSplits(*host, Preset<uint16_t>("CRC16", mode), kCRC16Cases[mode].params);
  }
  for (int64_t mode : {0, 1, 2, 3}) {
    SCOPED_TRACE("CRC64 mode " + std::to_string(mode));
    CheckUnalignedRuns(*host, Preset<uint64_t>("CRC64", mode), kCRC64Cases[mode].params);
    CheckMixedSplits(*host, Preset<uint64_t>("CRC64", mode), kCRC64Cases[mode].params);
  }
  // Every preset reflects both input and output or neither, so a model with only the input
  // reflected has to be a custom one.
  const CrcParams asymmetric{32, 0x04C11DB7, 0x12345678, true, false, 0x0F0F0F0F};
  CheckUnalignedRuns(*host, Custom32(asymmetric), asymmetric);
  CheckMixedSplits(*host, Custom32(asymmetric), asymmetric);
  const CrcParams half{16, 0x1021, 0xB2AA, true, false, 0x00FF};
  CheckUnalignedRuns(*host, Custom16(half), half);
}

TEST_F(ChecksumsTest, NilEmptyAndRanges) {
  CheckNilAndRanges(*host, Preset<uint32_t>("CRC32", 0));
  CheckNilAndRanges(*host, Preset<uint32_t>("CRC32", 1));
  CheckNilAndRanges(*host, Preset<uint16_t>("CRC16", 0));
  CheckNilAndRanges(*host, Preset<uint64_t>("CRC64", 0));
  CheckNilAndRanges(*host, Preset<uint64_t>("CRC64", 2));
}

// A reflected model reflects the caller's initial value on the first update
// of a message: one whose initial value does not read the same reversed needs
// Reset between messages, a preset does not. An empty update leaves the
// message unstarted.
TEST_F(ChecksumsTest, ResetRearmsTheReflectedCRC32) {
  // 0x12345678 reversed is 0x1E6A2C48, so it shows whether the reflection took place.
  const CrcParams p{32, 0x04C11DB7, 0x12345678, true, true, 0};
  CrcDriver<uint32_t> custom = Custom32(p);
  const std::string a = "first message", b = "second message";
  // Neither the empty nor the nil string may start the message: r must come back unreflected, to
  // be reflected by the update with a.
  uint32_t r = custom.update(host->str(""), custom.init());
  r = custom.update(String(), r);
  EXPECT_EQ(custom.final(custom.update(host->str(a), r)), RefCrc(p, a));
  // The message of a is still open, so the initial value is taken as a running CRC and not
  // reflected.
  EXPECT_NE(custom.final(custom.update(host->str(b), custom.init())), RefCrc(p, b)) << "without Reset";
  custom.reset();
  EXPECT_EQ(custom.final(custom.update(host->str(b), custom.init())), RefCrc(p, b));

  CrcDriver<uint32_t> generic = Preset<uint32_t>("CRC32", 0);
  EXPECT_EQ(generic.final(generic.update(host->str(a), generic.init())), RefCrc(kCRC32Cases[0].params, a));
  EXPECT_EQ(generic.final(generic.update(host->str(b), generic.init())), RefCrc(kCRC32Cases[0].params, b));

  // 0xB2AA does not read the same reversed, yet as a preset this object must give the right CRC
  // twice without Reset.
  CrcDriver<uint16_t> riello = Preset<uint16_t>("CRC16", 13);
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(riello.final(riello.update(host->str(b), riello.init())), RefCrc(kCRC16Cases[13].params, b));
}

// The CRC of no bytes is right for every initial value and reflection pair.
TEST_F(ChecksumsTest, EmptyMessageOfCustomModels) {
  for (int i = 0; i < 4; ++i) {
    // Bit 0 of i sets the input reflection and bit 1 the output reflection. With neither, no bytes
    // give 0x12345678 ^ 0xA5A5A5A5 = 0xB791F3DD.
    const CrcParams p32{32, 0x1EDC6F41, 0x12345678, (i & 1) != 0, (i & 2) != 0, 0xA5A5A5A5};
    CrcDriver<uint32_t> c32 = Custom32(p32);
    EXPECT_EQ(c32.final(c32.init()), RefCrc(p32, "")) << i;
    EXPECT_EQ(c32.crcOf(*host, ""), RefCrc(p32, "")) << i;
    const CrcParams p16{16, 0x8005, 0x1234, (i & 1) != 0, (i & 2) != 0, 0xA5A5};
    CrcDriver<uint16_t> c16 = Custom16(p16);
    EXPECT_EQ(c16.final(c16.init()), RefCrc(p16, "")) << i;
  }
}

// Objects with nothing but the constructor hook, and modes outside the
// enums: a model with polynomial 0 (all-zero tables) that only shifts; a
// bare CRC64 runs the static ECMA-182 table.
TEST_F(ChecksumsTest, HookOnlyObjectsAndUnknownModes) {
  // 9 is the first value past the CRC32 modes, -1 the last before them.
  for (int64_t mode : {int64_t{-1}, int64_t{9}, INT64_MAX}) {
    CrcDriver<uint32_t> c32 = Preset<uint32_t>("CRC32", mode);
    EXPECT_EQ(c32.init(), 0u);
    // With zero tables each byte only shifts the register left by 8: 0x11223344, 0x22334400,
    // 0x33440000.
    EXPECT_EQ(c32.update(host->str("ab"), 0x11223344u), 0x33440000u);
    EXPECT_EQ(c32.final(0x11223344u), 0x11223344u);
  }
  CrcDriver<uint32_t> bare32(host->newInstance("CRC32"));
  EXPECT_EQ(bare32.update(host->str("ab"), 0x11223344u), 0x33440000u);
  CrcDriver<uint16_t> bare16(host->newInstance("CRC16"));
  EXPECT_EQ(bare16.init(), 0);
  // One byte moves 0x1234 up by 8 within 16 bits, giving 0x3400.
  EXPECT_EQ(bare16.update(host->str("a"), uint16_t{0x1234}), 0x3400);
  CrcDriver<uint16_t> odd16 = Preset<uint16_t>("CRC16", 21);
  EXPECT_EQ(odd16.update(host->str("a"), uint16_t{0x1234}), 0x3400);
  CrcDriver<uint64_t> bare64(host->newInstance("CRC64"));
  // Not reflected: the ECMA-182 table, so CRC64_GENERIC's result.
  EXPECT_EQ(bare64.final(bare64.update(host->str("123456789"), bare64.init())), 0x6C40DF5F0B497347u);
  CrcDriver<uint64_t> odd64 = Preset<uint64_t>("CRC64", 4);
  // An unknown mode of CRC64 is reflected and shifts right, so eight bytes already push out all 64
  // bits and 300 leave 0; the single byte below moves the value by 8.
  EXPECT_EQ(odd64.update(host->str(std::string(300, 'a')), uint64_t{0x1122334455667788}), 0u);
  EXPECT_EQ(odd64.update(host->str("a"), uint64_t{0x1122334455667788}), 0x0011223344556677u);
}

// A second constructor replaces the first's model (CRC64_Jones and
// CRC64_1B keep the final XOR of CRC64_WE): CRC64's normal presets run the
// process's tables whatever the object's own hold, and a mode outside the
// enum builds reflected tables of the polynomial it keeps.
TEST_F(ChecksumsTest, CRC64ConstructorsOneAfterAnother) {
  const std::string check = "123456789";
  const char* decl = "Constructor(mode as CRC64MethodEnum)";
  for (int64_t first : {0, 1, 2, 3}) {
    for (int64_t second : {0, 1, 2, 3}) {
      CrcDriver<uint64_t> crc(host->create("CRC64", decl, first));
      crc.object().call<void>(decl, second);
      // Only CRC64_WE, mode 3, has a nonzero final XOR, and modes 2 and 3 set their own. So 3 then
      // 0 gives 0xCAA717168609F281 complemented, 0x3558E8E979F60D7E.
      const uint64_t keptXorOut = first == 3 && second < 2 ? kAll64 : 0;
      EXPECT_EQ(crc.crcOf(*host, check), kCRC64Cases[second].check ^ keptXorOut) << first << " then " << second;
    }
  }
  // ECMA-182 reflected, from the initial value and final XOR that
  // CRC64_GENERIC left.
  CrcDriver<uint64_t> odd(host->create("CRC64", decl, int64_t{2}));
  // Mode 7 is outside the enum, so the polynomial, initial value and final XOR of mode 2 stay and
  // only the reflection changes.
  odd.object().call<void>(decl, int64_t{7});
  const CrcParams reflectedEcma{64, 0x42F0E1EBA9EA3693, 0, true, true, 0};
  std::mt19937_64 rng(12);
  const std::string message = RandomBytes(rng, 777);
  EXPECT_EQ(odd.crcOf(*host, message), RefCrc(reflectedEcma, message));
  EXPECT_EQ(odd.crcOf(*host, check), 0x2B9C7EE4E2780C8Au) << "Python's bit-by-bit model";
}

// Objects of every preset made on several threads at once, each thread
// calling the functions the plug-in registered (found once, as a compiled
// program calls them): the first objects of a preset meet its tables while
// they are being built.
TEST_F(ChecksumsTest, PresetObjectsMadeOnSeveralThreadsAtOnce) {
  struct ClassCase {
    const char* name;
    const char* type;
    const PresetCase* cases;
    size_t count;
  };
  const ClassCase classes[] = {
      {"CRC32", "UInt32", kCRC32Cases, std::size(kCRC32Cases)},
      {"CRC16", "UInt16", kCRC16Cases, std::size(kCRC16Cases)},
      {"CRC64", "UInt64", kCRC64Cases, std::size(kCRC64Cases)},
  };
  // One message's CRC on an object through its functions, as 64 bits.
  using Run = std::function<uint64_t(REALobject, int64_t, REALstring)>;
  // Looks a method up by its declaration and returns its bare function pointer. EXPECT_NE is used
  // because ASSERT_NE only works in functions that return void.
  auto find = [&](const Object& o, const std::string& decl) {
    const vthost::MethodInfo* m = host->findMethodOf(o.get(), host->parseOrThrow(decl));
    EXPECT_NE(m, nullptr) << decl;
    return m ? m->fn : nullptr;
  };
  // The unnamed R argument only carries the type, from which the template parameter is deduced.
  // The returned Run copies the four function pointers, so it does not need the probe object
  // afterwards.
  auto runner = [&]<class R>(const ClassCase& c, R) -> Run {
    Object probe = host->newInstance(c.name);
    const std::string t = c.type;
    // The casts must repeat the registered functions' signatures exactly; a call through another
    // type is undefined behaviour.
    auto ctor = reinterpret_cast<void (*)(REALobject, RBInteger)>(
        find(probe, std::string("Constructor(mode as ") + c.name + "MethodEnum)"));
    auto update = reinterpret_cast<R (*)(REALobject, REALstring, R)>(
        find(probe, "Update(data as String, crc as " + t + ") as " + t));
    auto final = reinterpret_cast<R (*)(REALobject, R)>(find(probe, "Final(crc as " + t + ") as " + t));
    auto init = reinterpret_cast<R (*)(REALobject, intptr_t)>(
        host->findProperty(probe.get(), "ReferenceInitValue")->rec->getter);
    return [=](REALobject o, int64_t mode, REALstring s) -> uint64_t {
      // The constructor runs here, on the calling thread, so that this is where the test first
      // asks for a preset's tables.
      ctor(o, mode);
      return final(o, update(o, s, init(o, 0)));
    };
  };
  // In the order of classes, since both are indexed by k; each type must match that row's type
  // text.
  const Run runs[] = {runner(classes[0], uint32_t{}), runner(classes[1], uint16_t{}), runner(classes[2], uint64_t{})};

  constexpr int kThreads = 8;
  std::vector<std::vector<Object>> objects(kThreads);
  // Each thread appends only to its own inner vector and the outer one is not resized, so no lock
  // is needed.
  std::vector<std::vector<uint64_t>> results(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    // The objects are made beforehand on one thread and without a constructor, so only the
    // constructor and the calls after it run concurrently.
    for (const ClassCase& c : classes) {
      for (size_t i = 0; i < c.count; ++i) objects[t].push_back(host->newInstance(c.name));
    }
  }
  const String check = host->str("123456789");
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop changes it; the rest is captured by reference and outlives the
    // joins.
    threads.emplace_back([&, t] {
      // Holds every thread until the eighth arrives, so that the constructors overlap as much as
      // possible.
      start.arrive_and_wait();
      // Walks the objects in the order they were made: 9 + 21 + 4 = 34 for each thread.
      size_t at = 0;
      for (size_t k = 0; k < std::size(classes); ++k) {
        for (size_t i = 0; i < classes[k].count; ++i)
          results[t].push_back(runs[k](objects[t][at++].get(), classes[k].cases[i].mode, check.get()));
      }
    });
  }
  // Joining comes before results is read: it makes the threads' writes visible here.
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    // Results lie in the order of the walk above. Narrower CRCs were widened with zeros, so they
    // compare directly with check.
    size_t at = 0;
    for (const ClassCase& c : classes) {
      for (size_t i = 0; i < c.count; ++i)
        EXPECT_EQ(results[t][at++], c.cases[i].check) << "thread " << t << " " << c.name << " mode " << c.cases[i].mode;
    }
  }
}

}  // namespace
}  // namespace vttest
