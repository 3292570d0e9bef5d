// An independent bit-by-bit CRC model (any width from 1 to 64, the usual
// parameters) for the checksum tests, and the fixed pseudo-random buffer
// whose CRCs were taken with python3-crcmod.
#pragma once

#include <cstdint>
#include <string>

namespace vttest {

struct CrcParams {
  unsigned width;
  uint64_t poly;
  uint64_t init;
  bool refIn;
  bool refOut;
  uint64_t xorOut;
};

inline uint64_t RefMask(unsigned width) { return width == 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1; }

inline uint64_t RefReflect(uint64_t v, unsigned width) {
  uint64_t out = 0;
  for (unsigned i = 0; i < width; ++i, v >>= 1) out = (out << 1) | (v & 1);
  return out;
}

// The register (normal form) after the bytes, without the final steps.
inline uint64_t RefRegister(const CrcParams& c, uint64_t r, const std::string& data) {
  const uint64_t mask = RefMask(c.width);
  for (unsigned char byte : data) {
    unsigned b = c.refIn ? static_cast<unsigned>(RefReflect(byte, 8)) : byte;
    for (int i = 7; i >= 0; --i) {
      // The register's top bit XOR the message bit, in one expression: GCC 12
      // at -O1 and -O2 (its forward propagation) gets the form with two
      // comparisons wrong when the parameters are constants (width 64 with a
      // reflected input gave a wrong register).
      const bool feedback = ((r >> (c.width - 1)) ^ (b >> i)) & 1;
      r = (r << 1) & mask;
      if (feedback) r ^= c.poly & mask;
    }
  }
  return r;
}

inline uint64_t RefCrc(const CrcParams& c, const std::string& data) {
  uint64_t r = RefRegister(c, c.init & RefMask(c.width), data);
  if (c.refOut) r = RefReflect(r, c.width);
  return (r ^ c.xorOut) & RefMask(c.width);
}

// 1031 bytes: the top byte of each step of Knuth's 64-bit LCG from 12345.
inline std::string LcgBuffer(size_t n = 1031) {
  std::string s(n, '\0');
  uint64_t x = 12345;
  for (char& c : s) {
    x = x * 6364136223846793005u + 1442695040888963407u;
    c = static_cast<char>(x >> 56);
  }
  return s;
}

}  // namespace vttest
