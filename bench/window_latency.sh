#!/usr/bin/env bash
# Window input-latency benchmark: the real window with five jobs downloading from a loopback
# nginx, input posted every 20 ms, the wait for the main thread measured.
# Usage: bench/window_latency.sh [--runs N] [--seconds S] [--size-mib M] [--no-sha]
#   [--jobs N] [--waiting N]  (N more jobs listed, waiting in the start queue)
#   (writes the "Window input latency" section of bench/REPORT.md)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh bench/packages.txt
cmake --preset release >/dev/null
cmake --build --preset release --target quillet-latency
exec /usr/bin/python3 bench/window_latency.py "$@"
