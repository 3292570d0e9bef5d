// The processor-feature probe against the compiler's own (libgcc's
// __builtin_cpu_supports), extension by extension, on whatever processor
// runs the tests: on a machine with every extension as on one without AVX
// (qemu-x86_64 -cpu Nehalem), where the vector paths must not be chosen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CpuFeatures.h"

namespace {

struct Extension {
  uint32_t bit;
  const char* name;
  bool present;  // as the compiler's probe says
};

TEST(CpuFeaturesTest, AgreesWithTheCompilersProbe) {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  const std::vector<Extension> extensions = {
      {kCpuSsse3, "ssse3", __builtin_cpu_supports("ssse3") != 0},
      {kCpuSse41, "sse4.1", __builtin_cpu_supports("sse4.1") != 0},
      {kCpuPclmul, "pclmul", __builtin_cpu_supports("pclmul") != 0},
      {kCpuAes, "aes", __builtin_cpu_supports("aes") != 0},
      {kCpuAvx, "avx", __builtin_cpu_supports("avx") != 0},
      {kCpuAvx2, "avx2", __builtin_cpu_supports("avx2") != 0},
      {kCpuFma, "fma", __builtin_cpu_supports("fma") != 0},
      {kCpuBmi1, "bmi", __builtin_cpu_supports("bmi") != 0},
      {kCpuBmi2, "bmi2", __builtin_cpu_supports("bmi2") != 0},
      {kCpuSha, "sha", __builtin_cpu_supports("sha") != 0},
      {kCpuVaes, "vaes", __builtin_cpu_supports("vaes") != 0},
      {kCpuAvx512f, "avx512f", __builtin_cpu_supports("avx512f") != 0},
      {kCpuAvx512vl, "avx512vl", __builtin_cpu_supports("avx512vl") != 0},
      {kCpuAvx512bw, "avx512bw", __builtin_cpu_supports("avx512bw") != 0},
      {kCpuVpclmulqdq, "vpclmulqdq", __builtin_cpu_supports("vpclmulqdq") != 0},
      {kCpuAvx512vnni, "avx512vnni", __builtin_cpu_supports("avx512vnni") != 0},
  };
  uint32_t known = 0;
  for (const Extension& e : extensions) {
    EXPECT_EQ(CpuHas(e.bit), e.present) << e.name;
    known |= e.bit;
  }
  EXPECT_EQ(CpuFeatures() & ~known, 0u);
  // A set of extensions is had only when each one is.
  for (const Extension& a : extensions) {
    for (const Extension& b : extensions)
      EXPECT_EQ(CpuHas(a.bit | b.bit), a.present && b.present) << a.name << " and " << b.name;
  }
#else
  EXPECT_EQ(CpuFeatures(), 0u);
#endif
}

}  // namespace
