/*
 * Gives the carry steps a MemoryBlock form: the input is viewed in place, a result block of the
 * computed size is made, and CarryTransform writes into its bytes. Every failure return comes
 * before CarryTransform, so the carry and the cipher's chaining state advance only once the output
 * has somewhere to go.
 */
#include "BlockCarryBlocks.h"

#include <cstring>

#include "MemoryBlocks.h"

REALobject CarryTransformBlock(BlockCarry& carry, size_t blockSize, REALobject data, BlockRunFn run, void* cipher) {
  const ByteView bytes = MemoryBlockView(data);
  if (!bytes.data()) return nullptr;
  if (CarryAbsorbs(carry, blockSize, bytes.data(), bytes.size())) return nullptr;
  const size_t size = CarryOutputSize(carry, blockSize, bytes.size());
  REALobject result = CreateMemoryBlock(static_cast<RBInteger>(size));
  if (!result) return nullptr;
  uint8_t* out = nullptr;
  if (size) {
    out = static_cast<uint8_t*>(MemoryBlockData(result));
    // The new block is released here because its reference would otherwise be lost with the nil
    // result.
    if (!out) {
      REALUnlockObject(result);
      return nullptr;
    }
  }
  CarryTransform(carry, blockSize, bytes.data(), bytes.size(), out, run, cipher);
  SetMemoryBlockSize(result, static_cast<RBInteger>(size));
  return result;
}

REALobject CarryFinishBlock(const BlockCarry& carry) {
  if (carry.count <= 0 || static_cast<size_t>(carry.count) >= kMaxCipherBlockSize) return nullptr;
  REALobject block = CreateMemoryBlock(carry.count);
  if (!block) return nullptr;
  void* out = MemoryBlockData(block);
  if (!out) {
    REALUnlockObject(block);
    return nullptr;
  }
  std::memcpy(out, carry.buffer, static_cast<size_t>(carry.count));
  return block;
}
