// Module VantrelColors: GenericColor and its subclasses RGBColor and
// CMYKColor, colours with 8-bit and 16-bit components kept in step, the
// conversions between the two models and the comparisons.
//
// The conversions run in single precision, as the formulas are written:
//   CMYK to RGB: k = key / 65535; for each colour c = v / 65535,
//                t = c * (1 - k) + k, result trunc((1.0 - t) * 65535.0) in
//                double precision.
//   RGB to CMYK: c, m, y = 1 - v / 65535; k = the least of them (at most 1);
//                each colour (c - k) / (1 - k), 0 when k is 1; every
//                result trunc(v * 65535.0) in double precision.
// Alpha is copied; the 8-bit twins follow their 16-bit values.
#include <algorithm>
#include <iterator>

#include "RawBitmapInternal.h"
#include "VantrelColorsData.h"

namespace {

// Multiplying by 257 repeats the byte in both halves, so 0x80 becomes 0x8080 and 255 becomes
// 65535: both ends of the 8-bit range land exactly on the ends of the 16-bit one.
uint16_t Widen(uint8_t v) { return static_cast<uint16_t>(v * 257); }
// Undoes Widen exactly, but truncates values in between: 65534 / 257 is 254.996 and gives 254,
// which widens back to 65278. Going through the 8-bit twin therefore loses precision.
uint8_t Narrow(uint16_t v) { return Trunc8(static_cast<double>(v) / 257.0); }

// ---- The conversions ----

uint16_t FromUnit(float v) { return Trunc16(static_cast<double>(v) * 65535.0); }

// Reads just the 16-bit components of the source. The channel lambda captures the key once and
// serves the three colours, each of which depends on its own ink and the key alone.
void CMYKToRGB(const CMYKColorData* s, RGBColorData* d) {
  const float k = static_cast<float>(s->key16) / 65535.0f;
  auto channel = [k](uint16_t v) {
    const float c = static_cast<float>(v) / 65535.0f;
    // The key covers part of the range and the ink fills its share of the rest. With cyan 0.2 and
    // key 0.6, t is 0.2 * 0.4 + 0.6 = 0.68, and red becomes trunc(0.32 * 65535) = 20971. A key of
    // 1 gives t = 1, hence 0, whatever the ink.
    const float t = c * (1.0f - k) + k;
    return Trunc16((1.0 - static_cast<double>(t)) * 65535.0);
  };
  d->red16 = channel(s->cyan16);
  d->green16 = channel(s->magenta16);
  d->blue16 = channel(s->yellow16);
  d->alpha16 = s->alpha16;
  // The twins are narrowed from the values just stored in *d, so these lines must come after the
  // 16-bit assignments.
  d->red8 = Narrow(d->red16);
  d->green8 = Narrow(d->green16);
  d->blue8 = Narrow(d->blue16);
  d->alpha8 = Narrow(d->alpha16);
}

// Takes out the part common to all three inks as the key, then rescales what is left. Red 0.6,
// green 0.4 and blue 0 give c, m, y = 0.4, 0.6, 1 and k = 0.4, so C is 0, M about 0.333 and Y 1.
void RGBToCMYK(const RGBColorData* s, CMYKColorData* d) {
  const float c = 1.0f - static_cast<float>(s->red16) / 65535.0f;
  const float m = 1.0f - static_cast<float>(s->green16) / 65535.0f;
  const float y = 1.0f - static_cast<float>(s->blue16) / 65535.0f;
  float k = std::min(c, 1.0f);
  k = std::min(m, k);
  k = std::min(y, k);
  float C = 0.0f, M = 0.0f, Y = 0.0f;
  // Black gives c = m = y = k = 1, where the division would be 0 / 0 and a NaN would reach the
  // integer conversion. Skipping it leaves the three inks at 0 and puts all of the colour in the
  // key.
  if (k != 1.0f) {
    C = (c - k) / (1.0f - k);
    M = (m - k) / (1.0f - k);
    Y = (y - k) / (1.0f - k);
  }
  d->cyan16 = FromUnit(C);
  d->magenta16 = FromUnit(M);
  d->yellow16 = FromUnit(Y);
  d->key16 = FromUnit(k);
  d->alpha16 = s->alpha16;
  d->cyan8 = Narrow(d->cyan16);
  d->magenta8 = Narrow(d->magenta16);
  d->yellow8 = Narrow(d->yellow16);
  d->key8 = Narrow(d->key16);
  d->alpha8 = Narrow(d->alpha16);
  // Every byte of the record gets a defined value, as it does in SetCMYK8 and SetCMYK16.
  d->pad = 0;
}

// RGB to CMYK comes first, CMYK to RGB second. The table has static storage, so colour objects can
// keep its address without owning it.
constexpr ColorConversionPair kConversions = {RGBToCMYK, CMYKToRGB};

// ---- Records and new objects ----

RGBColorData* RGBOf(REALobject o) { return static_cast<RGBColorData*>(REALGetClassData(o, &RGBColorClass)); }
CMYKColorData* CMYKOf(REALobject o) { return static_cast<CMYKColorData*>(REALGetClassData(o, &CMYKColorClass)); }

// The class registered under `qualified` on hosts that take the module,
// under `bare` on older hosts, where the classes stand alone.
REALclassRef ColorClassRef(REALclassRef* cache, const char* qualified, const char* bare) {
  // Looked up on first use. A failed lookup leaves the cache null, so the next call asks the host
  // again.
  if (!*cache) *cache = REALGetClassRef(HostTakesModuleClasses(REALGetRBVersion(), false) ? qualified : bare);
  return *cache;
}

REALclassRef RGBColorRef = nullptr;
REALclassRef CMYKColorRef = nullptr;

// A new colour object (hooks run) with its record in *rec, or nil.
template <class Data>
REALobject NewColor(REALclassRef ref, REALclassDefinition* def, Data** rec) {
  // A null class reference gives nil too. *rec is written only when an object was made, so callers
  // must test the returned object before they touch the record.
  REALobject o = ref ? REALnewInstanceWithClass(ref) : nullptr;
  if (o) *rec = static_cast<Data*>(REALGetClassData(o, def));
  return o;
}
// The class reference and the definition must belong to the same class: the first decides which
// object is made, the second which record is fetched from it. The same holds for NewCMYKColor.
REALobject NewRGBColor(RGBColorData** rec) {
  return NewColor(ColorClassRef(&RGBColorRef, "VantrelColors.RGBColor", "RGBColor"), &RGBColorClass, rec);
}
REALobject NewCMYKColor(CMYKColorData** rec) {
  return NewColor(ColorClassRef(&CMYKColorRef, "VantrelColors.CMYKColor", "CMYKColor"), &CMYKColorClass, rec);
}

// Replaces the whole record at once, so the twins cannot drift apart. The initialisers are
// positional and must follow the field order of RGBColorData.
void SetRGB8(RGBColorData* d, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  *d = RGBColorData{r, g, b, a, Widen(r), Widen(g), Widen(b), Widen(a)};
}
// Keeps the 16-bit values exactly as given; just the 8-bit twins are rounded down.
void SetRGB16(RGBColorData* d, uint16_t r, uint16_t g, uint16_t b, uint16_t a) {
  *d = RGBColorData{Narrow(r), Narrow(g), Narrow(b), Narrow(a), r, g, b, a};
}
// The literal 0 after the 8-bit alpha fills the pad field; without it every 16-bit value would
// shift by one field.
void SetCMYK8(CMYKColorData* d, uint8_t c, uint8_t m, uint8_t y, uint8_t k, uint8_t a) {
  *d = CMYKColorData{c, m, y, k, a, 0, Widen(c), Widen(m), Widen(y), Widen(k), Widen(a)};
}
void SetCMYK16(CMYKColorData* d, uint16_t c, uint16_t m, uint16_t y, uint16_t k, uint16_t a) {
  *d = CMYKColorData{Narrow(c), Narrow(m), Narrow(y), Narrow(k), Narrow(a), 0, c, m, y, k, a};
}

// ---- Hooks ----

void GenericColor_Hook(REALobject o) {
  // Each object points to the one shared table, so there is nothing to free when it goes away.
  static_cast<GenericColorData*>(REALGetClassData(o, &GenericColorClass))->conversions = &kConversions;
}
// Empty because the record is set up by GenericColor_Hook, which the class definition names as its
// constructor.
void GenericColor_Constructor(REALobject) {}
// A new RGBColor starts as opaque white.
void RGBColor_Hook(REALobject o) { SetRGB16(RGBOf(o), 65535, 65535, 65535, 65535); }
// No ink and full alpha: CMYKToRGB turns this into the same opaque white that a new RGBColor
// starts with.
void CMYKColor_Hook(REALobject o) { SetCMYK16(CMYKOf(o), 0, 0, 0, 0, 65535); }

// ---- Component properties: read directly, written with the twin ----

// In both records the 8-bit components come first, one byte each, and the
// 16-bit twin of the 8-bit component at offset i is at kFirst16 + 2 * i.
template <REALclassDefinition* kClass, intptr_t kFirst16>
void Color_Set8(REALobject o, intptr_t offset, uint8_t v) {
  auto* p = static_cast<uint8_t*>(REALGetClassData(o, kClass));
  p[offset] = v;
  // For Green8 the offset is 1 and kFirst16 is 4, so the twin is written at 4 + 2 * 1 = 6, the
  // place of green16.
  Store16(p + kFirst16 + 2 * offset, Widen(v));
}

// The reverse of Color_Set8: the 16-bit value is stored unchanged and its 8-bit twin is derived
// from it. The offset must be that of a 16-bit field.
template <REALclassDefinition* kClass, intptr_t kFirst16>
void Color_Set16(REALobject o, intptr_t offset, uint16_t v) {
  auto* p = static_cast<uint8_t*>(REALGetClassData(o, kClass));
  Store16(p + offset, v);
  // Inverts the offset rule above: magenta16 lies at 8 and kFirst16 is 6 for CMYK, so the twin is
  // byte (8 - 6) / 2 = 1, magenta8.
  p[(offset - kFirst16) / 2] = Narrow(v);
}

// Taken from the records themselves, so the setters follow if a pad byte moves the 16-bit block,
// as it does in the CMYK record.
constexpr intptr_t kRGBFirst16 = offsetof(RGBColorData, red16);
constexpr intptr_t kCMYKFirst16 = offsetof(CMYKColorData, cyan16);

// One setter instance serves all four 8-bit RGB properties, told apart by the offset alone.
// Passing the offset of a 16-bit field here would make Color_Set8 write the twin at a wrong place.
PluginPropertyRecord RGB8(const char* name, size_t offset) {
  return DirectPropertyRecord(name, "UInt8", offset, ToProc(Color_Set8<&RGBColorClass, kRGBFirst16>));
}
PluginPropertyRecord RGB16(const char* name, size_t offset) {
  return DirectPropertyRecord(name, "UInt16", offset, ToProc(Color_Set16<&RGBColorClass, kRGBFirst16>));
}
// Differs from RGB8 in the class whose record is fetched and in where the 16-bit block starts;
// both template arguments must be changed together.
PluginPropertyRecord CMYK8(const char* name, size_t offset) {
  return DirectPropertyRecord(name, "UInt8", offset, ToProc(Color_Set8<&CMYKColorClass, kCMYKFirst16>));
}
PluginPropertyRecord CMYK16(const char* name, size_t offset) {
  return DirectPropertyRecord(name, "UInt16", offset, ToProc(Color_Set16<&CMYKColorClass, kCMYKFirst16>));
}

// ---- RGBColor ----

void RGBColor_FromColor(REALobject o, RBColor c) {
  // The top byte of a Color is transparency, not alpha, hence the subtraction from 255. 0x00FF8000
  // gives red 255, green 128, blue 0 and alpha 255, with 16-bit twins 65535, 32896, 0 and 65535.
  SetRGB8(RGBOf(o), static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c),
          static_cast<uint8_t>(255 - (c >> 24)));
}

// Built from the 8-bit twins, so finer 16-bit detail is dropped. A colour set by
// RGBColor_FromColor comes back unchanged.
RBColor RGBColor_ToColor(REALobject o) {
  const RGBColorData* d = RGBOf(o);
  return static_cast<RBColor>(255 - d->alpha8) << 24 | static_cast<RBColor>(d->red8) << 16 |
         static_cast<RBColor>(d->green8) << 8 | d->blue8;
}

// Tells equal from unequal and gives no order: two different colours yield -1 whichever is asked,
// so the result cannot be used for sorting. Nil counts as unequal.
RBInteger RGBColor_Compare(REALobject o, REALobject value) {
  if (!value) return -1;
  if (value == o) return 0;
  const RGBColorData *a = RGBOf(o), *b = RGBOf(value);
  // The 16-bit values decide. 257 and 300 both narrow to 1, yet colours that differ in this way
  // are unequal.
  return a->red16 == b->red16 && a->green16 == b->green16 && a->blue16 == b->blue16 && a->alpha16 == b->alpha16 ? 0
                                                                                                                : -1;
}

REALobject RGBColor_ToCMYKColor(REALobject o) {
  CMYKColorData* d = nullptr;
  REALobject out = NewCMYKColor(&d);
  // Overwrites the defaults that the hook put into the new record; the source object is left as it
  // was.
  if (out) RGBToCMYK(RGBOf(o), d);
  return out;
}

REALobject RGBColor_From8BitComponents(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  RGBColorData* d = nullptr;
  REALobject out = NewRGBColor(&d);
  // Safe to dereference d only behind this test, since NewRGBColor leaves it null when no object
  // could be made.
  if (out) SetRGB8(d, r, g, b, a);
  return out;
}

REALobject RGBColor_From16BitComponents(uint16_t r, uint16_t g, uint16_t b, uint16_t a) {
  RGBColorData* d = nullptr;
  REALobject out = NewRGBColor(&d);
  if (out) SetRGB16(d, r, g, b, a);
  return out;
}

// ---- CMYKColor ----

REALobject CMYKColor_ToRGBColor(REALobject o) {
  RGBColorData* d = nullptr;
  REALobject out = NewRGBColor(&d);
  // Converting back need not restore the inks: cyan 65535 with key 65535 becomes black, and black
  // returns as cyan 0 with key 65535.
  if (out) CMYKToRGB(CMYKOf(o), d);
  return out;
}

// Alpha is not compared.
RBInteger CMYKColor_Compare(REALobject o, REALobject value) {
  if (!value) return -1;
  if (value == o) return 0;
  const CMYKColorData *a = CMYKOf(o), *b = CMYKOf(value);
  // Compares the stored inks, not the visible colour: full key with and without cyan are both
  // black in RGB, but unequal here.
  return a->cyan16 == b->cyan16 && a->magenta16 == b->magenta16 && a->yellow16 == b->yellow16 && a->key16 == b->key16
             ? 0
             : -1;
}

REALobject CMYKColor_From8BitComponents(uint8_t c, uint8_t m, uint8_t y, uint8_t k, uint8_t a) {
  CMYKColorData* d = nullptr;
  REALobject out = NewCMYKColor(&d);
  if (out) SetCMYK8(d, c, m, y, k, a);
  return out;
}

REALobject CMYKColor_From16BitComponents(uint16_t c, uint16_t m, uint16_t y, uint16_t k, uint16_t a) {
  CMYKColorData* d = nullptr;
  REALobject out = NewCMYKColor(&d);
  if (out) SetCMYK16(d, c, m, y, k, a);
  return out;
}

// ---- Records ----

PluginMethodRecord GenericColorMethods[] = {
    MethodRecord(GenericColor_Constructor, "Constructor()", 0x84),
};

// The helper must match the width of the field whose offset it gets, because it selects both the
// declared type and the setter.
PluginPropertyRecord RGBColorProperties[] = {
    RGB8("Red8", offsetof(RGBColorData, red8)),      RGB8("Green8", offsetof(RGBColorData, green8)),
    RGB8("Blue8", offsetof(RGBColorData, blue8)),    RGB8("Alpha8", offsetof(RGBColorData, alpha8)),
    RGB16("Red16", offsetof(RGBColorData, red16)),   RGB16("Green16", offsetof(RGBColorData, green16)),
    RGB16("Blue16", offsetof(RGBColorData, blue16)), RGB16("Alpha16", offsetof(RGBColorData, alpha16)),
};

// The two Operator_Convert entries are opposite directions: the one with a parameter loads a Color
// into this object, the other returns one.
PluginMethodRecord RGBColorMethods[] = {
    MethodRecord(RGBColor_FromColor, "Operator_Convert(value As Color)"),
    MethodRecord(RGBColor_ToColor, "Operator_Convert() As Color"),
    MethodRecord(RGBColor_Compare, "Operator_Compare(value As VantrelColors.RGBColor) As Integer"),
    MethodRecord(RGBColor_ToCMYKColor, "ToCMYKColor() As VantrelColors.CMYKColor"),
};

// The default alphas, 255 and 65535, exist just in these declarations; the C++ functions take all
// four components. Each default means opaque at its own width.
PluginMethodRecord RGBColorShared[] = {
    MethodRecord(RGBColor_From8BitComponents,
                 "From8BitComponents(red as UInt8, green as UInt8, blue as UInt8, alpha as UInt8 = 255) as "
                 "VantrelColors.RGBColor"),
    MethodRecord(RGBColor_From16BitComponents,
                 "From16BitComponents(red as UInt16, green as UInt16, blue as UInt16, alpha as UInt16 = 65535) as "
                 "VantrelColors.RGBColor"),
};

PluginPropertyRecord CMYKColorProperties[] = {
    CMYK8("Cyan8", offsetof(CMYKColorData, cyan8)),          CMYK8("Magenta8", offsetof(CMYKColorData, magenta8)),
    CMYK8("Yellow8", offsetof(CMYKColorData, yellow8)),      CMYK8("Key8", offsetof(CMYKColorData, key8)),
    CMYK8("Alpha8", offsetof(CMYKColorData, alpha8)),        CMYK16("Cyan16", offsetof(CMYKColorData, cyan16)),
    CMYK16("Magenta16", offsetof(CMYKColorData, magenta16)), CMYK16("Yellow16", offsetof(CMYKColorData, yellow16)),
    CMYK16("Key16", offsetof(CMYKColorData, key16)),         CMYK16("Alpha16", offsetof(CMYKColorData, alpha16)),
};

PluginMethodRecord CMYKColorMethods[] = {
    MethodRecord(CMYKColor_ToRGBColor, "ToRGBColor() As VantrelColors.RGBColor"),
    MethodRecord(CMYKColor_Compare, "Operator_Compare(value As VantrelColors.CMYKColor) As Integer"),
};

PluginMethodRecord CMYKColorShared[] = {
    MethodRecord(CMYKColor_From8BitComponents,
                 "From8BitComponents(cyan as UInt8, magenta as UInt8, yellow as UInt8, key as UInt8, alpha as UInt8 = "
                 "255) as VantrelColors.CMYKColor"),
    MethodRecord(CMYKColor_From16BitComponents,
                 "From16BitComponents(cyan as UInt16, magenta as UInt16, yellow as UInt16, key as UInt16, alpha as "
                 "UInt16 = 65535) as VantrelColors.CMYKColor"),
};

// The module record below takes its class list and count from this array, so a class added here is
// also counted.
REALclassDefinition* VantrelColorsClasses[] = {&GenericColorClass, &RGBColorClass, &CMYKColorClass};

}  // namespace

REALclassDefinition GenericColorClass = {
    .version = kPluginVersion13,
    .name = "GenericColor",
    .dataSize = sizeof(GenericColorData),
    .constructor = GenericColor_Hook,
    .methods = GenericColorMethods,
    .methodCount = std::size(GenericColorMethods),
    .interfaces = "",
    .flags = kClassFlagConsoleSafe,
};

// dataSize must stay the size of the record that RGBOf casts to, since the hook and the setters
// write through that pointer.
REALclassDefinition RGBColorClass = {
    .version = kPluginVersion13,
    .name = "RGBColor",
    .superName = "GenericColor",
    .dataSize = sizeof(RGBColorData),
    .constructor = RGBColor_Hook,
    .properties = RGBColorProperties,
    .propertyCount = std::size(RGBColorProperties),
    .methods = RGBColorMethods,
    .methodCount = std::size(RGBColorMethods),
    .interfaces = "",
    .flags = kClassFlagConsoleSafe,
    .sharedMethods = RGBColorShared,
    .sharedMethodCount = std::size(RGBColorShared),
};

REALclassDefinition CMYKColorClass = {
    .version = kPluginVersion13,
    .name = "CMYKColor",
    .superName = "GenericColor",
    .dataSize = sizeof(CMYKColorData),
    .constructor = CMYKColor_Hook,
    .properties = CMYKColorProperties,
    .propertyCount = std::size(CMYKColorProperties),
    .methods = CMYKColorMethods,
    .methodCount = std::size(CMYKColorMethods),
    .interfaces = "",
    .flags = kClassFlagConsoleSafe,
    .sharedMethods = CMYKColorShared,
    .sharedMethodCount = std::size(CMYKColorShared),
};

PluginModuleRecord VantrelColorsModule = {
    .version = kPluginVersion13,
    .name = "VantrelColors",
    .classes = VantrelColorsClasses,
    .classCount = std::size(VantrelColorsClasses),
};

// Afterwards the next new colour of each kind looks its class up again and chooses the qualified
// or bare name afresh.
void ResetColorClassCaches() {
  RGBColorRef = nullptr;
  CMYKColorRef = nullptr;
}
