#!/usr/bin/env bash
# Runs clang-tidy with the project's .clang-tidy over the engine and front-end sources (or the
# files given), using the compile commands of the asan build.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f build-asan/compile_commands.json ] || cmake --preset asan >/dev/null
if [ $# -gt 0 ]; then files=("$@"); else
  mapfile -t files < <(git ls-files 'platform/*.cpp' 'engine/*.cpp' 'app/*.cpp' 'controls/*.cpp')
fi
clang-tidy -p build-asan --quiet "${files[@]}"
