// MemoryBlock access of the interface-13 deliverables: the class and its
// constructor and address method are looked up on first use and cached.
#pragma once

#include "PluginGlue.h"
#include "StringBytes.h"

// The declaration of the address method. VTAES asks for "... as Ptr".
#ifndef VT_OPERATOR_CONVERT_DECL
#define VT_OPERATOR_CONVERT_DECL "Operator_Convert() As Ptr"
#endif

extern REALclassRef MemoryBlockRef;
extern void (*EMemoryBlockConstructor)(REALobject block, RBInteger bytes);
extern void* (*EMemoryBlock_OperatorConvert)(REALobject block);

// Back to null; PluginEntry calls it before registering.
void ResetMemoryBlockCaches();

// A new MemoryBlock of `size` bytes with one reference for the caller, or
// nil when the host cannot make one.
REALobject CreateMemoryBlock(RBInteger size);

// Address of the block's bytes; null for nil or when the host has no
// address method. The method is looked up on this block while the cache is
// empty.
void* MemoryBlockData(REALobject block);

// The block's "Size" (negative for a block of unknown size); false when it
// cannot be read.
bool MemoryBlockSize(REALobject block, RBInteger* size);

// All bytes of a block whose Size is known and above 0, with that Size in
// *size; null (and *size 0) for nil, an unreadable block, a Size of 0 or a
// block of unknown size.
const uint8_t* MemoryBlockBytes(REALobject block, RBInteger* size);

// The same bytes as a read-only view: no bytes (and a null data()) for nil,
// an unreadable block, a Size of 0 or a block of unknown size.
ByteView MemoryBlockView(REALobject block);

// True when `length` bytes from `offset` lie inside a block of `size` bytes.
// A negative size (a block of unknown size) holds any range of
// non-negative offset and length. Never forms offset + length.
inline bool RangeInBlock(RBInteger size, RBInteger offset, RBInteger length) {
  return offset >= 0 && length >= 0 && (size < 0 || (offset <= size && length <= size - offset));
}

// Sets "Size"; false when the host refuses.
bool SetMemoryBlockSize(REALobject block, RBInteger size);
