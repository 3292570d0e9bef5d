// VTRIPEMD: class RIPEMD, one of RIPEMD-128, -160, -256 or -320 chosen by
// "Constructor(bits as Integer)", streamed around the width's start,
// compress and finish routines.
#include <cstring>

#include "BlockBuffer.h"
#include "DigestClass.h"
#include "HostTable.h"
#include "RIPEMDCore.h"

namespace {

struct RIPEMDData {
  uint8_t block[64];  // the current, incomplete block
  int8_t pending;     // bytes held in block, 0 to 63
  uint64_t total;     // bytes absorbed
  uint32_t MDbuf[10];
  int32_t bits;
  RIPEMDInitProc init;
  RIPEMDCompressProc compress;
  RIPEMDFinishProc finish;
};

extern REALclassDefinition RIPEMD_Class;

RIPEMDData* Data(REALobject instance) { return static_cast<RIPEMDData*>(REALGetClassData(instance, &RIPEMD_Class)); }

// 128, 256 and 320 are taken as given; every other value is 160.
void SelectWidth(RIPEMDData* data, RBInteger bits) {
  switch (bits) {
    case 128:
      data->bits = 128;
      data->init = MDinit128, data->compress = compress128, data->finish = MDfinish128;
      break;
    case 256:
      data->bits = 256;
      data->init = MDinit256, data->compress = compress256, data->finish = MDfinish256;
      break;
    case 320:
      data->bits = 320;
      data->init = MDinit320, data->compress = compress320, data->finish = MDfinish320;
      break;
    default:
      data->bits = 160;
      data->init = MDinit160, data->compress = compress160, data->finish = MDfinish160;
      break;
  }
  data->init(data->MDbuf);
}

void CompressBytes(RIPEMDData* data, const uint8_t* p) {
  uint32_t X[16];
  for (int i = 0; i < 16; ++i) {
    X[i] = static_cast<uint32_t>(p[4 * i]) | static_cast<uint32_t>(p[4 * i + 1]) << 8 |
           static_cast<uint32_t>(p[4 * i + 2]) << 16 | static_cast<uint32_t>(p[4 * i + 3]) << 24;
  }
  data->compress(data->MDbuf, X);
}

void Absorb(RIPEMDData* data, const uint8_t* p, size_t n) {
  data->total += n;
  data->pending = static_cast<int8_t>(
      BufferBlocks(data->block, static_cast<size_t>(data->pending), p, n, [data](const uint8_t* q, size_t k) {
        for (; k; --k, q += kDigestBlockBytes) CompressBytes(data, q);
      }));
}

// The class constructor also gives the object the 160-bit width, so an
// object whose declared constructor never ran is a RIPEMD-160 object.
void RIPEMD_Constructor(REALobject instance) {
  RIPEMDData* data = Data(instance);
  data->pending = 0;
  data->total = 0;
  SelectWidth(data, 160);
}

void RIPEMD_Constructor2(REALobject instance, RBInteger bits) { SelectWidth(Data(instance), bits); }

void RIPEMD_Update(REALobject instance, REALstring data) {
  const uint8_t* bytes;
  size_t n;
  if (DigestStringBytes(data, &bytes, &n)) Absorb(Data(instance), bytes, n);
}

void RIPEMD_UpdateBlock(REALobject instance, REALobject data, RBInteger start, RBInteger length) {
  const uint8_t* bytes;
  size_t n;
  if (DigestBlockRange(data, start, length, &bytes, &n)) Absorb(Data(instance), bytes, n);
}

// Block, pending and total keep their values; only the chaining words
// change.
REALstring RIPEMD_Final(REALobject instance) {
  RIPEMDData* data = Data(instance);
  data->finish(data->MDbuf, data->block, static_cast<uint32_t>(data->total), static_cast<uint32_t>(data->total >> 32));
  uint8_t digest[40];
  const size_t length = static_cast<size_t>(data->bits) / 8;
  for (size_t i = 0; i < length; ++i) digest[i] = static_cast<uint8_t>(data->MDbuf[i / 4] >> (8 * (i % 4)));
  return DigestResult(digest, length);
}

PluginMethodRecord RIPEMD_Methods[] = {
    {ToProc(RIPEMD_Constructor2), nullptr, "Constructor(bits as Integer)", kMemberFlags, 0, nullptr},
    {ToProc(RIPEMD_Update), nullptr, "Update(data as String)", kMemberFlags, 0, nullptr},
    {ToProc(RIPEMD_UpdateBlock), nullptr, "Update(data as MemoryBlock,start as Integer,length as Integer)",
     kMemberFlags, 0, nullptr},
    {ToProc(RIPEMD_Final), nullptr, "Final() as String", kMemberFlags, 0, nullptr},
};

PluginConstantRecord RIPEMDConstants[] = {
    {"Bits_128 = 128", {}},
    {"Bits_160 = 160", {}},
    {"Bits_256 = 256", {}},
    {"Bits_320 = 320", {}},
};

REALclassDefinition RIPEMD_Class =
    DigestClassRecord("RIPEMD", sizeof(RIPEMDData), RIPEMD_Constructor, nullptr, RIPEMD_Methods, 4, RIPEMDConstants, 4);

REALclassDefinition* const kClasses[] = {&RIPEMD_Class};

}  // namespace

void PluginEntry() { RegisterDigestClasses(kEBuildString | kEUnlockString, true, kClasses); }
