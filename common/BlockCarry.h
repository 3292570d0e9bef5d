// The carry-over contract of the block-cipher classes (AES, Blowfish,
// Serpent, Twofish). Each object keeps one BlockCarry per direction: the
// first bytes of a block that is not complete yet. Encrypt and Decrypt
// transform every whole block that the carry and the new data hold and keep
// the rest; Finish hands the carried bytes back as they are and keeps them.
//
//   Encrypt(data) / Decrypt(data) as String  -> CarryTransformString
//     nil data                     -> nil, nothing changes
//     carry not empty, data does not complete it (empty data included)
//                                  -> nil, the bytes join the carry
//     otherwise                    -> a new string of the blocks produced
//                                     (length 0 when the carry was empty and
//                                     the data shorter than one block)
//   FinishEncrypt() / FinishDecrypt() -> CarryFinishString
//     empty carry -> nil; else the carried bytes, untransformed, unpadded;
//     the carry is not drained
//   PaddingBlockSize()             -> CipherPaddingBlockSize<B>
//
// The cipher supplies one BlockRunFn that transforms whole blocks in order,
// through its chaining state for chained modes, so a message cut at any
// points gives the same bytes as one call on the whole message.
//
// Compiled into a deliverable with `COMMON BlockCarry HostTable`; the
// deliverable's PluginEntry must have filled EBuildString and EUnlockString.
#pragma once

#include <cstddef>
#include <cstdint>

#include "PluginGlue.h"

// The largest block size of the suite's ciphers (AES, Serpent, Twofish);
// Blowfish uses 8.
constexpr size_t kMaxCipherBlockSize = 16;

// One direction's carry. Only the first B bytes of buffer are used.
struct BlockCarry {
  uint8_t buffer[kMaxCipherBlockSize];  // read only below count
  int16_t count;                        // valid bytes in buffer, 0 to B - 1
};

// Empties a carry. Constructor hooks call it for both carries.
inline void ResetCarry(BlockCarry& carry) { carry.count = 0; }

// Transforms `blocks` whole blocks of the cipher's block size from `in` to
// `out`, in order, advancing the cipher's chaining state. `in` and `out`
// never overlap in the calls made here. `cipher` is what the class handed to
// CarryTransform (usually its instance record).
using BlockRunFn = void (*)(void* cipher, const uint8_t* in, uint8_t* out, size_t blocks);

// Completes a carry from new data. When fewer than blockSize - count bytes
// remain, copies them all to buffer[count ..], adds them to count, leaves
// remaining and cursor alone and returns false. Otherwise copies
// blockSize - count bytes to buffer[count .. blockSize - 1], advances cursor
// and lowers remaining by that many, leaves count as it was (the caller sets
// it to 0 once the block is transformed) and returns true.
bool FillBuffer(int16_t& count, size_t& remaining, uint8_t* buffer, const uint8_t*& cursor, size_t blockSize);

// The number of bytes CarryTransform produces for n bytes of data: the carry
// and the data together, rounded down to whole blocks.
size_t CarryOutputSize(const BlockCarry& carry, size_t blockSize, size_t n);

// CarryTransform's result when the data only joined a non-empty carry and
// the call's result is nil.
constexpr int64_t kCarryAbsorbed = -1;

// The core of Encrypt and Decrypt for n bytes at `data` (n may be 0; data may
// be null when n is 0). `out` holds at least CarryOutputSize(carry,
// blockSize, n) bytes. Returns the number of bytes written to out (0 or a
// multiple of blockSize), or kCarryAbsorbed when the carry was not empty and
// the data did not complete it (the data then sits in the carry).
int64_t CarryTransform(BlockCarry& carry, size_t blockSize, const uint8_t* data, size_t n, uint8_t* out, BlockRunFn run,
                       void* cipher);

// Encrypt(data as String) as String and Decrypt(data as String) as String on
// one direction's carry, as in the table above. Returns nil, without
// touching the carry, when memory for the result cannot be had.
REALstring CarryTransformString(BlockCarry& carry, size_t blockSize, REALstring data, BlockRunFn run, void* cipher);

// FinishEncrypt() and FinishDecrypt(): nil for an empty carry, else a new
// string of the carried bytes as they are. The carry keeps its bytes.
REALstring CarryFinishString(const BlockCarry& carry);

// PaddingBlockSize() as Integer, for a method table: returns B. No class
// pads; callers pad to a multiple of B to have every byte transformed.
template <RBInteger B>
RBInteger CipherPaddingBlockSize(REALobject) {
  return B;
}
