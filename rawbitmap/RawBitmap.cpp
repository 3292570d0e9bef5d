// Class RawBitmap: its record's life, the constructors, the properties, the
// pixel accessors, the ICC profile members and Clone. Drawing is in
// RawBitmapDraw.cpp, Convert and Unpremultiply in RawBitmapConvert.cpp.
#include <cstdlib>
#include <iterator>

#include "HostTable.h"
#include "MemoryBlocks.h"
#include "RawBitmapInternal.h"

namespace {

// The fields a record has before any format is set.
void ResetLayout(RawBitmapData* rec) {
  // Only the fields that follow from the format are reset. Size, pixel memory, isValid, resolution
  // and the ICC profile keep their values, so RawBitmap_SetUpFormat can run this on a record that
  // already has a profile.
  rec->channels = 0;
  rec->pixelBytes = 0;
  rec->imageFormat = 0;
  // The mark for an absent component cannot be 0, because 0 is a real position within a pixel.
  std::memset(rec->colorOffsets, kNoComponent, sizeof rec->colorOffsets);
  rec->alphaOffset = kNoComponent;
  rec->keyOffset = kNoComponent;
  // The pixel accessors call through formatOps without testing it. They rely on PixelFor refusing
  // every coordinate while width and height are still 0.
  rec->formatOps = nullptr;
  rec->hasAlpha = 0;
  rec->depth = 8;
  rec->colorSpace = kColorSpaceRGB;
  std::memset(rec->componentOffsets, 0, sizeof rec->componentOffsets);
  rec->isFloat = 0;
  rec->rowToRGB = nullptr;
  rec->rowToRGBA = nullptr;
}

// Brings a new record to the state before any format. The memset makes every pointer null, which
// the destructor and ClearProfile count on, and it must come before ResetLayout, which writes
// values other than zero.
void RawBitmap_Hook(REALobject instance) {
  RawBitmapData* rec = RawBitmapRecord(instance);
  std::memset(rec, 0, sizeof *rec);
  ResetLayout(rec);
  rec->horizontalResolution = 72;
  rec->verticalResolution = 72;
}

// Gives back the one reference the record holds on its pixel block and frees the profile, whose
// two buffers must therefore come from the malloc family. pixels points into the block, so it is
// cleared together with it.
void RawBitmap_Destructor(REALobject instance) {
  RawBitmapData* rec = RawBitmapRecord(instance);
  if (rec->memoryBlock) EUnlockObject(rec->memoryBlock);
  rec->memoryBlock = nullptr;
  rec->pixels = nullptr;
  rec->isValid = 0;
  std::free(rec->iccProfileName);
  std::free(rec->iccProfileData);
  rec->iccProfileName = nullptr;
  rec->iccProfileData = nullptr;
  rec->iccProfileLength = 0;
}

// The pixel memory for a new bitmap: `srcBlock` with one more reference when
// it holds at least `bytes` bytes, else a new zero-filled block of exactly
// `bytes` bytes. Null when neither can be had.
REALobject TakePixelMemory(REALobject srcBlock, intptr_t bytes, uint8_t** pixels) {
  RBInteger size = 0;
  if (srcBlock) {
    // A negative size is not compared with `bytes`; only a size of zero or more can be found too
    // small.
    if (!MemoryBlockSize(srcBlock, &size) || (size >= 0 && size < bytes)) return nullptr;
    *pixels = static_cast<uint8_t*>(MemoryBlockData(srcBlock));
    if (!*pixels) return nullptr;
    // The reference is taken after all the checks, so the early returns have nothing to give back.
    // RawBitmap_Destructor releases it.
    ELockObject(srcBlock);
    return srcBlock;
  }
  REALobject block = CreateMemoryBlock(bytes);
  if (!block) return nullptr;
  *pixels = static_cast<uint8_t*>(MemoryBlockData(block));
  // Unlike the test for a caller's block, this one also refuses a negative size. The new block has
  // no other owner yet, so it is released on failure.
  if (!*pixels || !MemoryBlockSize(block, &size) || size < bytes) {
    EUnlockObject(block);
    return nullptr;
  }
  return block;
}

// Makes the bitmap valid with the memory of `srcBlock` (or a new block) for
// height rows of rowBytes; false, and nothing changes, when the sizes do not
// fit or the memory cannot be had.
bool Allocate(RawBitmapData* rec, REALobject srcBlock, RBInteger width, RBInteger height, RBInteger rowBytes,
              intptr_t pixelBytes) {
  intptr_t minRow = 0, bytes = 0;
  // The smallest row is worked out before rowBytes is compared with it: width 3 at 4 bytes per
  // pixel needs 12, so a rowBytes of 10 fails. Rows may be longer than that, and a negative
  // rowBytes fails the same comparison.
  if (width < 1 || height < 1 || __builtin_mul_overflow(width, pixelBytes, &minRow) || rowBytes < minRow ||
      !RawBitmapByteCount(height, rowBytes, &bytes)) {
    return false;
  }
  uint8_t* pixels = nullptr;
  REALobject block = TakePixelMemory(srcBlock, bytes, &pixels);
  if (!block) return false;
  // From here nothing can fail, so the record is never left half filled. An earlier memoryBlock
  // would be overwritten without being released, which is why both callers return first when the
  // record is already valid.
  rec->memoryBlock = block;
  rec->pixels = pixels;
  rec->width = width;
  rec->height = height;
  rec->rowBytes = rowBytes;
  rec->isValid = 1;
  return true;
}

// Sets up an 8-bit bitmap in which the channel count is also the number of bytes per pixel. A
// constructor returns nothing, so a refused size shows only as IsValid being false.
void RawBitmap_ConstructorFull(REALobject instance, RBInteger width, RBInteger height, RBInteger channels,
                               RBInteger rowBytes) {
  static constexpr intptr_t kFormatByChannels[] = {kFormat_g, kFormat_gA, kFormat_RGB, kFormat_RGBA};
  RawBitmapData* rec = RawBitmapRecord(instance);
  // A second constructor call on a valid bitmap changes nothing. The range test also guards the
  // table index below.
  if (rec->isValid || channels < 1 || channels > 4) return;
  if (!Allocate(rec, nullptr, width, height, rowBytes, channels)) return;
  // For example, 3 channels read index 2, which is kFormat_RGB.
  intptr_t format = kFormatByChannels[channels - 1];
  // The layout is applied only once the memory is there, so a failed call leaves the format fields
  // as they were. The result of FindFormatLayout is not tested: all four formats of the table
  // above must keep a layout.
  ApplyFormatLayout(rec, *FindFormatLayout(format), false);
  rec->imageFormat = format;
}

// Rows are packed without padding: width 5 with 3 channels gives 15 bytes. A product that
// overflows leaves the bitmap invalid, while bad widths and channel counts are left for
// RawBitmap_ConstructorFull to refuse.
void RawBitmap_ConstructorChannels(REALobject instance, RBInteger width, RBInteger height, RBInteger channels) {
  intptr_t rowBytes = 0;
  if (__builtin_mul_overflow(width, channels, &rowBytes)) return;
  RawBitmap_ConstructorFull(instance, width, height, channels, rowBytes);
}

// Four channels select kFormat_RGBA, with packed rows of 4 * width bytes.
void RawBitmap_Constructor(REALobject instance, RBInteger width, RBInteger height) {
  intptr_t rowBytes = 0;
  if (__builtin_mul_overflow(width, intptr_t{4}, &rowBytes)) return;
  RawBitmap_ConstructorFull(instance, width, height, 4, rowBytes);
}

// With a srcBlock the bitmap works directly in that block's memory and shares it; with null it
// gets a new block.
void RawBitmap_ConstructorFormat(REALobject instance, REALobject srcBlock, RBInteger width, RBInteger height,
                                 RBInteger rowBytes, RBInteger imageFormat) {
  RawBitmap_SetUpFormat(RawBitmapRecord(instance), srcBlock, width, height, rowBytes, imageFormat);
}

// ---- Properties ----

RBInteger RawBitmap_Width(REALobject o, intptr_t) { return RawBitmapRecord(o)->width; }
// Width, height and rowBytes are filled in by Allocate on success, so they read 0 on a bitmap
// whose set-up failed.
RBInteger RawBitmap_Height(REALobject o, intptr_t) { return RawBitmapRecord(o)->height; }
RBInteger RawBitmap_Channels(REALobject o, intptr_t) { return RawBitmapRecord(o)->channels; }
RBInteger RawBitmap_RowBytes(REALobject o, intptr_t) { return RawBitmapRecord(o)->rowBytes; }
RBInteger RawBitmap_PixelBytes(REALobject o, intptr_t) { return RawBitmapRecord(o)->pixelBytes; }
RBInteger RawBitmap_ColorSpace(REALobject o, intptr_t) { return RawBitmapRecord(o)->colorSpace; }
RBBoolean RawBitmap_HasAlphaChannel(REALobject o, intptr_t) { return RawBitmapRecord(o)->hasAlpha; }
RBInteger RawBitmap_Depth(REALobject o, intptr_t) { return RawBitmapRecord(o)->depth; }
RBBoolean RawBitmap_IsValid(REALobject o, intptr_t) { return RawBitmapRecord(o)->isValid; }
// A number here does not prove that the bitmap is usable: RawBitmap_SetUpFormat stores the format
// before it tries for memory, and 0 is both the value before any set-up and the number of the
// format g. IsValid tells them apart.
RBInteger RawBitmap_ImageFormat(REALobject o, intptr_t) { return RawBitmapRecord(o)->imageFormat; }
RBBoolean RawBitmap_Premultiplied(REALobject o, intptr_t) { return RawBitmapRecord(o)->premultiplied; }
RBBoolean RawBitmap_HasICCColorProfile(REALobject o, intptr_t) { return RawBitmapRecord(o)->iccProfileData != nullptr; }

// Hands out the live pixel block, not a copy, so writes through it change the bitmap. The added
// reference goes to the caller, and the block can outlive the bitmap.
REALobject RawBitmap_MemoryBlock(REALobject o, intptr_t) {
  RawBitmapData* rec = RawBitmapRecord(o);
  if (!rec->isValid || !rec->memoryBlock) return nullptr;
  ELockObject(rec->memoryBlock);
  return rec->memoryBlock;
}

// The name is measured with strlen, so it has to be zero-terminated. Without a name the result is
// a null string.
REALstring RawBitmap_ICCColorProfileName(REALobject o, intptr_t) {
  const char* name = RawBitmapRecord(o)->iccProfileName;
  if (!name) return nullptr;
  return REALBuildStringWithEncoding(name, static_cast<RBInteger>(std::strlen(name)), kREALTextEncodingUTF8);
}

// The length is passed explicitly because profile data is binary and may contain zero bytes.
REALstring RawBitmap_ICCProfileData(REALobject o, intptr_t) {
  RawBitmapData* rec = RawBitmapRecord(o);
  if (rec->iccProfileLength <= 0 || !rec->iccProfileData) return nullptr;
  return REALBuildString(rec->iccProfileData, rec->iccProfileLength);
}

// ---- Pixel accessors ----

// The record and the pixel's address, or null when (x, y) is outside the
// bitmap or its memory cannot be used.
uint8_t* PixelFor(REALobject o, RBInteger x, RBInteger y, RawBitmapData** rec) {
  *rec = RawBitmapRecord(o);
  // The bounds are tested first, which also turns away a record that never got a size. The memory
  // check has to succeed before an address is formed.
  if (x < 0 || y < 0 || x >= (*rec)->width || y >= (*rec)->height || !RefreshRawBitmapPixels(*rec)) return nullptr;
  return PixelAddress(*rec, x, y);
}

// Outside the bitmap the result is 0, which a caller cannot tell from a pixel whose colour is 0.
RBColor RawBitmap_GetPixel(REALobject o, RBInteger x, RBInteger y) {
  RawBitmapData* rec;
  uint8_t* px = PixelFor(o, x, y, &rec);
  return px ? rec->formatOps->GetPixel(rec, px) : 0;
}

// A write outside the bitmap is dropped without any sign to the caller.
void RawBitmap_SetPixel(REALobject o, RBInteger x, RBInteger y, RBColor color) {
  RawBitmapData* rec;
  if (uint8_t* px = PixelFor(o, x, y, &rec)) rec->formatOps->SetPixel(rec, px, color);
}

// An alpha of 0 can mean a fully transparent pixel or a position outside the bitmap.
uint8_t RawBitmap_GetPixelAlpha(REALobject o, RBInteger x, RBInteger y) {
  RawBitmapData* rec;
  uint8_t* px = PixelFor(o, x, y, &rec);
  return px ? rec->formatOps->GetAlpha(rec, px) : 0;
}

void RawBitmap_SetPixelAlpha(REALobject o, RBInteger x, RBInteger y, uint8_t alpha) {
  RawBitmapData* rec;
  if (uint8_t* px = PixelFor(o, x, y, &rec)) rec->formatOps->SetAlpha(rec, px, alpha);
}

// Outside the bitmap the five outputs are not written, so they keep whatever the caller had in
// them.
void RawBitmap_GetPixelComponents(REALobject o, RBInteger x, RBInteger y, float* r, float* g, float* b, float* k,
                                  float* a) {
  RawBitmapData* rec;
  if (uint8_t* px = PixelFor(o, x, y, &rec)) rec->formatOps->GetComponents(rec, px, r, g, b, k, a);
}

void RawBitmap_SetPixelComponents(REALobject o, RBInteger x, RBInteger y, float r, float g, float b, float k, float a) {
  RawBitmapData* rec;
  if (uint8_t* px = PixelFor(o, x, y, &rec)) rec->formatOps->SetComponents(rec, px, r, g, b, k, a);
}

// ---- ICC profile ----

void ClearProfile(RawBitmapData* rec) {
  // free accepts null, so a record without a profile may pass through here. Clearing the pointers
  // afterwards keeps the destructor from freeing the same buffers again.
  std::free(rec->iccProfileName);
  std::free(rec->iccProfileData);
  rec->iccProfileName = nullptr;
  rec->iccProfileData = nullptr;
  rec->iccProfileLength = 0;
  rec->reserved1 = 0;
  rec->reserved2 = 0;
}

// SetICCProfile is the same function in every table; a record without a
// format has no table yet, and takes the profile through the gray table.
void SetProfile(RawBitmapData* rec, const char* name, const void* data, int32_t length) {
  const RawBitmapFormatOps* ops = rec->formatOps ? rec->formatOps : FindFormatLayout(kFormat_g)->ops;
  ops->SetICCProfile(rec, name, data, length);
}

// Copying from itself is skipped, since SetICCProfile would be given pointers owned by the very
// record it is about to change. Neither bitmap has to be valid.
void RawBitmap_CopyICCColorProfileFrom(REALobject o, REALobject source) {
  if (!source || source == o) return;
  RawBitmapData* src = RawBitmapRecord(source);
  SetProfile(RawBitmapRecord(o), src->iccProfileName, src->iccProfileData, src->iccProfileLength);
}

void RawBitmap_ClearICCColorProfile(REALobject o) { ClearProfile(RawBitmapRecord(o)); }

// ---- Clone ----

intptr_t FormatWithAlpha(intptr_t format) {
  // Each pair must keep the colour bytes at the same offsets, because Clone copies a source pixel
  // whole and then writes only the alpha. RGB grows by a byte for it, while RGBX, XRGB, BGRX and
  // XBGR turn their spare byte into alpha.
  switch (format) {
    case kFormat_g:
      return kFormat_gA;
    case kFormat_RGB:
    case kFormat_RGBX:
      return kFormat_RGBA;
    case kFormat_XRGB:
      return kFormat_ARGB;
    case kFormat_BGRX:
      return kFormat_BGRA;
    case kFormat_XBGR:
      return kFormat_ABGR;
    case kFormat_CMYK:
      return kFormat_CMYKA;
    case kFormat_CCMMYYKK:
      return kFormat_CCMMYYKKAA;
    case kFormat_RRGGBB:
      return kFormat_RRGGBBAA;
    case kFormat_gg:
      return kFormat_ggAA;
    default:  // BGR and RGBf have no counterpart with alpha: a plain copy
      return format;
  }
}

REALobject RawBitmap_Clone(REALobject o, RBBoolean addAlphaChannel) {
  RawBitmapData* src = RawBitmapRecord(o);
  bool srcUsable = RefreshRawBitmapPixels(src);
  // Null is returned here only for a valid source whose memory cannot be used. An invalid source
  // goes on, and its clone still receives the profile and resolution.
  if (src->isValid && !srcUsable) return nullptr;
  intptr_t format = addAlphaChannel && !src->hasAlpha ? FormatWithAlpha(src->imageFormat) : src->imageFormat;
  RawBitmapData* dst = nullptr;
  // NewRawBitmap packs the rows, so the clone's rowBytes can be smaller than the source's. That is
  // why the pixels are copied row by row and not as one block.
  REALobject clone = NewRawBitmap(src->width, src->height, format, &dst);
  if (!clone) return nullptr;
  if (srcUsable) {
    // NewRawBitmap can return an object whose memory could not be had, so validity needs its own
    // test, and the object must be released.
    if (!dst->isValid) {
      EUnlockObject(clone);
      return nullptr;
    }
    const size_t spb = static_cast<size_t>(src->pixelBytes), dpb = static_cast<size_t>(dst->pixelBytes);
    // Decided by the formats, not by the argument: a BGR source asked for alpha keeps its format
    // and takes the plain copy.
    const bool addsAlpha = format != src->imageFormat;
    for (intptr_t y = 0; y < src->height; ++y) {
      const uint8_t* s = PixelAddress(src, 0, y);
      uint8_t* d = PixelAddress(dst, 0, y);
      if (!addsAlpha) {
        // Only the pixels are copied; padding at the end of a source row is left behind.
        std::memcpy(d, s, static_cast<size_t>(src->width) * spb);
        continue;
      }
      // The two pointers advance by their own pixel sizes: from RGB to RGBA, the second pixel is
      // read at byte 3 and written at byte 4.
      for (intptr_t x = 0; x < src->width; ++x, s += spb, d += dpb) {
        std::memcpy(d, s, spb);
        // This must follow the memcpy, which in the formats with a spare byte has just put that
        // byte where the alpha belongs.
        d[dst->alphaOffset] = 255;
        // With both bytes at 255 the 16-bit alpha is 65535, opaque in either byte order.
        if (dst->depth == 16) d[dst->alphaOffset + 1] = 255;
      }
    }
  }
  if (src->iccProfileData && src->iccProfileLength > 0) {
    SetProfile(dst, src->iccProfileName, src->iccProfileData, src->iccProfileLength);
  }
  // Replaces the 72 that RawBitmap_Hook gave the new record.
  dst->horizontalResolution = src->horizontalResolution;
  dst->verticalResolution = src->verticalResolution;
  dst->premultiplied = 0;
  return clone;
}

// ---- Records ----

const char* RawBitmapFormatFields[] = {
    "g = 0",         "gA = 1",    "Ag = 2",     "RGB = 3",       "BGR = 4",         "RGBA = 5",
    "ARGB = 6",      "BGRA = 7",  "ABGR = 8",   "RGBX = 9",      "XRGB = 10",       "BGRX = 11",
    "XBGR = 12",     "CMYK = 13", "CMYKA = 14", "CCMMYYKK = 15", "CCMMYYKKAA = 16", "RRGGBB = 20",
    "RRGGBBAA = 21", "gg = 22",   "ggAA = 23",  "RGBf = 30",
};
// The ColorSpace property returns the record's field unchanged, so these numbers must agree with
// the kColorSpace constants.
const char* ColorSpacesFields[] = {"GRAY = 0", "RGB = 1", "CMYK = 2", "UNKNOWN = 30"};

// The format numbers have the same duty towards the kFormat constants, which pass through
// ImageFormat, Convert and the constructor as plain integers.
PluginEnumRecord RawBitmapEnums[] = {
    {"RawBitmapFormat", "Integer", 0, RawBitmapFormatFields, std::size(RawBitmapFormatFields), {}},
    {"ColorSpaces", "Integer", 0, ColorSpacesFields, std::size(ColorSpacesFields), {}},
};

// PropertyRecord entries go through a getter. DirectPropertyRecord entries name a byte offset
// within RawBitmapData instead, so the field's type and size must suit the declared type.
PluginPropertyRecord RawBitmapProperties[] = {
    PropertyRecord("Width", "Integer", ToProc(RawBitmap_Width)),
    PropertyRecord("Height", "Integer", ToProc(RawBitmap_Height)),
    PropertyRecord("Channels", "Integer", ToProc(RawBitmap_Channels)),
    PropertyRecord("RowBytes", "Integer", ToProc(RawBitmap_RowBytes)),
    PropertyRecord("PixelBytes", "Integer", ToProc(RawBitmap_PixelBytes)),
    PropertyRecord("ColorSpace", "ColorSpaces", ToProc(RawBitmap_ColorSpace)),
    PropertyRecord("HasAlphaChannel", "Boolean", ToProc(RawBitmap_HasAlphaChannel)),
    PropertyRecord("Depth", "Integer", ToProc(RawBitmap_Depth)),
    PropertyRecord("IsValid", "Boolean", ToProc(RawBitmap_IsValid)),
    DirectPropertyRecord("HorizontalResolution", "Integer", offsetof(RawBitmapData, horizontalResolution)),
    DirectPropertyRecord("VerticalResolution", "Integer", offsetof(RawBitmapData, verticalResolution)),
    PropertyRecord("MemoryBlock", "MemoryBlock", ToProc(RawBitmap_MemoryBlock)),
    PropertyRecord("ImageFormat", "RawBitmapFormat", ToProc(RawBitmap_ImageFormat)),
    PropertyRecord("HasICCColorProfile", "Boolean", ToProc(RawBitmap_HasICCColorProfile)),
    PropertyRecord("ICCColorProfileName", "String", ToProc(RawBitmap_ICCColorProfileName)),
    DirectPropertyRecord("IsFloatPixelMap", "Boolean", offsetof(RawBitmapData, isFloat)),
    PropertyRecord("ICCProfileData", "String", ToProc(RawBitmap_ICCProfileData)),
    PropertyRecord("Premultiplied", "Boolean", ToProc(RawBitmap_Premultiplied)),
};

// Each declaration must list its parameters in the order and with the types of the C++ function
// after the instance, for example ByRef Single for float*; the compiler cannot check the text.
// Pixel and PixelAlpha pair a getter with a setter, which takes the new value last.
PluginMethodRecord RawBitmapMethods[] = {
    MethodRecord(RawBitmap_Constructor, "Constructor(width as Integer,height as Integer)"),
    MethodRecord(RawBitmap_ConstructorChannels, "Constructor(width as Integer,height as Integer,channels as Integer)"),
    MethodRecord(RawBitmap_ConstructorFull,
                 "Constructor(width as Integer,height as Integer,channels as Integer,rowBytes as Integer)"),
    MethodRecord(RawBitmap_ConstructorFormat,
                 "Constructor(srcBlock as MemoryBlock, width as Integer,height as Integer,rowBytes as "
                 "Integer,imageFormat as RawBitmapFormat)"),
    {ToProc(RawBitmap_GetPixel), ToProc(RawBitmap_SetPixel), "Pixel(x as Integer, y as Integer) as Color", kMemberFlags,
     0, nullptr},
    {ToProc(RawBitmap_GetPixelAlpha), ToProc(RawBitmap_SetPixelAlpha),
     "PixelAlpha(x as Integer, y as Integer) as UInt8", kMemberFlags, 0, nullptr},
    MethodRecord(RawBitmap_GetPixelComponents,
                 "GetPixelComponents(x as Integer, y as Integer, ByRef r as Single, ByRef g as Single, ByRef b as "
                 "Single, ByRef k as Single, ByRef a as Single)"),
    MethodRecord(RawBitmap_SetPixelComponents,
                 "SetPixelComponents(x as Integer, y as Integer, r as Single, g as Single, b as Single, k as Single, a "
                 "as Single)"),
    MethodRecord(RawBitmap_CopyICCColorProfileFrom, "CopyICCColorProfileFrom(source as RawBitmap)"),
    MethodRecord(RawBitmap_ClearICCColorProfile, "ClearICCColorProfile()"),
    MethodRecord(RawBitmap_Clone, "Clone(addAlphaChannel as Boolean) as RawBitmap"),
    MethodRecord(RawBitmap_FillRect,
                 "FillRect(x as Integer, y as Integer,width as Integer, height as Integer, fillColor as Color)"),
    MethodRecord(RawBitmap_DrawLine,
                 "DrawLine(x1 as Integer, y1 as Integer,x2 as Integer, y2 as Integer, lineColor as Color)"),
    MethodRecord(RawBitmap_DrawLineAntialiased,
                 "DrawLineAntialiased(x1 as Integer, y1 as Integer,x2 as Integer, y2 as Integer, lineColor as Color)"),
    MethodRecord(RawBitmap_DrawBitmap, "DrawBitmap(source as RawBitmap, x as Integer, y as Integer)"),
    MethodRecord(RawBitmap_FillRectAlpha,
                 "FillRectAlpha(x as Integer, y as Integer,width as Integer, height as Integer, alpha as UInt8)"),
    MethodRecord(RawBitmap_Convert, "Convert(imageFormat as RawBitmapFormat) as RawBitmap", 0),
    MethodRecord(RawBitmap_Unpremultiply, "Unpremultiply()", 0),
};

}  // namespace

// The constructor entry is RawBitmap_Hook, which only prepares the record; the constructors that
// take a size are ordinary entries in the method table. dataSize gives the size of the record that
// belongs to each instance.
REALclassDefinition RawBitmapClass = {
    .version = kPluginVersion13,
    .name = kRawBitmapClassName,
    .dataSize = sizeof(RawBitmapData),
    .constructor = RawBitmap_Hook,
    .destructor = RawBitmap_Destructor,
    .properties = RawBitmapProperties,
    .propertyCount = std::size(RawBitmapProperties),
    .methods = RawBitmapMethods,
    .methodCount = std::size(RawBitmapMethods),
    .interfaces = "",
    .enums = RawBitmapEnums,
    .enumCount = std::size(RawBitmapEnums),
};

void RawBitmap_SetUpFormat(RawBitmapData* rec, REALobject srcBlock, RBInteger width, RBInteger height,
                           RBInteger rowBytes, RBInteger imageFormat) {
  if (rec->isValid) return;  // a valid bitmap keeps its format and memory for life
  const FormatLayout* layout = FindFormatLayout(imageFormat);
  // Resetting before the layout is tested means that an unknown format leaves a blank record, not
  // the layout of an earlier failed attempt.
  ResetLayout(rec);
  if (!layout) return;
  // The layout comes before the allocation because pixelBytes is needed for the row size. If
  // Allocate then fails, the format stays set while isValid stays 0.
  ApplyFormatLayout(rec, *layout, true);
  // A rowBytes of 0 asks for packed rows: width 10 at 3 bytes per pixel gives 30. On overflow the
  // -1 makes Allocate refuse the size.
  if (rowBytes == 0 && __builtin_mul_overflow(width, rec->pixelBytes, &rowBytes)) rowBytes = -1;
  rec->imageFormat = imageFormat;
  Allocate(rec, srcBlock, width, height, rowBytes, rec->pixelBytes);
}

// A non-null result only means that the object exists; whether it has pixels is told by
// (*rec)->isValid, which callers must test. The caller owns the returned reference, and *rec is
// usable only as long as that object lives.
REALobject NewRawBitmap(RBInteger width, RBInteger height, RBInteger format, RawBitmapData** rec) {
  *rec = nullptr;
  REALclassRef ref = REALGetClassRef(kRawBitmapClassName);
  if (!ref) return nullptr;
  REALobject obj = REALnewInstanceWithClass(ref);
  if (!obj) return nullptr;
  *rec = static_cast<RawBitmapData*>(REALGetPluginData(obj, ref));
  // Without its record the object is of no use to the caller, so its reference is given back
  // before returning null.
  if (!*rec) {
    EUnlockObject(obj);
    return nullptr;
  }
  RawBitmap_SetUpFormat(*rec, nullptr, width, height, 0, format);
  return obj;
}
