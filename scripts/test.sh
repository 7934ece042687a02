#!/usr/bin/env bash
# Installs what is missing, checks the formatting and the layering of includes, builds with
# AddressSanitizer + UBSan and runs the tests. Arguments go to ctest (e.g. -R test_cli); without
# any, every test runs and then clang-tidy (scripts/tidy.sh, a few minutes on two cores).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/format.sh --check
scripts/check_layers.py
cmake --preset asan >/dev/null
cmake --build --preset asan
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --preset asan -j2 "$@"
[ $# -gt 0 ] || scripts/tidy.sh
