// CRC-32 (ISO-HDLC, zlib's crc32) of the yEnc plug-ins: the folding engine
// of the CRC classes where the processor has carry-less multiplication,
// zlib for the rest. One per encoded or decoded part.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CrcEngine.h"

class YEncCrc {
 public:
  YEncCrc();
  void Update(const uint8_t* p, size_t n);
  uint32_t value() const { return value_; }

 private:
  CrcFold fold_;
  uint32_t value_ = 0;  // zlib's form: 0 for no bytes
};
