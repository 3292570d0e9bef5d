// What the two picture converters share: moving pixels between RawBitmap
// records and host pictures whose pixels are 4 bytes in memory, blue, green,
// red and an alpha byte. A converter describes its kind of picture (how to
// lock one and reach its rows, how its alpha byte is written) in a
// PictureKind and hands it to ConvertToPicture and ConvertFromPicture.
// Compiled in with `COMMON PictureConversion HostPictures RawBitmapSupport
// RawBitmapAccess MemoryBlocks`.
#pragma once

#include "RawBitmapData.h"

// A locked host picture: its description and its rows of 4-byte pixels.
struct EBitmap {
  REALobject picture;
  REALpictureDescription description;
  int32_t width;
  int32_t height;
  uint8_t* pixels;  // row 0, when rows are `stride` bytes apart
  intptr_t stride;
  int* const* rowTable;  // or a table of rows (libgd)
  void* surface;         // the kind's own handle (the cairo surface)
};

inline uint8_t* EBitmapRow(const EBitmap& bitmap, int32_t y) {
  return bitmap.rowTable ? reinterpret_cast<uint8_t*>(bitmap.rowTable[y]) : bitmap.pixels + y * bitmap.stride;
}

struct PictureKind {
  // Locks the picture's description and reaches its pixels. False, with
  // nothing left locked, when the picture is not of this kind or its pixels
  // are not 4-byte blue, green, red and alpha (`withAlpha`: a real alpha
  // channel) of the size the description gives.
  bool (*Lock)(REALobject picture, bool withAlpha, EBitmap* out);
  // Unlocks; `written` when the pixels were changed.
  void (*Unlock)(EBitmap* bitmap, bool written);
  // One pixel with alpha, from and to 8-bit red, green, blue and alpha.
  void (*StoreWithAlpha)(uint8_t* px, const uint8_t* rgba);
  void (*LoadWithAlpha)(const uint8_t* px, uint8_t* rgba);
  // A picture of the same image with at least `bits` bits a pixel, holding
  // one reference (the picture itself with one more, or a redrawn copy); nil
  // when there is none. Null for kinds whose pictures always have 32 bits.
  REALobject (*EnsureBits)(REALobject picture, int bits);
  // Colours are premultiplied: rows drawn by a compositor into an alpha
  // picture use the bitmap's rowToRGBA (which writes an opaque alpha) rather
  // than rowToRGB.
  bool premultiplied;
};

// The RowCompositor destination that describes a picture row: 4-byte
// pixels, red, green, blue at bytes 2, 1, 0, alpha at byte 3.
RawBitmapData PictureRowLayout();

// RawBitmap to a new picture with one reference, or nil. A bitmap with
// alpha becomes an alpha picture when `alphaPicture`, else a picture with a
// mask of 255 - alpha. CMYK bitmaps, bitmaps whose memory cannot be used and
// pictures that cannot be made or locked give nil.
REALobject ConvertToPicture(const PictureKind& kind, REALobject image, bool alphaPicture);

// Picture to a new RGBA bitmap (pictures with alpha or a mask) or RGB bitmap
// with one reference, or nil: for nil, a picture of several images, a
// picture or mask that cannot be locked as this kind, a mask of another size,
// or when the class RawBitmap is not registered.
REALobject ConvertFromPicture(const PictureKind& kind, REALobject image);
