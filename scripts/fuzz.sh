#!/usr/bin/env bash
# Builds the fuzz targets under fuzz/ with clang (libFuzzer + AddressSanitizer + UBSan) into
# build-fuzz/, runs each for a bounded time and ends non-zero when any target fails (a crash,
# a failed check, a leak or a time-out). Not part of CI.
#
#   scripts/fuzz.sh                 every target, 60 s each
#   scripts/fuzz.sh -t 300 url_crack_fuzz
#
# Needs the Debian packages clang and libclang-rt-14-dev (the libFuzzer run-time); they are
# installed here when missing, not by scripts/setup.sh, since CI does not fuzz.
# A crash leaves its input in build-fuzz/artifacts/; replay it with
#   build-fuzz/<target> build-fuzz/artifacts/<file>
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
while getopts "t:" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    *) echo "usage: $0 [-t seconds] [target...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

missing=()
for pkg in clang libclang-rt-14-dev; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "fuzz: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

out=build-fuzz
mkdir -p "$out/obj" "$out/artifacts"
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -I. -fsanitize=address,undefined
       -fno-sanitize-recover=undefined -DQUILLET_VERSION="\"fuzz\"")

# The code under test: the platform layers, the engine and the command line's parsers (not
# its main). Objects are rebuilt when their source or any header is newer.
mapfile -t sources < <(find platform engine cli -name '*.cpp' ! -name 'cli_main.cpp' | sort)
newest_header=$(find platform engine cli -name '*.h' -printf '%T@\n' | sort -n | tail -1)
objects=()
for src in "${sources[@]}"; do
  obj="$out/obj/$(echo "${src%.cpp}" | tr / _).o"
  objects+=("$obj")
  if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ] ||
     [ "$(stat -c %Y "$obj")" -lt "${newest_header%.*}" ]; then
    clang++ "${flags[@]}" -fsanitize=fuzzer-no-link -c "$src" -o "$obj"
  fi
done
rm -f "$out/libfuzzed.a"
ar qc "$out/libfuzzed.a" "${objects[@]}"
libs=(-lcurl -lssl -lcrypto -lsodium -lz -lexpat -lpthread)

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/*_fuzz.cpp; do targets+=("$(basename "${f%.cpp}")"); done
fi

status=0
summary=()
for t in "${targets[@]}"; do
  echo "fuzz: building $t"
  clang++ "${flags[@]}" -fsanitize=fuzzer "fuzz/$t.cpp" "$out/libfuzzed.a" "${libs[@]}" -o "$out/$t"
  corpus="$out/corpus/$t"
  mkdir -p "$corpus"
  if [ -d "fuzz/seeds/$t" ]; then cp -n "fuzz/seeds/$t"/* "$corpus"/ 2>/dev/null || true; fi
  echo "fuzz: running $t for ${seconds}s"
  if ! "$out/$t" -max_total_time="$seconds" -timeout=10 -max_len=4096 \
       -artifact_prefix="$out/artifacts/$t-" -print_final_stats=1 "$corpus" \
       >"$out/$t.log" 2>&1; then
    echo "fuzz: $t FAILED, see $out/$t.log"; tail -40 "$out/$t.log"; status=1
    summary+=("$t: FAILED")
  else
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$t.log")
    summary+=("$t: clean, ${runs:-?} runs in ${seconds}s")
  fi
done
printf 'fuzz: %s\n' "${summary[@]}"
exit $status
