// The step machines of the interface-11 stream classes and what they share:
// the "Buffer" MemoryBlock, "Bind(writer as IBlockWriter)",
// "ProcessBoundBlock()", and the Read/Encode, EncodeBlock, Write/Decode and
// WriteBlock/DecodeBlock methods built on the current step.
//
// A class keeps a BlockStreamFields in its instance record and a pointer to
// its current step. A pull encoder's EncodingStep fills at most `capacity`
// bytes of one section of the format and returns how many it placed; at the
// section's end it stores the next step, and the next call starts there (a
// call never spans two sections). A push decoder's DecodingStep consumes the
// bytes of its section and, at the section's end, stores the next step and
// hands the rest of the chunk to it in the same call; chunks may be split
// anywhere. The Done step places or takes nothing; EOF() is "step is Done".
//
// The Buffer's address and size are read from the host at every use, never
// kept: a program may resize the MemoryBlock (which moves its bytes) or share
// it with other streams between calls. A deliverable built for interface 11
// reaches the Buffer through the host entries "newMemoryBlock",
// "memoryBlockGetPtr" and "memoryBlockGetSize"; one built for interface 13
// through the class MemoryBlock (`CreateMemoryBlock`, its "Size" and its
// address method, common/MemoryBlocks, which it then compiles in too).
//
// Each deliverable that compiles this in compiles in HostStreams as well and
// adds kBlockStreamEntries to its LoadEntryPoints call.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "HostStreams.h"
#include "HostTable.h"
#include "PluginFrame.h"
#include "StringBytes.h"

constexpr unsigned kBlockStreamEntries =
    kEBuildString | kEUnlockString | kELockObject | kEUnlockObject |
    (kThisPluginVersion < 13 ? kENewMemoryBlock | kEMemoryBlockGetPtr | kEMemoryBlockGetSize : 0u);

// Size of the MemoryBlock a stream makes when given none.
constexpr RBInteger kDefaultStreamBufferSize = 4096;

template <class Data>
using EncodingStep = RBInteger (*)(Data* data, uint8_t* destination, RBInteger capacity);
template <class Data>
using DecodingStep = void (*)(Data* data, const uint8_t* bytes, RBInteger count);

// What a stream class keeps of its Buffer and bound writer.
struct BlockStreamFields {
  REALobject buffer;               // the "Buffer" MemoryBlock, locked; nil before a constructor sets it
  REALobject boundWriter;          // the writer given to Bind, locked; nil
  WriteBlockProc boundWriteBlock;  // its "WriteBlock(count as Integer)", or DefaultWriterProc
};

// The writer bound when Bind gets nil or a writer without WriteBlock: does
// nothing.
void DefaultWriterProc(REALobject writer, RBInteger count);

// Constructor hook: no Buffer, no writer, DefaultWriterProc.
void BlockStream_Init(BlockStreamFields* s);

// Destructor: releases the Buffer and the bound writer.
void BlockStream_Release(BlockStreamFields* s);

// The "Buffer" setter (and the constructors' buffer argument): keeps and
// locks `block`, or a new kDefaultStreamBufferSize-byte MemoryBlock when it
// is nil, then releases the one held so far (setting the same block again
// keeps it).
void BlockStream_SetBuffer(BlockStreamFields* s, REALobject block);

// The "Buffer" getter: the held MemoryBlock with a new reference (nil when
// none).
REALobject BlockStream_GetBuffer(const BlockStreamFields* s);

// The Buffer's bytes and size as they are now; null (size 0) without a
// Buffer, or for a Buffer whose size is unknown or 0.
uint8_t* BlockStream_BufferBytes(const BlockStreamFields* s, RBInteger* size);

// "Bind(writer as IBlockWriter)": releases the writer bound so far, keeps
// and locks `writer` and takes its method "WriteBlock(count as Integer)"
// (LookUpStreamWriteBlock); nil, or a writer without that method, binds
// DefaultWriterProc.
void BlockStream_Bind(BlockStreamFields* s, REALobject writer);

// Hands `count` bytes, now in the Buffer, to the bound writer (also 0).
void BlockStream_CallWriter(const BlockStreamFields* s, RBInteger count);

// Strings the Read methods build: a new string of `length` bytes for the
// caller to fill (`*bytes` its first byte), and the same string cut to
// its first `used` bytes (the string itself when nothing is cut).
REALstring BlockStream_NewString(RBInteger length, uint8_t** bytes);
REALstring BlockStream_CutString(REALstring s, RBInteger used, RBInteger length);

// "Encode(count as Integer) as String" and "Read(count as Integer) as
// String": what the current step places for `count` bytes, as a new
// string. `deliverable` is the most the step can place in this call (what is
// left of its section, or of the class's waiting text): a count of 0 or less
// gives an empty string, and a huge count allocates only what can be
// delivered. Nil only when the host cannot make the string.
template <class Data>
REALstring BlockStream_Read(Data* data, EncodingStep<Data> step, RBInteger count, RBInteger deliverable) {
  RBInteger length = std::max<RBInteger>(0, std::min(count, deliverable));
  uint8_t* bytes = nullptr;
  REALstring s = BlockStream_NewString(length, &bytes);
  if (!s || length == 0) return s;
  RBInteger placed = std::clamp<RBInteger>(step(data, bytes, length), 0, length);
  return BlockStream_CutString(s, placed, length);
}

// "EncodeBlock() as Integer" and "ReadBlock() as Integer": the current step
// fills the Buffer (its size is the capacity); the number of bytes placed.
template <class Data>
RBInteger BlockStream_EncodeBlock(Data* data, EncodingStep<Data> step, const BlockStreamFields* s) {
  RBInteger size = 0;
  uint8_t* bytes = BlockStream_BufferBytes(s, &size);
  return bytes ? std::clamp<RBInteger>(step(data, bytes, size), 0, size) : 0;
}

// "ProcessBoundBlock()": one EncodeBlock, then the bound writer's
// WriteBlock with the number of bytes, also when it is 0 (after the end).
template <class Data>
void BlockStream_ProcessBoundBlock(Data* data, EncodingStep<Data> step, const BlockStreamFields* s) {
  BlockStream_CallWriter(s, BlockStream_EncodeBlock(data, step, s));
}

// "Decode"/"Write(data as String)": the string's bytes to the current step
// (nil or empty: nothing).
template <class Data>
void BlockStream_Decode(Data* data, DecodingStep<Data> step, REALstring bytes) {
  ByteView view = StringBytes(bytes);
  if (!view.empty()) step(data, view.data(), static_cast<RBInteger>(view.size()));
}

// "DecodeBlock"/"WriteBlock(count as Integer)": the first `count` bytes of
// the Buffer to the current step; a count above the Buffer's size is cut
// to it, one of 0 or less (or a Buffer of unknown size) feeds nothing.
template <class Data>
void BlockStream_DecodeBlock(Data* data, DecodingStep<Data> step, const BlockStreamFields* s, RBInteger count) {
  RBInteger size = 0;
  const uint8_t* bytes = BlockStream_BufferBytes(s, &size);
  count = std::min(count, size);
  if (bytes && count > 0) step(data, bytes, count);
}

// ---- Helpers for decoding steps ----

// Gathers a part of fixed size `want` (a header, a descriptor, a Finder
// information block) across calls, taking bytes from the chunk (*bytes and
// *count advance past what it takes). Returns the whole part once it is
// complete, straight from the chunk when nothing was held and the chunk
// holds it all, else from `scratch` (which holds `want` bytes), and sets
// *held back to 0; null while the part is incomplete (the chunk is used up).
const uint8_t* CollectBytes(uint8_t* scratch, RBInteger* held, RBInteger want, const uint8_t** bytes, RBInteger* count);

// Skips *remaining bytes across calls (padding, a gap, an entry not used),
// advancing the chunk; true once all are skipped.
bool SkipBytes(uint64_t* remaining, const uint8_t** bytes, RBInteger* count);
