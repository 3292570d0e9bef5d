/*
 * Keeps a CRC's parameters and tables in one record and runs a register held by the caller over
 * the message bytes. The tables depend on order, poly and reflectIn, so these must be set before a
 * build. Updates advance the register in the tables' form, and the final step turns it into the
 * CRC.
 */
#include "CrcModel.h"

#include <cstring>

void CrcModelInit(CrcModel* m, int32_t order) {
  std::memset(m, 0, sizeof *m);
  m->firstUpdate = 1;
  m->order = order;
  m->mask = static_cast<uint32_t>(CrcMask(static_cast<unsigned>(order)));
  m->highBit = uint32_t{1} << (order - 1);
}

void CrcModelSetMode(CrcModel* m, const CrcPreset* preset) {
  m->reflectIn = 0;
  m->reflectOut = 0;
  m->xorOut = 0;
  if (preset) {
    m->poly = preset->poly;
    m->referenceInitValue = preset->referenceInitValue;
    m->xorOut = preset->xorOut;
    m->reflectIn = preset->reflectIn;
    m->reflectOut = preset->reflectOut;
  }
}

void CrcModelSetParameters(CrcModel* m, uint32_t poly, uint32_t referenceInitValue, uint32_t xorOut, bool reflectIn,
                           bool reflectOut) {
  m->poly = poly;
  m->referenceInitValue = referenceInitValue;
  m->xorOut = xorOut;
  m->reflectIn = reflectIn;
  m->reflectOut = reflectOut;
  CrcModelBuildTable(m);
}

void CrcModelBuildTables(const CrcModel& m, CrcModelTables* out) {
  if (m.order < 8 || m.order > 32) return;
  const bool reflected = m.reflectIn != 0;
  CrcBuildTables(out, m.poly & m.mask, static_cast<unsigned>(m.order), reflected, reflected);
}

void CrcModelBuildTable(CrcModel* m) { CrcModelBuildTables(*m, &m->tables); }

uint32_t CrcModelUpdate(CrcModel* m, uint32_t r, const uint8_t* p, size_t n) {
  const unsigned width = static_cast<unsigned>(m->order);
  uint64_t reg = r & m->mask;
  // The caller's initial value is in normal form, so it is reversed once per message: with order
  // 8, 0x01 becomes 0x80.
  if (m->reflectIn && m->firstUpdate) {
    m->firstUpdate = 0;
    reg = reflect(reg, width);
  }
  if (n >= kFoldMinimum) {
    // Folding takes whole 16-byte blocks: of 100 bytes it takes 96 and leaves 4 to the tables, or
    // all 100 when it returns 0.
    size_t done = CrcFoldBlocks(m->tables.fold, &reg, p, n);
    p += done;
    n -= done;
  }
  reg = m->reflectIn ? SliceReflected(m->tables.t, reg, p, n) : SliceNormal(m->tables.t, width, reg, p, n, false);
  return static_cast<uint32_t>(reg);
}

uint32_t CrcModelFinal(const CrcModel* m, uint32_t r) {
  // Before the first byte of a reflected message the register still holds
  // the caller's value in normal form, so only reflectOut decides.
  const bool reflected = m->reflectIn && !m->firstUpdate;
  // A reflected register already holds the reversed CRC, so it is turned back only when reflectOut
  // is off.
  const bool reverse = reflected ? !m->reflectOut : m->reflectOut != 0;
  if (reverse) r = static_cast<uint32_t>(reflect(r, static_cast<unsigned>(m->order)));
  return (r ^ m->xorOut) & m->mask;
}
