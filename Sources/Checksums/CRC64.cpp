// Class CRC64: four presets, each on the folding engine and slicing-by-8.
// A reflected register runs tables kept in the object, copied from its
// preset's, which are built once per process; a normal one, always of
// ECMA-182, runs the ECMA-182 tables built at compile time.
#include <cstddef>
#include <cstring>

#include "ChecksumClasses.h"
#include "CrcEngine.h"
#include "CrcInput.h"
#include "CrcPresetCache.h"
#include "PluginFrame.h"
#include "Version.h"

namespace {

struct CRC64Data {
  uint64_t poly;
  uint64_t xorOut;
  RBBoolean reflectIn;
  RBBoolean reflectOut;
  uint64_t referenceInitValue;
  // The slicing-by-8 tables of a reflected register, and the folding
  // constants (of either form).
  CrcTables<uint64_t> tables;
};

constexpr uint64_t kEcma182 = 0x42F0E1EBA9EA3693;

// The tables of the polynomial, in the register's form.
void BuildTables(CrcTables<uint64_t>* out, uint64_t poly, bool reflected) {
  CrcBuildTables(out, poly, 64, reflected, reflected);
}

struct EcmaSlices {
  uint64_t t[8][256];
};

constexpr EcmaSlices MakeEcmaSlices() {
  EcmaSlices slices{};
  BuildNormalTable(slices.t[0], kEcma182, 64);
  BuildSliceTables(slices.t, 64, false);
  return slices;
}

// The normal register's tables and folding constants, those of ECMA-182.
constexpr EcmaSlices kEcmaSlices = MakeEcmaSlices();
constexpr CrcFold kEcmaFold = CrcFoldConstants(kEcma182, 64, false);
static_assert(kEcmaSlices.t[0][1] == kEcma182, "ECMA-182 tables");

uint64_t Crc64Update(const CRC64Data* data, uint64_t r, const uint8_t* p, size_t n) {
  if (n >= kFoldMinimum) {
    size_t done = CrcFoldBlocks(data->tables.fold, &r, p, n);
    p += done;
    n -= done;
  }
  if (data->reflectIn) return SliceReflected(data->tables.t, r, p, n);
  return SliceNormal(kEcmaSlices.t, 64, r, p, n, false);
}

CRC64Data* Data(REALobject instance) { return static_cast<CRC64Data*>(REALGetClassData(instance, &CRC64Class)); }

// An object no constructor has run on is a normal register over the
// ECMA-182 tables, without the folding engine. Its own tables are left as
// they are: only a register made reflected by a constructor reads them, and
// that constructor writes them first.
void CRC64_Initialize(REALobject instance) {
  CRC64Data* data = Data(instance);
  std::memset(data, 0, offsetof(CRC64Data, tables));
  data->tables.fold = CrcFold{};
}

void CRC64_ConstructorMode(REALobject instance, RBInteger mode) {
  CRC64Data* data = Data(instance);
  data->reflectIn = 1;
  data->reflectOut = 1;
  switch (mode) {
    case 0:  // CRC64_Jones
      data->poly = 0xAD93D23594C935A9;
      data->referenceInitValue = ~uint64_t{0};
      break;
    case 1:  // CRC64_1B
      data->poly = 0x000000000000001B;
      data->referenceInitValue = 0;
      break;
    case 2:  // CRC64_GENERIC: CRC-64/ECMA-182
      data->poly = kEcma182;
      data->referenceInitValue = 0;
      data->xorOut = 0;
      data->reflectIn = data->reflectOut = 0;
      break;
    case 3:  // CRC64_WE
      data->poly = kEcma182;
      data->referenceInitValue = ~uint64_t{0};
      data->xorOut = ~uint64_t{0};
      data->reflectIn = data->reflectOut = 0;
      break;
    default:
      BuildTables(&data->tables, data->poly, data->reflectIn != 0);
      return;
  }
  if (data->reflectIn) {  // CRC64_Jones and CRC64_1B
    static CrcPresetCache<CrcTables<uint64_t>, 2> presets;
    data->tables =
        presets.get(static_cast<size_t>(mode), [data](CrcTables<uint64_t>* t) { BuildTables(t, data->poly, true); });
  } else {
    data->tables.fold = kEcmaFold;
    data->tables.fold.ready = CrcFoldSupported();
  }
}

uint64_t CRC64_ReferenceInitValueGetter(REALobject instance, intptr_t) { return Data(instance)->referenceInitValue; }

auto Engine(REALobject instance) {
  const CRC64Data* data = Data(instance);
  return [data](uint64_t crc, const uint8_t* p, size_t n) { return Crc64Update(data, crc, p, n); };
}

uint64_t CRC64_Update(REALobject instance, REALstring data, uint64_t crc) {
  return CrcUpdateString(data, crc, Engine(instance));
}

uint64_t CRC64_UpdateMemoryBlock(REALobject instance, REALobject data, uint64_t crc) {
  return CrcUpdateBlock(data, crc, Engine(instance));
}

uint64_t CRC64_UpdateMemoryBlockRange(REALobject instance, REALobject data, RBInteger offset, RBInteger length,
                                      uint64_t crc) {
  return CrcUpdateBlockRange(data, offset, length, crc, Engine(instance));
}

uint64_t CRC64_UpdateByte(REALobject instance, uint8_t data, uint64_t crc) { return Engine(instance)(crc, &data, 1); }

uint64_t CRC64_Final(REALobject instance, uint64_t crc) { return crc ^ Data(instance)->xorOut; }

void CRC64_Reset(REALobject) {}

float CRC64_PluginVersion() { return GetZenthraVersion(); }

PluginPropertyRecord CRC64Properties[] = {
    {0, "ReferenceInitValue", "UInt64", kMemberFlags, ToProc(CRC64_ReferenceInitValueGetter), nullptr, 0, {}},
};

PluginMethodRecord CRC64Methods[] = {
    {ToProc(CRC64_ConstructorMode), nullptr, "Constructor(mode as CRC64MethodEnum)", kMemberFlags, 0, nullptr},
    {ToProc(CRC64_Update), nullptr, "Update(data as String, crc as UInt64) as UInt64", kMemberFlags, 0, nullptr},
    {ToProc(CRC64_UpdateMemoryBlock), nullptr, "UpdateMemoryBlock(data as MemoryBlock, crc as UInt64) as UInt64",
     kMemberFlags, 0, nullptr},
    {ToProc(CRC64_UpdateMemoryBlockRange), nullptr,
     "UpdateMemoryBlock(data as MemoryBlock, offset as Integer, length as Integer, crc as UInt64) as UInt64",
     kMemberFlags, 0, nullptr},
    {ToProc(CRC64_Final), nullptr, "Final(crc as UInt64) as UInt64", kMemberFlags, 0, nullptr},
    {ToProc(CRC64_UpdateByte), nullptr, "UpdateByte(data as UInt8, crc as UInt64) as UInt64", kMemberFlags, 0, nullptr},
    {ToProc(CRC64_Reset), nullptr, "Reset()", kMemberFlags, 0, nullptr},
};

PluginMethodRecord CRC64SharedMethods[] = {
    {ToProc(CRC64_PluginVersion), nullptr, "PluginVersion() as Single", kMemberFlags, 0, nullptr},
};

const char* CRC64MethodEnumFields[] = {"CRC64_Jones = 0", "CRC64_1B = 1", "CRC64_GENERIC = 2", "CRC64_WE = 3"};

PluginEnumRecord CRC64Enums[] = {
    {"CRC64MethodEnum", "Integer", kEnumFlags, CRC64MethodEnumFields, 4, {}},
};

}  // namespace

REALclassDefinition CRC64Class = {
    .version = kPluginVersion13,
    .name = "CRC64",
    .dataSize = sizeof(CRC64Data),
    .constructor = CRC64_Initialize,
    .properties = CRC64Properties,
    .propertyCount = 1,
    .methods = CRC64Methods,
    .methodCount = 7,
    .interfaces = "",
    .sharedMethods = CRC64SharedMethods,
    .sharedMethodCount = 1,
    .enums = CRC64Enums,
    .enumCount = 1,
};
