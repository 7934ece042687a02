#!/usr/bin/env bash
# Installs the Debian packages listed in scripts/packages.txt (and in any further list files
# given as arguments) that are not installed yet. Quiet when nothing is missing; runs
# 'apt-get update' once before installing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
missing=()
while read -r pkg; do
  pkg=${pkg%%#*}; pkg=${pkg//[[:space:]]/}
  [ -n "$pkg" ] || continue
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done < <(cat "$here/packages.txt" "$@")
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm comes with some builds of nodejs (which then refuse Debian's npm package); Debian's
# npm is installed only where there is none.
if ! command -v npm >/dev/null; then
  echo "setup: installing npm"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends npm >/dev/null
fi
# The remote-control test's client library, at the version package-lock.json pins, into the
# git-ignored tests/rpc/client/node_modules.
client="$here/../tests/rpc/client"
if ! (cd "$client" && node -e 'const pinned = require("./package.json").dependencies.aria2;
  process.exit(require("./node_modules/aria2/package.json").version === pinned ? 0 : 1)' 2>/dev/null); then
  echo "setup: installing the npm packages of tests/rpc/client"
  (cd "$client" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi
