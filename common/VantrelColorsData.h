// The instance records of the colour classes of module VantrelColors
// (VTRawBitmap): GenericColor and its subclasses RGBColor and CMYKColor. The
// host reads the component properties directly from these records, and code
// holding a colour object reaches the conversions through its GenericColor
// record, so the layouts are fixed.
//
// Every component is kept twice: after an 8-bit write its 16-bit twin is the
// value * 257; after a 16-bit write its 8-bit twin is trunc(value / 257.0).
#pragma once

#include <cstddef>
#include <cstdint>

struct RGBColorData {
  uint8_t red8, green8, blue8, alpha8;
  uint16_t red16, green16, blue16, alpha16;
};

struct CMYKColorData {
  uint8_t cyan8, magenta8, yellow8, key8, alpha8;
  uint8_t pad;  // 0
  uint16_t cyan16, magenta16, yellow16, key16, alpha16;
};

// The conversions between the two models, from the source record to the
// destination record (all components, alpha copied).
struct ColorConversionPair {
  void (*RGBToCMYK)(const RGBColorData* source, CMYKColorData* destination);
  void (*CMYKToRGB)(const CMYKColorData* source, RGBColorData* destination);
};

// GenericColor's record, part of every RGBColor and CMYKColor.
struct GenericColorData {
  const ColorConversionPair* conversions;
};

static_assert(sizeof(RGBColorData) == 12);
static_assert(offsetof(RGBColorData, alpha8) == 3);
static_assert(offsetof(RGBColorData, red16) == 4);
static_assert(offsetof(RGBColorData, alpha16) == 10);
static_assert(sizeof(CMYKColorData) == 16);
static_assert(offsetof(CMYKColorData, alpha8) == 4);
static_assert(offsetof(CMYKColorData, cyan16) == 6);
static_assert(offsetof(CMYKColorData, key16) == 12);
static_assert(offsetof(CMYKColorData, alpha16) == 14);
static_assert(sizeof(GenericColorData) == sizeof(void*));
