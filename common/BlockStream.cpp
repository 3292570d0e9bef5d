/*
 * Keeps a stream's buffer block and bound writer, and offers helpers for building result strings
 * and regrouping input bytes. The stream owns one reference to each object it holds; binding also
 * caches the writer's procedure, so BlockStream_CallWriter needs no lookup. CollectBytes and
 * SkipBytes advance the caller's pointer and counts, letting a parser resume where the previous
 * piece of input ended.
 */
#include "BlockStream.h"

#include <cstring>

#if VT_PLUGIN_VERSION >= 13
#include "MemoryBlocks.h"
#endif

namespace {

// The deliverable's MemoryBlock access (see BlockStream.h).
#if VT_PLUGIN_VERSION >= 13
REALobject NewBufferBlock(RBInteger size) { return CreateMemoryBlock(size); }

uint8_t* BufferBlockBytes(REALobject block, RBInteger* size) {
  // The Buffer's bytes are the stream's to fill.
  return const_cast<uint8_t*>(MemoryBlockBytes(block, size));
}
#else
REALobject NewBufferBlock(RBInteger size) { return ENewMemoryBlock(size); }

uint8_t* BufferBlockBytes(REALobject block, RBInteger* size) {
  RBInteger known = EMemoryBlockGetSize(block);
  // The address is asked for only when the size is positive, and a null address reports size 0, so
  // the pair always agrees.
  auto* bytes = static_cast<uint8_t*>(known > 0 ? EMemoryBlockGetPtr(block) : nullptr);
  *size = bytes ? known : 0;
  return bytes;
}
#endif

}  // namespace

void DefaultWriterProc(REALobject, RBInteger) {}

void BlockStream_Init(BlockStreamFields* s) { *s = BlockStreamFields{nullptr, nullptr, DefaultWriterProc}; }

// The fields are reset before either reference is dropped, so anything reached through the unlocks
// finds an empty stream rather than released objects.
void BlockStream_Release(BlockStreamFields* s) {
  REALobject buffer = s->buffer, writer = s->boundWriter;
  BlockStream_Init(s);
  EUnlockObject(buffer);
  EUnlockObject(writer);
}

void BlockStream_SetBuffer(BlockStreamFields* s, REALobject block) {
  if (block) {
    ELockObject(block);
  } else {
    block = NewBufferBlock(kDefaultStreamBufferSize);  // comes with its reference
  }
  // The new block already has its reference here, so setting the block that is currently held does
  // not release it early.
  REALobject old = s->buffer;
  s->buffer = block;
  EUnlockObject(old);
}

REALobject BlockStream_GetBuffer(const BlockStreamFields* s) {
  // The caller receives a reference of its own and must release it.
  ELockObject(s->buffer);
  return s->buffer;
}

uint8_t* BlockStream_BufferBytes(const BlockStreamFields* s, RBInteger* size) {
  *size = 0;
  return s->buffer ? BufferBlockBytes(s->buffer, size) : nullptr;
}

void BlockStream_Bind(BlockStreamFields* s, REALobject writer) {
  WriteBlockProc proc = nullptr;
  if (writer) {
    ELockObject(writer);
    proc = LookUpStreamWriteBlock(writer);
  }
  REALobject old = s->boundWriter;
  s->boundWriter = writer;
  // The procedure is never null, so BlockStream_CallWriter can call it unchecked, even with no
  // writer bound.
  s->boundWriteBlock = proc ? proc : DefaultWriterProc;
  EUnlockObject(old);
}

void BlockStream_CallWriter(const BlockStreamFields* s, RBInteger count) {
  // The writer may bind the stream anew during its call: it stays alive
  // until the call returns.
  REALobject writer = s->boundWriter;
  WriteBlockProc proc = s->boundWriteBlock;
  ELockObject(writer);
  proc(writer, count);
  EUnlockObject(writer);
}

REALstring BlockStream_NewString(RBInteger length, uint8_t** bytes) {
  *bytes = nullptr;
  REALstring s = EBuildString(nullptr, length > 0 ? length : 0);
  if (s && length > 0) {
    size_t n = 0;
    *bytes = StringBytesToFill(s, &n);
    if (!*bytes || n != static_cast<size_t>(length)) {
      EUnlockString(s);
      *bytes = nullptr;
      return nullptr;
    }
  }
  return s;
}

// Takes over the caller's reference to s: the caller holds only the returned string afterwards,
// which is null if the shorter one could not be made.
REALstring BlockStream_CutString(REALstring s, RBInteger used, RBInteger length) {
  if (used >= length) return s;
  REALstring cut = EBuildString(StringBytes(s).data(), used);
  EUnlockString(s);
  return cut;
}

const uint8_t* CollectBytes(uint8_t* scratch, RBInteger* held, RBInteger want, const uint8_t** bytes,
                            RBInteger* count) {
  // With nothing held and enough input, the result points into the input itself and scratch is not
  // used.
  if (*held == 0 && *count >= want) {
    const uint8_t* whole = *bytes;
    *bytes += want;
    *count -= want;
    return whole;
  }
  // With want 8, held 3 and count 10, 5 bytes are taken, scratch is returned and count is 5. With
  // count 2, held becomes 5 and the result is null until a later call brings 3 more.
  RBInteger take = std::min(want - *held, *count);
  if (take > 0) std::memcpy(scratch + *held, *bytes, static_cast<size_t>(take));
  *held += take;
  *bytes += take;
  *count -= take;
  if (*held < want) return nullptr;
  *held = 0;
  return scratch;
}

bool SkipBytes(uint64_t* remaining, const uint8_t** bytes, RBInteger* count) {
  // A negative count is taken as 0, since the cast would otherwise make it huge. Skipping 10 with
  // 4 available leaves 6 and returns false.
  uint64_t take = std::min(*remaining, static_cast<uint64_t>(std::max<RBInteger>(*count, 0)));
  *remaining -= take;
  *bytes += take;
  *count -= static_cast<RBInteger>(take);
  return *remaining == 0;
}
