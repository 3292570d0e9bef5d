#!/usr/bin/env bash
# Sets up, builds and runs every test. With --sanitize the whole suite is
# built (in build-asan/) and run under AddressSanitizer and
# UndefinedBehaviorSanitizer. With --portable the plain build's tests run on
# a processor without the vector extensions the suite dispatches to (no AVX,
# AVX2, FMA, BMI, PCLMULQDQ, AES-NI or SHA: Nehalem, emulated by qemu-user;
# see tests/launch.sh), so that the portable paths and the dispatch to them
# are what runs. There no test may be skipped: a test of a vector path tests
# the portable path where the processor lacks the instructions.
#   bash scripts/test.sh [--sanitize | --portable]
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
unset VT_TEST_CPU
exclude=()
case "${1:-}" in
  "") ;;
  --sanitize)
    dir=build-asan
    flags+=(-DVT_SANITIZE=ON -DVT_BUILD_BENCH=OFF)
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    ;;
  --portable)
    export VT_TEST_CPU=Nehalem
    # The cases that work through more than 4 GiB of data take six minutes
    # and more each under the emulator; the plain run has them.
    beyond4GiB=(DigestTest.StringBeyondFourGiB LegacyChecksumsTest.InputsOf4GiBAreSummedWhole)
    exclude=(-E "^($(IFS='|' && echo "${beyond4GiB[*]}"))\$")
    ;;
  *)
    echo "usage: bash scripts/test.sh [--sanitize | --portable]" >&2
    exit 2
    ;;
esac

bash scripts/install-deps.sh
cmake -S . -B "$dir" "${flags[@]}"
cmake --build "$dir" -j"$(nproc)"
if [[ "${1:-}" != --portable ]]; then
  ctest --test-dir "$dir" -j"$(nproc)" --output-on-failure
  exit
fi

log="$dir/Testing/portable.log"
mkdir -p "$dir/Testing"
ctest --test-dir "$dir" -j"$(nproc)" --output-on-failure "${exclude[@]}" | tee "$log"
if grep -qE '^\s+[0-9]+ - .* \((Skipped|Not Run|Disabled)\)$' "$log"; then
  echo "tests skipped on the emulated $VT_TEST_CPU (listed above by ctest): each must test the portable path instead" >&2
  exit 1
fi
