// The carry-over contract of the block-cipher classes (AES, Blowfish,
// Serpent, Twofish), and the one way a cipher class is declared over it.
//
// Each object keeps one BlockCarry per direction: the first bytes of a block
// that is not complete yet. Encrypt and Decrypt transform every whole block
// that the carry and the new data hold and keep the rest; Finish hands the
// carried bytes back as they are and keeps them.
//
//   Encrypt(data) / Decrypt(data) as String  -> CarryTransformString
//     nil data                     -> nil, nothing changes
//     carry not empty, data does not complete it (empty data included)
//                                  -> nil, the bytes join the carry
//     otherwise                    -> a new string of the blocks produced
//                                     (length 0 when the carry was empty and
//                                     the data shorter than one block)
//   FinishEncrypt() / FinishDecrypt()           -> CarryFinishString
//     empty carry -> nil; else the carried bytes, untransformed, unpadded;
//     the carry is not drained
//   PaddingBlockSize()             -> B
//
// The cipher supplies one BlockRunFn per mode and direction that transforms
// whole blocks in order, through its chaining state for chained modes, so a
// message cut at any points gives the same bytes as one call on the whole
// message.
//
// Compiled into a deliverable with `COMMON BlockCarry HostTable`; the
// deliverable's PluginEntry must have filled EBuildString and EUnlockString.
// The MemoryBlock forms, over this, are in BlockCarryBlocks.h, for the
// deliverables whose classes register them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "PluginGlue.h"

// The largest block size of the suite's ciphers (AES, Serpent, Twofish);
// Blowfish uses 8.
constexpr size_t kMaxCipherBlockSize = 16;

// One direction's carry. Only the first B bytes of buffer are used.
struct BlockCarry {
  uint8_t buffer[kMaxCipherBlockSize];  // read only below count
  int16_t count;                        // valid bytes in buffer, 0 to B - 1
};

// Empties a carry.
inline void ResetCarry(BlockCarry& carry) { carry.count = 0; }

// Transforms `blocks` whole blocks of the cipher's block size from `in` to
// `out`, in order, advancing the cipher's chaining state. `in` and `out`
// never overlap in the calls made here. `cipher` is what the class handed to
// CarryTransform (its instance record).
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

// The first step of both result forms: when the carry is not empty and the
// n bytes do not complete it, they join it and the result is nil (true).
// Otherwise nothing changes (false).
bool CarryAbsorbs(BlockCarry& carry, size_t blockSize, const uint8_t* data, size_t n);

// Encrypt(data as String) as String and Decrypt(data as String) as String on
// one direction's carry, as in the table above. Returns nil, without
// touching the carry, when memory for the result cannot be had.
REALstring CarryTransformString(BlockCarry& carry, size_t blockSize, REALstring data, BlockRunFn run, void* cipher);

// FinishEncrypt() and FinishDecrypt(): nil for an empty carry, else a new
// string of the carried bytes as they are. The carry keeps its bytes.
REALstring CarryFinishString(const BlockCarry& carry);

// ---------------------------------------------------------------------------
// A cipher class over the contract. The class describes its cipher once:
//
//   struct XCipher {
//     using Data = XData;  // instance record with BlockCarry encryptCarry
//                          // and decryptCarry
//     static constexpr size_t kBlockSize = B;
//     // The class record through which REALGetClassData finds the instance
//     // record: for root classes that share functions, the first class's
//     // (the host places the records of root classes at one offset).
//     static constexpr REALclassDefinition* kClass = &XClass;
//     // False while the direction has no key schedule (no declared
//     // constructor ran, or it built the other direction only): Encrypt and
//     // Decrypt then give nil and change nothing.
//     static bool Ready(const Data&, CarryDirection);
//   };
//
// and each mode's transform of whole blocks, per direction, as a CipherRun
// over its record. The templates below are then its members, under the
// class's own names:
//
//   constexpr auto X_EncryptCBC = CipherEncrypt<XCipher, RunEncryptCBC>;
//
// and CipherClassRecord makes its class records.

enum class CarryDirection { kEncrypt, kDecrypt };

template <class Cipher>
using CipherRun = void (*)(typename Cipher::Data& record, const uint8_t* in, uint8_t* out, size_t blocks);

template <class Cipher>
typename Cipher::Data* CipherRecord(REALobject instance) {
  return static_cast<typename Cipher::Data*>(REALGetClassData(instance, Cipher::kClass));
}

template <CarryDirection Dir, class Data>
BlockCarry& CarryOf(Data& record) {
  return Dir == CarryDirection::kEncrypt ? record.encryptCarry : record.decryptCarry;
}

// Both carries empty: constructor hooks, and resets.
template <class Data>
void ResetCarries(Data& record) {
  ResetCarry(record.encryptCarry);
  ResetCarry(record.decryptCarry);
}

// A CipherRun as the BlockRunFn the carry calls, with the record as cipher.
template <class Cipher, CipherRun<Cipher> Run>
void CipherBlockRun(void* record, const uint8_t* in, uint8_t* out, size_t blocks) {
  Run(*static_cast<typename Cipher::Data*>(record), in, out, blocks);
}

// Encrypt or Decrypt over one direction's carry through a result form:
// CarryTransformString here, the MemoryBlock form in BlockCarryBlocks.h.
template <class Cipher, CarryDirection Dir, CipherRun<Cipher> Run, class T,
          T (*Transform)(BlockCarry&, size_t, T, BlockRunFn, void*)>
T CipherTransform(REALobject instance, T data) {
  typename Cipher::Data* d = CipherRecord<Cipher>(instance);
  if (!Cipher::Ready(*d, Dir)) return nullptr;
  return Transform(CarryOf<Dir>(*d), Cipher::kBlockSize, data, CipherBlockRun<Cipher, Run>, d);
}

// FinishEncrypt or FinishDecrypt through a result form.
template <class Cipher, CarryDirection Dir, class T, T (*Finish)(const BlockCarry&)>
T CipherFinish(REALobject instance) {
  return Finish(CarryOf<Dir>(*CipherRecord<Cipher>(instance)));
}

// "Encrypt(data as String) as String" and "Decrypt(data as String) as String".
template <class Cipher, CipherRun<Cipher> Run>
constexpr auto CipherEncrypt = CipherTransform<Cipher, CarryDirection::kEncrypt, Run, REALstring, CarryTransformString>;
template <class Cipher, CipherRun<Cipher> Run>
constexpr auto CipherDecrypt = CipherTransform<Cipher, CarryDirection::kDecrypt, Run, REALstring, CarryTransformString>;

// "FinishEncrypt() as String", "FinishDecrypt() as String".
template <class Cipher>
constexpr auto CipherFinishEncrypt = CipherFinish<Cipher, CarryDirection::kEncrypt, REALstring, CarryFinishString>;
template <class Cipher>
constexpr auto CipherFinishDecrypt = CipherFinish<Cipher, CarryDirection::kDecrypt, REALstring, CarryFinishString>;

// "PaddingBlockSize() as Integer": B. No class pads; callers pad to a
// multiple of B to have every byte transformed.
template <class Cipher>
RBInteger CipherPaddingBlockSize(REALobject) {
  return static_cast<RBInteger>(Cipher::kBlockSize);
}

// A cipher class record: version 13, root class, "IEncryptionAlgorithm",
// the instance record Cipher::Data, flags 0 until registration; no events,
// shared methods, delegates or enums.
template <class Cipher>
constexpr REALclassDefinition CipherClassRecord(const char* name, void (*hook)(REALobject),
                                                void (*destructor)(REALobject), std::span<PluginMethodRecord> methods,
                                                std::span<PluginConstantRecord> constants = {},
                                                std::span<PluginPropertyRecord> properties = {}) {
  return REALclassDefinition{
      .version = kPluginVersion13,
      .name = name,
      .dataSize = static_cast<intptr_t>(sizeof(typename Cipher::Data)),
      .constructor = hook,
      .destructor = destructor,
      .properties = properties.data(),
      .propertyCount = static_cast<intptr_t>(properties.size()),
      .methods = methods.data(),
      .methodCount = static_cast<intptr_t>(methods.size()),
      .interfaces = "IEncryptionAlgorithm",
      .constants = constants.data(),
      .constantCount = static_cast<intptr_t>(constants.size()),
  };
}
