// The CRC parameter model: width (order), polynomial, initial value, input
// and output reflection and final XOR, with a byte table. It is the instance
// record of CRC32 (CRC32Data) and of CRC8, CRC1 and CRC3 (CRC8Data).
//
// The caller holds the register: it starts a message with
// referenceInitValue, passes each returned value into the next update and
// turns the last one into the CRC with CrcModelFinal. A reflected model runs
// its register reflected; the first update of a message (firstUpdate set by
// the hook and by Reset) reflects the caller's initial value.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CrcEngine.h"
#include "CrcPresetCache.h"
#include "PluginSDK.h"

using CrcModelTables = CrcTables<uint32_t>;

struct CrcModel {
  uint8_t firstUpdate;
  int32_t order;
  uint32_t poly;
  uint32_t referenceInitValue;
  uint32_t xorOut;
  RBBoolean reflectIn;
  RBBoolean reflectOut;
  uint32_t mask;
  uint32_t highBit;
  // tables.t[0] is the byte table; tables 1 to 7 extend it for
  // slicing-by-8. Then the folding constants.
  CrcModelTables tables;
};

// One preset: the parameters an enum constructor writes.
struct CrcPreset {
  uint32_t poly;
  uint32_t referenceInitValue;
  uint32_t xorOut;
  bool reflectIn;
  bool reflectOut;
};

// The constructor hook's values: firstUpdate 1, the width's order, mask and
// high bit, everything else 0.
void CrcModelInit(CrcModel* m, int32_t order);

// The custom constructor: the five parameters as given, then the table.
void CrcModelSetParameters(CrcModel* m, uint32_t poly, uint32_t referenceInitValue, uint32_t xorOut, bool reflectIn,
                           bool reflectOut);

// Builds the tables (and the folding constants) of `m`'s order, poly and
// reflectIn into `out`. Orders from 8 to 32 only.
void CrcModelBuildTables(const CrcModel& m, CrcModelTables* out);

// CrcModelBuildTables into the model's own tables.
void CrcModelBuildTable(CrcModel* m);

// The parameters the enum constructor writes: reflection off and xorOut 0,
// then the preset's, when there is one.
void CrcModelSetMode(CrcModel* m, const CrcPreset* preset);

// The enum constructor: CrcModelSetMode, then the preset's tables from
// `cache` when `mode` names one of the presets, else the table of what the
// model holds.
template <size_t N>
void CrcModelApplyMode(CrcModel* m, RBInteger mode, const CrcPreset (&presets)[N],
                       CrcPresetCache<CrcModelTables, N>& cache) {
  if (mode < 0 || static_cast<uint64_t>(mode) >= N) {
    CrcModelSetMode(m, nullptr);
    CrcModelBuildTable(m);
    return;
  }
  CrcModelSetMode(m, &presets[mode]);
  m->tables = cache.get(static_cast<size_t>(mode), [m](CrcModelTables* t) { CrcModelBuildTables(*m, t); });
}

// The register after the bytes (n > 0); it keeps the low order bits.
uint32_t CrcModelUpdate(CrcModel* m, uint32_t r, const uint8_t* p, size_t n);

// The CRC of the message that left the register r.
uint32_t CrcModelFinal(const CrcModel* m, uint32_t r);
