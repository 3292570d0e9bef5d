// The instruction-set extensions of the processor that the vector paths
// use, probed once per process: CPUID for what the processor has, and
// XGETBV for the register state the operating system saves. An extension
// whose registers the system does not save (the AVX and AVX-512 families
// without their state in XCR0) reports absent, as does everything off x86.
//
// A file with a vector path asks once, on first use, and keeps the function
// it chose: in a function-local static, or, where a call must cost no more
// than a load and a jump (Adler-32), in an atomic function pointer that
// starts at a function that chooses and stores its choice there. The answer
// never changes within a process.
#pragma once

#include <cstdint>

enum CpuFeature : uint32_t {
  kCpuSsse3 = 1u << 0,
  kCpuSse41 = 1u << 1,
  kCpuPclmul = 1u << 2,
  kCpuAes = 1u << 3,
  kCpuAvx = 1u << 4,
  kCpuAvx2 = 1u << 5,
  kCpuFma = 1u << 6,
  kCpuBmi1 = 1u << 7,
  kCpuBmi2 = 1u << 8,
  kCpuSha = 1u << 9,
  kCpuVaes = 1u << 10,
  kCpuAvx512f = 1u << 11,
  kCpuAvx512vl = 1u << 12,
  kCpuAvx512bw = 1u << 13,
  kCpuVpclmulqdq = 1u << 14,  // carry-less multiplication on YMM (and ZMM) registers
  kCpuAvx512vnni = 1u << 15,  // dot products of bytes and words on 512-bit registers
};

// The CpuFeature bits of the extensions this processor has.
uint32_t CpuFeatures();

// True when the processor has every extension in `features` (CpuFeature
// bits or'ed together).
inline bool CpuHas(uint32_t features) { return (CpuFeatures() & features) == features; }
