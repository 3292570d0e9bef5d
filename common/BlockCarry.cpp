/*
 * Turns data arriving in pieces of any length into whole cipher blocks, holding the incomplete
 * block in a BlockCarry between calls. CarryTransformString first lets CarryAbsorbs take data too
 * short to complete a held block, then sizes the result with CarryOutputSize and has
 * CarryTransform fill it. CarryTransform runs the completed carry block before the blocks that
 * stand whole in the input, so chaining follows message order. The carry is the only state kept
 * here.
 */
#include "BlockCarry.h"

#include <cstring>

#include "HostTable.h"
#include "StringBytes.h"

namespace {

// A count outside 0 .. B - 1 cannot come from these functions; it is read as
// an empty carry rather than used as an index.
size_t ValidCount(const BlockCarry& carry, size_t blockSize) {
  return carry.count > 0 && static_cast<size_t>(carry.count) < blockSize ? static_cast<size_t>(carry.count) : 0;
}

}  // namespace

// The caller must pass a count below blockSize, or the subtraction wraps. With blockSize 16 and
// count 5, need is 11: 4 bytes of data raise count to 9, while 20 complete the block and leave
// remaining at 9.
bool FillBuffer(int16_t& count, size_t& remaining, uint8_t* buffer, const uint8_t*& cursor, size_t blockSize) {
  size_t have = static_cast<size_t>(count);
  size_t need = blockSize - have;
  if (remaining < need) {
    if (remaining) std::memcpy(buffer + have, cursor, remaining);
    count = static_cast<int16_t>(have + remaining);
    return false;
  }
  std::memcpy(buffer + have, cursor, need);
  cursor += need;
  remaining -= need;
  return true;
}

// For blockSize 16, count 5 and n 30: 16 from the whole block, then 14 + 5 = 19 rounds down to 16,
// giving 32.
size_t CarryOutputSize(const BlockCarry& carry, size_t blockSize, size_t n) {
  size_t count = ValidCount(carry, blockSize);
  // count + n, rounded down, without forming a sum that could wrap.
  return (n / blockSize) * blockSize + ((n % blockSize) + count) / blockSize * blockSize;
}

int64_t CarryTransform(BlockCarry& carry, size_t blockSize, const uint8_t* data, size_t n, uint8_t* out, BlockRunFn run,
                       void* cipher) {
  carry.count = static_cast<int16_t>(ValidCount(carry, blockSize));
  const uint8_t* cursor = data;
  size_t remaining = n;
  size_t produced = 0;
  if (carry.count > 0) {
    if (!FillBuffer(carry.count, remaining, carry.buffer, cursor, blockSize)) return kCarryAbsorbed;
    run(cipher, carry.buffer, out, 1);
    carry.count = 0;
    produced = blockSize;
  }
  size_t blocks = remaining / blockSize;
  if (blocks) {
    run(cipher, cursor, out + produced, blocks);
    cursor += blocks * blockSize;
    produced += blocks * blockSize;
    remaining -= blocks * blockSize;
  }
  // The tail is shorter than a block and lands at the buffer's start, which is free because any
  // carried block has been run by now.
  if (remaining) std::memcpy(carry.buffer, cursor, remaining);
  carry.count = static_cast<int16_t>(remaining);
  return static_cast<int64_t>(produced);
}

bool CarryAbsorbs(BlockCarry& carry, size_t blockSize, const uint8_t* data, size_t n) {
  const size_t count = ValidCount(carry, blockSize);
  if (count == 0 || n >= blockSize - count) return false;
  if (n) std::memcpy(carry.buffer + count, data, n);
  carry.count = static_cast<int16_t>(count + n);
  return true;
}

REALstring CarryTransformString(BlockCarry& carry, size_t blockSize, REALstring data, BlockRunFn run, void* cipher) {
  if (!data) return nullptr;
  const ByteView bytes = StringBytes(data);
  // This comes before the allocation, so a failed result leaves the carry untouched. Past it,
  // CarryTransform cannot return kCarryAbsorbed, which is why its result is not examined.
  if (CarryAbsorbs(carry, blockSize, bytes.data(), bytes.size())) return nullptr;
  // The result string is made first, at its final length, and the blocks
  // are written straight into its bytes.
  const size_t size = CarryOutputSize(carry, blockSize, bytes.size());
  REALstring result = EBuildString(nullptr, static_cast<RBInteger>(size));
  if (!result) return nullptr;
  uint8_t* out = nullptr;
  if (size) {
    size_t length = 0;
    out = StringBytesToFill(result, &length);
    if (!out || length != size) {
      EUnlockString(result);
      return nullptr;
    }
  }
  CarryTransform(carry, blockSize, bytes.data(), bytes.size(), out, run, cipher);
  return result;
}

REALstring CarryFinishString(const BlockCarry& carry) {
  if (carry.count <= 0 || static_cast<size_t>(carry.count) >= kMaxCipherBlockSize) return nullptr;
  return EBuildString(carry.buffer, carry.count);
}
