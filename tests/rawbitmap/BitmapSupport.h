// What the RawBitmap tests share: the fixture that loads VTRawBitmap, a
// table of the formats written out from their definitions (independent of
// the plug-in's own table), and access to a bitmap's record and bytes.
#pragma once

#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "RawBitmapData.h"
#include "TestHost.h"

namespace vttest {

// Supports tests that compare RawBitmap with an independent description of each pixel layout. The
// declaration strings pick the member to call; Spec looks up a layout, Pixels makes bytes for it,
// and WithBytes constructs a bitmap and copies them into its MemoryBlock. Results are then read
// back through Bytes, Pixel or Rec. The fixture's SetUp has to run first, because it loads the
// module and sets the class definition that Rec needs.
constexpr const char* kFormatConstructor =
    "Constructor(srcBlock as MemoryBlock, width as Integer,height as Integer,rowBytes as Integer,imageFormat as "
    "RawBitmap.RawBitmapFormat)";
constexpr const char* kPixel = "Pixel(x as Integer, y as Integer) as Color";
constexpr const char* kPixelAlpha = "PixelAlpha(x as Integer, y as Integer) as UInt8";
constexpr const char* kConvert = "Convert(imageFormat as RawBitmapFormat) as RawBitmap";
constexpr const char* kDrawBitmap = "DrawBitmap(source as RawBitmap, x as Integer, y as Integer)";
constexpr const char* kFillRect =
    "FillRect(x as Integer, y as Integer,width as Integer, height as Integer, fillColor as Color)";
constexpr const char* kFillRectAlpha =
    "FillRectAlpha(x as Integer, y as Integer,width as Integer, height as Integer, alpha as UInt8)";
constexpr const char* kDrawLine =
    "DrawLine(x1 as Integer, y1 as Integer,x2 as Integer, y2 as Integer, lineColor as Color)";
constexpr const char* kDrawLineAA =
    "DrawLineAntialiased(x1 as Integer, y1 as Integer,x2 as Integer, y2 as Integer, lineColor as Color)";
constexpr const char* kGetComponents =
    "GetPixelComponents(x as Integer, y as Integer, ByRef r as Single, ByRef g as Single, ByRef b as Single, ByRef k "
    "as Single, ByRef a as Single)";
constexpr const char* kSetComponents =
    "SetPixelComponents(x as Integer, y as Integer, r as Single, g as Single, b as Single, k as Single, a as Single)";

// One format as its definition states it. Offsets of 255 are absent.
struct FormatSpec {
  int64_t value;
  const char* name;
  // Depth is bits per component, and space is 0 for gray, 1 for RGB and 2 for CMYK. Channels
  // leaves out a padding byte, so RGBX has 3 channels in 4 bytes.
  int channels, pixelBytes, depth, space;
  // Byte offsets within a pixel, not component indexes: 16-bit CCMMYYKK has its colours at 0, 2
  // and 4 and its key at 6.
  uint8_t colour[3], alpha, key;
  // Offsets in component order, with alpha last and a padding byte included. Unused tail entries
  // are 0, which is also a real offset, so they can't be told apart by value.
  uint8_t components[5];
};

// No real offset can reach this, since the widest pixel is 12 bytes.
constexpr uint8_t kNo = 255;
// clang-format off
inline const std::vector<FormatSpec>& Formats() {
  static const std::vector<FormatSpec> kFormats = {
      {0, "g", 1, 1, 8, 0, {0, kNo, kNo}, kNo, kNo, {0}},
      {1, "gA", 2, 2, 8, 0, {0, kNo, kNo}, 1, kNo, {0, 1}},
      {2, "Ag", 2, 2, 8, 0, {1, kNo, kNo}, 0, kNo, {1, 0}},
      {3, "RGB", 3, 3, 8, 1, {0, 1, 2}, kNo, kNo, {0, 1, 2}},
      {4, "BGR", 3, 3, 8, 1, {2, 1, 0}, kNo, kNo, {2, 1, 0}},
      {5, "RGBA", 4, 4, 8, 1, {0, 1, 2}, 3, kNo, {0, 1, 2, 3}},
      {6, "ARGB", 4, 4, 8, 1, {1, 2, 3}, 0, kNo, {1, 2, 3, 0}},
      {7, "BGRA", 4, 4, 8, 1, {2, 1, 0}, 3, kNo, {2, 1, 0, 3}},
      {8, "ABGR", 4, 4, 8, 1, {3, 2, 1}, 0, kNo, {3, 2, 1, 0}},
      {9, "RGBX", 3, 4, 8, 1, {0, 1, 2}, kNo, kNo, {0, 1, 2, 3}},
      {10, "XRGB", 3, 4, 8, 1, {1, 2, 3}, kNo, kNo, {1, 2, 3, 0}},
      {11, "BGRX", 3, 4, 8, 1, {2, 1, 0}, kNo, kNo, {2, 1, 0, 3}},
      {12, "XBGR", 3, 4, 8, 1, {3, 2, 1}, kNo, kNo, {3, 2, 1, 0}},
      {13, "CMYK", 4, 4, 8, 2, {0, 1, 2}, kNo, 3, {0, 1, 2, 3}},
      {14, "CMYKA", 5, 5, 8, 2, {0, 1, 2}, 4, 3, {0, 1, 2, 3, 4}},
      {15, "CCMMYYKK", 4, 8, 16, 2, {0, 2, 4}, kNo, 6, {0, 2, 4, 6}},
      {16, "CCMMYYKKAA", 5, 10, 16, 2, {0, 2, 4}, 8, 6, {0, 2, 4, 6, 8}},
      {20, "RRGGBB", 3, 6, 16, 1, {0, 2, 4}, kNo, kNo, {0, 2, 4}},
      {21, "RRGGBBAA", 4, 8, 16, 1, {0, 2, 4}, 6, kNo, {0, 2, 4, 6}},
      {22, "gg", 1, 2, 16, 0, {0, kNo, kNo}, kNo, kNo, {0}},
      {23, "ggAA", 2, 4, 16, 0, {0, kNo, kNo}, 2, kNo, {0, 2}},
      {30, "RGBf", 3, 12, 32, 1, {0, 4, 8}, kNo, kNo, {0, 4, 8}},
  };
  return kFormats;
}
// clang-format on

inline const FormatSpec& Spec(int64_t value) {
  // The values have gaps, so a value is not an index into the table: format 20 sits at index 17.
  // An unlisted value such as 17 throws.
  for (const FormatSpec& f : Formats()) {
    if (f.value == value) return f;
  }
  throw std::runtime_error("no format " + std::to_string(value));
}

inline bool HasAlpha(const FormatSpec& f) { return f.alpha != kNo; }
// Alpha is not counted but the key is: RGBA gives 3 and CMYKA gives 4.
inline int ColourCount(const FormatSpec& f) { return f.space == 0 ? 1 : f.space == 2 ? 4 : 3; }

// `count` pixels of the format: random bytes, a quarter of them 0 or 255;
// RGBf components mixing ordinary values with halves, values beyond the
// range, NaN and infinity.
inline std::string Pixels(const FormatSpec& f, size_t count, std::mt19937_64& rng) {
  static const float kFloats[] = {0.0f,
                                  0.5f,
                                  1.0f,
                                  1.5f,
                                  -0.5f,
                                  0.999f,
                                  1e10f,
                                  -1e30f,
                                  std::numeric_limits<float>::quiet_NaN(),
                                  std::numeric_limits<float>::infinity()};
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    std::string px(static_cast<size_t>(f.pixelBytes), '\0');
    for (auto& c : px) c = static_cast<char>(rng() % 4 == 0 ? (rng() % 2 ? 0 : 255) : rng());
    // Overwrites all 12 random bytes with three floats. Half come from the special list; the rest
    // run from 0 to 99999 / 65535, about 1.53, so roughly a third of those also exceed 1.
    if (f.depth == 32) {
      for (int k = 0; k < 3; ++k) {
        float v = rng() % 2 ? kFloats[rng() % std::size(kFloats)] : static_cast<float>(rng() % 100000) / 65535.0f;
        std::memcpy(&px[static_cast<size_t>(4 * k)], &v, 4);
      }
    }
    out += px;
  }
  return out;
}

class RawBitmapTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    Load({"VTRawBitmap"});
    def = host->findClass("RawBitmap")->def;
  }

  // Takes the format first although the constructor declares it last. WithBytes relies on the
  // default rowBytes of 0 giving rows without padding.
  Object New(int64_t format, int64_t width, int64_t height, int64_t rowBytes = 0, const Object& block = Object()) {
    Object bm = host->newInstance("RawBitmap");
    bm.call(kFormatConstructor, block, width, height, rowBytes, format);
    return bm;
  }

  RawBitmapData* Rec(const Object& bm) { return host->classData<RawBitmapData>(bm, def); }

  Object Block(const Object& bm) { return bm.get<Object>("MemoryBlock"); }
  static uint8_t* Ptr(const Object& block) {
    return static_cast<uint8_t*>(block.call<void*>("Operator_Convert() As Ptr"));
  }

  std::string Bytes(const Object& bm) { return host->memoryBlockBytes(Block(bm)); }
  // Writes straight into the bitmap's own block. A length mismatch fails the test and returns
  // before the copy, so memcpy can't run past the block.
  void SetBytes(const Object& bm, const std::string& bytes) {
    Object block = Block(bm);
    ASSERT_EQ(host->memoryBlockBytes(block).size(), bytes.size());
    std::memcpy(Ptr(block), bytes.data(), bytes.size());
  }

  // A bitmap of the format filled with the given bytes (tight rows).
  Object WithBytes(int64_t format, int64_t width, int64_t height, const std::string& bytes) {
    Object bm = New(format, width, height);
    SetBytes(bm, bytes);
    return bm;
  }

  uint32_t Pixel(const Object& bm, int64_t x, int64_t y) { return bm.call<uint32_t>(kPixel, x, y); }

  REALclassDefinition* def = nullptr;
};

}  // namespace vttest
