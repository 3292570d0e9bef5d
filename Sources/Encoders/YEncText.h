// The yEnc text of the encoder and decoder: a byte b is written as
// (b + 42) mod 256, and as "=" followed by that value + 64 when the value is
// NUL, TAB, LF, CR, "." or "=".
#pragma once

#include <cstdint>

namespace yenc {

constexpr uint8_t kEscape = '=';
constexpr uint8_t kShift = 42;
constexpr uint8_t kEscapeShift = 64;

constexpr bool IsCritical(uint8_t c) {
  return c == 0x00 || c == 0x09 || c == 0x0A || c == 0x0D || c == 0x2E || c == 0x3D;
}

}  // namespace yenc
