/*
 * Long input is folded first, then value_ is inverted back to zlib's form so that crc32_z can
 * continue with the rest.
 */
#include "YEncCrc.h"

#include <zlib.h>

YEncCrc::YEncCrc() { CrcFoldInit(&fold_, 0x04C11DB7, 32, true); }

void YEncCrc::Update(const uint8_t* p, size_t n) {
  if (n >= kFoldMinimum && fold_.ready) {
    uint64_t reg = ~value_ & 0xFFFFFFFFu;
    size_t done = CrcFoldBlocks(fold_, &reg, p, n);
    value_ = ~static_cast<uint32_t>(reg);
    p += done;
    n -= done;
  }
  if (n) value_ = static_cast<uint32_t>(crc32_z(value_, p, n));
}
