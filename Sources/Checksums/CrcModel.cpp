#include "CrcModel.h"

#include <cstring>

void CrcModelInit(CrcModel* m, int32_t order) {
  std::memset(m, 0, sizeof *m);
  m->firstUpdate = 1;
  m->order = order;
  m->mask = static_cast<uint32_t>(CrcMask(static_cast<unsigned>(order)));
  m->highBit = uint32_t{1} << (order - 1);
}

void CrcModelApplyMode(CrcModel* m, RBInteger mode, const CrcPreset* presets, size_t count) {
  m->reflectIn = 0;
  m->reflectOut = 0;
  m->xorOut = 0;
  if (mode >= 0 && static_cast<uint64_t>(mode) < count) {
    const CrcPreset& p = presets[mode];
    m->poly = p.poly;
    m->referenceInitValue = p.referenceInitValue;
    m->xorOut = p.xorOut;
    m->reflectIn = p.reflectIn;
    m->reflectOut = p.reflectOut;
  }
  CrcModelBuildTable(m);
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

void CrcModelBuildTable(CrcModel* m) {
  if (m->order < 8 || m->order > 32) return;
  const unsigned width = static_cast<unsigned>(m->order);
  const uint64_t poly = m->poly & m->mask;
  if (m->reflectIn) {
    BuildReflectedTable(m->table[0], reflect(poly, width));
  } else {
    BuildNormalTable(m->table[0], poly, width);
  }
  BuildSliceTables(m->table, width, m->reflectIn != 0);
  CrcFoldInit(&m->fold, poly, width, m->reflectIn != 0);
}

uint32_t CrcModelUpdate(CrcModel* m, uint32_t r, const uint8_t* p, size_t n) {
  const unsigned width = static_cast<unsigned>(m->order);
  uint64_t reg = r & m->mask;
  if (m->reflectIn && m->firstUpdate) {
    m->firstUpdate = 0;
    reg = reflect(reg, width);
  }
  if (n >= kFoldMinimum) {
    size_t done = CrcFoldBlocks(m->fold, &reg, p, n);
    p += done;
    n -= done;
  }
  reg = m->reflectIn ? SliceReflected(m->table, reg, p, n) : SliceNormal(m->table, width, reg, p, n, false);
  return static_cast<uint32_t>(reg);
}

uint32_t CrcModelFinal(const CrcModel* m, uint32_t r) {
  // Before the first byte of a reflected message the register still holds
  // the caller's value in normal form, so only reflectOut decides.
  const bool reflected = m->reflectIn && !m->firstUpdate;
  const bool reverse = reflected ? !m->reflectOut : m->reflectOut != 0;
  if (reverse) r = static_cast<uint32_t>(reflect(r, static_cast<unsigned>(m->order)));
  return (r ^ m->xorOut) & m->mask;
}
