// VTAES: classes AES_ECB and AES_CBC, AES over strings and MemoryBlocks with
// the carry-over contract of common/BlockCarry.h (block size 16).
#include <cstring>
#include <iterator>

#include "BlockCarry.h"
#include "FallbackKey.h"
#include "HostTable.h"
#include "MemoryBlocks.h"
#include "PluginFrame.h"
#include "StringBytes.h"
#include "aes_code/aes.h"

namespace {

constexpr size_t kBlock = 16;

// Shared by both classes. key.Nk is 0 until a declared constructor has set a
// key: such an object transforms nothing.
struct AESData {
  aes_ctx key;
  uint8_t iv[kBlock];  // CBC chaining block, one for both directions
  BlockCarry encryptCarry;
  BlockCarry decryptCarry;
};

extern REALclassDefinition AESClass;

// Both classes are root classes with the same record, placed at the same
// offset, so AES_ECB's record serves objects of either class.
AESData* Data(REALobject instance) { return static_cast<AESData*>(REALGetClassData(instance, &AESClass)); }

bool HasKey(const AESData* d) { return d->key.Nk != 0; }

// All bytes of a MemoryBlock: none for nil, Size 0 or an unreadable block.
ByteView BlockBytes(REALobject block) {
  RBInteger n = 0;
  const uint8_t* bytes = MemoryBlockBytes(block, &n);
  return {bytes, static_cast<size_t>(n)};
}

// Key bands by byte length: below 16 (or no key) the fallback key, then the
// first 16, 24 or 32 bytes.
void SetKey(AESData* d, ByteView key) {
  if (key.size() < 16) {
    aes_set_key(FallbackKeyBytes(), 4, kAesKeyBoth, &d->key);
  } else {
    aes_set_key(key.data(), key.size() >= 32 ? 8 : key.size() >= 24 ? 6 : 4, kAesKeyBoth, &d->key);
  }
}

// The iv's first 16 bytes when it has that many, else 16 zero bytes.
void SetIV(AESData* d, ByteView iv) {
  if (iv.size() >= kBlock) {
    std::memcpy(d->iv, iv.data(), kBlock);
  } else {
    std::memset(d->iv, 0, kBlock);
  }
}

// ---- block runs handed to the carry contract

void RunEncryptECB(void* cipher, const uint8_t* in, uint8_t* out, size_t blocks) {
  aes_ecb_encrypt(in, out, blocks, &static_cast<AESData*>(cipher)->key);
}
void RunDecryptECB(void* cipher, const uint8_t* in, uint8_t* out, size_t blocks) {
  aes_ecb_decrypt(in, out, blocks, &static_cast<AESData*>(cipher)->key);
}
void RunEncryptCBC(void* cipher, const uint8_t* in, uint8_t* out, size_t blocks) {
  auto* d = static_cast<AESData*>(cipher);
  aes_cbc_encrypt(in, out, blocks, d->iv, &d->key);
}
void RunDecryptCBC(void* cipher, const uint8_t* in, uint8_t* out, size_t blocks) {
  auto* d = static_cast<AESData*>(cipher);
  aes_cbc_decrypt(in, out, blocks, d->iv, &d->key);
}

// ---- hook, destructor, constructors

void AES_Constructor(REALobject instance) {
  AESData* d = Data(instance);
  std::memset(d, 0, sizeof(*d));  // no key, zero iv, empty carries
  ResetCarry(d->encryptCarry);
  ResetCarry(d->decryptCarry);
}

void AES_Destructor(REALobject) {}

// A constructor called again rebuilds key and iv; the carries stay.
void AES_ConstructorECB(REALobject instance, REALstring key) { SetKey(Data(instance), StringBytes(key)); }

void AES_ConstructorECB_MB(REALobject instance, REALobject key) { SetKey(Data(instance), BlockBytes(key)); }

void AES_ConstructorCBC(REALobject instance, REALstring key) {
  AES_ConstructorECB(instance, key);
  SetIV(Data(instance), {});
}

void AES_ConstructorCBC_MB(REALobject instance, REALobject key) {
  AES_ConstructorECB_MB(instance, key);
  SetIV(Data(instance), {});
}

void AES_ConstructorCBC2(REALobject instance, REALstring key, REALstring iv) {
  AES_ConstructorECB(instance, key);
  SetIV(Data(instance), StringBytes(iv));
}

void AES_ConstructorCBC2_MB(REALobject instance, REALobject key, REALobject iv) {
  AES_ConstructorECB_MB(instance, key);
  SetIV(Data(instance), BlockBytes(iv));
}

// ---- String forms

REALstring TransformString(REALobject instance, REALstring data, bool encrypt, BlockRunFn run) {
  AESData* d = Data(instance);
  if (!HasKey(d)) return nullptr;
  return CarryTransformString(encrypt ? d->encryptCarry : d->decryptCarry, kBlock, data, run, d);
}

REALstring AES_EncryptECB(REALobject instance, REALstring data) {
  return TransformString(instance, data, true, RunEncryptECB);
}
REALstring AES_DecryptECB(REALobject instance, REALstring data) {
  return TransformString(instance, data, false, RunDecryptECB);
}
REALstring AES_EncryptCBC(REALobject instance, REALstring data) {
  return TransformString(instance, data, true, RunEncryptCBC);
}
REALstring AES_DecryptCBC(REALobject instance, REALstring data) {
  return TransformString(instance, data, false, RunDecryptCBC);
}

// ---- MemoryBlock forms: nil for nil or empty data (even with an empty
// carry), nil when the data only joins a non-empty carry, otherwise a new
// block of exactly the bytes produced (possibly Size 0). Nothing changes when
// the result block cannot be made.

REALobject TransformBlock(REALobject instance, REALobject data, bool encrypt, BlockRunFn run) {
  AESData* d = Data(instance);
  if (!HasKey(d)) return nullptr;
  RBInteger n = 0;
  const uint8_t* bytes = MemoryBlockBytes(data, &n);
  if (!bytes) return nullptr;
  BlockCarry& carry = encrypt ? d->encryptCarry : d->decryptCarry;
  const size_t length = static_cast<size_t>(n);
  if (carry.count > 0 && length < kBlock - static_cast<size_t>(carry.count)) {
    CarryTransform(carry, kBlock, bytes, length, nullptr, run, d);  // joins the carry, writes nothing
    return nullptr;
  }
  const size_t produced = CarryOutputSize(carry, kBlock, length);
  REALobject result = CreateMemoryBlock(static_cast<RBInteger>(produced));
  if (!result) return nullptr;
  auto* out = static_cast<uint8_t*>(produced ? MemoryBlockData(result) : nullptr);
  if (produced && !out) {
    REALUnlockObject(result);
    return nullptr;
  }
  CarryTransform(carry, kBlock, bytes, length, out, run, d);
  SetMemoryBlockSize(result, static_cast<RBInteger>(produced));
  return result;
}

REALobject AES_EncryptECB_MB(REALobject instance, REALobject data) {
  return TransformBlock(instance, data, true, RunEncryptECB);
}
REALobject AES_DecryptECB_MB(REALobject instance, REALobject data) {
  return TransformBlock(instance, data, false, RunDecryptECB);
}
REALobject AES_EncryptCBC_MB(REALobject instance, REALobject data) {
  return TransformBlock(instance, data, true, RunEncryptCBC);
}
REALobject AES_DecryptCBC_MB(REALobject instance, REALobject data) {
  return TransformBlock(instance, data, false, RunDecryptCBC);
}

// ---- Finish

REALstring AES_FinishEncrypt(REALobject instance) { return CarryFinishString(Data(instance)->encryptCarry); }
REALstring AES_FinishDecrypt(REALobject instance) { return CarryFinishString(Data(instance)->decryptCarry); }

// The carried bytes in a new block; the address method is looked up on that
// block when this is the first MemoryBlock use.
REALobject FinishBlock(const BlockCarry& carry) {
  if (carry.count <= 0 || static_cast<size_t>(carry.count) >= kBlock) return nullptr;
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

REALobject AES_FinishEncrypt_MB(REALobject instance) { return FinishBlock(Data(instance)->encryptCarry); }
REALobject AES_FinishDecrypt_MB(REALobject instance) { return FinishBlock(Data(instance)->decryptCarry); }

RBInteger AES_getPadBlockSize(REALobject instance) { return CipherPaddingBlockSize<kBlock>(instance); }

// ---- records

PluginMethodRecord AESECBMethods[] = {
    MethodRecord(AES_ConstructorECB, "Constructor(key as String)"),
    MethodRecord(AES_ConstructorECB_MB, "Constructor(key as MemoryBlock)"),
    MethodRecord(AES_EncryptECB, "Encrypt(data as String) as String"),
    MethodRecord(AES_EncryptECB_MB, "Encrypt(data as MemoryBlock) as MemoryBlock"),
    MethodRecord(AES_DecryptECB, "Decrypt(data as String) as String"),
    MethodRecord(AES_DecryptECB_MB, "Decrypt(data as MemoryBlock) as MemoryBlock"),
    MethodRecord(AES_FinishEncrypt, "FinishEncrypt() as String"),
    MethodRecord(AES_FinishEncrypt_MB, "FinishEncryptBlock() as MemoryBlock"),
    MethodRecord(AES_FinishDecrypt, "FinishDecrypt() as String"),
    MethodRecord(AES_FinishDecrypt_MB, "FinishDecryptBlock() as MemoryBlock"),
    MethodRecord(AES_getPadBlockSize, "PaddingBlockSize() as Integer"),
};

PluginMethodRecord AESCBCMethods[] = {
    MethodRecord(AES_ConstructorCBC, "Constructor(key as String)"),
    MethodRecord(AES_ConstructorCBC_MB, "Constructor(key as MemoryBlock)"),
    MethodRecord(AES_ConstructorCBC2, "Constructor(key as String,iv as String)"),
    MethodRecord(AES_ConstructorCBC2_MB, "Constructor(key as MemoryBlock,iv as MemoryBlock)"),
    MethodRecord(AES_EncryptCBC, "Encrypt(data as String) as String"),
    MethodRecord(AES_EncryptCBC_MB, "Encrypt(data as MemoryBlock) as MemoryBlock"),
    MethodRecord(AES_DecryptCBC, "Decrypt(data as String) as String"),
    MethodRecord(AES_DecryptCBC_MB, "Decrypt(data as MemoryBlock) as MemoryBlock"),
    MethodRecord(AES_FinishEncrypt, "FinishEncrypt() as String"),
    MethodRecord(AES_FinishEncrypt_MB, "FinishEncryptBlock() as MemoryBlock"),
    MethodRecord(AES_FinishDecrypt, "FinishDecrypt() as String"),
    MethodRecord(AES_FinishDecrypt_MB, "FinishDecryptBlock() as MemoryBlock"),
    MethodRecord(AES_getPadBlockSize, "PaddingBlockSize() as Integer"),
};

REALclassDefinition AESClass = {
    .version = kPluginVersion13,
    .name = "AES_ECB",
    .dataSize = sizeof(AESData),
    .constructor = AES_Constructor,
    .destructor = AES_Destructor,
    .methods = AESECBMethods,
    .methodCount = std::size(AESECBMethods),
    .interfaces = "IEncryptionAlgorithm",
};

REALclassDefinition AESClassCBC = {
    .version = kPluginVersion13,
    .name = "AES_CBC",
    .dataSize = sizeof(AESData),
    .constructor = AES_Constructor,
    .destructor = AES_Destructor,
    .methods = AESCBCMethods,
    .methodCount = std::size(AESCBCMethods),
    .interfaces = "IEncryptionAlgorithm",
};

}  // namespace

void PluginEntry() {
  ResetMemoryBlockCaches();
  if (!HostPassesVersionGate()) return;
  if (!LoadEntryPoints(kEBuildString | kELockString | kEUnlockString)) return;
  RegisterConsoleSafeClasses({&AESClass, &AESClassCBC});
}
