// The decoder's fast loop built with BMI2 (this file is compiled with
// -mbmi2; ZInflate calls it only where the processor has BMI2).
#include "ZInflateFast.h"

Stop zinflate::FastLoopBmi2(FastCursor& c, const uint32_t* lt, const uint32_t* dt, const uint8_t* inLimit,
                            uint8_t* outLimit, const uint8_t* outBegin) {
  return FastLoop(c, lt, dt, inLimit, outLimit, outBegin);
}
