// The RawBitmapMask contract between VTRawBitmap, which registers the class
// and owns every record, and the plug-ins that apply masks to bitmaps: the
// instance record and its table of value functions. Nothing here may change
// once shipped.
//
// Getting a record: REALGetPluginData(object, REALGetClassRef("RawBitmapMask")).
// A consumer then calls the record's `valueOps` with the record itself:
//   value = mask->valueOps->Value8(mask, x, y);            // 0 to 255
//   row = mask->valueOps->Row8(mask, y);                   // once per row
//   value = mask->valueOps->Value8InRow(mask, row, x);     // the same value
// and likewise Value16, Row16 and Value16InRow for 0 to 65535. A row token
// is only good for the mask and the width it was made for (8 or 16 bits),
// and, for a bitmap mask, until the program next changes the source
// bitmap's MemoryBlock: take the token of a row within one operation.
//
// The value functions never fail. A bitmap mask re-reads its source's
// memory through the host (RefreshRawBitmapPixels) for each value and each
// row token; a polygon mask calls the polygon's point test.
#pragma once

#include <cstddef>
#include <cstdint>

#include "RawBitmapData.h"

struct RawBitmapMaskData;

// The value functions of one kind of mask, plain or inverted (an inverted
// table answers 255 - value or 65535 - value).
struct MaskValueOps {
  uint8_t (*Value8)(const RawBitmapMaskData* mask, int32_t x, int32_t y);
  intptr_t (*Row8)(const RawBitmapMaskData* mask, int32_t y);
  uint8_t (*Value8InRow)(const RawBitmapMaskData* mask, intptr_t row, int32_t x);
  uint16_t (*Value16)(const RawBitmapMaskData* mask, int32_t x, int32_t y);
  intptr_t (*Row16)(const RawBitmapMaskData* mask, int32_t y);
  uint16_t (*Value16InRow)(const RawBitmapMaskData* mask, intptr_t row, int32_t x);
};

// The point test of a PolygonF object: true for a point inside it.
using PolygonPointTest = RBBoolean (*)(REALobject polygon, float x, float y);

// The instance record of class RawBitmapMask, 104 bytes in 64-bit builds.
// Which fields a kind uses:
//   rectangle: left, top, right, bottom (inclusive; right < left is empty),
//              tone8 and tone16 inside, 255 - tone8 and 65535 - tone16
//              outside;
//   fade:      fadeStartX and fadeWidth (horizontal) or fadeStartY and
//              fadeHeight (vertical), a ramp from 0 to the largest value;
//   bitmap:    sourceRecord, sourceBitmap and channelOffset, the source's
//              component at that byte of each pixel (the largest value
//              outside the source);
//   polygon:   polygon, polygonTest, tone8 and tone16 as for the rectangle.
struct RawBitmapMaskData {
  const MaskValueOps* valueOps;  // the kind's table, plain or inverted
  uint8_t inverted;              // 1 when the inverted table is in use
  intptr_t left;
  intptr_t top;
  intptr_t right;
  intptr_t bottom;
  RawBitmapData* sourceRecord;  // the source bitmap's record
  REALobject sourceBitmap;      // the source RawBitmap; the record holds one reference
  uint8_t channelOffset;        // byte of the sampled component within a source pixel
  uint8_t tone8;
  uint16_t tone16;
  REALobject polygon;            // the PolygonF object; the record holds one reference
  PolygonPointTest polygonTest;  // its point test
  float fadeStartX;
  float fadeStartY;
  float fadeWidth;
  float fadeHeight;
};

static_assert(offsetof(RawBitmapMaskData, valueOps) == 0);
static_assert(offsetof(RawBitmapMaskData, inverted) == 8);
static_assert(offsetof(RawBitmapMaskData, left) == 16);
static_assert(offsetof(RawBitmapMaskData, bottom) == 40);
static_assert(offsetof(RawBitmapMaskData, sourceRecord) == 48);
static_assert(offsetof(RawBitmapMaskData, sourceBitmap) == 56);
static_assert(offsetof(RawBitmapMaskData, channelOffset) == 64);
static_assert(offsetof(RawBitmapMaskData, tone8) == 65);
static_assert(offsetof(RawBitmapMaskData, tone16) == 66);
static_assert(offsetof(RawBitmapMaskData, polygon) == 72);
static_assert(offsetof(RawBitmapMaskData, polygonTest) == 80);
static_assert(offsetof(RawBitmapMaskData, fadeStartX) == 88);
static_assert(offsetof(RawBitmapMaskData, fadeHeight) == 100);
static_assert(sizeof(RawBitmapMaskData) == 104);
static_assert(sizeof(MaskValueOps) == 6 * sizeof(void*), "six function slots");

constexpr const char* kRawBitmapMaskClassName = "RawBitmapMask";
