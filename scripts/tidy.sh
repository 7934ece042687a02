#!/usr/bin/env bash
# Runs clang-tidy with the project's .clang-tidy over the sources of every layer (or the files
# given), two files at a time, with the compile commands of the asan build. Any finding fails.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f build-asan/compile_commands.json ] || cmake --preset asan >/dev/null
if [ $# -gt 0 ]; then files=("$@"); else
  mapfile -t files < <(git ls-files 'platform/*.cpp' 'engine/*.cpp' 'controls/*.cpp' 'app/*.cpp' \
    'cli/*.cpp')
fi
printf '%s\n' "${files[@]}" |
  xargs -P 2 -n 4 clang-tidy -p build-asan --quiet
