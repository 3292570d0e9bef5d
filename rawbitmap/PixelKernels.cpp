// The run-time choice between the vector and the scalar loops.
#include "PixelKernels.h"

bool HasAvx2Kernels() {
#if defined(__x86_64__)
  static const bool kHas = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return kHas;
#else
  return false;
#endif
}

bool BlendRowRGBA8Vector(const RawBitmapData*, uint8_t*, const RawBitmapData*, const uint8_t*, int32_t, bool) {
  return false;
}

bool ConvertRows8Vector(const RawBitmapData*, RawBitmapData*, bool, bool) { return false; }
