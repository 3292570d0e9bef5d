/*
 * Resolves memory blocks to byte views, whole or by range, telling an empty range from an unusable
 * block.
 */
#include "CrcInput.h"

#include "MemoryBlocks.h"

bool CrcBlockBytes(REALobject block, ByteView* out) {
  *out = MemoryBlockView(block);
  return out->data() != nullptr;
}

CrcRange CrcBlockRange(REALobject block, RBInteger offset, RBInteger length, ByteView* out) {
  *out = ByteView();
  RBInteger size = 0;
  if (!block || !MemoryBlockSize(block, &size)) return CrcRange::kNil;
  if (!RangeInBlock(size, offset, length)) return CrcRange::kOutside;
  // Decided before the address is fetched, so an empty range counts as inside.
  if (length == 0) return CrcRange::kInside;
  const uint8_t* p = static_cast<const uint8_t*>(MemoryBlockData(block));
  if (!p) return CrcRange::kNil;
  *out = ByteView(p + offset, static_cast<size_t>(length));
  return CrcRange::kInside;
}
