// The yEnc text of the encoder and decoder: a byte b is written as
// (b + 42) mod 256, and as "=" followed by that value + 64 when the value is
// NUL, TAB, LF, CR, "." or "=".
//
// Runs of 32 characters go through AVX2 where the processor has it: the
// encoder's vector path stores 32 characters at a time up to the first one
// that needs an escape, the decoder's up to the first "=", CR or LF; the
// scalar code takes each such character and the short rest.
#pragma once

#include <cstddef>
#include <cstdint>

namespace yenc {

constexpr uint8_t kEscape = '=';
constexpr uint8_t kShift = 42;
constexpr uint8_t kEscapeShift = 64;

constexpr bool IsCritical(uint8_t c) {
  return c == 0x00 || c == 0x09 || c == 0x0A || c == 0x0D || c == 0x2E || c == 0x3D;
}

// Room the encoder's vector path may store past the text it writes.
constexpr size_t kEncodeSlack = 32;

// Encodes n bytes as text without line ends and returns the characters
// written: at most 2 * n, and `out` must hold 2 * n + kEncodeSlack.
size_t EncodeRun(const uint8_t* in, size_t n, uint8_t* out);

// What DecodeLine took and gave.
struct DecodeStep {
  size_t read = 0;       // characters taken, the line end included
  size_t written = 0;    // bytes written
  bool lineEnd = false;  // it stopped after a CR or LF
};

// Decodes the characters of a data line up to and with its end (CR or LF,
// which gives no byte), the end of the n characters, or `room` bytes of
// output, whichever comes first; `room` must be at least 1. An "=" sets
// `escape`, which then applies to the next character, also across calls
// and lines.
DecodeStep DecodeLine(const uint8_t* in, size_t n, uint8_t* out, size_t room, bool& escape);

// Whether this processor runs the vector paths; EncodeRun and DecodeLine
// choose once, on first use.
bool VectorPathAvailable();

// The scalar forms, which EncodeRun and DecodeLine run where the processor
// lacks the vector paths (tests compare the two).
size_t EncodeRunPortable(const uint8_t* in, size_t n, uint8_t* out);
DecodeStep DecodeLinePortable(const uint8_t* in, size_t n, uint8_t* out, size_t room, bool& escape);

}  // namespace yenc
