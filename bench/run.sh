#!/usr/bin/env bash
# Download benchmark: quillet-cli beside curl, aria2c, axel and wget2 against a loopback nginx,
# directly and through the user-space link of bench/shaper.py.
# Usage: bench/run.sh [--runs N] [--quick] [--only SECTIONS] [--links MS,...]   (writes bench/REPORT.md)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh bench/packages.txt
cmake --preset release >/dev/null
cmake --build --preset release --target quillet-cli
exec /usr/bin/python3 bench/bench.py "$@"
