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
  *out = CrcBytes{nullptr, 0};
  RBInteger size = 0;
  if (!block || !MemoryBlockSize(block, &size) || size <= 0) return false;
  const void* p = MemoryBlockData(block);
  if (!p) return false;
  *out = CrcBytes{static_cast<const uint8_t*>(p), static_cast<size_t>(size)};
  return true;
}

CrcRange CrcBlockRange(REALobject block, RBInteger offset, RBInteger length, CrcBytes* out) {
  *out = CrcBytes{nullptr, 0};
  RBInteger size = 0;
  if (!block || !MemoryBlockSize(block, &size)) return CrcRange::kNil;
  if (offset < 0 || length < 0) return CrcRange::kOutside;
  if (size >= 0 && (offset > size || length > size - offset)) return CrcRange::kOutside;
  if (length == 0) return CrcRange::kInside;
  const uint8_t* p = static_cast<const uint8_t*>(MemoryBlockData(block));
  if (!p) return CrcRange::kNil;
  *out = CrcBytes{p + offset, static_cast<size_t>(length)};
  return CrcRange::kInside;
}
