#!/bin/sh
# CTest runs every test program through this. With VT_TEST_CPU set
# (`scripts/test.sh --portable` sets it), the program runs on that processor
# emulated by qemu-user, so that the run-time dispatch picks the portable
# paths; programs it starts (python3, gzip, unzip ...) run natively.
if [ -n "${VT_TEST_CPU:-}" ]; then exec qemu-x86_64 -cpu "$VT_TEST_CPU" "$@"; fi
exec "$@"
