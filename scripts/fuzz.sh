#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, in build-fuzz/) and runs each for
# SECONDS (default 30), starting from its seed folders. A target that finds
# a crash, a leak or an undefined behaviour fails the script; the input is
# left in build-fuzz/fuzz/findings/.
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
shift || true

bash scripts/install-deps.sh
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVT_FUZZ=ON
cmake --build build-fuzz -j"$(nproc)" --target fuzz_targets

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

targets=("$@")
if ((${#targets[@]} == 0)); then
  for bin in build-fuzz/fuzz/bin/*; do targets+=("$(basename "$bin")"); done
fi

findings=build-fuzz/fuzz/findings
mkdir -p "$findings"
failed=()
for t in "${targets[@]}"; do
  corpus=$(mktemp -d)
  seeds=()
  while IFS= read -r dir; do [[ -n "$dir" && -d "$dir" ]] && seeds+=("$dir"); done <"build-fuzz/fuzz/seeds/$t.txt"
  echo "== $t: ${seconds}s"
  if ! "build-fuzz/fuzz/bin/$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -max_len=65536 \
      -print_final_stats=1 -artifact_prefix="$findings/$t-" "$corpus" "${seeds[@]}" >"build-fuzz/fuzz/$t.log" 2>&1; then
    tail -60 "build-fuzz/fuzz/$t.log"
    failed+=("$t")
  else
    grep -E "^stat::number_of_executed_units|^#.*DONE" "build-fuzz/fuzz/$t.log" | tail -2 || true
  fi
  rm -rf "$corpus"
done

if ((${#failed[@]})); then
  echo "fuzzing found faults in: ${failed[*]} (inputs in $findings)"
  exit 1
fi
echo "fuzzing: ${#targets[@]} target(s), no findings"
