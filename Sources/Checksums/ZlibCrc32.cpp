/*
 * Folding takes long input first and the slicing tables finish what it leaves, both advancing one
 * register that holds the inverted CRC.
 */
#include "ZlibCrc32.h"

#include "CrcEngine.h"

namespace {

struct Crc32Tables {
  uint32_t t[8][256];
};

constexpr Crc32Tables MakeCrc32Tables() {
  Crc32Tables tables{};
  BuildReflectedTable(tables.t[0], 0xEDB88320);
  BuildSliceTables(tables.t, 32, true);
  return tables;
}

constexpr Crc32Tables kCrc32Tables = MakeCrc32Tables();
constexpr CrcFold kCrc32Fold = CrcFoldConstants(0x04C11DB7, 32, true);
static_assert(kCrc32Tables.t[0][1] == 0x77073096, "CRC-32 tables");

}  // namespace

uint32_t ZlibCrc32(uint32_t crc, const uint8_t* p, size_t n) {
  static const CrcFoldFn fold = CrcFoldFunction(true);
  // A crc of 0 becomes 0xFFFFFFFF here, with the upper 32 bits zero; inverting again on return
  // lets the result start the next call.
  uint64_t reg = ~crc;
  if (n >= kFoldMinimum && fold) {
    const size_t done = fold(kCrc32Fold, &reg, p, n);
    if (done == n) return ~static_cast<uint32_t>(reg);
    p += done;
    n -= done;
  }
  return ~static_cast<uint32_t>(SliceReflected(kCrc32Tables.t, reg, p, n));
}

unsigned long ZlibCrc32Entry(unsigned long crc, const unsigned char* buf, unsigned int len) {
  return buf ? ZlibCrc32(static_cast<uint32_t>(crc), buf, len) : 0;
}
