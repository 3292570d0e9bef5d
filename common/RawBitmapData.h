// The RawBitmap contract between VTRawBitmap, which registers the class and
// owns every record, and the deliverables that read and write RawBitmap
// records directly (the picture converters VTRawBitmapConverter and
// VTRBConverterCons): the instance record, the pixel formats, the per-format
// operation table and the row compositors. Every deliverable that touches a
// record includes this header; nothing here may change once shipped.
//
// Getting a record: REALGetPluginData(object, REALGetClassRef("RawBitmap"))
// (the host entry "PluginGetPluginData"). Making a bitmap: a new instance of
// that class, then its method "Constructor(srcBlock as MemoryBlock, width as
// Integer,height as Integer,rowBytes as Integer,imageFormat as
// RawBitmap.RawBitmapFormat)" with a nil block: the new bitmap owns a
// zero-filled MemoryBlock of height * rowBytes bytes with tight rows
// (rowBytes 0 asks for width * pixelBytes).
//
// Rules for readers and writers of a record:
// - Use a record only while isValid is 1; width, height, rowBytes and the
//   layout never change after that.
// - `pixels` is the address of the bytes of `memoryBlock` as of the last
//   RawBitmap method. The program holds the block too ("MemoryBlock"
//   property) and may resize it, which may move or shorten it. Before using
//   `pixels`, call RefreshRawBitmapPixels (RawBitmapAccess.h, compiled in
//   with `COMMON RawBitmapAccess MemoryBlocks`): it re-reads the address,
//   checks that the block still holds height * rowBytes bytes, and answers
//   false when it does not (treat the bitmap as empty then).
// - A pixel (x, y) starts at pixels + y * rowBytes + x * pixelBytes, for
//   0 <= x < width and 0 <= y < height. Components are stored in the
//   processor's byte order (16-bit and float components little-endian).
// - The functions of `formatOps` and the row compositors are VTRawBitmap's
//   own code and stay valid while VTRawBitmap is loaded (the host keeps it
//   for the life of the process). They never call the host.
#pragma once

#include <cstddef>
#include <cstdint>

#include "PluginSDK.h"

// RawBitmap.RawBitmapFormat: the byte order of the components in memory.
// Doubled letters are 16-bit components, f a 32-bit float, X an unused byte.
enum RawBitmapFormat : intptr_t {
  kFormat_g = 0,
  kFormat_gA = 1,
  kFormat_Ag = 2,
  kFormat_RGB = 3,
  kFormat_BGR = 4,
  kFormat_RGBA = 5,
  kFormat_ARGB = 6,
  kFormat_BGRA = 7,
  kFormat_ABGR = 8,
  kFormat_RGBX = 9,
  kFormat_XRGB = 10,
  kFormat_BGRX = 11,
  kFormat_XBGR = 12,
  kFormat_CMYK = 13,
  kFormat_CMYKA = 14,
  kFormat_CCMMYYKK = 15,
  kFormat_CCMMYYKKAA = 16,
  kFormat_RRGGBB = 20,
  kFormat_RRGGBBAA = 21,
  kFormat_gg = 22,
  kFormat_ggAA = 23,
  kFormat_RGBf = 30,
};

// RawBitmap.ColorSpaces. UNKNOWN is for other plug-ins; no format uses it.
enum RawBitmapColorSpace : uint8_t {
  kColorSpaceGray = 0,
  kColorSpaceRGB = 1,
  kColorSpaceCMYK = 2,
  kColorSpaceUnknown = 30,
};

// An offset byte that names no component.
constexpr uint8_t kNoComponent = 255;

struct RawBitmapData;

// A rectangle of pixels, all four bounds inclusive, already inside the
// bitmap (0 <= left, right < width; 0 <= top, bottom < height). right < left
// or bottom < top is empty.
struct ClipRect {
  intptr_t left;
  intptr_t top;
  intptr_t right;
  intptr_t bottom;
};

// The operations of one set of formats. `px` is the address of a pixel of
// the record's bitmap. Slots that a format lacks do nothing (getters answer
// 0), so every slot may be called on every format.
struct RawBitmapFormatOps {
  // A host Color &hTTRRGGBB (alpha = 255 - TT).
  void (*SetPixel)(RawBitmapData* rec, uint8_t* px, RBColor color);
  RBColor (*GetPixel)(RawBitmapData* rec, uint8_t* px);
  void (*FillRect)(RawBitmapData* rec, ClipRect rect, RBColor color);
  // Replaces the profile with heap copies of `name` (zero-terminated, or
  // null) and of `length` bytes of `data` (or null). A negative length, or
  // a null `data`, leaves no profile data.
  void (*SetICCProfile)(RawBitmapData* rec, const char* name, const void* data, int32_t length);
  void (*SetAlpha)(RawBitmapData* rec, uint8_t* px, uint8_t alpha);
  uint8_t (*GetAlpha)(RawBitmapData* rec, uint8_t* px);
  void (*FillRectAlpha)(RawBitmapData* rec, ClipRect rect, uint8_t alpha);
  // Divides the colours of the whole bitmap by its alpha when `premultiplied`
  // is 1, then sets it to 0. `pixels` must be current.
  void (*Unpremultiply)(RawBitmapData* rec);
  // Components in logical order: r, g, b (gray in r; cyan, magenta, yellow
  // for CMYK), k (the CMYK key) and a. 8-bit components as value / 255,
  // 16-bit as value / 65535, floats as they are. Components a format lacks
  // are left untouched (get) or ignored (set).
  void (*GetComponents)(RawBitmapData* rec, uint8_t* px, float* r, float* g, float* b, float* k, float* a);
  void (*SetComponents)(RawBitmapData* rec, uint8_t* px, float r, float g, float b, float k, float a);
};

// Draws `count` pixels of one source row onto an 8-bit RGB destination row
// (red, green, blue at the destination's componentOffsets 0 to 2). After each
// pixel the addresses advance by the two records' pixelBytes. A `rowToRGBA`
// compositor also writes the destination's alpha: 255 at componentOffsets[3]
// for sources without alpha, the combined alpha at alphaOffset for sources
// with alpha. The destination record only needs pixelBytes, componentOffsets
// and alphaOffset filled: a consumer may pass a record of its own that
// describes a foreign row layout.
using RowCompositor = void (*)(RawBitmapData* dst, uint8_t* dstPx, const RawBitmapData* src, const uint8_t* srcPx,
                               int32_t count);

// The instance record of class RawBitmap. Every number is as wide as a
// pointer (the host's Integer); the record is laid out with natural
// alignment, 168 bytes in 64-bit builds.
struct RawBitmapData {
  intptr_t width;                       // pixels per row; 0 while invalid
  intptr_t height;                      // rows; 0 while invalid
  uint8_t* pixels;                      // first byte of row 0 (see the rules above)
  intptr_t rowBytes;                    // >= width * pixelBytes; rows may carry padding
  intptr_t channels;                    // components per pixel, alpha included
  intptr_t horizontalResolution;        // 72 in a new bitmap
  intptr_t verticalResolution;          // 72 in a new bitmap
  intptr_t pixelBytes;                  // bytes per pixel
  REALobject memoryBlock;               // owns the pixel bytes; the record holds one reference
  uint8_t colorOffsets[3];              // red, green, blue (gray first; C, M, Y); 255 = absent
  uint8_t alphaOffset;                  // 255 = absent
  uint8_t keyOffset;                    // CMYK key; 255 = absent
  uint8_t isValid;                      // 1 once the pixel memory exists
  intptr_t imageFormat;                 // RawBitmapFormat
  const RawBitmapFormatOps* formatOps;  // the format's operations; null while no format is set
  uint8_t reserved1;                    // 0
  int32_t reserved2;                    // 0
  char* iccProfileName;                 // zero-terminated heap copy, or null
  int32_t iccProfileLength;             // bytes at iccProfileData
  uint8_t* iccProfileData;              // heap copy, or null
  uint8_t hasAlpha;                     // 1 when the format has alpha
  uint8_t depth;                        // bits per component: 8, 16 or 32
  uint8_t colorSpace;                   // RawBitmapColorSpace
  uint8_t componentOffsets[5];          // components in logical order (R G B A; gray A; C M Y K A)
  uint8_t spare[3];                     // 0
  uint8_t isFloat;                      // 1 when components are 32-bit floats
  RowCompositor rowToRGB;               // onto 8-bit RGB rows, or null
  RowCompositor rowToRGBA;              // onto 8-bit RGB rows with alpha, or null
  uint8_t premultiplied;                // 1 when colours are premultiplied by alpha
};

static_assert(sizeof(void*) == 8, "this header describes the 64-bit layout");
static_assert(offsetof(RawBitmapData, width) == 0);
static_assert(offsetof(RawBitmapData, height) == 8);
static_assert(offsetof(RawBitmapData, pixels) == 16);
static_assert(offsetof(RawBitmapData, rowBytes) == 24);
static_assert(offsetof(RawBitmapData, channels) == 32);
static_assert(offsetof(RawBitmapData, horizontalResolution) == 40);
static_assert(offsetof(RawBitmapData, verticalResolution) == 48);
static_assert(offsetof(RawBitmapData, pixelBytes) == 56);
static_assert(offsetof(RawBitmapData, memoryBlock) == 64);
static_assert(offsetof(RawBitmapData, colorOffsets) == 72);
static_assert(offsetof(RawBitmapData, alphaOffset) == 75);
static_assert(offsetof(RawBitmapData, keyOffset) == 76);
static_assert(offsetof(RawBitmapData, isValid) == 77);
static_assert(offsetof(RawBitmapData, imageFormat) == 80);
static_assert(offsetof(RawBitmapData, formatOps) == 88);
static_assert(offsetof(RawBitmapData, reserved1) == 96);
static_assert(offsetof(RawBitmapData, reserved2) == 100);
static_assert(offsetof(RawBitmapData, iccProfileName) == 104);
static_assert(offsetof(RawBitmapData, iccProfileLength) == 112);
static_assert(offsetof(RawBitmapData, iccProfileData) == 120);
static_assert(offsetof(RawBitmapData, hasAlpha) == 128);
static_assert(offsetof(RawBitmapData, depth) == 129);
static_assert(offsetof(RawBitmapData, colorSpace) == 130);
static_assert(offsetof(RawBitmapData, componentOffsets) == 131);
static_assert(offsetof(RawBitmapData, spare) == 136);
static_assert(offsetof(RawBitmapData, isFloat) == 139);
static_assert(offsetof(RawBitmapData, rowToRGB) == 144);
static_assert(offsetof(RawBitmapData, rowToRGBA) == 152);
static_assert(offsetof(RawBitmapData, premultiplied) == 160);
static_assert(sizeof(RawBitmapData) == 168);

static_assert(sizeof(ClipRect) == 32);
static_assert(sizeof(RawBitmapFormatOps) == 10 * sizeof(void*), "ten function slots");
static_assert(offsetof(RawBitmapFormatOps, SetPixel) == 0);
static_assert(offsetof(RawBitmapFormatOps, GetPixel) == 8);
static_assert(offsetof(RawBitmapFormatOps, FillRect) == 16);
static_assert(offsetof(RawBitmapFormatOps, SetICCProfile) == 24);
static_assert(offsetof(RawBitmapFormatOps, SetAlpha) == 32);
static_assert(offsetof(RawBitmapFormatOps, GetAlpha) == 40);
static_assert(offsetof(RawBitmapFormatOps, FillRectAlpha) == 48);
static_assert(offsetof(RawBitmapFormatOps, Unpremultiply) == 56);
static_assert(offsetof(RawBitmapFormatOps, GetComponents) == 64);
static_assert(offsetof(RawBitmapFormatOps, SetComponents) == 72);

// The class and the constructor a consumer looks up.
constexpr const char* kRawBitmapClassName = "RawBitmap";
constexpr const char* kRawBitmapFormatConstructor =
    "Constructor(srcBlock as MemoryBlock, width as Integer,height as Integer,rowBytes as Integer,imageFormat as "
    "RawBitmap.RawBitmapFormat)";
