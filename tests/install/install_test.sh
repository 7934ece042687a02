#!/usr/bin/env bash
# Installs the build into a temporary prefix with `cmake --install` and checks the layout a
# desktop expects: both programs under bin/, the desktop entry (valid, and naming a program
# and an icon that are installed), the scalable icon, the manual page of quillet-cli and its
# shell completions.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
passes=0
failures=0
check() {
  if eval "$2"; then
    echo "PASS: $1"
    passes=$((passes + 1))
  else
    echo "FAIL: $1"
    failures=$((failures + 1))
  fi
}

cmake --install "$build" --prefix "$prefix" >/dev/null

entry=$prefix/share/applications/quillet.desktop
check "quillet-cli is installed and runs" '"$prefix/bin/quillet-cli" --help >/dev/null'
check "quillet is installed" '[ -x "$prefix/bin/quillet" ]'
check "quillet answers --version" \
  'QT_QPA_PLATFORM=offscreen "$prefix/bin/quillet" --version 2>/dev/null | grep -q "1\."'
check "the desktop entry is installed" '[ -f "$entry" ]'
check "desktop-file-validate accepts the entry" 'desktop-file-validate "$entry"'
check "the entry starts the installed program with URLs" \
  'grep -qx "Exec=quillet %U" "$entry" && [ -x "$prefix/bin/quillet" ]'
check "the entry's icon is installed" \
  'grep -qx "Icon=quillet" "$entry" && [ -f "$prefix/share/icons/hicolor/scalable/apps/quillet.svg" ]'
check "the icon is an SVG picture" \
  'grep -q "<svg" "$prefix/share/icons/hicolor/scalable/apps/quillet.svg"'
check "the manual pages are installed" \
  '[ -f "$prefix/share/man/man1/quillet-cli.1" ] && [ -f "$prefix/share/man/man1/quillet.1" ]'
if command -v man >/dev/null; then
  check "the manual page formats and names its options" \
    'MANWIDTH=80 man -l "$prefix/share/man/man1/quillet-cli.1" 2>/dev/null | grep -q -- "--if-exists"'
fi
check "the shell completions are installed where the shells look" \
  'grep -q -- "--if-exists" "$prefix/share/bash-completion/completions/quillet-cli" &&
   grep -q -- "--if-exists" "$prefix/share/zsh/site-functions/_quillet-cli" &&
   grep -q -- "if-exists" "$prefix/share/fish/vendor_completions.d/quillet-cli.fish"'
check "nothing but the programs is installed under bin/" \
  '[ "$(ls "$prefix/bin" | sort | tr "\n" " ")" = "quillet quillet-cli " ]'

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
