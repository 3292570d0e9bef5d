// VTTwof: classes TwofishECB, TwofishCBC and TwofishCFB1, Twofish
// encryption of host strings with the block carry-over of the cipher
// classes. The three share one instance record and one set of functions;
// their constructors fix the mode, which lives in the core's cipher record.
#include <cstdlib>
#include <cstring>

#include "BlockCarry.h"
#include "FallbackKey.h"
#include "Hex.h"
#include "HostTable.h"
#include "PluginFrame.h"
#include "StringBytes.h"
#include "TwofishCore.h"

namespace {

using namespace twofishcore;

constexpr RBInteger kIvTextLength = 32;

struct TwofishData {
  cipherInstance* cipher;
  keyInstance* encryptKey;
  keyInstance* decryptKey;
  BlockCarry encryptCarry;
  BlockCarry decryptCarry;
  REALstring ivText;
  intptr_t mode;
};

extern REALclassDefinition TwofishClass;

struct TwofishCipher {
  using Data = TwofishData;
  static constexpr size_t kBlockSize = 16;
  // The three classes have no superclass, so their records sit at the same
  // place in their objects: the first class's record finds it for all three.
  static constexpr REALclassDefinition* kClass = &TwofishClass;
  // The core records exist and makeKey filled the direction's schedule.
  static bool Ready(const TwofishData& d, CarryDirection direction) {
    const keyInstance* key = direction == CarryDirection::kEncrypt ? d.encryptKey : d.decryptKey;
    return d.cipher && key && key->keyLength > 0;
  }
};

TwofishData* Data(REALobject instance) { return CipherRecord<TwofishCipher>(instance); }

void ReleaseHeld(TwofishData* d) {
  std::free(d->cipher);
  std::free(d->encryptKey);
  std::free(d->decryptKey);
  d->cipher = nullptr;
  d->encryptKey = nullptr;
  d->decryptKey = nullptr;
  if (d->ivText) EUnlockString(d->ivText);
  d->ivText = nullptr;
}

void Twofish_Constructor(REALobject instance) {
  TwofishData* d = Data(instance);
  d->cipher = nullptr;
  d->encryptKey = nullptr;
  d->decryptKey = nullptr;
  ResetCarries(*d);
  d->ivText = nullptr;
  d->mode = 0;
}

void Twofish_Destructor(REALobject instance) { ReleaseHeld(Data(instance)); }

// Allocates cleared core records (a key record that makeKey never fills
// keeps keyLength 0, which Encrypt and Decrypt check) and builds the
// schedules that keyType asks for: 0 encryption, 1 decryption, 2 and above
// both, a negative value neither. Keys come in bands of 16, 24 and 32 bytes;
// a key shorter than 16 bytes (nil included) is the fallback key.
void Twofish_BuildKeys(TwofishData* d, REALstring key, RBInteger keyType) {
  ReleaseHeld(d);
  d->cipher = static_cast<cipherInstance*>(std::calloc(1, sizeof(cipherInstance)));
  d->encryptKey = static_cast<keyInstance*>(std::calloc(1, sizeof(keyInstance)));
  d->decryptKey = static_cast<keyInstance*>(std::calloc(1, sizeof(keyInstance)));
  if (!d->cipher || !d->encryptKey || !d->decryptKey) return;

  const ByteView bytes = BandedCipherKey(StringBytes(key));
  char text[64];
  ASCIIToHex(bytes.data(), text, bytes.size());
  const int bits = static_cast<int>(8 * bytes.size());
  // The text holds exactly the digits the core reads; no terminator.
  if (keyType == 0 || keyType >= 2) makeKey(d->encryptKey, DIR_ENCRYPT, bits, text);
  if (keyType >= 1) makeKey(d->decryptKey, DIR_DECRYPT, bits, text);
}

void Construct(REALobject instance, REALstring key, RBInteger keyType, uint8_t mode, REALstring iv) {
  TwofishData* d = Data(instance);
  Twofish_BuildKeys(d, key, keyType);
  // The iv as 32 hexadecimal digits. An iv of fewer than 16 bytes (nil
  // included) counts as 16 zero bytes, as the key-only constructors use;
  // bytes past the 16th are ignored.
  if (mode != MODE_ECB) d->ivText = CipherIvText(iv, kIvTextLength);
  if (d->cipher) {
    const char* digits = d->ivText ? StringBytes(d->ivText).chars().data() : nullptr;
    cipherInit(d->cipher, mode, digits);
  }
  d->mode = mode;
}

void Twofish_ConstructorECB(REALobject instance, REALstring key, RBInteger keyType) {
  Construct(instance, key, keyType, MODE_ECB, nullptr);
}
void Twofish_ConstructorCBC(REALobject instance, REALstring key, RBInteger keyType) {
  Construct(instance, key, keyType, MODE_CBC, nullptr);
}
void Twofish_ConstructorCBC2(REALobject instance, REALstring key, RBInteger keyType, REALstring iv) {
  Construct(instance, key, keyType, MODE_CBC, iv);
}
void Twofish_ConstructorCFB1(REALobject instance, REALstring key, RBInteger keyType) {
  Construct(instance, key, keyType, MODE_CFB1, nullptr);
}
void Twofish_ConstructorCFB12(REALobject instance, REALstring key, RBInteger keyType, REALstring iv) {
  Construct(instance, key, keyType, MODE_CFB1, iv);
}

// One core call per run; the core does the mode.
void RunEncrypt(TwofishData& d, const uint8_t* in, uint8_t* out, size_t blocks) {
  blockEncrypt(d.cipher, d.encryptKey, in, static_cast<int64_t>(blocks) * 128, out);
}
void RunDecrypt(TwofishData& d, const uint8_t* in, uint8_t* out, size_t blocks) {
  blockDecrypt(d.cipher, d.decryptKey, in, static_cast<int64_t>(blocks) * 128, out);
}

// The same members for the three classes: the mode lives in the core's
// cipher record.
constexpr auto Twofish_Encrypt = CipherEncrypt<TwofishCipher, RunEncrypt>;
constexpr auto Twofish_Decrypt = CipherDecrypt<TwofishCipher, RunDecrypt>;
constexpr auto Twofish_FinishEncrypt = CipherFinishEncrypt<TwofishCipher>;
constexpr auto Twofish_FinishDecrypt = CipherFinishDecrypt<TwofishCipher>;
constexpr auto Twofish_getPadBlockSize = CipherPaddingBlockSize<TwofishCipher>;

PluginMethodRecord TwofishECBMethods[] = {
    MethodRecord(Twofish_ConstructorECB, "Constructor(key as String,keyType as Integer)"),
    MethodRecord(Twofish_Encrypt, "Encrypt(data as String) as String"),
    MethodRecord(Twofish_Decrypt, "Decrypt(data as String) as String"),
    MethodRecord(Twofish_FinishEncrypt, "FinishEncrypt() as String"),
    MethodRecord(Twofish_FinishDecrypt, "FinishDecrypt() as String"),
    MethodRecord(Twofish_getPadBlockSize, "PaddingBlockSize() as Integer"),
};

PluginMethodRecord TwofishCBCMethods[] = {
    MethodRecord(Twofish_ConstructorCBC, "Constructor(key as String,keyType as Integer)"),
    MethodRecord(Twofish_ConstructorCBC2, "Constructor(key as String,keyType as Integer,iv as String)"),
    MethodRecord(Twofish_Encrypt, "Encrypt(data as String) as String"),
    MethodRecord(Twofish_Decrypt, "Decrypt(data as String) as String"),
    MethodRecord(Twofish_FinishEncrypt, "FinishEncrypt() as String"),
    MethodRecord(Twofish_FinishDecrypt, "FinishDecrypt() as String"),
    MethodRecord(Twofish_getPadBlockSize, "PaddingBlockSize() as Integer"),
};

PluginMethodRecord TwofishCFB1Methods[] = {
    MethodRecord(Twofish_ConstructorCFB1, "Constructor(key as String,keyType as Integer)"),
    MethodRecord(Twofish_ConstructorCFB12, "Constructor(key as String,keyType as Integer,iv as String)"),
    MethodRecord(Twofish_Encrypt, "Encrypt(data as String) as String"),
    MethodRecord(Twofish_Decrypt, "Decrypt(data as String) as String"),
    MethodRecord(Twofish_FinishEncrypt, "FinishEncrypt() as String"),
    MethodRecord(Twofish_FinishDecrypt, "FinishDecrypt() as String"),
    MethodRecord(Twofish_getPadBlockSize, "PaddingBlockSize() as Integer"),
};

PluginConstantRecord TwofishConstants[] = {
    {"KeyTypeEncrypt = 0", {}},
    {"KeyTypeDecrypt = 1", {}},
    {"KeyTypeBoth    = 2", {}},
};

REALclassDefinition TwofishClass = CipherClassRecord<TwofishCipher>(
    "TwofishECB", Twofish_Constructor, Twofish_Destructor, TwofishECBMethods, TwofishConstants);
REALclassDefinition TwofishClassCBC = CipherClassRecord<TwofishCipher>(
    "TwofishCBC", Twofish_Constructor, Twofish_Destructor, TwofishCBCMethods, TwofishConstants);
REALclassDefinition TwofishClassCFB1 = CipherClassRecord<TwofishCipher>(
    "TwofishCFB1", Twofish_Constructor, Twofish_Destructor, TwofishCFB1Methods, TwofishConstants);

REALclassDefinition* const kTwofishClasses[] = {&TwofishClass, &TwofishClassCBC, &TwofishClassCFB1};

}  // namespace

void PluginEntry() {
  if (!HostPassesVersionGate()) return;
  if (!LoadEntryPoints(kEBuildString | kELockString | kEUnlockString)) return;
  RegisterConsoleSafeClasses(kTwofishClasses);
}
