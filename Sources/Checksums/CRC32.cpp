// Class CRC32: the parameter model at width 32, with nine presets or free
// parameters.
#include <iterator>

#include "ChecksumClasses.h"
#include "CrcInput.h"
#include "CrcModel.h"
#include "PluginFrame.h"
#include "Version.h"

using CRC32Data = CrcModel;

namespace {

// The row number is the mode: CRC32MethodEnumFields numbers its names 0 to 8 in this order, so a
// row moved here needs the same move there. The columns are polynomial, start value, final XOR,
// input and output reflection; mode 3 thus starts at 0 and ends with an XOR of 0xFFFFFFFF.
// Polynomials stay in normal form even where the flags are true.
const CrcPreset kCRC32Presets[] = {
    {0x04C11DB7, 0xFFFFFFFF, 0xFFFFFFFF, true, true},    // CRC32_GENERIC: CRC-32/ISO-HDLC
    {0x04C11DB7, 0xFFFFFFFF, 0xFFFFFFFF, false, false},  // CRC32_BZIP2
    {0x04C11DB7, 0xFFFFFFFF, 0x00000000, false, false},  // CRC32_MPEG2
    {0x04C11DB7, 0x00000000, 0xFFFFFFFF, false, false},  // CRC32_POSIX: CRC-32/CKSUM
    {0x04C11DB7, 0xFFFFFFFF, 0x00000000, true, true},    // CRC32_JAMCRC
    {0x1EDC6F41, 0xFFFFFFFF, 0xFFFFFFFF, true, true},    // CRC32_C: CRC-32/ISCSI
    {0xA833982B, 0xFFFFFFFF, 0xFFFFFFFF, true, true},    // CRC32_D
    {0x814141AB, 0x00000000, 0x00000000, false, false},  // CRC32_Q: CRC-32/AIXM
    {0x000000AF, 0x00000000, 0x00000000, false, false},  // CRC32_XFER
};

CRC32Data* Data(REALobject instance) { return static_cast<CRC32Data*>(REALGetClassData(instance, &CRC32Class)); }

// Runs as the class record's constructor hook, ahead of either Constructor method; neither passes
// a width, so the 32 has to be set here.
void CRC32_Initialize(REALobject instance) { CrcModelInit(Data(instance), 32); }

void CRC32_ConstructorMode(REALobject instance, RBInteger mode) {
  // Static, so one cache serves the objects of the whole process. Its slot count is taken from the
  // preset table and grows with it.
  static CrcPresetCache<CrcModelTables, std::size(kCRC32Presets)> tables;
  CrcModelApplyMode(Data(instance), mode, kCRC32Presets, tables);
}

void CRC32_ConstructorCustom(REALobject instance, uint32_t poly, uint32_t referenceInitValue, uint32_t xorOut,
                             RBBoolean reflectIn, RBBoolean reflectOut) {
  // Comparing with 0 turns the framework's Boolean into a C++ bool; whatever is not 0 counts as
  // true.
  CrcModelSetParameters(Data(instance), poly, referenceInitValue, xorOut, reflectIn != 0, reflectOut != 0);
}

uint32_t CRC32_ReferenceInitValueGetter(REALobject instance, intptr_t) { return Data(instance)->referenceInitValue; }

// Binds the object's model to the three-argument form the update helpers take. The lambda keeps a
// bare pointer, so it must not outlive the object. As its return type is deduced, it has to be
// defined above its callers.
auto Engine(REALobject instance) {
  CRC32Data* data = Data(instance);
  return [data](uint32_t crc, const uint8_t* p, size_t n) { return CrcModelUpdate(data, crc, p, n); };
}

uint32_t CRC32_Update(REALobject instance, REALstring data, uint32_t crc) {
  return CrcUpdateString(data, crc, Engine(instance));
}

uint32_t CRC32_UpdateMemoryBlock(REALobject instance, REALobject data, uint32_t crc) {
  return CrcUpdateBlock(data, crc, Engine(instance));
}

uint32_t CRC32_UpdateMemoryBlockRange(REALobject instance, REALobject data, RBInteger offset, RBInteger length,
                                      uint32_t crc) {
  return CrcUpdateBlockRange(data, offset, length, crc, Engine(instance));
}

uint32_t CRC32_UpdateByte(REALobject instance, uint8_t data, uint32_t crc) {
  return CrcModelUpdate(Data(instance), crc, &data, 1);
}

uint32_t CRC32_Final(REALobject instance, uint32_t crc) { return CrcModelFinal(Data(instance), crc); }

// Parameters stay as they are. The running value is held by the caller, who starts a new message
// from ReferenceInitValue again.
void CRC32_Reset(REALobject instance) { Data(instance)->firstUpdate = 1; }

float CRC32_PluginVersion() { return GetZenthraVersion(); }

PluginPropertyRecord CRC32Properties[] = {
    {0, "ReferenceInitValue", "UInt32", kMemberFlags, ToProc(CRC32_ReferenceInitValueGetter), nullptr, 0, {}},
};

// The declared types must agree with the C++ parameters after the instance: String with
// REALstring, MemoryBlock with REALobject, Integer with RBInteger.
PluginMethodRecord CRC32Methods[] = {
    {ToProc(CRC32_ConstructorMode), nullptr, "Constructor(mode as CRC32MethodEnum)", kMemberFlags, 0, nullptr},
    {ToProc(CRC32_ConstructorCustom), nullptr,
     "Constructor(poly as UInt32, referenceInitValue as UInt32, xorOut as UInt32,reflectIn as Boolean, reflectOut "
     "as Boolean)",
     kMemberFlags, 0, nullptr},
    {ToProc(CRC32_Update), nullptr, "Update(data as String, crc as UInt32) as UInt32", kMemberFlags, 0, nullptr},
    {ToProc(CRC32_UpdateMemoryBlock), nullptr, "UpdateMemoryBlock(data as MemoryBlock, crc as UInt32) as UInt32",
     kMemberFlags, 0, nullptr},
    {ToProc(CRC32_UpdateMemoryBlockRange), nullptr,
     "UpdateMemoryBlock(data as MemoryBlock, offset as Integer, length as Integer, crc as UInt32) as UInt32",
     kMemberFlags, 0, nullptr},
    {ToProc(CRC32_UpdateByte), nullptr, "UpdateByte(data as UInt8, crc as UInt32) as UInt32", kMemberFlags, 0, nullptr},
    {ToProc(CRC32_Final), nullptr, "Final(crc as UInt32) as UInt32", kMemberFlags, 0, nullptr},
    {ToProc(CRC32_Reset), nullptr, "Reset()", kMemberFlags, 0, nullptr},
};

PluginMethodRecord CRC32SharedMethods[] = {
    {ToProc(CRC32_PluginVersion), nullptr, "PluginVersion() as Single", kMemberFlags, 0, nullptr},
};

const char* CRC32MethodEnumFields[] = {
    "CRC32_GENERIC = 0", "CRC32_BZIP2 = 1", "CRC32_MPEG2 = 2", "CRC32_POSIX = 3", "CRC32_JAMCRC = 4",
    "CRC32_C = 5",       "CRC32_D = 6",     "CRC32_Q = 7",     "CRC32_XFER = 8",
};

PluginEnumRecord CRC32Enums[] = {
    {"CRC32MethodEnum", "Integer", kEnumFlags, CRC32MethodEnumFields, 9, {}},
};

}  // namespace

// The counts are written by hand and must follow the arrays: a ninth method row needs methodCount
// raised from 8.
REALclassDefinition CRC32Class = {
    .version = kPluginVersion13,
    .name = "CRC32",
    .dataSize = sizeof(CRC32Data),
    .constructor = CRC32_Initialize,
    .properties = CRC32Properties,
    .propertyCount = 1,
    .methods = CRC32Methods,
    .methodCount = 8,
    .interfaces = "",
    .sharedMethods = CRC32SharedMethods,
    .sharedMethodCount = 1,
    .enums = CRC32Enums,
    .enumCount = 1,
};
