// VTRIPEMD: class RIPEMD, one of RIPEMD-128, -160, -256 or -320 chosen by
// "Constructor(bits as Integer)": the width's start and compression
// routines under the Merkle-Damgard engine.
#include "DigestClass.h"
#include "HostTable.h"
#include "RIPEMDCore.h"
#include "StringBytes.h"

namespace {

struct RIPEMDData {
  RIPEMDState md;  // chaining words, count and pending bytes
  int32_t bits;
  RIPEMDInitProc init;
  RIPEMDCompressProc compress;
};

extern REALclassDefinition RIPEMD_Class;

RIPEMDData* Data(REALobject instance) { return static_cast<RIPEMDData*>(REALGetClassData(instance, &RIPEMD_Class)); }

// 128, 256 and 320 are taken as given; every other value is 160.
void SelectWidth(RIPEMDData* data, RBInteger bits) {
  switch (bits) {
    case 128:
      data->bits = 128;
      data->init = MDinit128, data->compress = compress128;
      break;
    case 256:
      data->bits = 256;
      data->init = MDinit256, data->compress = compress256;
      break;
    case 320:
      data->bits = 320;
      data->init = MDinit320, data->compress = compress320;
      break;
    default:
      data->bits = 160;
      data->init = MDinit160, data->compress = compress160;
      break;
  }
  data->init(data->md.h);
}

void Absorb(RIPEMDData* data, ByteView bytes) { MdUpdate(&data->md, bytes.data(), bytes.size(), data->compress); }

// The class constructor also gives the object the 160-bit width, so an
// object whose declared constructor never ran is a RIPEMD-160 object.
void RIPEMD_Constructor(REALobject instance) {
  RIPEMDData* data = Data(instance);
  data->md = RIPEMDState{};
  SelectWidth(data, 160);
}

void RIPEMD_Constructor2(REALobject instance, RBInteger bits) { SelectWidth(Data(instance), bits); }

void RIPEMD_Update(REALobject instance, REALstring data) { Absorb(Data(instance), StringBytes(data)); }

void RIPEMD_UpdateBlock(REALobject instance, REALobject data, RBInteger start, RBInteger length) {
  const uint8_t* bytes;
  size_t n;
  if (DigestBlockRange(data, start, length, &bytes, &n)) Absorb(Data(instance), ByteView(bytes, n));
}

// The pending bytes and the count keep their values; only the chaining
// words change.
REALstring RIPEMD_Final(REALobject instance) {
  RIPEMDData* data = Data(instance);
  uint8_t digest[40];
  const size_t length = static_cast<size_t>(data->bits) / 8;
  MdFinal(&data->md, digest, length, data->compress);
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
