#!/usr/bin/env bash
# Installs what is missing, builds the optimised program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
if [ -x build/bin/quillet ]; then
  exec build/bin/quillet "$@"
elif [ -x build/bin/quillet-cli ]; then
  echo "The window is not built yet; starting the command-line front end." >&2
  exec build/bin/quillet-cli "$@"
else
  echo "Built the engine libraries; neither the window nor the command-line front end exists yet." >&2
fi
