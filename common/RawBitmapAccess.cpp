/*
 * Checks a record's block against height * rowBytes before storing its current address in
 * `pixels`; a refusal leaves `pixels` as it was.
 */
#include "RawBitmapAccess.h"

#include "MemoryBlocks.h"

bool RawBitmapByteCount(intptr_t height, intptr_t rowBytes, intptr_t* bytes) {
  *bytes = 0;
  // An overflow still stores the wrapped product, so *bytes counts only with true.
  return height >= 0 && rowBytes >= 0 && !__builtin_mul_overflow(height, rowBytes, bytes);
}

bool RefreshRawBitmapPixels(RawBitmapData* rec) {
  if (!rec || !rec->isValid || !rec->memoryBlock) return false;
  intptr_t needed = 0;
  if (!RawBitmapByteCount(rec->height, rec->rowBytes, &needed)) return false;
  RBInteger size = 0;
  if (!MemoryBlockSize(rec->memoryBlock, &size)) return false;
  if (size >= 0 && size < needed) return false;
  void* bytes = MemoryBlockData(rec->memoryBlock);
  if (!bytes) return false;
  rec->pixels = static_cast<uint8_t*>(bytes);
  return true;
}
