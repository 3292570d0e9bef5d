// Class RawBitmapMask: a coverage value for every pixel position, from a
// rectangle, a fading ramp, one channel of a RawBitmap or a PolygonF object,
// plain or inverted. The record and its value functions are the contract
// of RawBitmapMaskData.h; programs only build masks.
//
// Values, 8-bit (16-bit); inverted tables answer 255 - v (65535 - v):
//   rectangle: tone inside (bounds inclusive), 255 - tone outside;
//   fade:      0 before the start, 255 past start + length, else
//              trunc((p - start) / length * 255) in single precision;
//   bitmap:    the sampled component (8-bit source: the byte (byte * 257);
//              16-bit: trunc(v / 257.0) (v); float: round(f * 255)
//              (round(f * 65535)) kept to the range), 255 outside the
//              source, which includes x = width and y = height;
//   polygon:   tone where the polygon's point test says inside, else
//              255 - tone.
#include <algorithm>
#include <iterator>
#include <type_traits>

#include "HostTable.h"
#include "RawBitmapInternal.h"
#include "RawBitmapMaskData.h"

namespace {

using Mask = RawBitmapMaskData;

constexpr unsigned Max(int bits) { return bits == 8 ? 255u : 65535u; }

template <int kBits>
unsigned Tone(const Mask* m) {
  return kBits == 8 ? m->tone8 : m->tone16;
}

// ---- The kinds: a row token per row, a value per position in the row ----

struct Rectangle {
  template <int kBits>
  static intptr_t Row(const Mask* m, int32_t y) {
    return m->top <= y && y <= m->bottom ? 1 : 0;
  }
  template <int kBits>
  static unsigned InRow(const Mask* m, intptr_t row, int32_t x) {
    const bool inside = row == 1 && m->left <= x && x <= m->right;
    return inside ? Tone<kBits>(m) : Max(kBits) - Tone<kBits>(m);
  }
};

template <int kBits>
unsigned Ramp(int32_t at, float start, float length) {
  const float p = static_cast<float>(at);
  if (p > start + length) return Max(kBits);
  if (p < start) return 0;
  const uint64_t v = TruncBits((p - start) / length * static_cast<float>(Max(kBits)));
  return static_cast<unsigned>(std::min<uint64_t>(v, Max(kBits)));
}

// The row token of a vertical ramp is its value; -1 hands the value to the
// horizontal ramp.
struct Fade {
  template <int kBits>
  static intptr_t Row(const Mask* m, int32_t y) {
    return m->fadeHeight != 0.0f ? static_cast<intptr_t>(Ramp<kBits>(y, m->fadeStartY, m->fadeHeight)) : -1;
  }
  template <int kBits>
  static unsigned InRow(const Mask* m, intptr_t row, int32_t x) {
    return row != -1 ? static_cast<unsigned>(row) & Max(kBits) : Ramp<kBits>(x, m->fadeStartX, m->fadeWidth);
  }
};

// The component width a bitmap mask reads from a source of this layout.
enum class Sample { Byte, Word, Float };

Sample SampleOf(const RawBitmapData* s) {
  return s->depth == 8 ? Sample::Byte : s->isFloat ? Sample::Float : Sample::Word;
}
intptr_t SampleBytes(Sample k) { return k == Sample::Byte ? 1 : k == Sample::Word ? 2 : 4; }

// The row token is the address of the source row, null for a row outside
// the source or when its memory cannot be used.
template <Sample kSample>
struct Bitmap {
  // Whether the sampled bytes lie in a pixel of the source's layout: a
  // bitmap that was invalid when the mask was made may have become valid
  // with another layout since.
  static bool Fits(const RawBitmapData* s, uint8_t offset) {
    return SampleOf(s) == kSample && offset + SampleBytes(kSample) <= s->pixelBytes;
  }
  template <int kBits>
  static intptr_t Row(const Mask* m, int32_t y) {
    RawBitmapData* s = m->sourceRecord;
    if (!s || y < 0 || y >= s->height || !Fits(s, m->channelOffset) || !RefreshRawBitmapPixels(s)) return 0;
    return reinterpret_cast<intptr_t>(PixelAddress(s, 0, y));
  }
  template <int kBits>
  static unsigned InRow(const Mask* m, intptr_t row, int32_t x) {
    const RawBitmapData* s = m->sourceRecord;
    if (!row || !s || x < 0 || x >= s->width) return Max(kBits);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(row) + x * s->pixelBytes + m->channelOffset;
    if constexpr (kSample == Sample::Byte) {
      return kBits == 8 ? *p : static_cast<unsigned>(static_cast<float>(*p) * 257.0f);
    } else if constexpr (kSample == Sample::Word) {
      return kBits == 8 ? Trunc8(static_cast<double>(Load16(p)) / 257.0) : Load16(p);
    } else {
      return RoundToUnitRange(LoadFloat(p), static_cast<float>(Max(kBits)));
    }
  }
};

// The row token is y + 1.
struct Polygon {
  template <int kBits>
  static intptr_t Row(const Mask*, int32_t y) {
    return intptr_t{y} + 1;
  }
  template <int kBits>
  static unsigned InRow(const Mask* m, intptr_t row, int32_t x) {
    const bool inside =
        m->polygonTest && m->polygonTest(m->polygon, static_cast<float>(x), static_cast<float>(row - 1)) != 0;
    return inside ? Tone<kBits>(m) : Max(kBits) - Tone<kBits>(m);
  }
};

template <class Kind, int kBits, bool kInverted>
struct Values {
  using T = std::conditional_t<kBits == 8, uint8_t, uint16_t>;
  static T Out(unsigned v) { return static_cast<T>(kInverted ? Max(kBits) - v : v); }
  static intptr_t Row(const Mask* m, int32_t y) { return Kind::template Row<kBits>(m, y); }
  static T InRow(const Mask* m, intptr_t row, int32_t x) { return Out(Kind::template InRow<kBits>(m, row, x)); }
  static T Value(const Mask* m, int32_t x, int32_t y) { return InRow(m, Row(m, y), x); }
};

template <class Kind, bool kInverted>
constexpr MaskValueOps kOps = {
    Values<Kind, 8, kInverted>::Value,  Values<Kind, 8, kInverted>::Row,  Values<Kind, 8, kInverted>::InRow,
    Values<Kind, 16, kInverted>::Value, Values<Kind, 16, kInverted>::Row, Values<Kind, 16, kInverted>::InRow,
};

struct KindTables {
  const MaskValueOps* plain;
  const MaskValueOps* inverted;
};

template <class Kind>
constexpr KindTables kTables = {&kOps<Kind, false>, &kOps<Kind, true>};

constexpr const KindTables* kKinds[] = {
    &kTables<Rectangle>,
    &kTables<Fade>,
    &kTables<Bitmap<Sample::Byte>>,
    &kTables<Bitmap<Sample::Word>>,
    &kTables<Bitmap<Sample::Float>>,
    &kTables<Polygon>,
};

const KindTables& KindOf(const MaskValueOps* ops) {
  for (const KindTables* k : kKinds) {
    if (k->plain == ops || k->inverted == ops) return *k;
  }
  return kTables<Rectangle>;
}

const KindTables& BitmapTables(const RawBitmapData* s) {
  switch (SampleOf(s)) {
    case Sample::Byte:
      return kTables<Bitmap<Sample::Byte>>;
    case Sample::Word:
      return kTables<Bitmap<Sample::Word>>;
    default:
      return kTables<Bitmap<Sample::Float>>;
  }
}

// ---- The PolygonF contract ----

// The outside class, looked up by name on first use (a class not yet
// registered is asked for again next time).
REALclassRef PolygonFRef = nullptr;
constexpr const char* kPolygonFClassName = "PolygonF";
// The record's fifth word leads to a table whose 49th word is the test.
constexpr size_t kPolygonTableWord = 4;
constexpr size_t kPolygonTestWord = 48;

// The point test of a PolygonF object; null for nil, an object of another
// class, a record without a table or a table without a test.
PolygonPointTest PolygonTestOf(REALobject provider) {
  if (!provider) return nullptr;
  if (!PolygonFRef) PolygonFRef = REALGetClassRef(kPolygonFClassName);
  if (!PolygonFRef || !REALObjectIsA(provider, PolygonFRef)) return nullptr;
  const auto* record = static_cast<const uint8_t*>(REALGetPluginData(provider, PolygonFRef));
  if (!record) return nullptr;
  const uint8_t* table = nullptr;
  std::memcpy(&table, record + kPolygonTableWord * sizeof(void*), sizeof table);
  if (!table) return nullptr;
  PolygonPointTest test = nullptr;
  std::memcpy(&test, table + kPolygonTestWord * sizeof(void*), sizeof test);
  return test;
}

// ---- Life ----

Mask* MaskOf(REALobject o) { return static_cast<Mask*>(REALGetClassData(o, &RawBitmapMaskClass)); }

// The empty rectangle: no point inside, so every value is 255 - tone.
void MakeEmpty(Mask* m) {
  std::memset(m, 0, sizeof *m);
  m->right = -1;
  m->bottom = -1;
  m->valueOps = kTables<Rectangle>.plain;
}

void ReleaseHeld(Mask* m) {
  if (m->sourceBitmap) EUnlockObject(m->sourceBitmap);
  if (m->polygon) EUnlockObject(m->polygon);
  m->sourceBitmap = nullptr;
  m->sourceRecord = nullptr;
  m->polygon = nullptr;
  m->polygonTest = nullptr;
}

void RawBitmapMask_Hook(REALobject o) { MakeEmpty(MaskOf(o)); }

void RawBitmapMask_Destructor(REALobject o) { ReleaseHeld(MaskOf(o)); }

// Every constructor starts again from the empty mask, so that a second call
// drops what the first one held.
Mask* Restart(REALobject o) {
  Mask* m = MaskOf(o);
  ReleaseHeld(m);
  MakeEmpty(m);
  return m;
}

void SetTone(Mask* m, uint8_t tone) {
  m->tone8 = tone;
  m->tone16 = Trunc16(static_cast<float>(tone) / 255.0f * 65535.0f);
}

void SetInverted(Mask* m, bool inverted) {
  m->inverted = inverted ? 1 : 0;
  const KindTables& k = KindOf(m->valueOps);
  m->valueOps = inverted ? k.inverted : k.plain;
}

// ---- Rectangles ----

void SetRectangle(Mask* m, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  m->left = x;
  m->top = y;
  m->right = intptr_t{x} + width - 1;
  m->bottom = intptr_t{y} + height - 1;
}

void RawBitmapMask_Rectangle(REALobject o, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  SetRectangle(Restart(o), x, y, width, height);
}

void RawBitmapMask_RectangleTone(REALobject o, uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint8_t tone) {
  Mask* m = Restart(o);
  SetRectangle(m, x, y, width, height);
  SetTone(m, tone);
}

// ---- Bitmap channels ----

intptr_t ComponentBytes(const RawBitmapData* s) { return SampleBytes(SampleOf(s)); }

// The first component in memory order that is a colour: not the alpha, and
// not the unused byte of an X format (which is no component).
uint8_t DefaultChannelOffset(const RawBitmapData* s) {
  const intptr_t size = ComponentBytes(s), channels = std::min<intptr_t>(s->channels, 5);
  const uint8_t* used = s->componentOffsets;
  for (intptr_t k = 0; k < channels; ++k) {
    const intptr_t start = k * size;
    if (start != s->alphaOffset && std::find(used, used + channels, start) != used + channels) {
      return static_cast<uint8_t>(start);
    }
  }
  return 0;
}

// activeChannel < 0: the default channel.
void UseBitmap(REALobject o, REALobject bitmap, bool inverted, int activeChannel) {
  Mask* m = Restart(o);
  if (bitmap) {
    RawBitmapData* s = RawBitmapRecord(bitmap);
    ELockObject(bitmap);
    m->sourceBitmap = bitmap;
    m->sourceRecord = s;
    m->valueOps = BitmapTables(s).plain;
    m->channelOffset = DefaultChannelOffset(s);
    if (activeChannel >= 0 && activeChannel < s->channels) {
      m->channelOffset = static_cast<uint8_t>(activeChannel * ComponentBytes(s));
    }
  }
  if (inverted) SetInverted(m, true);
}

void RawBitmapMask_Bitmap(REALobject o, REALobject bitmap) { UseBitmap(o, bitmap, false, -1); }
void RawBitmapMask_BitmapInverted(REALobject o, REALobject bitmap, RBBoolean inverted) {
  UseBitmap(o, bitmap, inverted != 0, -1);
}
void RawBitmapMask_BitmapChannel(REALobject o, REALobject bitmap, RBBoolean inverted, uint8_t activeChannel) {
  UseBitmap(o, bitmap, inverted != 0, activeChannel);
}

// ---- Polygons ----

void UsePolygon(Mask* m, REALobject provider) {
  if (PolygonPointTest test = PolygonTestOf(provider)) {
    ELockObject(provider);
    m->polygon = provider;
    m->polygonTest = test;
    m->valueOps = kTables<Polygon>.plain;
  }
}

void RawBitmapMask_Polygon(REALobject o, REALobject provider) { UsePolygon(Restart(o), provider); }

void RawBitmapMask_PolygonTone(REALobject o, REALobject provider, uint8_t tone) {
  Mask* m = Restart(o);
  SetTone(m, tone);
  UsePolygon(m, provider);
}

// ---- Fading masks ----

REALobject NewFade(float startX, float width, float startY, float height) {
  REALclassRef ref = REALGetClassRef(kRawBitmapMaskClassName);
  REALobject o = ref ? REALnewInstanceWithClass(ref) : nullptr;
  if (!o) return nullptr;
  Mask* m = MaskOf(o);
  m->fadeStartX = startX;
  m->fadeWidth = width;
  m->fadeStartY = startY;
  m->fadeHeight = height;
  m->valueOps = kTables<Fade>.plain;
  return o;
}

REALobject RawBitmapMask_CreateHorizontalFadingMask(uint32_t start, uint32_t width) {
  if (width == 0) return nullptr;
  return NewFade(static_cast<float>(start), static_cast<float>(width), 0.0f, 0.0f);
}

REALobject RawBitmapMask_CreateVerticalFadingMask(uint32_t start, uint32_t height) {
  if (height == 0) return nullptr;
  return NewFade(0.0f, 0.0f, static_cast<float>(start), static_cast<float>(height));
}

// ---- Inverted ----

RBBoolean RawBitmapMask_Inverted(REALobject o, intptr_t) { return MaskOf(o)->inverted; }

void RawBitmapMask_SetInverted(REALobject o, intptr_t, RBBoolean value) {
  Mask* m = MaskOf(o);
  if ((value != 0) != (m->inverted != 0)) SetInverted(m, value != 0);
}

// ---- Records ----

PluginPropertyRecord RawBitmapMaskProperties[] = {
    PropertyRecord("Inverted", "Boolean", ToProc(RawBitmapMask_Inverted), ToProc(RawBitmapMask_SetInverted)),
};

PluginMethodRecord RawBitmapMaskMethods[] = {
    MethodRecord(RawBitmapMask_Rectangle, "Constructor(x as UInt32,y as UInt32, width as UInt32, height as UInt32)"),
    MethodRecord(RawBitmapMask_RectangleTone,
                 "Constructor(x as UInt32,y as UInt32, width as UInt32, height as UInt32, maskTone as UInt8)"),
    MethodRecord(RawBitmapMask_Bitmap, "Constructor(bitMap as RawBitmap)"),
    MethodRecord(RawBitmapMask_BitmapInverted, "Constructor(bitMap as RawBitmap, inverted as Boolean)"),
    MethodRecord(RawBitmapMask_BitmapChannel,
                 "Constructor(bitMap as RawBitmap, inverted as Boolean, activeChannel as UInt8)"),
    MethodRecord(RawBitmapMask_Polygon, "Constructor(polygonProvider as Object)"),
    MethodRecord(RawBitmapMask_PolygonTone, "Constructor(polygonProvider as Object, maskTone as UInt8)"),
};

PluginMethodRecord RawBitmapMaskShared[] = {
    MethodRecord(RawBitmapMask_CreateHorizontalFadingMask,
                 "CreateHorizontalFadingMask(start as UInt32, width as UInt32) as RawBitmapMask"),
    MethodRecord(RawBitmapMask_CreateVerticalFadingMask,
                 "CreateVerticalFadingMask(start as UInt32, height as UInt32) as RawBitmapMask"),
};

}  // namespace

REALclassDefinition RawBitmapMaskClass = {
    .version = kPluginVersion13,
    .name = kRawBitmapMaskClassName,
    .dataSize = sizeof(RawBitmapMaskData),
    .constructor = RawBitmapMask_Hook,
    .destructor = RawBitmapMask_Destructor,
    .properties = RawBitmapMaskProperties,
    .propertyCount = std::size(RawBitmapMaskProperties),
    .methods = RawBitmapMaskMethods,
    .methodCount = std::size(RawBitmapMaskMethods),
    .interfaces = "",
    .sharedMethods = RawBitmapMaskShared,
    .sharedMethodCount = std::size(RawBitmapMaskShared),
};

void ResetMaskCaches() { PolygonFRef = nullptr; }
