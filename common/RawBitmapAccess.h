// Safe use of a RawBitmap record's pixel memory (RawBitmapData.h). Compiled
// into a deliverable with `COMMON RawBitmapAccess MemoryBlocks`.
#pragma once

#include "RawBitmapData.h"

// Bytes that rows of `rowBytes` need for `height` rows; false when either is
// negative or the product does not fit.
bool RawBitmapByteCount(intptr_t height, intptr_t rowBytes, intptr_t* bytes);

// Makes `pixels` current and tells whether the bitmap's memory may be used:
// false for an invalid record, a block that has no address or a block whose
// Size has dropped below height * rowBytes. A block of unknown size (a
// negative Size, memory the program vouches for) is taken as large enough.
bool RefreshRawBitmapPixels(RawBitmapData* rec);
