#include "CpuFeatures.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cpuid.h>

namespace {

constexpr bool Bit(uint32_t word, unsigned bit) { return (word >> bit) & 1; }

// XCR0, the register state the operating system saves on a context switch.
// Only to be read where CPUID says the system has enabled XGETBV (OSXSAVE).
uint64_t SavedRegisterState() {
  uint32_t low = 0, high = 0;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return uint64_t{high} << 32 | low;
}

uint32_t Probe() {
  uint32_t eax = 0, ebx = 0, ecx1 = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx1, &edx)) return 0;
  uint32_t ebx7 = 0, ecx7 = 0;
  if (!__get_cpuid_count(7, 0, &eax, &ebx7, &ecx7, &edx)) ebx7 = ecx7 = 0;

  const uint64_t xcr0 = Bit(ecx1, 27) ? SavedRegisterState() : 0;
  const bool ymmSaved = (xcr0 & 0x06) == 0x06;  // SSE and AVX state
  const bool zmmSaved = (xcr0 & 0xE6) == 0xE6;  // and the opmask and upper ZMM state

  uint32_t f = 0;
  if (Bit(ecx1, 9)) f |= kCpuSsse3;
  if (Bit(ecx1, 19)) f |= kCpuSse41;
  if (Bit(ecx1, 1)) f |= kCpuPclmul;
  if (Bit(ecx1, 25)) f |= kCpuAes;
  if (Bit(ebx7, 3)) f |= kCpuBmi1;
  if (Bit(ebx7, 8)) f |= kCpuBmi2;
  if (Bit(ebx7, 29)) f |= kCpuSha;
  if (ymmSaved) {
    if (Bit(ecx1, 28)) f |= kCpuAvx;
    if (Bit(ebx7, 5)) f |= kCpuAvx2;
    if (Bit(ecx1, 12)) f |= kCpuFma;
    if (Bit(ecx7, 9)) f |= kCpuVaes;
    if (Bit(ecx7, 10)) f |= kCpuVpclmulqdq;
  }
  if (zmmSaved) {
    if (Bit(ebx7, 16)) f |= kCpuAvx512f;
    if (Bit(ebx7, 31)) f |= kCpuAvx512vl;
    if (Bit(ebx7, 30)) f |= kCpuAvx512bw;
    if (Bit(ecx7, 11)) f |= kCpuAvx512vnni;
  }
  return f;
}

}  // namespace

uint32_t CpuFeatures() {
  static const uint32_t features = Probe();
  return features;
}

#else

uint32_t CpuFeatures() { return 0; }

#endif
