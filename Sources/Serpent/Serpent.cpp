// VTSerpent: class Serpent, Serpent encryption of host strings in ECB or CBC
// (chosen by the constructor) with the block carry-over of the cipher
// classes. Keys and the initialisation vector go to the core as hexadecimal
// text, so key byte 0 and iv byte 0 are the most significant.
#include <algorithm>
#include <cstring>

#include "BlockCarry.h"
#include "FallbackKey.h"
#include "Hex.h"
#include "HostTable.h"
#include "PluginFrame.h"
#include "SerpentCore.h"
#include "StringBytes.h"

namespace {

using namespace serpentcore;

constexpr size_t kBlockSize = 16;
constexpr size_t kMaxKeyBytes = 32;
constexpr size_t kIvBytes = 16;
constexpr RBInteger kIvTextLength = 34;  // 32 digits, then two zero bytes

struct SerpentData {
  cipherInstance cipher;
  keyInstance encryptKey;
  keyInstance decryptKey;
  BlockCarry encryptCarry;
  BlockCarry decryptCarry;
  REALstring ivText;
  intptr_t mode;
};

extern REALclassDefinition SerpentClass;

SerpentData* Data(REALobject instance) { return static_cast<SerpentData*>(REALGetClassData(instance, &SerpentClass)); }

// No key schedule and no mode: Encrypt and Decrypt return nil until a
// declared constructor has built the schedule of their direction.
void ClearCipherState(SerpentData* d) {
  std::memset(&d->cipher, 0, sizeof d->cipher);
  std::memset(&d->encryptKey, 0, sizeof d->encryptKey);
  std::memset(&d->decryptKey, 0, sizeof d->decryptKey);
}

void Serpent_DefaultConstructor(REALobject instance) {
  SerpentData* d = Data(instance);
  d->ivText = nullptr;
  ResetCarry(d->encryptCarry);
  ResetCarry(d->decryptCarry);
  ClearCipherState(d);
  d->mode = 0;
}

void Serpent_Destructor(REALobject instance) {
  SerpentData* d = Data(instance);
  if (d->ivText) EUnlockString(d->ivText);
  d->ivText = nullptr;
}

// The iv as 32 hexadecimal digits and two zero bytes; an iv of fewer than 16
// bytes (nil included) counts as 16 zero bytes, bytes past the 16th are
// ignored.
REALstring Serpent_BuildInitVector(REALstring iv) {
  REALstring text = EBuildString(nullptr, kIvTextLength);
  if (!text) return nullptr;
  size_t size = 0;
  auto* digits = reinterpret_cast<char*>(StringBytesToFill(text, &size));
  if (!digits || size < static_cast<size_t>(kIvTextLength)) return text;
  uint8_t bytes[kIvBytes] = {};
  const ByteView given = StringBytes(iv);
  if (given.size() >= kIvBytes) std::memcpy(bytes, given.data(), kIvBytes);
  ASCIIToHex(bytes, digits, kIvBytes);
  digits[32] = '\0';
  digits[33] = '\0';
  return text;
}

void Serpent_BuildKeys(SerpentData* d, REALstring key, RBInteger keyType) {
  ByteView given = StringBytes(key);
  if (given.empty()) given = ByteView(FallbackKeyBytes(), kFallbackKeyLength);
  const size_t length = std::min(given.size(), kMaxKeyBytes);
  char text[2 * kMaxKeyBytes + 1];
  ASCIIToHex(given.data(), text, length);
  text[2 * length] = '\0';
  const int bits = static_cast<int>(8 * length);
  if (keyType == 0 || keyType >= 2) makeKey(&d->encryptKey, DIR_ENCRYPT, bits, text);
  if (keyType >= 1) makeKey(&d->decryptKey, DIR_DECRYPT, bits, text);
}

void Serpent_Constructor2(REALobject instance, REALstring key, RBInteger keyType, RBInteger mode, REALstring iv) {
  SerpentData* d = Data(instance);
  // A second constructor call starts from a clean object (the carries stay).
  if (d->ivText) EUnlockString(d->ivText);
  d->ivText = nullptr;
  ClearCipherState(d);

  const uint8_t effective = mode == MODE_CBC ? MODE_CBC : MODE_ECB;
  if (effective == MODE_CBC) d->ivText = Serpent_BuildInitVector(iv);
  Serpent_BuildKeys(d, key, keyType);
  const char* ivDigits = d->ivText ? StringBytes(d->ivText).chars().data() : "";
  cipherInit(&d->cipher, effective, ivDigits);
  d->mode = effective;
}

void Serpent_Constructor(REALobject instance, REALstring key, RBInteger keyType, RBInteger mode) {
  Serpent_Constructor2(instance, key, keyType, mode, nullptr);
}

void EncryptRun(void* record, const uint8_t* in, uint8_t* out, size_t blocks) {
  auto* d = static_cast<SerpentData*>(record);
  blockEncrypt(&d->cipher, &d->encryptKey, in, static_cast<int64_t>(blocks) * 128, out);
}

void DecryptRun(void* record, const uint8_t* in, uint8_t* out, size_t blocks) {
  auto* d = static_cast<SerpentData*>(record);
  blockDecrypt(&d->cipher, &d->decryptKey, in, static_cast<int64_t>(blocks) * 128, out);
}

bool Usable(const SerpentData* d, const keyInstance& key) {
  return key.keyLength > 0 && (d->cipher.mode == MODE_ECB || d->cipher.mode == MODE_CBC);
}

REALstring Serpent_Encrypt(REALobject instance, REALstring data) {
  SerpentData* d = Data(instance);
  if (!data || !Usable(d, d->encryptKey)) return nullptr;
  return CarryTransformString(d->encryptCarry, kBlockSize, data, EncryptRun, d);
}

REALstring Serpent_Decrypt(REALobject instance, REALstring data) {
  SerpentData* d = Data(instance);
  if (!data || !Usable(d, d->decryptKey)) return nullptr;
  return CarryTransformString(d->decryptCarry, kBlockSize, data, DecryptRun, d);
}

REALstring Serpent_FinishEncrypt(REALobject instance) { return CarryFinishString(Data(instance)->encryptCarry); }

REALstring Serpent_FinishDecrypt(REALobject instance) { return CarryFinishString(Data(instance)->decryptCarry); }

PluginMethodRecord SerpentMethods[] = {
    {ToProc(Serpent_Constructor), nullptr, "Constructor(key as String,keyType as Integer,mode as Integer)",
     kMemberFlags, 0, nullptr},
    {ToProc(Serpent_Constructor2), nullptr,
     "Constructor(key as String,keyType as Integer,mode as Integer,iv as String)", kMemberFlags, 0, nullptr},
    {ToProc(Serpent_Encrypt), nullptr, "Encrypt(data as String) as String", kMemberFlags, 0, nullptr},
    {ToProc(Serpent_Decrypt), nullptr, "Decrypt(data as String) as String", kMemberFlags, 0, nullptr},
    {ToProc(Serpent_FinishEncrypt), nullptr, "FinishEncrypt() as String", kMemberFlags, 0, nullptr},
    {ToProc(Serpent_FinishDecrypt), nullptr, "FinishDecrypt() as String", kMemberFlags, 0, nullptr},
    {ToProc(CipherPaddingBlockSize<16>), nullptr, "PaddingBlockSize() as Integer", kMemberFlags, 0, nullptr},
};

PluginConstantRecord SerpentConstants[] = {
    {"ModeECB = 1", {}},        {"ModeCBC = 2", {}},        {"KeyTypeEncrypt = 0", {}},
    {"KeyTypeDecrypt = 1", {}}, {"KeyTypeBoth    = 2", {}},
};

REALclassDefinition SerpentClass = {
    .version = kPluginVersion13,
    .name = "Serpent",
    .dataSize = sizeof(SerpentData),
    .constructor = Serpent_DefaultConstructor,
    .destructor = Serpent_Destructor,
    .methods = SerpentMethods,
    .methodCount = sizeof SerpentMethods / sizeof SerpentMethods[0],
    .interfaces = "IEncryptionAlgorithm",
    .constants = SerpentConstants,
    .constantCount = sizeof SerpentConstants / sizeof SerpentConstants[0],
};

}  // namespace

void PluginEntry() {
  if (!LoadEntryPoints(kEBuildString | kELockString | kEUnlockString)) return;
  if (!HostPassesVersionGate()) return;
  SetClassConsoleSafe(&SerpentClass);
  REALRegisterClass(&SerpentClass);
}
