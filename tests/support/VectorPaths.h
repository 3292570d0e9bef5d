// Code with a vector path chosen at run time is tested on the path this
// processor takes: the vector path where the processor has its instructions,
// the portable path and the dispatch to it where it does not, never skipped.
// `scripts/test.sh --portable` runs the tests on an emulated processor
// without AVX, AVX2, FMA, BMI, PCLMULQDQ, AES-NI or SHA and sets VT_TEST_CPU
// (see launch.sh); there, a probe that reports its instructions fails the
// test, since the portable path would not have run.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

namespace vttest {

// `probe` is the code's own check for the instructions of a vector path
// (`what` names them); returns it.
inline bool HasVectorPath(bool probe, const char* what) {
  const char* cpu = std::getenv("VT_TEST_CPU");
  if (probe && cpu && *cpu)
    ADD_FAILURE() << what << " reported on the emulated " << cpu << ": the portable path did not run";
  return probe;
}

}  // namespace vttest
