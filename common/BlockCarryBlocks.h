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

// The members of a cipher class over these (see BlockCarry.h).

template <class Cipher, CarryDirection Dir, CipherRun<Cipher> Run>
REALobject CipherTransformBlock(REALobject instance, REALobject data) {
  typename Cipher::Data* d = CipherRecord<Cipher>(instance);
  if (!Cipher::Ready(*d, Dir)) return nullptr;
  return CarryTransformBlock(CarryOf<Dir>(*d), Cipher::kBlockSize, data, CipherBlockRun<Cipher, Run>, d);
}

template <class Cipher, CarryDirection Dir>
REALobject CipherFinishBlock(REALobject instance) {
  return CarryFinishBlock(CarryOf<Dir>(*CipherRecord<Cipher>(instance)));
}

// "Encrypt(data as MemoryBlock) as MemoryBlock" and the Decrypt form.
template <class Cipher, CipherRun<Cipher> Run>
constexpr auto CipherEncryptBlock = CipherTransformBlock<Cipher, CarryDirection::kEncrypt, Run>;
template <class Cipher, CipherRun<Cipher> Run>
constexpr auto CipherDecryptBlock = CipherTransformBlock<Cipher, CarryDirection::kDecrypt, Run>;

// "FinishEncryptBlock() as MemoryBlock", "FinishDecryptBlock() as
// MemoryBlock".
template <class Cipher>
constexpr auto CipherFinishEncryptBlock = CipherFinishBlock<Cipher, CarryDirection::kEncrypt>;
template <class Cipher>
constexpr auto CipherFinishDecryptBlock = CipherFinishBlock<Cipher, CarryDirection::kDecrypt>;
