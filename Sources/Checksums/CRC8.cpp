// Classes CRC8 (ten presets or free parameters, on the parameter model) and
// CRC1 and CRC3 (fixed parameters, bit by bit). The three are root classes
// with one record type, CRC8Data, so the functions they share fetch it
// through the CRC8 record. Registers and results are 8-bit values.
#include <iterator>

#include "ChecksumClasses.h"
#include "CrcInput.h"
#include "CrcModel.h"
#include "PluginFrame.h"
#include "Version.h"

using CRC8Data = CrcModel;

namespace {

// The row number is the mode, in the order of CRC8MethodEnumFields. Mode 1, for example, is
// polynomial 0x07 from 0 with a final XOR of 0x55. Reflected rows keep the polynomial in normal
// form too, so CRC8_ROHC shows 0x07, not 0xE0.
const CrcPreset kCRC8Presets[] = {
    {0x07, 0x00, 0x00, false, false},  // CRC8_GENERIC: CRC-8/SMBUS
    {0x07, 0x00, 0x55, false, false},  // CRC8_ITU: CRC-8/I-432-1
    {0x07, 0xFF, 0x00, true, true},    // CRC8_ROHC
    {0x39, 0x00, 0x00, true, true},    // CRC8_DARC
    {0x1D, 0xFD, 0x00, false, false},  // CRC8_I_CODE
    {0x1D, 0xFF, 0xFF, false, false},  // CRC8_J1850: CRC-8/SAE-J1850
    {0x31, 0x00, 0x00, true, true},    // CRC8_MAXIM: CRC-8/MAXIM-DOW
    {0x9B, 0x00, 0x00, true, true},    // CRC8_WCDMA
    {0x8D, 0x00, 0x00, false, false},  // CRC8_CCITT
    {0x1D, 0xFF, 0x00, true, true},    // CRC8_EBU: CRC-8/TECH-3250
};

CRC8Data* Data(REALobject instance) { return static_cast<CRC8Data*>(REALGetClassData(instance, &CRC8Class)); }

// The width has to be set here: SetFixed leaves highBit, mask and order alone, yet BitEngine and
// CRCBits_Final read them. For CRC3 the high bit has to be 0x4 and the mask 0x7.
void CRC8_Initialize(REALobject instance) { CrcModelInit(Data(instance), 8); }
void CRC1_Initialize(REALobject instance) { CrcModelInit(Data(instance), 1); }
void CRC3_Initialize(REALobject instance) { CrcModelInit(Data(instance), 3); }

void CRC8_ConstructorMode(REALobject instance, RBInteger mode) {
  // Shared by the CRC8 objects of the process, with one slot for each preset row.
  static CrcPresetCache<CrcModelTables, std::size(kCRC8Presets)> tables;
  CrcModelApplyMode(Data(instance), mode, kCRC8Presets, tables);
}

void CRC8_ConstructorCustom(REALobject instance, uint8_t poly, uint8_t referenceInitValue, uint8_t xorOut,
                            RBBoolean reflectIn, RBBoolean reflectOut) {
  CrcModelSetParameters(Data(instance), poly, referenceInitValue, xorOut, reflectIn != 0, reflectOut != 0);
}

// CRC1 and CRC3 build no table: their update goes bit by bit.
void SetFixed(REALobject instance, uint32_t poly, uint32_t referenceInitValue, bool reflected) {
  CRC8Data* data = Data(instance);
  data->poly = poly;
  data->referenceInitValue = referenceInitValue;
  data->xorOut = 0;
  data->reflectIn = reflected;
  data->reflectOut = reflected;
}

// With polynomial x + 1 the one-bit register is the parity of the message. From 0, the byte 0x07
// with its three one bits makes Update return 0x05, whose higher bits are left from earlier steps,
// and Final masks it to 1.
void CRC1_Constructor(REALobject instance) { SetFixed(instance, 0x1, 0x0, false); }
// CRC-3/ROHC: the register starts as three one bits, and both the input bytes and the result are
// reflected.
void CRC3_Constructor(REALobject instance) { SetFixed(instance, 0x3, 0x7, true); }

uint8_t CRC8_ReferenceInitValueGetter(REALobject instance, intptr_t) {
  return static_cast<uint8_t>(Data(instance)->referenceInitValue);
}

// The table-driven update of CRC8.
auto TableEngine(REALobject instance) {
  CRC8Data* data = Data(instance);
  return
      [data](uint8_t crc, const uint8_t* p, size_t n) { return static_cast<uint8_t>(CrcModelUpdate(data, crc, p, n)); };
}

// The bit-by-bit update of CRC1 and CRC3. The register keeps its normal
// form; bits above the width move up and out without feeding back.
auto BitEngine(REALobject instance) {
  const CRC8Data* data = Data(instance);
  return [data](uint8_t crc, const uint8_t* p, size_t n) {
    // Kept in 32 bits; on long messages the bits pushed past the top are dropped, which is well
    // defined for unsigned values. With n of 0 the register comes back unchanged.
    uint32_t r = crc;
    for (size_t i = 0; i < n; ++i) {
      // A reflected byte is mirrored first, so one loop, high bit first, serves both forms: 0x01
      // becomes 0x80 and its one bit enters first.
      uint32_t c = data->reflectIn ? static_cast<uint32_t>(reflect(p[i], 8)) : p[i];
      for (int bit = 7; bit >= 0; --bit) {
        // The top bit is read before the shift moves it out of place. t ends non-zero when it
        // differs from the message bit, and then the polynomial is XORed in. For CRC3 from 7, a
        // message bit 1 gives t = 0 and r = 14, low bits 6; a message bit 0 gives t = 4 and r = 14
        // ^ 3 = 13, low bits 5.
        uint32_t t = r & data->highBit;
        r <<= 1;
        if ((c >> bit) & 1) t ^= data->highBit;
        if (t) r ^= data->poly;
      }
    }
    // May hold bits above the width. The next update can take them, as highBit tests a bit within
    // the width, but the value is no result until Final has masked it.
    return static_cast<uint8_t>(r);
  };
}

uint8_t CRC8_Update(REALobject instance, REALstring data, uint8_t crc) {
  return CrcUpdateString(data, crc, TableEngine(instance));
}
uint8_t CRC8_UpdateMemoryBlock(REALobject instance, REALobject data, uint8_t crc) {
  return CrcUpdateBlock(data, crc, TableEngine(instance));
}
uint8_t CRC8_UpdateMemoryBlockRange(REALobject instance, REALobject data, RBInteger offset, RBInteger length,
                                    uint8_t crc) {
  return CrcUpdateBlockRange(data, offset, length, crc, TableEngine(instance));
}
uint8_t CRC8_UpdateByte(REALobject instance, uint8_t data, uint8_t crc) { return TableEngine(instance)(crc, &data, 1); }
uint8_t CRC8_Final(REALobject instance, uint8_t crc) {
  return static_cast<uint8_t>(CrcModelFinal(Data(instance), crc));
}
void CRC8_Reset(REALobject instance) { Data(instance)->firstUpdate = 1; }

// The CRCBits functions mirror the CRC8 ones over BitEngine; whether they compute CRC1 or CRC3 is
// decided by the object's fields alone.
uint8_t CRCBits_Update(REALobject instance, REALstring data, uint8_t crc) {
  return CrcUpdateString(data, crc, BitEngine(instance));
}
uint8_t CRCBits_UpdateMemoryBlock(REALobject instance, REALobject data, uint8_t crc) {
  return CrcUpdateBlock(data, crc, BitEngine(instance));
}
uint8_t CRCBits_UpdateMemoryBlockRange(REALobject instance, REALobject data, RBInteger offset, RBInteger length,
                                       uint8_t crc) {
  return CrcUpdateBlockRange(data, offset, length, crc, BitEngine(instance));
}
uint8_t CRCBits_UpdateByte(REALobject instance, uint8_t data, uint8_t crc) {
  return BitEngine(instance)(crc, &data, 1);
}
uint8_t CRCBits_Final(REALobject instance, uint8_t crc) {
  const CRC8Data* data = Data(instance);
  uint32_t r = crc;
  // The mirror comes before the XOR, as xorOut belongs to the reflected result. A CRC3 register of
  // 14 has low bits 110, mirrored to 011, so Final gives 3; the mask removes what is left above
  // the width.
  if (data->reflectOut) r = static_cast<uint32_t>(reflect(r, static_cast<unsigned>(data->order)));
  return static_cast<uint8_t>((r ^ data->xorOut) & data->mask);
}

float CRC8_PluginVersion() { return GetZenthraVersion(); }

// Read-only, since the setter is null. On CRC1 and CRC3 objects the getter gives 0 and 7 once
// their constructors have run.
PluginPropertyRecord CRC8Properties[] = {
    {0, "ReferenceInitValue", "UInt8", kMemberFlags, ToProc(CRC8_ReferenceInitValueGetter), nullptr, 0, {}},
};

PluginMethodRecord CRC8SharedMethods[] = {
    {ToProc(CRC8_PluginVersion), nullptr, "PluginVersion() as Single", kMemberFlags, 0, nullptr},
};

PluginMethodRecord CRC8Methods[] = {
    {ToProc(CRC8_ConstructorMode), nullptr, "Constructor(mode as CRC8MethodEnum)", kMemberFlags, 0, nullptr},
    {ToProc(CRC8_ConstructorCustom), nullptr,
     "Constructor(poly as UInt8, referenceInitValue as UInt8, xorOut as UInt8,reflectIn as Boolean, reflectOut as "
     "Boolean)",
     kMemberFlags, 0, nullptr},
    {ToProc(CRC8_Update), nullptr, "Update(data as String, crc as UInt8) as UInt8", kMemberFlags, 0, nullptr},
    {ToProc(CRC8_UpdateMemoryBlock), nullptr, "UpdateMemoryBlock(data as MemoryBlock, crc as UInt8) as UInt8",
     kMemberFlags, 0, nullptr},
    {ToProc(CRC8_UpdateMemoryBlockRange), nullptr,
     "UpdateMemoryBlock(data as MemoryBlock, offset as Integer, length as Integer, crc as UInt8) as UInt8",
     kMemberFlags, 0, nullptr},
    {ToProc(CRC8_Final), nullptr, "Final(crc as UInt8) as UInt8", kMemberFlags, 0, nullptr},
    {ToProc(CRC8_UpdateByte), nullptr, "UpdateByte(data as UInt8, crc as UInt8) as UInt8", kMemberFlags, 0, nullptr},
    {ToProc(CRC8_Reset), nullptr, "Reset()", kMemberFlags, 0, nullptr},
};

// CRC1 and CRC3: the same members over the bit-by-bit update, each with
// its own parameterless constructor. All three classes share CRC8's property
// and shared-method tables.
template <void (*Constructor)(REALobject)>
PluginMethodRecord CRCBitsMethods[] = {
    MethodRecord(Constructor, "Constructor()"),
    MethodRecord(CRCBits_Update, "Update(data as String, crc as UInt8) as UInt8"),
    MethodRecord(CRCBits_UpdateMemoryBlock, "UpdateMemoryBlock(data as MemoryBlock, crc as UInt8) as UInt8"),
    MethodRecord(CRCBits_UpdateMemoryBlockRange,
                 "UpdateMemoryBlock(data as MemoryBlock, offset as Integer, length as Integer, crc as UInt8) as UInt8"),
    MethodRecord(CRCBits_UpdateByte, "UpdateByte(data as UInt8, crc as UInt8) as UInt8"),
    MethodRecord(CRCBits_Final, "Final(crc as UInt8) as UInt8"),
    MethodRecord(CRC8_Reset, "Reset()"),
};

const char* CRC8MethodEnumFields[] = {
    "CRC8_GENERIC = 0", "CRC8_ITU = 1",   "CRC8_ROHC = 2",  "CRC8_DARC = 3",  "CRC8_I_CODE = 4",
    "CRC8_J1850 = 5",   "CRC8_MAXIM = 6", "CRC8_WCDMA = 7", "CRC8_CCITT = 8", "CRC8_EBU = 9",
};

PluginEnumRecord CRC8Enums[] = {
    {"CRC8MethodEnum", "Integer", kEnumFlags, CRC8MethodEnumFields, 10, {}},
};

}  // namespace

// Outside the unnamed namespace, to match the extern declaration that Data already relies on.
REALclassDefinition CRC8Class = {
    .version = kPluginVersion13,
    .name = "CRC8",
    .dataSize = sizeof(CRC8Data),
    .constructor = CRC8_Initialize,
    .properties = CRC8Properties,
    .propertyCount = 1,
    .methods = CRC8Methods,
    .methodCount = 8,
    .interfaces = "",
    .sharedMethods = CRC8SharedMethods,
    .sharedMethodCount = 1,
    .enums = CRC8Enums,
    .enumCount = 1,
};

// No enum is listed, as the constructor takes no mode. methodCount is measured from the table, so
// it follows a row added there.
REALclassDefinition CRC1Class = {
    .version = kPluginVersion13,
    .name = "CRC1",
    .dataSize = sizeof(CRC8Data),
    .constructor = CRC1_Initialize,
    .properties = CRC8Properties,
    .propertyCount = 1,
    .methods = CRCBitsMethods<CRC1_Constructor>,
    .methodCount = std::size(CRCBitsMethods<CRC1_Constructor>),
    .interfaces = "",
    .sharedMethods = CRC8SharedMethods,
    .sharedMethodCount = 1,
};

// This instance of the method table differs from CRC1's in its constructor row alone.
REALclassDefinition CRC3Class = {
    .version = kPluginVersion13,
    .name = "CRC3",
    .dataSize = sizeof(CRC8Data),
    .constructor = CRC3_Initialize,
    .properties = CRC8Properties,
    .propertyCount = 1,
    .methods = CRCBitsMethods<CRC3_Constructor>,
    .methodCount = std::size(CRCBitsMethods<CRC3_Constructor>),
    .interfaces = "",
    .sharedMethods = CRC8SharedMethods,
    .sharedMethodCount = 1,
};
