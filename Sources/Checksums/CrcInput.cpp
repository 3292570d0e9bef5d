#include "CrcInput.h"

#include "MemoryBlocks.h"

bool CrcStringBytes(REALstring s, CrcBytes* out) {
  *out = CrcBytes{nullptr, 0};
  if (!s) return false;
  size_t n = 0;
  const void* p = REALGetStringContents(s, &n);
  if (!p) n = 0;
  *out = CrcBytes{static_cast<const uint8_t*>(p), n};
  return true;
}

bool CrcBlockBytes(REALobject block, CrcBytes* out) {
  RBInteger size = 0;
  const uint8_t* p = MemoryBlockBytes(block, &size);
  *out = CrcBytes{p, static_cast<size_t>(size)};
  return p != nullptr;
}

CrcRange CrcBlockRange(REALobject block, RBInteger offset, RBInteger length, CrcBytes* out) {
  *out = CrcBytes{nullptr, 0};
  RBInteger size = 0;
  if (!block || !MemoryBlockSize(block, &size)) return CrcRange::kNil;
  if (!RangeInBlock(size, offset, length)) return CrcRange::kOutside;
  if (length == 0) return CrcRange::kInside;
  const uint8_t* p = static_cast<const uint8_t*>(MemoryBlockData(block));
  if (!p) return CrcRange::kNil;
  *out = CrcBytes{p + offset, static_cast<size_t>(length)};
  return CrcRange::kInside;
}
