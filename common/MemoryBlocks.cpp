/*
 * Creates host MemoryBlocks and reads their size and bytes, with the class, constructor and
 * address method kept in globals after the first successful lookup. MemoryBlockView builds on
 * MemoryBlockBytes, which joins the size and the address into one checked result.
 */
#include "MemoryBlocks.h"

REALclassRef MemoryBlockRef = nullptr;
void (*EMemoryBlockConstructor)(REALobject, RBInteger) = nullptr;
void* (*EMemoryBlock_OperatorConvert)(REALobject) = nullptr;

void ResetMemoryBlockCaches() {
  MemoryBlockRef = nullptr;
  EMemoryBlockConstructor = nullptr;
  EMemoryBlock_OperatorConvert = nullptr;
}

REALobject CreateMemoryBlock(RBInteger size) {
  if (!MemoryBlockRef) MemoryBlockRef = REALGetClassRef("MemoryBlock");
  if (!MemoryBlockRef) return nullptr;
  REALobject block = REALnewInstanceWithClass(MemoryBlockRef);
  if (!block) return nullptr;
  // Looking the constructor up needs an instance, so the block is made first and released again if
  // there is no constructor.
  if (!EMemoryBlockConstructor) {
    EMemoryBlockConstructor =
        reinterpret_cast<void (*)(REALobject, RBInteger)>(REALLoadObjectMethod(block, "Constructor(bytes as Integer)"));
  }
  if (!EMemoryBlockConstructor) {
    REALUnlockObject(block);
    return nullptr;
  }
  EMemoryBlockConstructor(block, size);
  return block;
}

void* MemoryBlockData(REALobject block) {
  if (!block) return nullptr;
  if (!EMemoryBlock_OperatorConvert) {
    EMemoryBlock_OperatorConvert =
        reinterpret_cast<void* (*)(REALobject)>(REALLoadObjectMethod(block, VT_OPERATOR_CONVERT_DECL));
  }
  return EMemoryBlock_OperatorConvert ? EMemoryBlock_OperatorConvert(block) : nullptr;
}

bool MemoryBlockSize(REALobject block, RBInteger* size) {
  *size = 0;
  return block && REALGetPropValueInteger(block, "Size", size);
}

const uint8_t* MemoryBlockBytes(REALobject block, RBInteger* size) {
  RBInteger known = 0;
  const void* data = nullptr;
  // The size is read first, and the address is asked for only when there are bytes to reach.
  if (MemoryBlockSize(block, &known) && known > 0) data = MemoryBlockData(block);
  *size = data ? known : 0;
  return static_cast<const uint8_t*>(data);
}

ByteView MemoryBlockView(REALobject block) {
  RBInteger size = 0;
  const uint8_t* bytes = MemoryBlockBytes(block, &size);
  // The cast cannot wrap: MemoryBlockBytes has already turned a negative Size into 0, where -1
  // would have become the largest size_t.
  return {bytes, static_cast<size_t>(size)};
}

bool SetMemoryBlockSize(REALobject block, RBInteger size) {
  return block && REALSetPropValueInteger(block, "Size", size);
}
