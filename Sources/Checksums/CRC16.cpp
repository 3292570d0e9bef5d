// Class CRC16: 21 presets or free parameters. The register stays in normal
// form; a reflected input runs through it with the bits of each byte
// reversed, and Final reverses the register when reflectOut is set.
#include <cstring>
#include <iterator>

#include "ChecksumClasses.h"
#include "CrcEngine.h"
#include "CrcInput.h"
#include "CrcPresetCache.h"
#include "PluginFrame.h"
#include "Version.h"

namespace {

// Declared ahead because the engine's signature names the record and the record holds an engine.
struct CRC16Data;
using Crc16Engine = uint16_t (*)(const CRC16Data* data, uint16_t r, const uint8_t* p, size_t n);

// Parameters and tables of one object. The running CRC is not among them: callers pass it to each
// update and get the new one back, so one object can serve several interleaved computations.
struct CRC16Data {
  uint16_t poly;
  uint16_t xorOut;
  // Follows reflectIn, as do the folding constants in tables. The two must change together, or
  // long inputs would be folded with constants of the other form.
  Crc16Engine engine;
  RBBoolean reflectIn;
  RBBoolean reflectOut;
  // Only reported to the caller, who passes it as the first crc; no update applies it. It is in
  // normal form for reflected presets as well.
  uint16_t referenceInitValue;
  // Slicing-by-8 tables of the normal register (t[0] is the byte table),
  // and the folding constants: of the reflected register for a reflected
  // input.
  CrcTables<uint16_t> tables;
};

// The polynomial is written with its highest power first and x^16 left out, so 0x1021 and not the
// mirrored 0x8408. One flag stands for both reflectIn and reflectOut.
struct Crc16Preset {
  uint16_t poly;
  uint16_t referenceInitValue;
  uint16_t xorOut;
  bool reflected;
};

// Indexed by the constructor's mode, so the order must match the numbers in CRC16MethodEnumFields.
const Crc16Preset kCRC16Presets[] = {
    {0x8005, 0x0000, 0x0000, true},   // CRC16_GENERIC: CRC-16/ARC
    {0x1021, 0x1D0F, 0x0000, false},  // CRC16_AUG_CCITT: CRC-16/SPI-FUJITSU
    {0x1021, 0xFFFF, 0x0000, false},  // CRC16_CCITT: CRC-16/IBM-3740
    {0x0589, 0x0000, 0x0001, false},  // CRC16_DECT_R
    {0x0589, 0x0000, 0x0000, false},  // CRC16_DECT_X
    {0x3D65, 0x0000, 0xFFFF, false},  // CRC16_EN_13757
    {0x1021, 0xFFFF, 0xFFFF, false},  // CRC16_GENIBUS
    {0x8BB7, 0x0000, 0x0000, false},  // CRC16_T10_DIF
    {0xA097, 0x0000, 0x0000, false},  // CRC16_TELEDISK
    {0x8005, 0x0000, 0x0000, false},  // CRC16_BUYPASS: CRC-16/UMTS
    {0x8005, 0x800D, 0x0000, false},  // CRC16_DDS_110
    {0x3D65, 0x0000, 0xFFFF, true},   // CRC16_DNP
    {0x8005, 0x0000, 0xFFFF, true},   // CRC16_MAXIM: CRC-16/MAXIM-DOW
    {0x1021, 0xB2AA, 0x0000, true},   // CRC16_RIELLO
    {0x1021, 0xFFFF, 0x0000, true},   // CRC16_MCRF4XX
    {0x1021, 0x89EC, 0x0000, true},   // CRC16_TMS37157
    {0x8005, 0xFFFF, 0xFFFF, true},   // CRC16_USB
    {0x1021, 0xC6C6, 0x0000, true},   // CRC16_CRC_A: CRC-16/ISO-IEC-14443-3-A
    {0x1021, 0x0000, 0x0000, true},   // CRC16_KERMIT
    {0x8005, 0xFFFF, 0x0000, true},   // CRC16_MODBUS
    {0x1021, 0xFFFF, 0xFFFF, true},   // CRC16_IBM_SDLC
};

uint16_t CalculateCrc16(const CRC16Data* data, uint16_t r, const uint8_t* p, size_t n) {
  uint64_t reg = r;
  // Folding consumes a leading part of the input and reports its size; the tables then carry the
  // register on over the remaining bytes.
  if (n >= kFoldMinimum) {
    size_t done = CrcFoldBlocks(data->tables.fold, &reg, p, n);
    p += done;
    n -= done;
  }
  return static_cast<uint16_t>(SliceNormal(data->tables.t, 16, reg, p, n, false));
}

// The normal register over the bytes with their bits reversed. The folding
// engine runs the mirror image of that: the reflected register over the
// bytes as they are.
uint16_t CalculateCrc16Reflect(const CRC16Data* data, uint16_t r, const uint8_t* p, size_t n) {
  uint64_t reg = r;
  if (n >= kFoldMinimum) {
    // The register is mirrored on the way in and back on the way out, because the table code below
    // expects normal form: 0x0001 enters the folding as 0x8000.
    uint64_t mirrored = reflect(reg, 16);
    size_t done = CrcFoldBlocks(data->tables.fold, &mirrored, p, n);
    reg = reflect(mirrored, 16);
    p += done;
    n -= done;
  }
  return static_cast<uint16_t>(SliceNormal(data->tables.t, 16, reg, p, n, true));
}

CRC16Data* Data(REALobject instance) { return static_cast<CRC16Data*>(REALGetClassData(instance, &CRC16Class)); }

// The tables of the polynomial and the folding constants of the input's form.
void BuildTables(const CRC16Data& data, CrcTables<uint16_t>* out) {
  // Reads poly and reflectIn from the record, so both must be set before the call. xorOut and
  // reflectOut have no influence on the tables.
  CrcBuildTables(out, data.poly, 16, false, data.reflectIn != 0);
}

void CRC16_Initialize(REALobject instance) {
  CRC16Data* data = Data(instance);
  std::memset(data, 0, sizeof *data);
  // Gives an object whose declared constructor never ran a valid function to call instead of a
  // null pointer.
  data->engine = CalculateCrc16;
}

void CRC16_ConstructorMode(REALobject instance, RBInteger mode) {
  CRC16Data* data = Data(instance);
  // Clears what an earlier constructor call may have left: the preset branch below sets the flags
  // and the reflecting engine only for reflected presets.
  data->reflectIn = 0;
  data->reflectOut = 0;
  data->xorOut = 0;
  data->engine = CalculateCrc16;
  // An unknown mode leaves poly and referenceInitValue as they are, which is zero on a new object,
  // and builds the tables from that.
  if (mode < 0 || static_cast<uint64_t>(mode) >= std::size(kCRC16Presets)) {
    BuildTables(*data, &data->tables);
    return;
  }
  const Crc16Preset& p = kCRC16Presets[mode];
  data->poly = p.poly;
  data->referenceInitValue = p.referenceInitValue;
  data->xorOut = p.xorOut;
  if (p.reflected) {
    data->reflectIn = 1;
    data->reflectOut = 1;
    data->engine = CalculateCrc16Reflect;
  }
  // One cache serves all objects, with a slot per preset. The builder reads this object's poly and
  // reflectIn, which is why they are stored first; the assignment then gives the object tables of
  // its own.
  static CrcPresetCache<CrcTables<uint16_t>, std::size(kCRC16Presets)> tables;
  data->tables = tables.get(static_cast<size_t>(mode), [data](CrcTables<uint16_t>* t) { BuildTables(*data, t); });
}

// The two reflect flags are independent here: reflectIn picks the engine and the folding
// constants, while reflectOut matters only in Final. The tables are built anew on each call, since
// free parameters have no preset slot.
void CRC16_ConstructorCustom(REALobject instance, uint16_t poly, uint16_t referenceInitValue, uint16_t xorOut,
                             RBBoolean reflectIn, RBBoolean reflectOut) {
  CRC16Data* data = Data(instance);
  data->poly = poly;
  data->referenceInitValue = referenceInitValue;
  data->xorOut = xorOut;
  data->reflectIn = reflectIn != 0;
  data->reflectOut = reflectOut != 0;
  data->engine = data->reflectIn ? CalculateCrc16Reflect : CalculateCrc16;
  BuildTables(*data, &data->tables);
}

uint16_t CRC16_ReferenceInitValueGetter(REALobject instance, intptr_t) { return Data(instance)->referenceInitValue; }

// The lambda keeps a pointer into the object's record, so it must not outlive the call it is made
// for. With a deduced return type, this function has to be defined above its users.
auto Engine(REALobject instance) {
  const CRC16Data* data = Data(instance);
  return [data](uint16_t crc, const uint8_t* p, size_t n) { return data->engine(data, crc, p, n); };
}

// Takes the register and returns it unfinished, so data may be split anywhere. In CRC16_CCITT
// mode, "123456789" from 0xFFFF gives 0x29B1, in one call or as "1234" and then "56789".
uint16_t CRC16_Update(REALobject instance, REALstring data, uint16_t crc) {
  return CrcUpdateString(data, crc, Engine(instance));
}

uint16_t CRC16_UpdateMemoryBlock(REALobject instance, REALobject data, uint16_t crc) {
  return CrcUpdateBlock(data, crc, Engine(instance));
}

uint16_t CRC16_UpdateMemoryBlockRange(REALobject instance, REALobject data, RBInteger offset, RBInteger length,
                                      uint16_t crc) {
  return CrcUpdateBlockRange(data, offset, length, crc, Engine(instance));
}

uint16_t CRC16_UpdateByte(REALobject instance, uint8_t data, uint16_t crc) { return Engine(instance)(crc, &data, 1); }

// Reverses first and applies xorOut second; swapped, a xorOut of 0x0001 would flip the opposite
// end. For CRC16_USB over "123456789" the register 0xECD2 reverses to 0x4B37 and ends as 0xB4C8.
// The result is no longer a register value, so further updates must continue from the crc that was
// passed in.
uint16_t CRC16_Final(REALobject instance, uint16_t crc) {
  const CRC16Data* data = Data(instance);
  if (data->reflectOut) crc = static_cast<uint16_t>(reflect(crc, 16));
  return crc ^ data->xorOut;
}

// Nothing to reset, as the object holds no running value: a new computation starts by passing
// ReferenceInitValue again.
void CRC16_Reset(REALobject) {}

float CRC16_PluginVersion() { return GetZenthraVersion(); }

PluginPropertyRecord CRC16Properties[] = {
    {0, "ReferenceInitValue", "UInt16", kMemberFlags, ToProc(CRC16_ReferenceInitValueGetter), nullptr, 0, {}},
};

// Each declaration's parameters must agree in order and type with the C++ function behind it,
// because ToProc is given the function alone and the signature is only text.
PluginMethodRecord CRC16Methods[] = {
    {ToProc(CRC16_ConstructorMode), nullptr, "Constructor(mode as CRC16MethodEnum)", kMemberFlags, 0, nullptr},
    {ToProc(CRC16_ConstructorCustom), nullptr,
     "Constructor(poly as UInt16, referenceInitValue as UInt16, xorOut as UInt16,reflectIn as Boolean, reflectOut "
     "as Boolean)",
     kMemberFlags, 0, nullptr},
    {ToProc(CRC16_Update), nullptr, "Update(data as String, crc as UInt16) as UInt16", kMemberFlags, 0, nullptr},
    {ToProc(CRC16_UpdateMemoryBlock), nullptr, "UpdateMemoryBlock(data as MemoryBlock, crc as UInt16) as UInt16",
     kMemberFlags, 0, nullptr},
    {ToProc(CRC16_UpdateMemoryBlockRange), nullptr,
     "UpdateMemoryBlock(data as MemoryBlock, offset as Integer, length as Integer, crc as UInt16) as UInt16",
     kMemberFlags, 0, nullptr},
    {ToProc(CRC16_UpdateByte), nullptr, "UpdateByte(data as UInt8, crc as UInt16) as UInt16", kMemberFlags, 0, nullptr},
    {ToProc(CRC16_Final), nullptr, "Final(crc as UInt16) as UInt16", kMemberFlags, 0, nullptr},
    {ToProc(CRC16_Reset), nullptr, "Reset()", kMemberFlags, 0, nullptr},
};

PluginMethodRecord CRC16SharedMethods[] = {
    {ToProc(CRC16_PluginVersion), nullptr, "PluginVersion() as Single", kMemberFlags, 0, nullptr},
};

// Each number is an index into kCRC16Presets; a new preset needs its entry at the same position in
// both lists.
const char* CRC16MethodEnumFields[] = {
    "CRC16_GENERIC = 0",   "CRC16_AUG_CCITT = 1", "CRC16_CCITT = 2",   "CRC16_DECT_R = 3",   "CRC16_DECT_X = 4",
    "CRC16_EN_13757 = 5",  "CRC16_GENIBUS = 6",   "CRC16_T10_DIF = 7", "CRC16_TELEDISK = 8", "CRC16_BUYPASS = 9",
    "CRC16_DDS_110 = 10",  "CRC16_DNP = 11",      "CRC16_MAXIM = 12",  "CRC16_RIELLO = 13",  "CRC16_MCRF4XX = 14",
    "CRC16_TMS37157 = 15", "CRC16_USB = 16",      "CRC16_CRC_A = 17",  "CRC16_KERMIT = 18",  "CRC16_MODBUS = 19",
    "CRC16_IBM_SDLC = 20",
};

// The 21 is the number of strings in CRC16MethodEnumFields and has to grow with it.
PluginEnumRecord CRC16Enums[] = {
    {"CRC16MethodEnum", "Integer", kEnumFlags, CRC16MethodEnumFields, 21, {}},
};

}  // namespace

// The counts are written out by hand, so a record added to one of the arrays is not covered until
// its count here is raised.
REALclassDefinition CRC16Class = {
    .version = kPluginVersion13,
    .name = "CRC16",
    .dataSize = sizeof(CRC16Data),
    .constructor = CRC16_Initialize,
    .properties = CRC16Properties,
    .propertyCount = 1,
    .methods = CRC16Methods,
    .methodCount = 8,
    .interfaces = "",
    .sharedMethods = CRC16SharedMethods,
    .sharedMethodCount = 1,
    .enums = CRC16Enums,
    .enumCount = 1,
};
