// Convert and Unpremultiply through the host against a reference model
// written from the definitions, for every pair of formats.
#include <cmath>
#include <limits>

#include "BitmapSupport.h"

namespace vttest {
namespace {

// The depth step of one component, as a double holding the exact result
// (integers for 8 and 16 bits, the float's value for 32).
double Rescale(double v, int from, int to) {
  // Out-of-range floats wrap rather than clamp: the value goes through int64_t and keeps its low
  // bits, so 382 at 8 bits gives 126. NaN and magnitudes from 9.2e18 give 0 before the cast, since
  // converting them to int64_t would be undefined.
  auto low = [](double x, int bits) -> double {
    if (std::isnan(x) || std::fabs(x) >= 9.2e18) return 0;
    return static_cast<double>(static_cast<uint64_t>(static_cast<int64_t>(x)) & ((uint64_t{1} << bits) - 1));
  };
  // This must come first: the last return takes whatever pair is left as 16 to 32.
  if (from == to) return v;
  // The quotient is truncated, so 256 gives 0 and 65535 gives 255; only a multiple of 257 survives
  // a round trip exactly.
  if (from == 16 && to == 8) return std::trunc(v / 257.0);
  if (from == 8 && to == 16) return v * 257;
  if (from == 32 && to == 8) return low(std::trunc(v * 255.0), 8);
  // The division is done in single precision and widened afterwards, because the result is later
  // compared bit for bit. 51 gives exactly 0.2f.
  if (from == 8 && to == 32) return static_cast<float>(v) / 255.0f;
  if (from == 32 && to == 16) return low(std::trunc(v * 65535.0), 16);
  return static_cast<float>(v) / 65535.0f;  // 16 to 32
}

// k is the logical index, colours first and then alpha, and components[k] turns it into a byte
// offset, so callers need not know the layout. 16-bit values are assembled low byte first.
double Read(const FormatSpec& f, const uint8_t* p, int k) {
  const uint8_t* q = p + f.components[k];
  if (f.depth == 8) return *q;
  if (f.depth == 16) return q[0] | q[1] << 8;
  float x;
  std::memcpy(&x, q, 4);
  return x;
}

// The counterpart of Read. For integer depths v must already be in range, which Rescale and the
// model's arithmetic ensure; the casts do no clamping.
void Put(const FormatSpec& f, uint8_t* p, int k, double v) {
  uint8_t* q = p + f.components[k];
  if (f.depth == 8) *q = static_cast<uint8_t>(v);
  if (f.depth == 16)
    q[0] = static_cast<uint8_t>(static_cast<unsigned>(v)), q[1] = static_cast<uint8_t>(static_cast<unsigned>(v) >> 8);
  if (f.depth == 32) {
    float x = static_cast<float>(v);
    std::memcpy(q, &x, 4);
  }
}

// The model step as tabulated: (space, channels) pairs; the float target
// from a source with alpha takes the colours times alpha. Within one colour
// space only RGB with alpha on at most one side and CMYK with alpha on
// exactly one side have a step; gray to gray has none.
bool ReferencePixel(const FormatSpec& S, const FormatSpec& T, const uint8_t* s, uint8_t* t) {
  // Space 2 is CMYK: it converts neither to nor from the other spaces. A false return leaves t
  // untouched.
  if ((S.space == 2) != (T.space == 2)) return false;
  if (S.space == T.space) {
    if (S.space == 0) return false;
    if (S.space == 1 && HasAlpha(S) && HasAlpha(T)) return false;
    if (S.space == 2 && HasAlpha(S) == HasAlpha(T)) return false;
  }
  // Five slots hold the largest pixel, CMYK with alpha. Every component is brought to the target
  // depth first, so the averaging and the alpha product below run at that depth; the reverse order
  // would round differently.
  double v[5];
  for (int k = 0; k < S.channels; ++k) v[k] = Rescale(Read(S, s, k), S.depth, T.depth);
  const bool f = T.depth == 32;
  const double max = T.depth == 8 ? 255 : 65535;
  const int n = T.depth == 8 ? 8 : 16;
  // Multiplies colour c by alpha a. In integers this is (a + 1) * c >> n, so full alpha returns c
  // unchanged and no division is needed: a = 128, c = 10 gives 129 * 10 >> 8 = 5. Float targets
  // multiply in single precision.
  auto mul = [&](double a, double c) {
    if (f) return static_cast<double>(static_cast<float>(c) * static_cast<float>(a));
    return static_cast<double>((static_cast<uint64_t>(a) + 1) * static_cast<uint64_t>(c) >> n);
  };
  const int sc = ColourCount(S), tc = ColourCount(T);
  const bool sA = HasAlpha(S), tA = HasAlpha(T);
  double colour[4];
  // The loop runs over the target's colours, so gray to RGB repeats v[0] three times. RGB to gray
  // is a plain average rounded down: 200, 100 and 50 give 350 / 3, so 116.
  for (int k = 0; k < tc; ++k) {
    if (S.space == T.space)
      colour[k] = v[k];
    else if (S.space == 1)
      colour[k] = std::floor((v[0] + v[1] + v[2]) / 3);  // RGB to gray
    else
      colour[k] = v[0];  // gray to RGB
    // Alpha is folded into the colours just when the target has nowhere to keep it. If both sides
    // have alpha, the colours stay as they are and alpha is copied below.
    if (sA && !tA) colour[k] = mul(v[sc], colour[k]);
  }
  // Put writes component bytes and nothing else, so an unused byte of the target pixel keeps the
  // zero the caller filled in.
  for (int k = 0; k < tc; ++k) Put(T, t, k, colour[k]);
  // A source without alpha counts as opaque: 255 or 65535 by target depth.
  if (tA) Put(T, t, tc, sA ? v[sc] : max);
  return true;
}

TEST_F(RawBitmapTest, ConvertMatchesTheReferenceForEveryPair) {
  std::mt19937_64 rng(21);
  const int64_t W = 37, H = 3;  // wider than the vector loops' blocks
  for (const FormatSpec& S : Formats()) {
    std::string bytes = Pixels(S, W * H, rng);
    Object src = WithBytes(S.value, W, H, bytes);
    // The two resolutions differ from each other, so a conversion that swapped or dropped them
    // would be noticed.
    Rec(src)->horizontalResolution = 96;
    Rec(src)->verticalResolution = 200;
    for (const FormatSpec& T : Formats()) {
      SCOPED_TRACE(std::string(S.name) + " to " + T.name);
      Object out = src.call<Object>(kConvert, T.value);
      if (S.value == T.value) {
        EXPECT_EQ(out.get(), src.get()) << "the same object";
        continue;
      }
      std::string expected(static_cast<size_t>(W * H * T.pixelBytes), '\0');
      bool converts = true;
      for (size_t i = 0; i < static_cast<size_t>(W * H); ++i) {
        // Whether a step exists depends on the two formats and not on the pixel, so each iteration
        // sets the same value and the last one can stand for the whole bitmap.
        converts = ReferencePixel(S, T, reinterpret_cast<const uint8_t*>(bytes.data()) + i * S.pixelBytes,
                                  reinterpret_cast<uint8_t*>(expected.data()) + i * T.pixelBytes);
      }
      if (!converts) {
        EXPECT_TRUE(out.isNil());
        continue;
      }
      // ASSERT leaves the test here, because the property reads below need an object.
      ASSERT_FALSE(out.isNil());
      EXPECT_EQ(out.get<int64_t>("ImageFormat"), T.value);
      EXPECT_EQ(out.get<int64_t>("HorizontalResolution"), 96);
      EXPECT_EQ(out.get<int64_t>("VerticalResolution"), 200);
      EXPECT_FALSE(out.get<bool>("Premultiplied"));
      EXPECT_EQ(ToHex(Bytes(out)), ToHex(expected));
    }
  }
}

TEST_F(RawBitmapTest, ConvertExamples) {
  // Byte strings that contain a zero are built with an explicit length, since a bare literal would
  // end at the first zero byte. For 5 to 3 with alpha 0x80, the colours 10, 20, 30 become 129 * c
  // >> 8 = 5, 10, 15.
  struct Case {
    int64_t from;
    std::string in;
    int64_t to;
    std::string out;  // empty: nil
  } cases[] = {
      {5, std::string("\x0A\x14\x1E\x80", 4), 3, "\x05\x0A\x0F"},
      {3, "\xC8\x64\x32", 0, "\x74"},
      {3, "\xFF\xFF\xFF", 0, "\xFF"},
      {1, "\x64\xFF", 3, "\x64\x64\x64"},
      {0, "\x64", 5, "\x64\x64\x64\xFF"},
      {3, std::string("\xFF\x00\x00", 3), 20, std::string("\xFF\xFF\x00\x00\x00\x00", 6)},
      {20, std::string("\x00\x01\xFF\xFF\x00\x00", 6), 3, std::string("\x00\xFF\x00", 3)},
      {13, "\x01\x02\x03\x04", 14, "\x01\x02\x03\x04\xFF"},
      {14, std::string("\x64\x00\x00\x00\x7F", 5), 13, std::string("\x32\x00\x00\x00", 4)},
      {3, "\x01\x02\x03", 13, ""},
      {13, "\x01\x02\x03\x04", 3, ""},
      // Pairs without a model step.
      {5, "\x01\x02\x03\x04", 7, ""},
      {5, "\x01\x02\x03\x04", 21, ""},
      {0, "\x12", 1, ""},
      {0, "\x12", 22, ""},
      {13, "\x01\x02\x03\x04", 15, ""},
      {14, "\x01\x02\x03\x04\x05", 16, ""},
      // Without alpha on either side, RGB layouts and depths copy.
      {9, std::string("\x01\x02\x03\x00", 4), 11, std::string("\x03\x02\x01\x00", 4)},
      {4, "\x01\x02\x03", 20, std::string("\x03\x03\x02\x02\x01\x01", 6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
    Object out = WithBytes(c.from, 1, 1, c.in).call<Object>(kConvert, c.to);
    if (c.out.empty()) {
      EXPECT_TRUE(out.isNil());
    } else {
      ASSERT_FALSE(out.isNil());
      EXPECT_EQ(ToHex(Bytes(out)), ToHex(c.out));
    }
  }
  auto f = [](float v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  // 0.5 * 255 = 127.5 truncates to 0x7F, while 1.5 * 255 = 382.5 wraps to 382 - 256 = 0x7E instead
  // of clamping to 0xFF.
  EXPECT_EQ(Bytes(WithBytes(30, 1, 1, f(0.5f) + f(1.5f) + f(0)).call<Object>(kConvert, int64_t{3})),
            std::string("\x7F\x7E\x00", 3));
  EXPECT_EQ(Bytes(WithBytes(3, 1, 1, std::string("\xFF\x00\x33", 3)).call<Object>(kConvert, int64_t{30})),
            f(1) + f(0) + f(0.2f));
  // The fourth byte, 0x77, is unused in format 9, so the result must equal that of the three-byte
  // source above.
  EXPECT_EQ(Bytes(WithBytes(9, 1, 1, std::string("\xFF\x00\x33\x77", 4)).call<Object>(kConvert, int64_t{30})),
            f(1) + f(0) + f(0.2f));
  EXPECT_EQ(Bytes(WithBytes(0, 1, 1, "\x33").call<Object>(kConvert, int64_t{30})), f(0.2f) + f(0.2f) + f(0.2f));
  // RGBA to RGBf: the colours times alpha.
  EXPECT_EQ(Bytes(WithBytes(5, 1, 1, std::string("\xFF\x33\x00\x33", 4)).call<Object>(kConvert, int64_t{30})),
            f(0.2f) + f(0.2f * 0.2f) + f(0));
  // X bytes of the result stay zero.
  EXPECT_EQ(Bytes(WithBytes(5, 1, 1, "\x01\x02\x03\xFF").call<Object>(kConvert, int64_t{10})),
            std::string("\x00\x01\x02\x03", 4));
  // Unknown formats and invalid sources.
  Object rgb = New(3, 2, 2);
  EXPECT_TRUE(rgb.call<Object>(kConvert, int64_t{17}).isNil());
  // Ten pixels of three bytes need 30 bytes a row, but rowBytes is 20, so the bitmap is invalid.
  // Converting it gives an invalid, empty bitmap and not nil, unlike an unknown target format.
  Object invalid = New(3, 10, 2, 20);
  Object fromInvalid = invalid.call<Object>(kConvert, int64_t{5});
  ASSERT_FALSE(fromInvalid.isNil());
  EXPECT_FALSE(fromInvalid.get<bool>("IsValid"));
  EXPECT_EQ(fromInvalid.get<int64_t>("Width"), 0);
}

TEST_F(RawBitmapTest, UnpremultiplyTable) {
  // The expected colours are c * 256 / (a + 1), or 65536 at 16 bits, cut to the component's width:
  // 0x40 with alpha 0x7F gives 16384 / 128 = 0x80. Adding one to alpha also keeps the divisor from
  // being zero.
  struct Case {
    int64_t format;
    std::string in;
    std::string out;
  } cases[] = {
      {5, "\x40\x40\x40\x7F", "\x80\x80\x80\x7F"},
      {6, "\x7F\x40\x40\x40", "\x7F\x80\x80\x80"},
      {1, "\x08\x0F", "\x80\x0F"},
      {14, std::string("\x20\x10\x08\x40\x3F", 5), std::string("\x80\x40\x20\x00\x3F", 5)},  // 0x40*256/64 wraps
      {5, std::string("\xC8\x00\x00\x00", 4), std::string("\x00\x00\x00\x00", 4)},           // c > a wraps too
      {21, std::string("\x00\x40\x00\x20\x00\x00\xFF\x7F", 8), std::string("\x00\x80\x00\x40\x00\x00\xFF\x7F", 8)},
      {23, std::string("\x01\x00\x00\x00", 4), std::string("\x00\x00\x00\x00", 4)},  // 1 * 65536 / 1 keeps 0 bits
      {3, "\x40\x40\x40", "\x40\x40\x40"},
      {15, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8), std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Spec(c.format).name);
    Object bm = WithBytes(c.format, 1, 1, c.in);
    bm.call("Unpremultiply()");
    // The call depends on the Premultiplied flag, so the same bitmap is tried first with the flag
    // clear and then with it set directly in the record.
    EXPECT_EQ(Bytes(bm), c.in) << "not premultiplied: nothing changes";
    Rec(bm)->premultiplied = 1;
    EXPECT_TRUE(bm.get<bool>("Premultiplied"));
    bm.call("Unpremultiply()");
    EXPECT_EQ(ToHex(Bytes(bm)), ToHex(c.out));
    // A successful call clears the flag, so a repeat would not divide twice. Without alpha, both
    // bytes and flag stay as they were.
    EXPECT_EQ(bm.get<bool>("Premultiplied"), !HasAlpha(Spec(c.format))) << "only formats with alpha unpremultiply";
  }
}

}  // namespace
}  // namespace vttest
