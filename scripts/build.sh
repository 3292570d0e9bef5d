#!/usr/bin/env bash
# Sets up, builds every deliverable, and lists what each registers with the
# host layer (the suite's main job). Non-zero exit on any record problem.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
./build/vthost build/plugins/*.so
