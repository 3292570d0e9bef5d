// RawBitmapMask through the host: masks are built as a program builds them,
// and their values are read as a consumer plug-in reads them, through the
// record's value table, against models written from the definitions, over
// grids that cross every edge.
#include <cmath>
#include <functional>
#include <limits>

#include "BitmapSupport.h"
#include "RawBitmapMaskData.h"

namespace vttest {
namespace {

// Each string is the full signature text by which the host finds a method, so it must match the
// registered text. The seven constructors and the two shared functions below are as many as
// RegistersTheMaskClass counts.
constexpr const char* kRect = "Constructor(x as UInt32,y as UInt32, width as UInt32, height as UInt32)";
constexpr const char* kRectTone =
    "Constructor(x as UInt32,y as UInt32, width as UInt32, height as UInt32, maskTone as UInt8)";
constexpr const char* kBitmap = "Constructor(bitMap as RawBitmap)";
constexpr const char* kBitmapInverted = "Constructor(bitMap as RawBitmap, inverted as Boolean)";
constexpr const char* kBitmapChannel = "Constructor(bitMap as RawBitmap, inverted as Boolean, activeChannel as UInt8)";
constexpr const char* kPolygon = "Constructor(polygonProvider as Object)";
constexpr const char* kPolygonTone = "Constructor(polygonProvider as Object, maskTone as UInt8)";
constexpr const char* kHorizontal = "CreateHorizontalFadingMask(start as UInt32, width as UInt32) as RawBitmapMask";
constexpr const char* kVertical = "CreateVerticalFadingMask(start as UInt32, height as UInt32) as RawBitmapMask";
// Called on a PolygonF object, not on a mask: it gives the polygon model its inside test.
constexpr const char* kContains = "Contains(x as Single, y as Single) as Boolean";

// A mask's plain values at (x, y): 8-bit and 16-bit.
struct Pair {
  // Plain ints, so that 255 - v8 and 65535 - v16 need no narrowing and compare directly with what
  // the value table returns.
  int v8, v16;
};
using Model = std::function<Pair(int32_t x, int32_t y)>;

// trunc(tone / 255 * 65535) in single precision.
int Tone16(int tone) { return static_cast<int>(static_cast<float>(tone) / 255.0f * 65535.0f); }

// A dense run from lo to hi plus four far points: both ends of int32, a value beyond 16 bits, and
// 2^24, past which single precision no longer holds every integer. hi must stay below the int32
// maximum, or the loop counter overflows.
std::vector<int32_t> Coords(int32_t lo, int32_t hi) {
  std::vector<int32_t> v = {std::numeric_limits<int32_t>::min(), -70000, std::numeric_limits<int32_t>::max(), 1 << 24};
  for (int32_t i = lo; i <= hi; ++i) v.push_back(i);
  return v;
}

// Fixture for the tests that need PolygonF loaded from the start. A test supplies a model of the
// plain mask, and the helpers compare that with the mask's record, applying inversion themselves.
class MaskTest : public RawBitmapTest {
 protected:
  void SetUp() override {
    RawBitmapTest::SetUp();
    // A fatal failure here makes gtest skip the test body, so no test runs with maskDef still
    // null.
    ASSERT_TRUE(host->load(POLYGONF_PROBE_PATH)) << Problems();
    maskDef = host->findClass("RawBitmapMask")->def;
  }

  // The result points into the object's own record: it shows later property changes and is usable
  // only while the mask object is alive.
  const RawBitmapMaskData* MaskRec(const Object& m) const { return host->classData<RawBitmapMaskData>(m, maskDef); }

  // Argument types are deduced from the call, so callers write uint8_t casts and u suffixes to
  // match the UInt8 and UInt32 of the signature.
  template <class... A>
  Object Mask(const char* constructor, const A&... args) {
    return host->create("RawBitmapMask", constructor, args...);
  }

  // xy is a flat list of x, y pairs whose raw single-precision bytes become the constructor's
  // string: five points are ten floats, or 40 bytes.
  Object Polygon(const std::vector<float>& xy) {
    std::string bytes(reinterpret_cast<const char*>(xy.data()), xy.size() * sizeof(float));
    return host->create("PolygonF", "Constructor(points as String)", Str(bytes));
  }

  // Every value read the four ways (Value, and InRow of the row's token, at
  // both widths) matches the model, inverted when the mask is.
  void ExpectValues(const Object& mask, const Model& model, const std::vector<int32_t>& xs,
                    const std::vector<int32_t>& ys) {
    // Inversion is read from the mask's property, so every caller passes the model of the plain
    // mask, even for a mask that was built inverted.
    const RawBitmapMaskData* m = MaskRec(mask);
    const bool inverted = mask.get<bool>("Inverted");
    for (int32_t y : ys) {
      // A row token is taken once per y and reused for every x of that row, also for rows outside
      // the mask, where the token must still lead to the outside value.
      const intptr_t row8 = m->valueOps->Row8(m, y), row16 = m->valueOps->Row16(m, y);
      for (int32_t x : xs) {
        Pair e = model(x, y);
        if (inverted) e = {255 - e.v8, 65535 - e.v16};
        const int got[4] = {m->valueOps->Value8(m, x, y), m->valueOps->Value8InRow(m, row8, x),
                            m->valueOps->Value16(m, x, y), m->valueOps->Value16InRow(m, row16, x)};
        // The first mismatch ends the whole check, so a wrong mask reports one point instead of
        // thousands.
        if (got[0] != e.v8 || got[1] != e.v8 || got[2] != e.v16 || got[3] != e.v16) {
          ADD_FAILURE() << "at (" << x << ", " << y << ") expected " << e.v8 << "/" << e.v16 << ", got " << got[0]
                        << " " << got[1] << " (in row) " << got[2] << " " << got[3] << " (in row)";
          return;
        }
      }
    }
  }

  // The same values with Inverted set, then plain again with the first
  // table back.
  void ExpectBothWays(const Object& mask, const Model& model, const std::vector<int32_t>& xs,
                      const std::vector<int32_t>& ys) {
    // The mask must be plain on entry: this table is the one that has to differ while inverted and
    // return at the end.
    const MaskValueOps* plain = MaskRec(mask)->valueOps;
    ExpectValues(mask, model, xs, ys);
    mask.set<bool>("Inverted", true);
    EXPECT_NE(MaskRec(mask)->valueOps, plain);
    EXPECT_EQ(MaskRec(mask)->inverted, 1);
    ExpectValues(mask, model, xs, ys);
    // Setting True a second time must change nothing; a setter that toggled would be back at the
    // plain values here.
    mask.set<bool>("Inverted", true);
    ExpectValues(mask, model, xs, ys);
    mask.set<bool>("Inverted", false);
    EXPECT_EQ(MaskRec(mask)->valueOps, plain);
    EXPECT_EQ(MaskRec(mask)->inverted, 0);
  }

  // The model of a mask with no point inside: the complement of the tone everywhere. Tone 0 gives
  // 255/65535, tone 10 gives 245/62965.
  static Model Uniform(int tone) {
    return [tone](int32_t, int32_t) { return Pair{255 - tone, 65535 - Tone16(tone)}; };
  }

  REALclassDefinition* maskDef = nullptr;
};

// ---- Rectangles ----

TEST_F(MaskTest, RectanglesAgainstTheModel) {
  // The cases include a zero width, a zero height, a single pixel, and a rectangle whose x,
  // 4294967295, lies beyond every int32 coordinate, so that no point may be inside it; read as a
  // signed 32-bit value that x would become -1.
  struct Case {
    uint32_t x, y, w, h;
    int tone;  // -1: none
  } cases[] = {
      {2, 3, 4, 5, -1}, {2, 3, 4, 5, 200}, {0, 0, 1, 1, 10},    {0, 0, 0, 0, -1},
      {5, 5, 0, 3, 7},  {5, 5, 3, 0, 7},   {0, 0, 12, 12, 255}, {4294967295u, 1, 4294967295u, 4294967295u, 128},
      {7, 1, 1, 20, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " " + std::to_string(c.w) + "x" +
                 std::to_string(c.h) + " tone " + std::to_string(c.tone));
    // Tone -1 selects the constructor without a tone. The model then uses 0, so leaving the tone
    // out must equal passing 0.
    Object mask = c.tone < 0 ? Mask(kRect, c.x, c.y, c.w, c.h)
                             : Mask(kRectTone, c.x, c.y, c.w, c.h, static_cast<uint8_t>(c.tone));
    const int tone = std::max(c.tone, 0);
    Model model = [&](int32_t x, int32_t y) {
      // The last column is x + w - 1, computed in 64 bits because two values of 4294967295 would
      // wrap in 32. A zero width puts the last column before the first: x 5, w 0 asks for 5 <= x
      // <= 4, which no point meets.
      const bool inside =
          x >= int64_t{c.x} && x <= int64_t{c.x} + c.w - 1 && y >= int64_t{c.y} && y <= int64_t{c.y} + c.h - 1;
      return inside ? Pair{tone, Tone16(tone)} : Pair{255 - tone, 65535 - Tone16(tone)};
    };
    ExpectBothWays(mask, model, Coords(-2, 13), Coords(-2, 13));
  }
  // The examples: inside 0 without a tone; tone 200 inside, 55 outside, and
  // the other way round inverted.
  Object plain = Mask(kRect, 2u, 3u, 4u, 5u);
  // This rectangle covers x 2 to 5 and y 3 to 7, so (5, 7) is its last point and (6, 3) is just
  // past its right edge.
  const RawBitmapMaskData* p = MaskRec(plain);
  EXPECT_EQ(p->valueOps->Value8(p, 2, 3), 0);
  EXPECT_EQ(p->valueOps->Value8(p, 5, 7), 0);
  EXPECT_EQ(p->valueOps->Value8(p, 6, 3), 255);
  EXPECT_EQ(p->valueOps->Value16(p, 6, 3), 65535);
  Object toned = Mask(kRectTone, 2u, 3u, 4u, 5u, uint8_t{200});
  const RawBitmapMaskData* t = MaskRec(toned);
  // 200 / 255 * 65535 is 51400, the same as 200 * 257.
  EXPECT_EQ(t->tone16, 51400);
  EXPECT_EQ(t->valueOps->Value8(t, 3, 4), 200);
  EXPECT_EQ(t->valueOps->Value8(t, 0, 0), 55);
  toned.set<bool>("Inverted", true);
  // t was fetched before the property was set. The record stays in place and only its table
  // changes, so valueOps has to be read again through t on each call.
  EXPECT_EQ(t->valueOps->Value8(t, 3, 4), 55);
  EXPECT_EQ(t->valueOps->Value16(t, 3, 4), 65535 - 51400);
  EXPECT_EQ(t->valueOps->Value8(t, 0, 0), 200);
  // The temporary mask lives to the end of the full expression, so its record can still be read
  // here.
  for (int tone : {0, 1, 10, 128, 254, 255}) {
    EXPECT_EQ(MaskRec(Mask(kRectTone, 0u, 0u, 1u, 1u, static_cast<uint8_t>(tone)))->tone16, Tone16(tone));
  }
  // Literal values pin the Tone16 helper itself, since the other checks only compare the plug-in
  // with it.
  EXPECT_EQ(Tone16(10), 2570);
  EXPECT_EQ(Tone16(128), 32896);
}

// A mask on which no constructor ran is the empty rectangle, and so is
// every mask that could not be built: no point is inside.
TEST_F(MaskTest, EmptyMasksContainNoPoint) {
  Object fresh = host->newInstance("RawBitmapMask");
  EXPECT_FALSE(fresh.get<bool>("Inverted"));
  ExpectValues(fresh, Uniform(0), Coords(-2, 3), Coords(-2, 3));
  // Tables are compared by address. The next line shows that a real rectangle has this same table,
  // so an empty mask is an ordinary rectangle mask without points.
  const MaskValueOps* rectangle = MaskRec(fresh)->valueOps;
  EXPECT_EQ(MaskRec(Mask(kRect, 9u, 9u, 2u, 2u))->valueOps, rectangle);
  for (const Object& empty : {Mask(kRect, 0u, 0u, 0u, 0u), Mask(kBitmap, Object()), Mask(kPolygon, Object())}) {
    EXPECT_EQ(MaskRec(empty)->valueOps, rectangle);
    ExpectValues(empty, Uniform(0), Coords(-2, 3), Coords(-2, 3));
  }
  // A nil bitmap with inverted True: the inverted empty rectangle.
  Object inverted = Mask(kBitmapInverted, Object(), true);
  EXPECT_TRUE(inverted.get<bool>("Inverted"));
  // Uniform(0) is still right for the inverted mask because ExpectValues inverts the model. The
  // direct read below sees the result, 255 - 255 = 0.
  ExpectValues(inverted, Uniform(0), Coords(-2, 3), Coords(-2, 3));
  EXPECT_EQ(MaskRec(inverted)->valueOps->Value8(MaskRec(inverted), 0, 0), 0);
}

// ---- Fades ----

int Ramp(int32_t at, float start, float length, float max) {
  // The coordinate is rounded to single precision before any comparison, like start and length, so
  // large values are compared after rounding.
  const float p = static_cast<float>(at);
  // The comparison is strict: at exactly start + length the last line computes the maximum itself,
  // as in (110 - 10) / 100 * 255 = 255.
  if (p > start + length) return static_cast<int>(max);
  if (p < start) return 0;
  // The fraction is cut, not rounded: with start 10 and length 100, position 60 gives 0.5 * 255 =
  // 127.5, hence 127.
  return static_cast<int>(std::trunc((p - start) / length * max));
}

TEST_F(MaskTest, FadingMasksAgainstTheModel) {
  struct Case {
    uint32_t start, length;
  } cases[] = {{10, 100}, {0, 1}, {0, 7}, {3, 3}, {4294967295u, 4294967295u}, {16777217u, 2u}, {1u, 4294967295u}};
  for (const Case& c : cases) {
    for (bool horizontal : {true, false}) {
      SCOPED_TRACE(std::to_string(c.start) + " " + std::to_string(c.length) +
                   (horizontal ? " horizontal" : " vertical"));
      Object mask = host->callShared<Object>("RawBitmapMask", horizontal ? kHorizontal : kVertical, c.start, c.length);
      ASSERT_FALSE(mask.isNil());
      EXPECT_EQ(mask.className(), "RawBitmapMask");
      // Single precision cannot hold 16777217, so that start becomes 16777216. The 2^24 point of
      // Coords then falls exactly on the start of the fade and must give 0.
      const float s = static_cast<float>(c.start), l = static_cast<float>(c.length);
      Model model = [&](int32_t x, int32_t y) {
        const int32_t at = horizontal ? x : y;
        return Pair{Ramp(at, s, l, 255.0f), Ramp(at, s, l, 65535.0f)};
      };
      // The long run goes along x first and along y in the next call, so either direction is
      // followed past the end of its fade at 110 without a full 120 by 120 grid.
      ExpectBothWays(mask, model, Coords(-2, 120), Coords(-2, 12));
      ExpectBothWays(mask, model, Coords(-2, 12), Coords(-2, 120));
    }
  }
  Object h = host->callShared<Object>("RawBitmapMask", kHorizontal, 10u, 100u);
  const RawBitmapMaskData* m = MaskRec(h);
  // A horizontal fade ignores y, so rows far outside any bitmap must read the same.
  for (int32_t y : {-5, 0, 99999}) {
    EXPECT_EQ(m->valueOps->Value8(m, 5, y), 0);
    EXPECT_EQ(m->valueOps->Value8(m, 60, y), 127);
    EXPECT_EQ(m->valueOps->Value8(m, 110, y), 255);
    EXPECT_EQ(m->valueOps->Value8(m, 200, y), 255);
  }
  // A length of 0 would leave the ramp dividing zero by zero at its start, so no mask is made and
  // the result is nil.
  EXPECT_TRUE(host->callShared<Object>("RawBitmapMask", kVertical, 0u, 0u).isNil());
  EXPECT_TRUE(host->callShared<Object>("RawBitmapMask", kHorizontal, 5u, 0u).isNil());
}

// ---- Bitmap channels ----

// The component a default mask samples: the first in memory order that is
// neither the alpha nor the unused byte of an X format.
int DefaultOffset(const FormatSpec& f) {
  // In these formats the first byte is the alpha or the unused byte. The 1 returned is a byte
  // offset, which equals one component only because their components are one byte wide.
  switch (f.value) {
    case 2:   // Ag
    case 6:   // ARGB
    case 8:   // ABGR
    case 10:  // XRGB
    case 12:  // XBGR
      return 1;
    default:
      return 0;
  }
}

// Depth is in bits and the result in bytes, the unit in which channelOffset is compared.
int ComponentSize(const FormatSpec& f) { return f.depth / 8; }

// The value read from the component at p: 8-bit (byte, byte * 257),
// 16-bit (trunc(v / 257.0), v), float round(f * max) kept to the range.
Pair Sample(const FormatSpec& f, const uint8_t* p) {
  // 257 is 65535 / 255, so 0 and 255 map exactly to the ends of the 16-bit range and 0x11 becomes
  // 0x1111.
  if (f.depth == 8) return {*p, *p * 257};
  if (f.depth == 16) {
    // The low byte comes first: bytes 03 04 give 0x0403, which is 1027, and 1027 / 257 cuts to 3
    // as the 8-bit value.
    const int v = p[0] | p[1] << 8;
    return {v / 257, v};
  }
  float v;
  // Copied rather than cast, because p points into a byte string and need not be aligned for a
  // float.
  std::memcpy(&v, p, 4);
  auto round = [v](float max) {
    const float r = std::round(v * max);
    // The test is written as !(r > 0) so that NaN, which fails every comparison, gives 0 along
    // with the negatives. The upper limit is checked before the cast, since converting a float too
    // large for int is undefined.
    return !(r > 0.0f) ? 0 : r > max ? static_cast<int>(max) : static_cast<int>(r);
  };
  return {round(255.0f), round(65535.0f)};
}

TEST_F(MaskTest, BitmapChannelsOfEveryFormatAgainstTheModel) {
  std::mt19937_64 rng(105);
  const int64_t W = 5, H = 3;
  for (const FormatSpec& f : Formats()) {
    Object bm = WithBytes(f.value, W, H, Pixels(f, W * H, rng));
    // The model reads the bytes back from the bitmap rather than keeping the generated ones, and
    // finds pixels on the basis that rows follow each other without padding.
    const std::string bytes = Bytes(bm);
    // -2: Constructor(bitMap); -1: with inverted; 0 to channels: with a
    // channel (channels itself is out of range and keeps the default).
    for (int channel = -2; channel <= f.channels; ++channel) {
      for (bool inverted : {false, true}) {
        // The constructor with only a bitmap has no inverted argument, so it is tried once.
        if (channel == -2 && inverted) continue;
        SCOPED_TRACE(std::string(f.name) + " channel " + std::to_string(channel) + (inverted ? " inverted" : ""));
        Object mask = channel == -2   ? Mask(kBitmap, bm)
                      : channel == -1 ? Mask(kBitmapInverted, bm, inverted)
                                      : Mask(kBitmapChannel, bm, inverted, static_cast<uint8_t>(channel));
        EXPECT_EQ(mask.get<bool>("Inverted"), inverted);
        // A channel number counts components in memory order, not by colour: channel 0 of ARGB is
        // its alpha, and channel 1 of a 16-bit format starts at byte 2. A number equal to the
        // channel count falls back to the default offset.
        const int offset = channel >= 0 && channel < f.channels ? channel * ComponentSize(f) : DefaultOffset(f);
        EXPECT_EQ(MaskRec(mask)->channelOffset, offset);
        Model model = [&](int32_t x, int32_t y) {
          // Points off the bitmap are plain white whatever the channel or format, the same value
          // as outside a rectangle without a tone.
          if (x < 0 || y < 0 || x >= W || y >= H) return Pair{255, 65535};
          return Sample(f, reinterpret_cast<const uint8_t*>(bytes.data()) + (y * W + x) * f.pixelBytes + offset);
        };
        ExpectValues(mask, model, Coords(-2, W + 2), Coords(-2, H + 2));
      }
    }
  }
}

TEST_F(MaskTest, BitmapChannelExamples) {
  auto value8 = [&](const Object& mask, int32_t x, int32_t y) {
    const RawBitmapMaskData* m = MaskRec(mask);
    return m->valueOps->Value8(m, x, y);
  };
  auto value16 = [&](const Object& mask, int32_t x, int32_t y) {
    const RawBitmapMaskData* m = MaskRec(mask);
    return m->valueOps->Value16(m, x, y);
  };
  Object rgba = WithBytes(5, 1, 1, "\x11\x22\x33\x44");
  EXPECT_EQ(value8(Mask(kBitmap, rgba), 0, 0), 0x11) << "red";
  Object argb = WithBytes(6, 1, 1, "\x44\x11\x22\x33");
  EXPECT_EQ(value8(Mask(kBitmap, argb), 0, 0), 0x11) << "byte 1, red";
  Object rrggbb = WithBytes(20, 1, 1, std::string("\x01\x02\x03\x04\x05\x06", 6));
  EXPECT_EQ(value16(Mask(kBitmapChannel, rrggbb, false, uint8_t{1}), 0, 0), 0x0403) << "green, bytes 2 and 3";
  // The default channel is the first component, bytes 01 02, or 0x0201 = 513, so the inverted
  // value is 65022.
  EXPECT_EQ(value16(Mask(kBitmapInverted, rrggbb, true), 0, 0), 65535 - 0x0201);
  EXPECT_EQ(value8(Mask(kBitmap, rgba), 1, 0), 255) << "x = width is outside";
  EXPECT_EQ(value8(Mask(kBitmap, rgba), 0, 1), 255) << "y = height is outside";
  EXPECT_EQ(value8(Mask(kBitmapInverted, rgba, true), 1, 0), 0);
  // RGBf: the float rounded to the range, never the halves of a float.
  auto f = [](std::initializer_list<float> v) {
    return std::string(reinterpret_cast<const char*>(std::data(v)), v.size() * 4);
  };
  // 0.5 gives 127.5 and 32767.5, which round away from zero to 128 and 32768. 0.25 gives 63.75 and
  // 16383.75, hence 64 and 16384.
  struct FloatCase {
    float v;
    int v8, v16;
  } floats[] = {{0.5f, 128, 32768}, {-0.1f, 0, 0},      {1.2f, 255, 65535},
                {0.25f, 64, 16384}, {1.0f, 255, 65535}, {std::numeric_limits<float>::quiet_NaN(), 0, 0}};
  for (const FloatCase& c : floats) {
    // The value under test sits in the middle component. Its neighbours of 9.0 would read as
    // 255/65535 if the mask sampled the wrong one.
    Object rgbf = WithBytes(30, 1, 1, f({9.0f, c.v, 9.0f}));
    Object mask = Mask(kBitmapChannel, rgbf, false, uint8_t{1});
    EXPECT_EQ(value8(mask, 0, 0), c.v8) << c.v;
    EXPECT_EQ(value16(mask, 0, 0), c.v16) << c.v;
  }
}

TEST_F(MaskTest, BitmapMasksFollowTheSourceMemory) {
  Object bm = WithBytes(0, 4, 2, "\x01\x02\x03\x04\x05\x06\x07\x08");
  Object mask = Mask(kBitmap, bm);
  // The block is taken while the bitmap is still at hand; the test needs it later to resize and
  // refill the memory under the mask.
  Object block = Block(bm);
  bm = Object();  // the mask keeps the bitmap
  Model current = [&](int32_t x, int32_t y) {
    if (x < 0 || y < 0 || x >= 4 || y >= 2) return Pair{255, 65535};
    // The block's bytes are fetched anew for every point, so the one model also serves after the
    // block has been resized and refilled.
    const uint8_t v = static_cast<uint8_t>(host->memoryBlockBytes(block)[static_cast<size_t>(y * 4 + x)]);
    return Pair{v, v * 257};
  };
  ExpectValues(mask, current, Coords(-1, 5), Coords(-1, 3));
  // The program shrinks the block under the bitmap: nothing can be read.
  block.set<int64_t>("Size", int64_t{7});
  // The 4 by 2 bitmap needs 8 bytes and the block now has 7. One missing byte puts every pixel
  // outside, not just the last. The model is a constant here because the memory-reading one would
  // index past the block.
  ExpectValues(
      mask,
      [](int32_t, int32_t) {
        return Pair{255, 65535};
      },
      Coords(-1, 5), Coords(-1, 3));
  // Grown again (and moved): the mask reads the block where it is now.
  block.set<int64_t>("Size", int64_t{4096});
  // The pointer is asked for after the resize, as an earlier one could point at the old place. New
  // values show that the mask reads the present memory and not a copy.
  std::memcpy(Ptr(block), "\x10\x20\x30\x40\x50\x60\x70\x80", 8);
  ExpectValues(mask, current, Coords(-1, 5), Coords(-1, 3));
  // An invalid bitmap has nothing inside.
  ExpectValues(
      Mask(kBitmap, New(3, 10, 2, 20)),
      [](int32_t, int32_t) {
        return Pair{255, 65535};
      },
      Coords(-1, 3), Coords(-1, 3));
}

// ---- Polygons ----

TEST_F(MaskTest, PolygonsAgainstThePointTest) {
  // A concave, lopsided outline: a swapped x and y would show.
  Object poly = Polygon({1, 1, 12, 2, 6, 5, 11, 9, 3, 8});
  // Here too -1 stands for the constructor without a tone, modelled as tone 0.
  for (int tone : {-1, 0, 10, 255}) {
    SCOPED_TRACE(tone);
    Object mask = tone < 0 ? Mask(kPolygon, poly) : Mask(kPolygonTone, poly, static_cast<uint8_t>(tone));
    const int t = std::max(tone, 0);
    int64_t before = poly.get<int64_t>("Tests");
    Model model = [&](int32_t x, int32_t y) {
      // The polygon itself decides what is inside, edges and far coordinates included, so the mask
      // has to agree with its Contains for the same coordinates converted to single.
      bool inside = poly.call<bool>(kContains, static_cast<float>(x), static_cast<float>(y));
      return inside ? Pair{t, Tone16(t)} : Pair{255 - t, 65535 - Tone16(t)};
    };
    // The outline spans x 1 to 12 and y 1 to 9, so the grid passes it on all four sides.
    ExpectBothWays(mask, model, Coords(-1, 13), Coords(-1, 10));
    EXPECT_GT(poly.get<int64_t>("Tests"), before) << "the test ran on this polygon's record";
  }
  Object mask = Mask(kPolygonTone, poly, uint8_t{10});
  const RawBitmapMaskData* m = MaskRec(mask);
  EXPECT_EQ(m->valueOps->Value8(m, 3, 3), 10);
  // The corner at (6, 5) cuts into the right side between (12, 2) and (11, 9), so (9, 5) lies
  // within the bounds but outside the outline: 255 - 10 = 245.
  EXPECT_EQ(m->valueOps->Value8(m, 9, 5), 245) << "in the notch";
  EXPECT_EQ(m->valueOps->Value8(m, 3, 7), 10);
  EXPECT_EQ(m->valueOps->Value16(m, 0, 0), 65535 - 2570);
  // The mask holds the polygon.
  poly = Object();
  // The program's own reference is gone, so this read works only if the mask keeps one of its own.
  EXPECT_EQ(m->valueOps->Value8(m, 3, 3), 10);
}

// Anything but a whole PolygonF gives the empty mask: 255 - tone everywhere.
TEST_F(MaskTest, ProvidersThatAreNoUsablePolygon) {
  Object noTest = Polygon({0, 0, 10, 0, 0, 10});
  // Both polygons start as the same ordinary triangle, so the Variant setting, not the shape, is
  // what has to make their masks empty.
  noTest.set<int64_t>("Variant", 1);
  Object noTable = Polygon({0, 0, 10, 0, 0, 10});
  noTable.set<int64_t>("Variant", 2);
  // The mask this table was read from is gone after this line; the pointer is only compared below,
  // not followed.
  const MaskValueOps* empty = MaskRec(host->newInstance("RawBitmapMask"))->valueOps;
  for (const Object& provider : {Object(), New(5, 2, 2), host->memoryBlock(64), noTest, noTable}) {
    SCOPED_TRACE(provider.isNil() ? "nil" : provider.className());
    Object mask = Mask(kPolygonTone, provider, uint8_t{10});
    EXPECT_EQ(MaskRec(mask)->valueOps, empty);
    // A rejected provider must not be held, yet its tone still counts: the values below are 245
    // with tone 10 and 255 without one.
    EXPECT_EQ(MaskRec(mask)->polygon, nullptr);
    ExpectValues(mask, Uniform(10), Coords(-1, 3), Coords(-1, 3));
    ExpectValues(Mask(kPolygon, provider), Uniform(0), Coords(-1, 3), Coords(-1, 3));
  }
}

// Each constructor call starts from the empty mask and gives up what the
// one before held (the host's accounting at the end of every test shows
// a reference kept too long).
TEST_F(MaskTest, ConstructingAgainReplacesTheMask) {
  Object bm = WithBytes(0, 2, 1, "\x05\x06");
  Object poly = Polygon({0, 0, 10, 0, 0, 10});
  Object mask = Mask(kBitmapInverted, bm, true);
  EXPECT_TRUE(mask.get<bool>("Inverted"));
  // Runs another constructor on the existing object. This one has no inverted argument, so the
  // True set by the constructor before it must be cleared and not carried over.
  mask.call(kPolygonTone, poly, uint8_t{3});
  EXPECT_FALSE(mask.get<bool>("Inverted"));
  EXPECT_EQ(MaskRec(mask)->sourceBitmap, nullptr);
  mask.call(kBitmapChannel, bm, false, uint8_t{0});
  EXPECT_EQ(MaskRec(mask)->polygon, nullptr);
  // The tone 3 of the polygon mask must not survive into the bitmap mask.
  EXPECT_EQ(MaskRec(mask)->tone8, 0);
  // The bitmap is a temporary, so once the call is over the mask alone keeps it, and the next
  // constructor has to release it.
  mask.call(kBitmap, WithBytes(0, 2, 1, "\x07\x08"));
  mask.call(kRectTone, 1u, 1u, 1u, 1u, uint8_t{9});
  // Only the pixel (1, 1) is inside and has the tone 9; every other point has 255 - 9 = 246.
  ExpectValues(
      mask,
      [](int32_t x, int32_t y) {
        return x == 1 && y == 1 ? Pair{9, Tone16(9)} : Pair{246, 65535 - Tone16(9)};
      },
      Coords(-1, 3), Coords(-1, 3));
}

TEST_F(MaskTest, RegistersTheMaskClass) {
  const vthost::ClassInfo* cls = host->findClass("RawBitmapMask");
  EXPECT_EQ(cls->def->flags, kClassFlagConsoleSafe);
  // The tests read a mask's record through RawBitmapMaskData, so the registered size must be that
  // of the struct.
  EXPECT_EQ(cls->def->dataSize, static_cast<intptr_t>(sizeof(RawBitmapMaskData)));
  EXPECT_STREQ(cls->def->interfaces, "");
  EXPECT_EQ(cls->methods.size(), 7u);
  EXPECT_EQ(cls->sharedMethods.size(), 2u);
  // Fatal, because the next line indexes the first property.
  ASSERT_EQ(cls->properties.size(), 1u);
  EXPECT_EQ(cls->properties[0].name, "Inverted");
  for (const auto& m : cls->methods) EXPECT_EQ(m.flags, 4) << m.text;
  for (const auto& m : cls->sharedMethods) EXPECT_EQ(m.flags, 4) << m.text;
}

// Without the PolygonF class the mask is empty; the class is looked up
// again once it is there.
TEST_F(RawBitmapTest, PolygonMasksBeforeAndAfterPolygonFIsRegistered) {
  // Built on the base fixture, since MaskTest would already have loaded PolygonF. With tone 10 the
  // empty mask gives 255 - 10 = 245 at the origin.
  Object early = host->create("RawBitmapMask", kPolygonTone, host->memoryBlock(8), uint8_t{10});
  const auto* rec = host->classData<RawBitmapMaskData>(early, host->findClass("RawBitmapMask")->def);
  EXPECT_EQ(rec->valueOps->Value8(rec, 0, 0), 245);
  ASSERT_TRUE(host->load(POLYGONF_PROBE_PATH)) << Problems();
  // A square from -1 to 5, so (0, 0) is inside and (9, 0) outside.
  const float square[] = {-1, -1, 5, -1, 5, 5, -1, 5};
  Object poly = host->create("PolygonF", "Constructor(points as String)",
                             Str(std::string(reinterpret_cast<const char*>(square), sizeof square)));
  // If the failed lookup of the first mask were remembered, this one would be empty too and give
  // 245 at the origin instead of 10.
  Object late = host->create("RawBitmapMask", kPolygonTone, poly, uint8_t{10});
  rec = host->classData<RawBitmapMaskData>(late, host->findClass("RawBitmapMask")->def);
  EXPECT_EQ(rec->valueOps->Value8(rec, 0, 0), 10);
  EXPECT_EQ(rec->valueOps->Value8(rec, 9, 0), 245);
}

}  // namespace
}  // namespace vttest
