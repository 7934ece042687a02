#!/usr/bin/env bash
# Builds the release programs and makes the Debian package quillet_VERSION_ARCH.deb in the
# repository folder: the programs (stripped), the desktop entry, icon, manual pages and shell
# completions as `cmake --install` places them under /usr, the copyright and changelog, and
# the dependencies computed from the programs' libraries (dpkg-shlibdeps).
#
#   scripts/package.sh            build the package
#   scripts/package.sh --check    also run lintian (any error fails) and unpack the package
#                                 into a temporary root to check its files
#
# Install it with: sudo apt-get install ./quillet_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
case "${1:-}" in
  "") ;;
  --check) check=1 ;;
  *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac

[ -f /work/ccache.env ] && source /work/ccache.env
version=$(sed -n 's/^project(quillet VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
deb="quillet_${version}_${arch}.deb"

cmake --preset release >/dev/null
# Only what is installed: the test programs are not part of the package.
cmake --build --preset release --target quillet quillet-cli quillet-cli-completions

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
root="$stage/root"
DESTDIR="$root" cmake --install build --prefix /usr --strip >/dev/null

doc="$root/usr/share/doc/quillet"
mkdir -p "$doc"
cat >"$doc/copyright" <<EOF
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: quillet
Source: https://quillet.example.org/

Files: *
Copyright: 2026 The Quillet developers
License: MIT
 Permission is hereby granted, free of charge, to any person obtaining a copy of this
 software and associated documentation files (the "Software"), to deal in the Software
 without restriction, including without limitation the rights to use, copy, modify, merge,
 publish, distribute, sublicense, and/or sell copies of the Software, and to permit persons
 to whom the Software is furnished to do so, subject to the following conditions:
 .
 The above copyright notice and this permission notice shall be included in all copies or
 substantial portions of the Software.
 .
 THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED.
EOF
cat >"$stage/changelog" <<EOF
quillet ($version) unstable; urgency=medium

  * Release $version.

 -- Quillet maintainers <maintainers@quillet.example.org>  $(date -R -d @"$(git log -1 --format=%ct 2>/dev/null || date +%s)")
EOF
gzip -9n <"$stage/changelog" >"$doc/changelog.gz"
find "$root/usr/share/man" -name '*.[0-9]' -exec gzip -9n {} +
find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f -exec chmod 0644 {} +
chmod 0755 "$root"/usr/bin/*

# The libraries the programs need, as package dependencies.
mkdir -p "$stage/shlibs/debian"
printf 'Source: quillet\n\nPackage: quillet\nArchitecture: any\n' >"$stage/shlibs/debian/control"
depends=$(cd "$stage/shlibs" && dpkg-shlibdeps -O "$root"/usr/bin/* 2>/dev/null |
          sed -n 's/^shlibs:Depends=//p')
# libcurl and OpenSSL are loaded at first use (dlopen), so no program names them as needed:
# the packages that hold the sonames the programs load are added by hand.
for soname in libcurl.so.4 libssl.so.3 libcrypto.so.3; do
  file=$(ldconfig -p | awk -v n="$soname" '$1 == n && /x86-64|x86_64|64bit/ {print $NF; exit}')
  [ -n "$file" ] || file=$(ldconfig -p | awk -v n="$soname" '$1 == n {print $NF; exit}')
  owner=$(dpkg-query -S "$(readlink -f "$file")" 2>/dev/null | head -1 | cut -d: -f1)
  if [ -z "$owner" ]; then
    echo "package: no installed package holds $soname" >&2
    exit 1
  fi
  case ", $depends, " in
    *", $owner"[,\ ]*) ;;
    *) depends="$depends, $owner" ;;
  esac
done

mkdir -p "$root/DEBIAN"
cat >"$root/DEBIAN/control" <<EOF
Package: quillet
Version: $version
Architecture: $arch
Maintainer: Quillet maintainers <maintainers@quillet.example.org>
Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)
Depends: $depends
Section: net
Priority: optional
Homepage: https://quillet.example.org/
Description: file downloader with parallel byte ranges
 Quillet downloads files over HTTP, HTTPS and FTP, each split into up to ten
 byte ranges fetched in parallel into one file, and continues interrupted
 downloads.
 It has a desktop window with a job list and a command-line front end
 (quillet-cli) with shell completions.
EOF
dpkg-deb --build --root-owner-group -Zxz "$root" "$deb" >/dev/null
echo "package: $deb"

[ "$check" -eq 1 ] || exit 0

# lintian fails on errors; warnings are shown.
lintian --fail-on error "$deb"

unpacked="$stage/unpacked"
dpkg -x "$deb" "$unpacked"
missing=0
for f in usr/bin/quillet usr/bin/quillet-cli \
         usr/share/applications/quillet.desktop \
         usr/share/icons/hicolor/scalable/apps/quillet.svg \
         usr/share/man/man1/quillet.1.gz usr/share/man/man1/quillet-cli.1.gz \
         usr/share/bash-completion/completions/quillet-cli \
         usr/share/zsh/site-functions/_quillet-cli \
         usr/share/fish/vendor_completions.d/quillet-cli.fish \
         usr/share/doc/quillet/copyright; do
  if [ ! -e "$unpacked/$f" ]; then
    echo "package: $f is missing" >&2
    missing=1
  fi
done
[ "$missing" -eq 0 ]
"$unpacked/usr/bin/quillet-cli" --version >/dev/null
dpkg-deb -f "$deb" Depends | grep -q libcurl
echo "package: $deb checked"
