// VTBlowfish: classes BlowfishECB and BlowfishCBC, Blowfish over strings with
// the carry-over contract of common/BlockCarry.h (block size 8), a "Reset()"
// and BlowfishCBC's write-only "InitVector".
#include "../crypt/blowfish.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "BlockCarry.h"
#include "HostTable.h"
#include "PluginFrame.h"
#include "StringBytes.h"

namespace {

using blowfish::BF_KEY;

constexpr size_t kBlock = 8;
// Key bytes handed to the key set-up at most (only the first 72 matter).
constexpr size_t kKeyCap = 256;

// Shared by both classes. An object whose declared constructor never ran has
// no schedule and transforms nothing.
struct BlowfishData {
  BF_KEY* schedule;    // owned
  uint8_t iv[kBlock];  // CBC chaining block, one for both directions
  BlockCarry encryptCarry;
  BlockCarry decryptCarry;
  REALstring initVector;  // locked; "Reset()" derives iv from it again
};

extern REALclassDefinition BlowFishClass;

struct BlowfishCipher {
  using Data = BlowfishData;
  static constexpr size_t kBlockSize = kBlock;
  // Both classes are root classes with the same record, placed at the same
  // offset, so BlowfishECB's record serves objects of either class.
  static constexpr REALclassDefinition* kClass = &BlowFishClass;
  static bool Ready(const BlowfishData& d, CarryDirection) { return d.schedule != nullptr; }
};

BlowfishData* Data(REALobject instance) { return CipherRecord<BlowfishCipher>(instance); }

// iv := the first 8 bytes of the string, missing bytes 0.
void IVFromString(BlowfishData* d, REALstring value) {
  std::memset(d->iv, 0, kBlock);
  const ByteView bytes = StringBytes(value);
  if (!bytes.empty()) std::memcpy(d->iv, bytes.data(), std::min(bytes.size(), kBlock));
}

void RunEncryptECB(BlowfishData& d, const uint8_t* in, uint8_t* out, size_t blocks) {
  blowfish::BF_ecb_encrypt(in, out, blocks * kBlock, d.schedule);
}
void RunDecryptECB(BlowfishData& d, const uint8_t* in, uint8_t* out, size_t blocks) {
  blowfish::BF_ecb_decrypt(in, out, blocks * kBlock, d.schedule);
}
void RunEncryptCBC(BlowfishData& d, const uint8_t* in, uint8_t* out, size_t blocks) {
  blowfish::BF_cbc_encrypt(in, out, blocks * kBlock, d.schedule, d.iv);
}
void RunDecryptCBC(BlowfishData& d, const uint8_t* in, uint8_t* out, size_t blocks) {
  blowfish::BF_cbc_decrypt(in, out, blocks * kBlock, d.schedule, d.iv);
}

void BlowFish_Constructor(REALobject instance) {
  BlowfishData* d = Data(instance);
  d->schedule = nullptr;
  std::memset(d->iv, 0, kBlock);
  ResetCarries(*d);
  d->initVector = nullptr;
}

void BlowFish_Destructor(REALobject instance) {
  BlowfishData* d = Data(instance);
  delete d->schedule;
  d->schedule = nullptr;
  if (d->initVector) EUnlockString(d->initVector);
  d->initVector = nullptr;
}

// A new schedule for the key; the one held before is freed. iv and carries
// stay as they are. When memory runs out the object is left without a key.
void BlowFish_Constructor1(REALobject instance, REALstring key) {
  BlowfishData* d = Data(instance);
  delete d->schedule;
  d->schedule = new (std::nothrow) BF_KEY;
  if (!d->schedule) return;
  const ByteView bytes = StringBytes(key);
  blowfish::BF_set_key(d->schedule, std::min(bytes.size(), kKeyCap), bytes.data());
}

void BlowFish_setInitVector(REALobject instance, intptr_t, REALstring value) {
  BlowfishData* d = Data(instance);
  if (value) ELockString(value);  // before the release: value may be the string held
  if (d->initVector) EUnlockString(d->initVector);
  d->initVector = value;
  IVFromString(d, value);
}

void BlowFish_Constructor2(REALobject instance, REALstring key, REALstring iv) {
  BlowFish_Constructor1(instance, key);
  BlowFish_setInitVector(instance, 0, iv);
}

constexpr auto BlowFish_EncryptECB = CipherEncrypt<BlowfishCipher, RunEncryptECB>;
constexpr auto BlowFish_DecryptECB = CipherDecrypt<BlowfishCipher, RunDecryptECB>;
constexpr auto BlowFish_EncryptCBC = CipherEncrypt<BlowfishCipher, RunEncryptCBC>;
constexpr auto BlowFish_DecryptCBC = CipherDecrypt<BlowfishCipher, RunDecryptCBC>;
constexpr auto BlowFish_FinishEncrypt = CipherFinishEncrypt<BlowfishCipher>;
constexpr auto BlowFish_FinishDecrypt = CipherFinishDecrypt<BlowfishCipher>;
constexpr auto BlowFish_getPadBlockSize = CipherPaddingBlockSize<BlowfishCipher>;

void BlowFish_Reset(REALobject instance) {
  BlowfishData* d = Data(instance);
  ResetCarries(*d);
  IVFromString(d, d->initVector);
}

PluginMethodRecord BlowFishECBMethods[] = {
    MethodRecord(BlowFish_Constructor1, "Constructor(key as String)"),
    MethodRecord(BlowFish_EncryptECB, "Encrypt(data as String) as String"),
    MethodRecord(BlowFish_DecryptECB, "Decrypt(data as String) as String"),
    MethodRecord(BlowFish_FinishEncrypt, "FinishEncrypt() as String"),
    MethodRecord(BlowFish_FinishDecrypt, "FinishDecrypt() as String"),
    MethodRecord(BlowFish_Reset, "Reset()"),
    MethodRecord(BlowFish_getPadBlockSize, "PaddingBlockSize() as Integer"),
};

PluginMethodRecord BlowFishCBCMethods[] = {
    MethodRecord(BlowFish_Constructor1, "Constructor(key as String)"),
    MethodRecord(BlowFish_Constructor2, "Constructor(key as String,iv as String)"),
    MethodRecord(BlowFish_EncryptCBC, "Encrypt(data as String) as String"),
    MethodRecord(BlowFish_DecryptCBC, "Decrypt(data as String) as String"),
    MethodRecord(BlowFish_FinishEncrypt, "FinishEncrypt() as String"),
    MethodRecord(BlowFish_FinishDecrypt, "FinishDecrypt() as String"),
    MethodRecord(BlowFish_Reset, "Reset()"),
    MethodRecord(BlowFish_getPadBlockSize, "PaddingBlockSize() as Integer"),
};

// Write-only: no getter.
PluginPropertyRecord BlowFishProperties[] = {
    PropertyRecord("InitVector", "String", nullptr, ToProc(BlowFish_setInitVector)),
};

REALclassDefinition BlowFishClass =
    CipherClassRecord<BlowfishCipher>("BlowfishECB", BlowFish_Constructor, BlowFish_Destructor, BlowFishECBMethods);
REALclassDefinition BlowFishClassCBC = CipherClassRecord<BlowfishCipher>(
    "BlowfishCBC", BlowFish_Constructor, BlowFish_Destructor, BlowFishCBCMethods, {}, BlowFishProperties);

}  // namespace

void PluginEntry() {
  if (!HostPassesVersionGate()) return;
  if (!LoadEntryPoints(kEBuildString | kELockString | kEUnlockString)) return;
  RegisterConsoleSafeClasses({&BlowFishClass, &BlowFishClassCBC});
}
