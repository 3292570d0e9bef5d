// The MemoryBlock forms of the carry-over contract (BlockCarry.h), built on
// its String forms' steps, for the cipher classes that register them:
//
//   Encrypt(data) / Decrypt(data) as MemoryBlock -> CarryTransformBlock
//     nil data, or a Size of 0 or unknown
//                                  -> nil, nothing changes (even with an
//                                     empty carry, unlike the String form)
//     carry not empty, data does not complete it
//                                  -> nil, the bytes join the carry
//     otherwise                    -> a new block of exactly the bytes
//                                     produced (Size 0 when none)
//   FinishEncryptBlock() / FinishDecryptBlock() -> CarryFinishBlock
//     empty carry -> nil; else the carried bytes, untransformed, unpadded;
//     the carry is not drained
//
// Compiled into a deliverable with `COMMON BlockCarry BlockCarryBlocks
// MemoryBlocks HostTable`.
#pragma once

#include "BlockCarry.h"

// Nothing changes when the result block cannot be made. The address method
// is looked up on the first block these see while the MemoryBlock cache is
// empty.
REALobject CarryTransformBlock(BlockCarry& carry, size_t blockSize, REALobject data, BlockRunFn run, void* cipher);
REALobject CarryFinishBlock(const BlockCarry& carry);

// "Encrypt(data as MemoryBlock) as MemoryBlock" and the Decrypt form.
template <class Cipher, CipherRun<Cipher> Run>
constexpr auto CipherEncryptBlock =
    CipherTransform<Cipher, CarryDirection::kEncrypt, Run, REALobject, CarryTransformBlock>;
template <class Cipher, CipherRun<Cipher> Run>
constexpr auto CipherDecryptBlock =
    CipherTransform<Cipher, CarryDirection::kDecrypt, Run, REALobject, CarryTransformBlock>;

// "FinishEncryptBlock() as MemoryBlock", "FinishDecryptBlock() as
// MemoryBlock".
template <class Cipher>
constexpr auto CipherFinishEncryptBlock = CipherFinish<Cipher, CarryDirection::kEncrypt, REALobject, CarryFinishBlock>;
template <class Cipher>
constexpr auto CipherFinishDecryptBlock = CipherFinish<Cipher, CarryDirection::kDecrypt, REALobject, CarryFinishBlock>;
