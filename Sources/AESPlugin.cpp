// VTAES: classes AES_ECB and AES_CBC, AES over strings and MemoryBlocks with
// the carry-over contract of common/BlockCarry.h and its MemoryBlock forms
// (common/BlockCarryBlocks.h), block size 16.
#include <cstring>

#include "BlockCarry.h"
#include "BlockCarryBlocks.h"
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

struct AESCipher {
  using Data = AESData;
  static constexpr size_t kBlockSize = kBlock;
  // Both classes are root classes with the same record, placed at the same
  // offset, so AES_ECB's record serves objects of either class.
  static constexpr REALclassDefinition* kClass = &AESClass;
  static bool Ready(const AESData& d, CarryDirection) { return d.key.Nk != 0; }
};

AESData* Data(REALobject instance) { return CipherRecord<AESCipher>(instance); }

// Key bands by byte length: below 16 (or no key) the fallback key, then the
// first 16, 24 or 32 bytes.
void SetKey(AESData* d, ByteView given) {
  const ByteView key = BandedCipherKey(given);
  aes_set_key(key.data(), static_cast<uint32_t>(key.size() / 4), kAesKeyBoth, &d->key);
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

void RunEncryptECB(AESData& d, const uint8_t* in, uint8_t* out, size_t blocks) {
  aes_ecb_encrypt(in, out, blocks, &d.key);
}
void RunDecryptECB(AESData& d, const uint8_t* in, uint8_t* out, size_t blocks) {
  aes_ecb_decrypt(in, out, blocks, &d.key);
}
void RunEncryptCBC(AESData& d, const uint8_t* in, uint8_t* out, size_t blocks) {
  aes_cbc_encrypt(in, out, blocks, d.iv, &d.key);
}
void RunDecryptCBC(AESData& d, const uint8_t* in, uint8_t* out, size_t blocks) {
  aes_cbc_decrypt(in, out, blocks, d.iv, &d.key);
}

// ---- hook, destructor, constructors

void AES_Constructor(REALobject instance) {
  AESData* d = Data(instance);
  std::memset(d, 0, sizeof(*d));  // no key, zero iv, empty carries
  ResetCarries(*d);
}

void AES_Destructor(REALobject) {}

// A constructor called again rebuilds key and iv; the carries stay.
void AES_ConstructorECB(REALobject instance, REALstring key) { SetKey(Data(instance), StringBytes(key)); }

void AES_ConstructorECB_MB(REALobject instance, REALobject key) { SetKey(Data(instance), MemoryBlockView(key)); }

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
  SetIV(Data(instance), MemoryBlockView(iv));
}

// ---- the contract's members

constexpr auto AES_EncryptECB = CipherEncrypt<AESCipher, RunEncryptECB>;
constexpr auto AES_DecryptECB = CipherDecrypt<AESCipher, RunDecryptECB>;
constexpr auto AES_EncryptCBC = CipherEncrypt<AESCipher, RunEncryptCBC>;
constexpr auto AES_DecryptCBC = CipherDecrypt<AESCipher, RunDecryptCBC>;
constexpr auto AES_EncryptECB_MB = CipherEncryptBlock<AESCipher, RunEncryptECB>;
constexpr auto AES_DecryptECB_MB = CipherDecryptBlock<AESCipher, RunDecryptECB>;
constexpr auto AES_EncryptCBC_MB = CipherEncryptBlock<AESCipher, RunEncryptCBC>;
constexpr auto AES_DecryptCBC_MB = CipherDecryptBlock<AESCipher, RunDecryptCBC>;
constexpr auto AES_FinishEncrypt = CipherFinishEncrypt<AESCipher>;
constexpr auto AES_FinishDecrypt = CipherFinishDecrypt<AESCipher>;
constexpr auto AES_FinishEncrypt_MB = CipherFinishEncryptBlock<AESCipher>;
constexpr auto AES_FinishDecrypt_MB = CipherFinishDecryptBlock<AESCipher>;
constexpr auto AES_getPadBlockSize = CipherPaddingBlockSize<AESCipher>;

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

REALclassDefinition AESClass = CipherClassRecord<AESCipher>("AES_ECB", AES_Constructor, AES_Destructor, AESECBMethods);
REALclassDefinition AESClassCBC =
    CipherClassRecord<AESCipher>("AES_CBC", AES_Constructor, AES_Destructor, AESCBCMethods);

}  // namespace

void PluginEntry() {
  ResetMemoryBlockCaches();
  if (!HostPassesVersionGate()) return;
  if (!LoadEntryPoints(kEBuildString | kELockString | kEUnlockString)) return;
  RegisterConsoleSafeClasses({&AESClass, &AESClassCBC});
}
