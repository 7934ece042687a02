#!/usr/bin/env bash
# Download benchmark: quillet-cli beside curl, aria2c and axel against a loopback nginx.
# Usage: bench/run.sh [--runs N] [--quick]   (writes bench/REPORT.md)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh bench/packages.txt
cmake --preset release >/dev/null
cmake --build --preset release --target quillet-cli
exec /usr/bin/python3 bench/bench.py "$@"
