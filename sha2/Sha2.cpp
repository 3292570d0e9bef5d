// VTSha2: SHA_256, SHA_384, SHA_512 and their HMACs (RFC 2104), SHA3, and
// HMAC_SHA3, a keyed SHA-3 whose key block is as long as the digest.
#include <cstring>
#include <new>

#include "DigestClass.h"
#include "HostTable.h"
#include "SHA2Core.h"
#include "SHA3Core.h"

namespace {

extern REALclassDefinition SHA_256Class;
extern REALclassDefinition HMAC_SHA_256Class;
extern REALclassDefinition SHA_384Class;
extern REALclassDefinition HMAC_SHA_384Class;
extern REALclassDefinition SHA_512Class;
extern REALclassDefinition HMAC_SHA_512Class;
extern REALclassDefinition SHA3Class;
extern REALclassDefinition HMAC_SHA3Class;

// ---- SHA3 ----

struct SHA3Data {
  SHA3Hasher* hasher;  // null until a constructor or the first use makes it
};

SHA3Data* SHA3Record(REALobject instance) { return static_cast<SHA3Data*>(REALGetClassData(instance, &SHA3Class)); }

// The object's hasher; an object whose declared constructor never ran gets
// a 256-bit one here. Null only when memory runs out.
SHA3Hasher* SHA3Ready(SHA3Data* data) {
  if (!data->hasher) data->hasher = SHA3Create(256);
  return data->hasher;
}

void SHA3_Hook(REALobject instance) { SHA3Record(instance)->hasher = nullptr; }

void SHA3_Destructor(REALobject instance) {
  SHA3Data* data = SHA3Record(instance);
  delete data->hasher;
  data->hasher = nullptr;
}

void SHA3_Constructor(REALobject instance, RBInteger bits) {
  SHA3Data* data = SHA3Record(instance);
  delete data->hasher;
  data->hasher = SHA3Create(SHA3Width(bits));
}

void SHA3_Update(REALobject instance, REALstring data) {
  const ByteView bytes = StringBytes(data);
  if (bytes.empty()) return;
  if (SHA3Hasher* h = SHA3Ready(SHA3Record(instance))) SHA3Absorb(h, bytes.data(), bytes.size());
}

void SHA3_UpdateBlock(REALobject instance, REALobject data, RBInteger start, RBInteger length) {
  const uint8_t* bytes;
  size_t n;
  if (!DigestBlockRange(data, start, length, &bytes, &n)) return;
  if (SHA3Hasher* h = SHA3Ready(SHA3Record(instance))) SHA3Absorb(h, bytes, n);
}

// Finishes and writes the digest; its length, or 0 when there is no hasher.
size_t SHA3Digest(REALobject instance, uint8_t* out) {
  SHA3Hasher* h = SHA3Ready(SHA3Record(instance));
  if (!h) return 0;
  SHA3Finish(h);
  SHA3Output(h, out);
  return h->bits / 8;
}

REALstring SHA3_Final(REALobject instance) {
  uint8_t digest[64];
  return DigestResult(digest, SHA3Digest(instance, digest));
}

REALstring SHA3_FinalAsHex(REALobject instance) {
  uint8_t digest[64];
  return DigestHexResult(digest, SHA3Digest(instance, digest));
}

// ---- HMAC_SHA3 ----

struct HMAC_SHA3Data {
  SHA3Hasher* hasher;  // the inner hash
  uint8_t* keyBlock;   // L bytes: K ^ 0x36 after keying, K ^ 0x5C after Final
  int32_t bits;
  int32_t L;  // digest length in bytes, bits / 8
};

HMAC_SHA3Data* HMACSHA3Record(REALobject instance) {
  return static_cast<HMAC_SHA3Data*>(REALGetClassData(instance, &HMAC_SHA3Class));
}

void HMACSHA3Release(HMAC_SHA3Data* data) {
  delete data->hasher;
  delete[] data->keyBlock;
  data->hasher = nullptr;
  data->keyBlock = nullptr;
}

// Keys the object: K is the key zero-padded to L bytes, or its SHA-3 digest
// of the same width when it is longer; the inner hash starts with K ^ 0x36.
void HMACSHA3Key(HMAC_SHA3Data* data, RBInteger bits, REALstring key) {
  HMACSHA3Release(data);
  data->bits = static_cast<int32_t>(SHA3Width(bits));
  data->L = data->bits / 8;
  const size_t L = static_cast<size_t>(data->L);
  data->hasher = SHA3Create(static_cast<uint32_t>(data->bits));
  data->keyBlock = new (std::nothrow) uint8_t[L]();
  if (!data->hasher || !data->keyBlock) {
    HMACSHA3Release(data);
    return;
  }
  const ByteView keyBytes = StringBytes(key);
  if (keyBytes.size() > L) {
    SHA3Hasher* keyHash = SHA3Create(static_cast<uint32_t>(data->bits));
    if (!keyHash) {
      HMACSHA3Release(data);
      return;
    }
    SHA3Absorb(keyHash, keyBytes.data(), keyBytes.size());
    SHA3Finish(keyHash);
    SHA3Output(keyHash, data->keyBlock);
    delete keyHash;
  } else if (!keyBytes.empty()) {
    std::memcpy(data->keyBlock, keyBytes.data(), keyBytes.size());
  }
  for (size_t i = 0; i < L; ++i) data->keyBlock[i] ^= 0x36;
  SHA3Absorb(data->hasher, data->keyBlock, L);
}

// An object whose declared constructor never ran is keyed here at 256 bits
// with the empty key. False only when memory runs out.
bool HMACSHA3Ready(HMAC_SHA3Data* data) {
  if (!data->hasher) HMACSHA3Key(data, 256, nullptr);
  return data->hasher != nullptr;
}

void HMAC_SHA3_Hook(REALobject instance) {
  HMAC_SHA3Data* data = HMACSHA3Record(instance);
  data->hasher = nullptr;
  data->keyBlock = nullptr;
  data->bits = 0;
  data->L = 0;
}

void HMAC_SHA3_Destructor(REALobject instance) { HMACSHA3Release(HMACSHA3Record(instance)); }

void HMAC_SHA3_Constructor(REALobject instance, RBInteger bits, REALstring key) {
  HMACSHA3Key(HMACSHA3Record(instance), bits, key);
}

void HMAC_SHA3_Update(REALobject instance, REALstring data) {
  const ByteView bytes = StringBytes(data);
  if (bytes.empty()) return;
  HMAC_SHA3Data* record = HMACSHA3Record(instance);
  if (HMACSHA3Ready(record)) SHA3Absorb(record->hasher, bytes.data(), bytes.size());
}

void HMAC_SHA3_UpdateBlock(REALobject instance, REALobject data, RBInteger start, RBInteger length) {
  const uint8_t* bytes;
  size_t n;
  if (!DigestBlockRange(data, start, length, &bytes, &n)) return;
  HMAC_SHA3Data* record = HMACSHA3Record(instance);
  if (HMACSHA3Ready(record)) SHA3Absorb(record->hasher, bytes, n);
}

// Inner digest, then the key block turned from K ^ 0x36 into K ^ 0x5C (and
// back on the next Final), then SHA-3 over the key block and the inner
// digest. Writes L bytes; returns L, or 0 when memory runs out.
size_t HMACSHA3Digest(REALobject instance, uint8_t* out) {
  HMAC_SHA3Data* data = HMACSHA3Record(instance);
  if (!HMACSHA3Ready(data)) return 0;
  const size_t L = static_cast<size_t>(data->L);
  uint8_t inner[64];
  SHA3Finish(data->hasher);
  SHA3Output(data->hasher, inner);
  for (size_t i = 0; i < L; ++i) data->keyBlock[i] ^= 0x6A;
  SHA3Hasher* outer = SHA3Create(static_cast<uint32_t>(data->bits));
  if (!outer) return 0;
  SHA3Absorb(outer, data->keyBlock, L);
  SHA3Absorb(outer, inner, L);
  SHA3Finish(outer);
  SHA3Output(outer, out);
  delete outer;
  return L;
}

REALstring HMAC_SHA3_Final(REALobject instance) {
  uint8_t digest[64];
  return DigestResult(digest, HMACSHA3Digest(instance, digest));
}

REALstring HMAC_SHA3_FinalAsHex(REALobject instance) {
  uint8_t digest[64];
  return DigestHexResult(digest, HMACSHA3Digest(instance, digest));
}

// ---- Records ----

PluginMethodRecord SHA3Methods[] = {
    {ToProc(SHA3_Constructor), nullptr, "Constructor(bits as Integer)", kMemberFlags, 0, nullptr},
    {ToProc(SHA3_Update), nullptr, kDigestUpdateString, kMemberFlags, 0, nullptr},
    {ToProc(SHA3_UpdateBlock), nullptr, kDigestUpdateBlock, kMemberFlags, 0, nullptr},
    {ToProc(SHA3_Final), nullptr, kDigestFinal, kMemberFlags, 0, nullptr},
    {ToProc(SHA3_FinalAsHex), nullptr, "FinalAsHex() as String", kMemberFlags, 0, nullptr},
};

PluginMethodRecord HMAC_SHA3Methods[] = {
    {ToProc(HMAC_SHA3_Constructor), nullptr, "Constructor(bits as Integer,key as String)", kMemberFlags, 0, nullptr},
    {ToProc(HMAC_SHA3_Update), nullptr, kDigestUpdateString, kMemberFlags, 0, nullptr},
    {ToProc(HMAC_SHA3_UpdateBlock), nullptr, "Update(data as MemoryBlock,start as Integer, length as Integer)",
     kMemberFlags, 0, nullptr},
    {ToProc(HMAC_SHA3_Final), nullptr, kDigestFinal, kMemberFlags, 0, nullptr},
    {ToProc(HMAC_SHA3_FinalAsHex), nullptr, "FinalAsHex() as String", kMemberFlags, 0, nullptr},
};

// The widths, one table for SHA3 and HMAC_SHA3.
PluginConstantRecord SHA3Constants[] = {
    {"Bits_224 = 224", {}},
    {"Bits_256 = 256", {}},
    {"Bits_384 = 384", {}},
    {"Bits_512 = 512", {}},
};

REALclassDefinition SHA_256Class = PlainDigestClassRecord<SHA256Core, &SHA_256Class>("SHA_256");
REALclassDefinition HMAC_SHA_256Class = HmacClassRecord<SHA256Core, &SHA_256Class, &HMAC_SHA_256Class>("HMAC_SHA_256");
REALclassDefinition SHA_384Class = PlainDigestClassRecord<SHA384Core, &SHA_384Class>("SHA_384");
REALclassDefinition HMAC_SHA_384Class = HmacClassRecord<SHA384Core, &SHA_384Class, &HMAC_SHA_384Class>("HMAC_SHA_384");
REALclassDefinition SHA_512Class = PlainDigestClassRecord<SHA512Core, &SHA_512Class>("SHA_512");
REALclassDefinition HMAC_SHA_512Class = HmacClassRecord<SHA512Core, &SHA_512Class, &HMAC_SHA_512Class>("HMAC_SHA_512");
REALclassDefinition SHA3Class =
    DigestClassRecord("SHA3", sizeof(SHA3Data), SHA3_Hook, SHA3_Destructor, SHA3Methods, 5, SHA3Constants, 4);
REALclassDefinition HMAC_SHA3Class = DigestClassRecord("HMAC_SHA3", sizeof(HMAC_SHA3Data), HMAC_SHA3_Hook,
                                                       HMAC_SHA3_Destructor, HMAC_SHA3Methods, 5, SHA3Constants, 4);

REALclassDefinition* const kClasses[] = {&SHA_256Class, &HMAC_SHA_256Class, &SHA_384Class, &HMAC_SHA_384Class,
                                         &SHA_512Class, &HMAC_SHA_512Class, &SHA3Class,    &HMAC_SHA3Class};

}  // namespace

void PluginEntry() { RegisterDigestClasses(kEBuildString, false, kClasses); }
