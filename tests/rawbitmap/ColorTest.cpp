// The colour classes of VantrelColors through the host, on a host that
// takes the module and on one from before 2013.04 that takes the classes
// one by one: registration, the twin components, Color conversion,
// comparison, the shared constructors and the RGB/CMYK conversions against
// vectors worked out with Python's float32 rounding and a model.
#include <array>
#include <cmath>

#include "TestHost.h"
#include "VantrelColorsData.h"

namespace vttest {
namespace {

// Checks the colour classes by running each test on two hosts, one on either side of version
// 2013.04, which decides whether classes are found under a module prefix. Name hides that
// difference from the tests. Objects are built with RGB16 and CMYK16 or the shared constructors,
// converted or changed through the host, and read back as integers by Read. Conversion results are
// held first to fixed vectors and then to ModelToCMYK and ModelToRGB, which repeat the arithmetic
// step by step.
constexpr double kOldHost = 2012.0;

class ColorTest : public HostTest, public ::testing::WithParamInterface<double> {
 protected:
  // Hands the test parameter to the base fixture as the host's version, so the host and modules()
  // agree on which registration to expect.
  double HostVersion() const override { return GetParam(); }
  void SetUp() override {
    HostTest::SetUp();
    Load({"VTRawBitmap"});
  }
  bool modules() const { return GetParam() >= 2013.04; }
  // The name a program uses for the class on this host.
  std::string Name(const std::string& cls) const { return modules() ? "VantrelColors." + cls : cls; }
  Object NewRGB() { return host->newInstance(Name("RGBColor")); }
  Object NewCMYK() { return host->newInstance(Name("CMYKColor")); }

  // Sets the 16-bit values directly, which reaches colours the 8-bit constructor can't: that one
  // yields only multiples of 257, while this keeps 300 as 300.
  Object RGB16(uint16_t r, uint16_t g, uint16_t b, uint16_t a) {
    return host->callShared<Object>(Name("RGBColor"), kRGBFrom16, r, g, b, a);
  }
  Object CMYK16(uint16_t c, uint16_t m, uint16_t y, uint16_t k, uint16_t a) {
    return host->callShared<Object>(Name("CMYKColor"), kCMYKFrom16, c, m, y, k, a);
  }

  // N is deduced from the name list, so the result has one entry per name in the same order. Both
  // widths come back as int, which lets one array hold a mixed list.
  template <size_t N>
  static std::array<int, N> Read(const Object& o, const char* const (&names)[N]) {
    std::array<int, N> out{};
    for (size_t i = 0; i < N; ++i) {
      std::string n = names[i];
      // The last character selects the property's type: "Red8" ends in 8 and is read as UInt8,
      // while "Red16" ends in 6 and is read as UInt16.
      out[i] = n.back() == '8' ? o.get<uint8_t>(n) : o.get<uint16_t>(n);
    }
    return out;
  }

  // These declarations name the module's classes on both hosts. Only the class looked up through
  // Name changes; the text passed for the method stays the same.
  static constexpr const char* kRGBFrom8 =
      "From8BitComponents(red as UInt8, green as UInt8, blue as UInt8, alpha as UInt8 = 255) as VantrelColors.RGBColor";
  static constexpr const char* kRGBFrom16 =
      "From16BitComponents(red as UInt16, green as UInt16, blue as UInt16, alpha as UInt16 = 65535) as "
      "VantrelColors.RGBColor";
  static constexpr const char* kCMYKFrom8 =
      "From8BitComponents(cyan as UInt8, magenta as UInt8, yellow as UInt8, key as UInt8, alpha as UInt8 = 255) as "
      "VantrelColors.CMYKColor";
  static constexpr const char* kCMYKFrom16 =
      "From16BitComponents(cyan as UInt16, magenta as UInt16, yellow as UInt16, key as UInt16, alpha as UInt16 = "
      "65535) as VantrelColors.CMYKColor";
  static constexpr const char* kToCMYK = "ToCMYKColor() As VantrelColors.CMYKColor";
  static constexpr const char* kToRGB = "ToRGBColor() As VantrelColors.RGBColor";
  static constexpr const char* kRGBCompare = "Operator_Compare(value As VantrelColors.RGBColor) As Integer";
  static constexpr const char* kCMYKCompare = "Operator_Compare(value As VantrelColors.CMYKColor) As Integer";
};

// The 8-bit names fill the first half and the 16-bit ones the second, in the same component order.
// The twin test depends on this: Green8 at 1 pairs with Green16 at 1 + 4 = 5.
constexpr const char* kRGBProps[] = {"Red8", "Green8", "Blue8", "Alpha8", "Red16", "Green16", "Blue16", "Alpha16"};
constexpr const char* kCMYKProps[] = {"Cyan8",  "Magenta8",  "Yellow8",  "Key8",  "Alpha8",
                                      "Cyan16", "Magenta16", "Yellow16", "Key16", "Alpha16"};
constexpr const char* kRGB16[] = {"Red16", "Green16", "Blue16", "Alpha16"};
constexpr const char* kCMYK16[] = {"Cyan16", "Magenta16", "Yellow16", "Key16", "Alpha16"};

TEST_P(ColorTest, RegistersTheModuleOrItsClassesInOrder) {
  std::vector<std::string> expected = {"RawBitmap", "RawBitmapMask"};
  // The module counts as one registration in place of three, so the list has five names here and
  // seven on the older host.
  if (modules()) {
    expected.push_back("VantrelColors");
  } else {
    expected.insert(expected.end(), {"GenericColor", "RGBColor", "CMYKColor"});
  }
  expected.insert(expected.end(), {"IRawBitmapWriter", "IRawBitmapReader"});
  EXPECT_EQ(RegistrationNames(*host, "VTRawBitmap"), expected);
  if (modules()) {
    const vthost::ModuleInfo* mod = host->findModule("VantrelColors");
    ASSERT_NE(mod, nullptr);
    // Fatal on a mismatch, because the next lines index three entries.
    ASSERT_EQ(mod->classes.size(), 3u);
    EXPECT_EQ(mod->classes[0]->name, "GenericColor");
    EXPECT_EQ(mod->classes[1]->name, "RGBColor");
    EXPECT_EQ(mod->classes[2]->name, "CMYKColor");
  }
  const vthost::ClassInfo* generic = host->findClass(Name("GenericColor"));
  ASSERT_NE(generic, nullptr);
  ASSERT_EQ(generic->methods.size(), 1u);
  EXPECT_EQ(generic->methods[0].text, "Constructor()");
  EXPECT_EQ(generic->methods[0].flags, 0x84);
  for (const char* name : {"GenericColor", "RGBColor", "CMYKColor"}) {
    const vthost::ClassInfo* cls = host->findClass(Name(name));
    ASSERT_NE(cls, nullptr) << name;
    EXPECT_EQ(cls->def->flags, kClassFlagConsoleSafe) << name;
    EXPECT_EQ(cls->def->version, kPluginVersion13) << name;
    EXPECT_STREQ(cls->def->interfaces, "") << name;
    EXPECT_EQ(cls->def->destructor, nullptr) << name;
    // GenericColor has no superclass, and the other two must point to the very class record found
    // above, not just to one of the same name.
    EXPECT_EQ(cls->super, std::string(name) == "GenericColor" ? nullptr : generic) << name;
  }
  // The bare name must resolve only on the older host; with the module present the class is
  // reachable by its qualified name alone.
  EXPECT_EQ(host->findClass("RGBColor") != nullptr, !modules());
  host->newInstance(Name("GenericColor")).call("Constructor()");
}

TEST_P(ColorTest, NewObjectsAndComponentTwins) {
  Object rgb = NewRGB(), cmyk = NewCMYK();
  // A new RGBColor is opaque white. A new CMYKColor has no ink and full alpha, which is also
  // white.
  EXPECT_EQ(Read(rgb, kRGBProps), (std::array<int, 8>{255, 255, 255, 255, 65535, 65535, 65535, 65535}));
  EXPECT_EQ(Read(cmyk, kCMYKProps), (std::array<int, 10>{0, 0, 0, 0, 255, 0, 0, 0, 0, 65535}));
  // Writing one component changes it and its twin, nothing else: 8-bit
  // values widen as v * 257, 16-bit ones narrow as trunc(v / 257.0).
  struct Family {
    Object obj;
    std::vector<const char*> props;
  } families[] = {{rgb, {std::begin(kRGBProps), std::end(kRGBProps)}},
                  {cmyk, {std::begin(kCMYKProps), std::end(kCMYKProps)}}};
  for (Family& f : families) {
    const size_t half = f.props.size() / 2;
    for (size_t i = 0; i < f.props.size(); ++i) {
      const bool eight = i < half;
      // The 16-bit values probe the truncation: 256 narrows to 0, 300 to 1, 32896 to 128 and 65535
      // to 255.
      for (int v : eight ? std::vector<int>{0, 1, 128, 254, 255} : std::vector<int>{0, 1, 256, 300, 32896, 65535}) {
        // Earlier writes stay in the object, so the expectation starts from a fresh snapshot
        // rather than from the defaults.
        std::vector<int> before;
        for (const char* p : f.props)
          before.push_back(std::string(p).back() == '8' ? f.obj.get<uint8_t>(p) : f.obj.get<uint16_t>(p));
        if (eight) {
          f.obj.set<uint8_t>(f.props[i], static_cast<uint8_t>(v));
        } else {
          f.obj.set<uint16_t>(f.props[i], static_cast<uint16_t>(v));
        }
        const size_t twin = eight ? i + half : i - half;
        std::vector<int> expected = before;
        expected[i] = v;
        // Integer division equals the truncation for these non-negative values, and 255 * 257 is
        // exactly 65535. The written member keeps its own value: after Red16 = 300, Red8 is 1 but
        // Red16 is not pulled back to 257.
        expected[twin] = eight ? v * 257 : v / 257;
        std::vector<int> after;
        for (const char* p : f.props)
          after.push_back(std::string(p).back() == '8' ? f.obj.get<uint8_t>(p) : f.obj.get<uint16_t>(p));
        EXPECT_EQ(after, expected) << f.props[i] << " = " << v;
      }
    }
  }
  rgb.set<uint8_t>("Red8", 128);
  EXPECT_EQ(rgb.get<uint16_t>("Red16"), 32896);
  rgb.set<uint16_t>("Red16", 300);
  EXPECT_EQ(rgb.get<uint8_t>("Red8"), 1);
}

TEST_P(ColorTest, ColorConversionAndComparison) {
  Object c = NewRGB();
  c.call("Operator_Convert(value As Color)", uint32_t{0x80FF0000});
  // The top byte of a Color is transparency, so alpha is its complement: 0x80 is 128, and 255 -
  // 128 gives 127.
  EXPECT_EQ(Read(c, kRGBProps), (std::array<int, 8>{255, 0, 0, 127, 65535, 0, 0, 127 * 257}));
  EXPECT_EQ(c.call<uint32_t>("Operator_Convert() As Color"), 0x80FF0000u);
  // Fully opaque, fully transparent and mixed colours must survive the round trip. The bytes of
  // 0x01020304 all differ, so a swapped channel would show; its transparency 1 becomes alpha 254
  // and then 1 again.
  for (uint32_t color : {0x00000000u, 0xFFFFFFFFu, 0x01020304u, 0x7F80C0FEu}) {
    c.call("Operator_Convert(value As Color)", color);
    EXPECT_EQ(c.call<uint32_t>("Operator_Convert() As Color"), color);
  }
  // Operator_Compare: 0 only for the object itself or equal 16-bit values;
  // RGB compares alpha, CMYK does not.
  Object a = RGB16(1, 2, 3, 4), b = RGB16(1, 2, 3, 4);
  EXPECT_EQ(a.call<int64_t>(kRGBCompare, b), 0);
  EXPECT_EQ(a.call<int64_t>(kRGBCompare, a), 0);
  EXPECT_EQ(a.call<int64_t>(kRGBCompare, Object()), -1);
  // Each colour differs from the first in a single component. All these values narrow to 0 in 8
  // bits, so a comparison of the 8-bit twins would wrongly find them equal.
  for (Object other : {RGB16(9, 2, 3, 4), RGB16(1, 9, 3, 4), RGB16(1, 2, 9, 4), RGB16(1, 2, 3, 9)}) {
    EXPECT_EQ(a.call<int64_t>(kRGBCompare, other), -1);
    // Both orders give -1, so the result tells equal from unequal but can't be used to sort.
    EXPECT_EQ(other.call<int64_t>(kRGBCompare, a), -1) << "never 1";
  }
  Object k = CMYK16(1, 2, 3, 4, 5);
  EXPECT_EQ(k.call<int64_t>(kCMYKCompare, CMYK16(1, 2, 3, 4, 9)), 0) << "alpha is not compared";
  EXPECT_EQ(k.call<int64_t>(kCMYKCompare, k), 0);
  EXPECT_EQ(k.call<int64_t>(kCMYKCompare, Object()), -1);
  for (Object other : {CMYK16(9, 2, 3, 4, 5), CMYK16(1, 9, 3, 4, 5), CMYK16(1, 2, 9, 4, 5), CMYK16(1, 2, 3, 9, 5)}) {
    EXPECT_EQ(k.call<int64_t>(kCMYKCompare, other), -1);
  }
}

TEST_P(ColorTest, SharedConstructorsWithAndWithoutAlpha) {
  const std::string rgb = Name("RGBColor"), cmyk = Name("CMYKColor");
  // Alpha left out: the declared default, as a program's compiler fills it in.
  Object a = host->callShared<Object>(rgb, kRGBFrom8, uint8_t{1}, uint8_t{128}, uint8_t{255});
  EXPECT_EQ(Read(a, kRGBProps), (std::array<int, 8>{1, 128, 255, 255, 257, 32896, 65535, 65535}));
  Object b = host->callShared<Object>(rgb, kRGBFrom8, uint8_t{1}, uint8_t{2}, uint8_t{3}, uint8_t{4});
  EXPECT_EQ(Read(b, kRGBProps), (std::array<int, 8>{1, 2, 3, 4, 257, 514, 771, 1028}));
  Object c = host->callShared<Object>(rgb, kRGBFrom16, uint16_t{300}, uint16_t{32896}, uint16_t{65534});
  // 65534 / 257 is about 254.996 and truncates to 254, not 255, while the 16-bit member keeps
  // 65534.
  EXPECT_EQ(Read(c, kRGBProps), (std::array<int, 8>{1, 128, 254, 255, 300, 32896, 65534, 65535}));
  Object d = host->callShared<Object>(cmyk, kCMYKFrom8, uint8_t{1}, uint8_t{2}, uint8_t{3}, uint8_t{4});
  EXPECT_EQ(Read(d, kCMYKProps), (std::array<int, 10>{1, 2, 3, 4, 255, 257, 514, 771, 1028, 65535}));
  Object e = host->callShared<Object>(cmyk, kCMYKFrom16, uint16_t{256}, uint16_t{257}, uint16_t{65535}, uint16_t{0},
                                      uint16_t{514});
  // Values around the step of 257: 256 gives 0, 257 gives 1 and 514 gives 2.
  EXPECT_EQ(Read(e, kCMYKProps), (std::array<int, 10>{0, 1, 255, 0, 2, 256, 257, 65535, 0, 514}));
  Object f = host->callShared<Object>(cmyk, kCMYKFrom16, uint16_t{1}, uint16_t{2}, uint16_t{3}, uint16_t{4});
  EXPECT_EQ(f.get<uint16_t>("Alpha16"), 65535);
  for (const Object& o : {a, b, c}) EXPECT_EQ(o.className(), Name("RGBColor"));
  for (const Object& o : {d, e, f}) EXPECT_EQ(o.className(), Name("CMYKColor"));
}

// ---- RGB and CMYK ----

// The conversions as written, in single precision with doubles where the
// formulas say so.
std::array<int, 4> ModelToCMYK(uint16_t r, uint16_t g, uint16_t b) {
  // Each division and subtraction is rounded to float on its own. Merging them, for example into
  // (65535 - r) / 65535, could change the last bits and with them the truncated result.
  float c = 1.0f - static_cast<float>(r) / 65535.0f, m = 1.0f - static_cast<float>(g) / 65535.0f,
        y = 1.0f - static_cast<float>(b) / 65535.0f;
  // The key is the smallest of the three complements, the part that all inks share.
  float k = std::fmin(std::fmin(std::fmin(c, 1.0f), m), y);
  float C = 0, M = 0, Y = 0;
  // For black, k is 1 and the divisor would be 0. The guard leaves the inks at 0, so (0, 0, 0)
  // gives (0, 0, 0, 65535).
  if (k != 1.0f) C = (c - k) / (1.0f - k), M = (m - k) / (1.0f - k), Y = (y - k) / (1.0f - k);
  // Widening to double first keeps the product exact, so only the truncation drops anything. That
  // is why a k just under 32639 / 65535 ends as 32638.
  auto t = [](float v) { return static_cast<int>(std::trunc(static_cast<double>(v) * 65535.0)) & 0xFFFF; };
  return {t(C), t(M), t(Y), t(k)};
}

std::array<int, 3> ModelToRGB(uint16_t c, uint16_t m, uint16_t y, uint16_t key) {
  const float k = static_cast<float>(key) / 65535.0f;
  auto one = [k](uint16_t v) {
    // Folds the key into the ink in single precision. With no key t is the ink itself, and with
    // full key t is 1 whatever the ink.
    float t = static_cast<float>(v) / 65535.0f * (1.0f - k) + k;
    // Unlike the subtractions in ModelToCMYK, this one is done in double. Cyan 25700 with no key
    // gives a value just under 39835, which truncates to 39834.
    return static_cast<int>(std::trunc((1.0 - static_cast<double>(t)) * 65535.0)) & 0xFFFF;
  };
  return {one(c), one(m), one(y)};
}

TEST_P(ColorTest, RGBToCMYKAndBack) {
  // Worked out with Python's struct float32 rounding, one step at a time.
  struct ToCMYK {
    // First row traced: the complements are about 0.2157, 0.6078 and 0.8039, so k is 0.2157.
    // Dividing the remainders by 0.7843 gives 0, 0.5 and 0.75, or 0, 32767 and 49151 after
    // truncation.
    uint16_t rgb[3];
    std::array<int, 4> cmyk;
  } toCMYK[] = {
      {{51400, 25700, 12850}, {0, 32767, 49151, 14134}},  // RGB 8-bit (200, 100, 50)
      {{32896, 32896, 32896}, {0, 0, 0, 32638}},          // not 32639: the float steps lose one
      {{65535, 0, 0}, {0, 65535, 65535, 0}},
      {{0, 0, 0}, {0, 0, 0, 65535}},
      {{65535, 65535, 65535}, {0, 0, 0, 0}},
      {{1, 2, 3}, {43690, 21845, 0, 65532}},
      {{65534, 65535, 65533}, {0, 0, 1, 0}},
      {{12345, 54321, 33333}, {50641, 0, 25320, 11214}},
      {{300, 30000, 60000}, {65207, 32767, 0, 5535}},
  };
  for (const ToCMYK& v : toCMYK) {
    // Alpha 4321 takes no part in the formulas, so finding it in the result shows that it was
    // carried over.
    Object out = RGB16(v.rgb[0], v.rgb[1], v.rgb[2], 4321).call<Object>(kToCMYK);
    ASSERT_FALSE(out.isNil());
    EXPECT_EQ(out.className(), Name("CMYKColor"));
    auto got = Read(out, kCMYK16);
    EXPECT_EQ((std::array<int, 4>{got[0], got[1], got[2], got[3]}), v.cmyk) << v.rgb[0] << "," << v.rgb[1];
    EXPECT_EQ(got[4], 4321) << "alpha copied";
    // The result's 8-bit members must follow its 16-bit ones by the same truncation: key 14134
    // gives 54, though it is only one short of 55 * 257.
    EXPECT_EQ(out.get<uint8_t>("Key8"), v.cmyk[3] / 257);
    EXPECT_EQ(out.get<uint8_t>("Alpha8"), 4321 / 257);
  }
  struct ToRGB {
    uint16_t cmyk[4];
    std::array<int, 3> rgb;
  } toRGB[] = {
      {{0, 0, 0, 32896}, {32638, 32638, 32638}},
      {{0, 0, 0, 0}, {65535, 65535, 65535}},
      {{65535, 65535, 65535, 65535}, {0, 0, 0}},
      {{25700, 0, 0, 0}, {39834, 65535, 65535}},
      {{12345, 54321, 33333, 4444}, {49583, 10453, 30018}},
      {{65535, 1, 32768, 65534}, {0, 0, 0}},
      {{0, 0, 0, 1}, {65534, 65534, 65534}},
  };
  for (const ToRGB& v : toRGB) {
    Object out = CMYK16(v.cmyk[0], v.cmyk[1], v.cmyk[2], v.cmyk[3], 77).call<Object>(kToRGB);
    ASSERT_FALSE(out.isNil());
    EXPECT_EQ(out.className(), Name("RGBColor"));
    auto got = Read(out, kRGB16);
    EXPECT_EQ((std::array<int, 3>{got[0], got[1], got[2]}), v.rgb) << v.cmyk[0] << "," << v.cmyk[3];
    EXPECT_EQ(got[3], 77);
    EXPECT_EQ(out.get<uint8_t>("Red8"), v.rgb[0] / 257);
  }
  // The default CMYKColor is white, opaque.
  EXPECT_EQ(Read(NewCMYK().call<Object>(kToRGB), kRGB16), (std::array<int, 4>{65535, 65535, 65535, 65535}));
  // The model over random colours and every gray.
  std::mt19937_64 rng(14);
  // The first 256 rounds are the grays i * 257, from 0 to 65535; the other 2000 are random. The
  // fixed seed makes every run use the same colours.
  for (int i = 0; i < 2000 + 256; ++i) {
    uint16_t x[4];
    for (uint16_t& v : x) v = static_cast<uint16_t>(i < 256 ? i * 257 : rng());
    if (i < 256) x[1] = x[2] = x[0];
    auto cmyk = Read(RGB16(x[0], x[1], x[2], x[3]).call<Object>(kToCMYK), kCMYK16);
    ASSERT_EQ((std::array<int, 4>{cmyk[0], cmyk[1], cmyk[2], cmyk[3]}), ModelToCMYK(x[0], x[1], x[2]))
        << x[0] << " " << x[1] << " " << x[2];
    // Not a round trip: the same four numbers are reused as cyan, magenta, yellow and key, so what
    // served as alpha above is the key here.
    auto rgb = Read(CMYK16(x[0], x[1], x[2], x[3], 0).call<Object>(kToRGB), kRGB16);
    ASSERT_EQ((std::array<int, 3>{rgb[0], rgb[1], rgb[2]}), ModelToRGB(x[0], x[1], x[2], x[3]));
  }
}

// Code holding a colour object reaches the conversions through the record
// of its GenericColor part.
TEST_P(ColorTest, EveryColourCarriesTheConversionPair) {
  REALclassDefinition* generic = host->findClass(Name("GenericColor"))->def;
  Object rgb = RGB16(12345, 54321, 33333, 9), cmyk = NewCMYK();
  // Passing GenericColor's definition selects the base class's part of an RGBColor object. The
  // derived records are fetched below with their own definitions.
  const ColorConversionPair* pair = host->classData<GenericColorData>(rgb, generic)->conversions;
  ASSERT_NE(pair, nullptr);
  // The same address is expected from all three classes: the pair is shared, not made per object.
  EXPECT_EQ(host->classData<GenericColorData>(cmyk, generic)->conversions, pair);
  EXPECT_EQ(host->classData<GenericColorData>(host->newInstance(Name("GenericColor")), generic)->conversions, pair);
  auto* rgbRec = host->classData<RGBColorData>(rgb, host->findClass(Name("RGBColor"))->def);
  auto* cmykRec = host->classData<CMYKColorData>(cmyk, host->findClass(Name("CMYKColor"))->def);
  // Source record first, destination second. The call fills an existing object in place, including
  // its alpha and 8-bit members, where ToCMYKColor returns a new one.
  pair->RGBToCMYK(rgbRec, cmykRec);
  EXPECT_EQ(Read(cmyk, kCMYK16), (std::array<int, 5>{50641, 0, 25320, 11214, 9}));
  EXPECT_EQ(cmyk.get<uint8_t>("Cyan8"), 50641 / 257);
  pair->CMYKToRGB(cmykRec, rgbRec);
  // Compared with the method's result, not the starting colour, since two truncating conversions
  // need not restore it: (65534, 65535, 65533) becomes (0, 0, 1, 0) and returns as (65535, 65535,
  // 65534).
  EXPECT_EQ(Read(rgb, kRGB16), Read(cmyk.call<Object>(kToRGB), kRGB16));
}

// The two names must differ, so the versions have to lie on opposite sides of 2013.04. Words are
// used because a test name can't contain the dot of a version number.
INSTANTIATE_TEST_SUITE_P(Hosts, ColorTest, ::testing::Values(vthost::Host::kCurrentVersion, kOldHost),
                         [](const auto& info) { return info.param >= 2013.04 ? "Modules" : "Before201304"; });

}  // namespace
}  // namespace vttest
