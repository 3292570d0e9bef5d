// VTTwof: classes TwofishECB, TwofishCBC and TwofishCFB1, Twofish
// encryption of host strings with the block carry-over of the cipher
// classes. The three share one instance record and one set of functions;
// their constructors fix the mode, which lives in the core's cipher record.
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "BlockCarry.h"
#include "FallbackKey.h"
#include "Hex.h"
#include "HostTable.h"
#include "PluginFrame.h"
#include "StringBytes.h"
#include "TwofishCore.h"

namespace {

using namespace twofishcore;

constexpr size_t kBlockSize = 16;
constexpr size_t kIvBytes = 16;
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

// The three classes have no superclass, so their records sit at the same
// place in their objects: the first class's record finds it for all three.
TwofishData* Data(REALobject instance) { return static_cast<TwofishData*>(REALGetClassData(instance, &TwofishClass)); }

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
  ResetCarry(d->encryptCarry);
  ResetCarry(d->decryptCarry);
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

  const ByteView given = StringBytes(key);
  const size_t length = given.size();
  const size_t used = length >= 32 ? 32 : length >= 24 ? 24 : 16;
  const uint8_t* bytes = length < 16 ? FallbackKeyBytes() : given.data();
  char text[64];
  ASCIIToHex(bytes, text, used);
  const int bits = static_cast<int>(8 * used);
  // The text holds exactly the digits the core reads; no terminator.
  if (keyType == 0 || keyType >= 2) makeKey(d->encryptKey, DIR_ENCRYPT, bits, text);
  if (keyType >= 1) makeKey(d->decryptKey, DIR_DECRYPT, bits, text);
}

// The iv as 32 hexadecimal digits. An iv of fewer than 16 bytes (nil
// included) counts as 16 zero bytes, as the key-only constructors use;
// bytes past the 16th are ignored.
void SetInitVector(TwofishData* d, REALstring iv) {
  d->ivText = EBuildString(nullptr, kIvTextLength);
  if (!d->ivText) return;
  size_t size = 0;
  auto* digits = reinterpret_cast<char*>(StringBytesToFill(d->ivText, &size));
  if (!digits || size < static_cast<size_t>(kIvTextLength)) return;
  uint8_t bytes[kIvBytes] = {};
  const ByteView given = StringBytes(iv);
  if (given.size() >= kIvBytes) std::memcpy(bytes, given.data(), kIvBytes);
  ASCIIToHex(bytes, digits, kIvBytes);
}

void Construct(REALobject instance, REALstring key, RBInteger keyType, uint8_t mode, REALstring iv) {
  TwofishData* d = Data(instance);
  Twofish_BuildKeys(d, key, keyType);
  if (mode != MODE_ECB) SetInitVector(d, iv);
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

void EncryptRun(void* record, const uint8_t* in, uint8_t* out, size_t blocks) {
  auto* d = static_cast<TwofishData*>(record);
  blockEncrypt(d->cipher, d->encryptKey, in, static_cast<int64_t>(blocks) * 128, out);
}

void DecryptRun(void* record, const uint8_t* in, uint8_t* out, size_t blocks) {
  auto* d = static_cast<TwofishData*>(record);
  blockDecrypt(d->cipher, d->decryptKey, in, static_cast<int64_t>(blocks) * 128, out);
}

bool Usable(const TwofishData* d, const keyInstance* key) { return d->cipher && key && key->keyLength > 0; }

REALstring Twofish_EncryptECB(REALobject instance, REALstring data) {
  TwofishData* d = Data(instance);
  if (!data || !Usable(d, d->encryptKey)) return nullptr;
  return CarryTransformString(d->encryptCarry, kBlockSize, data, EncryptRun, d);
}

REALstring Twofish_DecryptECB(REALobject instance, REALstring data) {
  TwofishData* d = Data(instance);
  if (!data || !Usable(d, d->decryptKey)) return nullptr;
  return CarryTransformString(d->decryptCarry, kBlockSize, data, DecryptRun, d);
}

REALstring Twofish_FinishEncrypt(REALobject instance) { return CarryFinishString(Data(instance)->encryptCarry); }

REALstring Twofish_FinishDecrypt(REALobject instance) { return CarryFinishString(Data(instance)->decryptCarry); }

RBInteger Twofish_getPadBlockSize(REALobject instance) { return CipherPaddingBlockSize<16>(instance); }

#define TWOFISH_SHARED_METHODS                                                                              \
  {ToProc(Twofish_EncryptECB), nullptr, "Encrypt(data as String) as String", kMemberFlags, 0, nullptr},     \
      {ToProc(Twofish_DecryptECB), nullptr, "Decrypt(data as String) as String", kMemberFlags, 0, nullptr}, \
      {ToProc(Twofish_FinishEncrypt), nullptr, "FinishEncrypt() as String", kMemberFlags, 0, nullptr},      \
      {ToProc(Twofish_FinishDecrypt), nullptr, "FinishDecrypt() as String", kMemberFlags, 0, nullptr}, {    \
    ToProc(Twofish_getPadBlockSize), nullptr, "PaddingBlockSize() as Integer", kMemberFlags, 0, nullptr     \
  }

PluginMethodRecord TwofishECBMethods[] = {
    {ToProc(Twofish_ConstructorECB), nullptr, "Constructor(key as String,keyType as Integer)", kMemberFlags, 0,
     nullptr},
    TWOFISH_SHARED_METHODS,
};

PluginMethodRecord TwofishCBCMethods[] = {
    {ToProc(Twofish_ConstructorCBC), nullptr, "Constructor(key as String,keyType as Integer)", kMemberFlags, 0,
     nullptr},
    {ToProc(Twofish_ConstructorCBC2), nullptr, "Constructor(key as String,keyType as Integer,iv as String)",
     kMemberFlags, 0, nullptr},
    TWOFISH_SHARED_METHODS,
};

PluginMethodRecord TwofishCFB1Methods[] = {
    {ToProc(Twofish_ConstructorCFB1), nullptr, "Constructor(key as String,keyType as Integer)", kMemberFlags, 0,
     nullptr},
    {ToProc(Twofish_ConstructorCFB12), nullptr, "Constructor(key as String,keyType as Integer,iv as String)",
     kMemberFlags, 0, nullptr},
    TWOFISH_SHARED_METHODS,
};

#undef TWOFISH_SHARED_METHODS

PluginConstantRecord TwofishConstants[] = {
    {"KeyTypeEncrypt = 0", {}},
    {"KeyTypeDecrypt = 1", {}},
    {"KeyTypeBoth    = 2", {}},
};

template <size_t N>
REALclassDefinition TwofishClassRecord(const char* name, PluginMethodRecord (&methods)[N]) {
  return REALclassDefinition{
      .version = kPluginVersion13,
      .name = name,
      .dataSize = sizeof(TwofishData),
      .constructor = Twofish_Constructor,
      .destructor = Twofish_Destructor,
      .methods = methods,
      .methodCount = static_cast<intptr_t>(N),
      .interfaces = "IEncryptionAlgorithm",
      .constants = TwofishConstants,
      .constantCount = static_cast<intptr_t>(std::size(TwofishConstants)),
  };
}

REALclassDefinition TwofishClass = TwofishClassRecord("TwofishECB", TwofishECBMethods);
REALclassDefinition TwofishClassCBC = TwofishClassRecord("TwofishCBC", TwofishCBCMethods);
REALclassDefinition TwofishClassCFB1 = TwofishClassRecord("TwofishCFB1", TwofishCFB1Methods);

REALclassDefinition* const kTwofishClasses[] = {&TwofishClass, &TwofishClassCBC, &TwofishClassCFB1};

}  // namespace

void PluginEntry() {
  if (!HostPassesVersionGate()) return;
  if (!LoadEntryPoints(kEBuildString | kELockString | kEUnlockString)) return;
  RegisterConsoleSafeClasses(kTwofishClasses);
}
