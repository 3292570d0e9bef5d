// What the picture converter tests share: the fixture that loads VTRawBitmap
// and both converters, the three ways a bitmap becomes a picture (desktop
// with a mask, desktop with an alpha channel, console), and a model of the
// 8-bit colour and alpha each pixel of a bitmap stands for, read from the
// formats' definitions (BitmapSupport.h), not from the plug-in.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "../rawbitmap/BitmapSupport.h"
#include "PictureSupport.h"

namespace vttest {

using vthost::AppKind;
using vthost::PictureImage;
using vthost::PictureSurface;

constexpr const char* kDesktopConverter = "RawBitmapConverter";
constexpr const char* kConsoleConverter = "RawBitmapConverterConsole";
constexpr const char* kDesktopToPicture =
    "ToPicture(image as RawBitmap, favorAlphaChannelOverMask as Boolean = false) as Picture";
constexpr const char* kConsoleToPicture = "ToPicture(image as RawBitmap) as Picture";
constexpr const char* kFromPicture = "FromPicture(image as Picture) as RawBitmap";

enum class Mode { DesktopMask, DesktopAlpha, Console };

inline std::string ModeName(Mode m) {
  return m == Mode::DesktopMask ? "DesktopMask" : m == Mode::DesktopAlpha ? "DesktopAlpha" : "Console";
}

struct RGBA8 {
  uint8_t r, g, b, a;
  bool operator==(const RGBA8&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const RGBA8& p) {
  return os << "(" << int(p.r) << "," << int(p.g) << "," << int(p.b) << "," << int(p.a) << ")";
}

// The colour a pixel of format `f` stands for in 8 bits: 16-bit components
// as trunc(v / 257), floats as round(v * 255) (halves away from zero)
// limited to 0..255; alpha 255 for formats without.
inline RGBA8 ModelPixel(const FormatSpec& f, const uint8_t* px) {
  auto component = [&](uint8_t offset) -> uint8_t {
    if (f.depth == 8) return px[offset];
    if (f.depth == 16) {
      uint16_t v;
      std::memcpy(&v, px + offset, 2);
      return static_cast<uint8_t>(v / 257);
    }
    float v;
    std::memcpy(&v, px + offset, 4);
    float rounded = std::round(v * 255.0f);
    return rounded < 0 ? 0 : rounded > 255 ? 255 : static_cast<uint8_t>(rounded);
  };
  RGBA8 p;
  p.r = component(f.colour[0]);
  p.g = f.space == 0 ? p.r : component(f.colour[1]);
  p.b = f.space == 0 ? p.r : component(f.colour[2]);
  p.a = HasAlpha(f) ? component(f.alpha) : 255;
  return p;
}

// Premultiplication and its undoing as the desktop converter does them.
inline uint8_t Premultiply(uint8_t c, uint8_t a) { return static_cast<uint8_t>((a + 1) * c >> 8); }
inline uint8_t Unpremultiply(uint8_t c, uint8_t a) { return static_cast<uint8_t>(c * 256 / (a + 1)); }
// The console's 7-bit alpha, written and read.
inline int Alpha7(uint8_t a) { return 127 - (a >> 1); }
inline uint8_t Alpha8(int a7) { return a7 == 127 ? 0 : static_cast<uint8_t>(255 - 2 * a7); }

class ConverterTest : public RawBitmapTest {
 protected:
  void SetUp() override {
    RawBitmapTest::SetUp();
    Load({"VTRawBitmapConverter", "VTRBConverterCons"});
  }

  void Use(Mode m) { host->setAppKind(m == Mode::Console ? AppKind::Console : AppKind::Desktop); }

  Object ToPicture(Mode m, const Object& bitmap) {
    if (m == Mode::Console) return host->callShared<Object>(kConsoleConverter, kConsoleToPicture, bitmap);
    return host->callShared<Object>(kDesktopConverter, kDesktopToPicture, bitmap, m == Mode::DesktopAlpha);
  }
  Object FromPicture(Mode m, const Object& picture) {
    return host->callShared<Object>(m == Mode::Console ? kConsoleConverter : kDesktopConverter, kFromPicture, picture);
  }

  // The bitmap's bytes at (x, y).
  uint8_t* At(const Object& bitmap, int64_t x, int64_t y) {
    RawBitmapData* r = Rec(bitmap);
    return Ptr(Block(bitmap)) + y * r->rowBytes + x * r->pixelBytes;
  }
  RGBA8 BitmapRGBA(const Object& bitmap, int64_t x, int64_t y) {
    const uint8_t* p = At(bitmap, x, y);
    return {p[0], p[1], p[2], Rec(bitmap)->channels == 4 ? p[3] : uint8_t{255}};
  }
};

}  // namespace vttest
