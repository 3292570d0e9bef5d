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

constexpr size_t kMaxKeyBytes = 32;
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

struct SerpentCipher {
  using Data = SerpentData;
  static constexpr size_t kBlockSize = 16;
  static constexpr REALclassDefinition* kClass = &SerpentClass;
  // The direction's schedule is built and the mode is known.
  static bool Ready(const SerpentData& d, CarryDirection direction) {
    const keyInstance& key = direction == CarryDirection::kEncrypt ? d.encryptKey : d.decryptKey;
    return key.keyLength > 0 && (d.cipher.mode == MODE_ECB || d.cipher.mode == MODE_CBC);
  }
};

SerpentData* Data(REALobject instance) { return CipherRecord<SerpentCipher>(instance); }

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
  ResetCarries(*d);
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
REALstring Serpent_BuildInitVector(REALstring iv) { return CipherIvText(iv, kIvTextLength); }

void Serpent_BuildKeys(SerpentData* d, REALstring key, RBInteger keyType) {
  ByteView given = StringBytes(key);
  if (given.empty()) given = FallbackKey();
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

// One core call per run; the core does the mode.
void RunEncrypt(SerpentData& d, const uint8_t* in, uint8_t* out, size_t blocks) {
  blockEncrypt(&d.cipher, &d.encryptKey, in, static_cast<int64_t>(blocks) * 128, out);
}
void RunDecrypt(SerpentData& d, const uint8_t* in, uint8_t* out, size_t blocks) {
  blockDecrypt(&d.cipher, &d.decryptKey, in, static_cast<int64_t>(blocks) * 128, out);
}

constexpr auto Serpent_Encrypt = CipherEncrypt<SerpentCipher, RunEncrypt>;
constexpr auto Serpent_Decrypt = CipherDecrypt<SerpentCipher, RunDecrypt>;
constexpr auto Serpent_FinishEncrypt = CipherFinishEncrypt<SerpentCipher>;
constexpr auto Serpent_FinishDecrypt = CipherFinishDecrypt<SerpentCipher>;
constexpr auto Serpent_GetPadBlockSize = CipherPaddingBlockSize<SerpentCipher>;

PluginMethodRecord SerpentMethods[] = {
    MethodRecord(Serpent_Constructor, "Constructor(key as String,keyType as Integer,mode as Integer)"),
    MethodRecord(Serpent_Constructor2, "Constructor(key as String,keyType as Integer,mode as Integer,iv as String)"),
    MethodRecord(Serpent_Encrypt, "Encrypt(data as String) as String"),
    MethodRecord(Serpent_Decrypt, "Decrypt(data as String) as String"),
    MethodRecord(Serpent_FinishEncrypt, "FinishEncrypt() as String"),
    MethodRecord(Serpent_FinishDecrypt, "FinishDecrypt() as String"),
    MethodRecord(Serpent_GetPadBlockSize, "PaddingBlockSize() as Integer"),
};

PluginConstantRecord SerpentConstants[] = {
    {"ModeECB = 1", {}},        {"ModeCBC = 2", {}},        {"KeyTypeEncrypt = 0", {}},
    {"KeyTypeDecrypt = 1", {}}, {"KeyTypeBoth    = 2", {}},
};

REALclassDefinition SerpentClass = CipherClassRecord<SerpentCipher>(
    "Serpent", Serpent_DefaultConstructor, Serpent_Destructor, SerpentMethods, SerpentConstants);

}  // namespace

void PluginEntry() {
  if (!LoadEntryPoints(kEBuildString | kELockString | kEUnlockString)) return;
  if (!HostPassesVersionGate()) return;
  RegisterConsoleSafeClasses({&SerpentClass});
}
