#!/usr/bin/env bash
# Checks that programs built for the instrument need no library its image (Raspberry Pi OS
# Buster) lacks: every NEEDED entry of each program (readelf -d) must be one of the libraries
# the README lists for Buster, in the table between the lines "<!-- buster-libraries -->" and
# "<!-- end buster-libraries -->" (the names in backticks in the first column of each row below
# the table's heading). The
# README is the one list; this script reads it and keeps none of its own.
#
# With --versions it also checks the C library's and libstdc++'s symbol versions each program
# needs (readelf -V) against Buster's: GLIBC_2.28, GLIBCXX_3.4.25 and CXXABI_1.3.11 at most.
# That holds only for a build with Buster's own compiler and libraries; a build against Debian
# 12's needs newer ones (scripts/test-arm.sh prints them).
#
# Usage: scripts/check-image-libraries.sh [--versions] <program>...
# Prints one line for each program that passes; fails naming every entry that is not allowed.
set -euo pipefail
# readelf's and the tools' words are read below: untranslated, whatever the machine's locale.
export LC_ALL=C

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
README="${LUMAGEN_README:-$ROOT/README.md}"
BUSTER_VERSIONS=("GLIBC 2.28" "GLIBCXX 3.4.25" "CXXABI 1.3.11")

versions=0
if [ "${1:-}" = --versions ]; then
  versions=1
  shift
fi
[ $# -gt 0 ] || { echo "usage: $0 [--versions] <program>..." >&2; exit 2; }

mapfile -t allowed < <(sed -n '/^<!-- buster-libraries -->$/,/^<!-- end buster-libraries -->$/p' "$README" |
  grep '^|' | tail -n +3 | cut -d'|' -f2 | grep -o '`[^`]*`' | tr -d '`')
if [ ${#allowed[@]} -eq 0 ]; then
  echo "$README has no list of Buster's libraries (between <!-- buster-libraries --> and <!-- end buster-libraries -->)" >&2
  exit 2
fi

# Whether version $1 is newer than $2.
Newer() {
  [ "$1" != "$2" ] && [ "$(printf '%s\n%s\n' "$1" "$2" | sort -V | tail -n 1)" = "$1" ]
}

failed=0
for program in "$@"; do
  [ -f "$program" ] || { echo "$program: no such file" >&2; failed=1; continue; }
  mapfile -t needed < <(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
  outside=()
  for lib in "${needed[@]}"; do
    printf '%s\n' "${allowed[@]}" | grep -qxF "$lib" || outside+=("$lib")
  done
  if [ ${#outside[@]} -gt 0 ]; then
    echo "$program needs libraries a Buster image does not provide (README, the Buster list): ${outside[*]}" >&2
    failed=1
    continue
  fi
  newer=()
  if [ "$versions" = 1 ]; then
    for limit in "${BUSTER_VERSIONS[@]}"; do
      read -r name most <<<"$limit"
      while read -r version; do
        Newer "$version" "$most" && newer+=("${name}_$version")
      done < <(readelf -V "$program" | grep -o "Name: ${name}_[0-9][0-9.]*" | sed "s/.*${name}_//" | sort -Vu)
    done
  fi
  if [ ${#newer[@]} -gt 0 ]; then
    echo "$program needs symbol versions newer than Buster's (GLIBC_2.28, GLIBCXX_3.4.25, CXXABI_1.3.11): ${newer[*]}" >&2
    failed=1
    continue
  fi
  also=""
  [ "$versions" = 1 ] && also=", and so are its symbol versions"
  echo "$program: the ${#needed[@]} libraries it needs are all on a Buster image$also"
done
exit "$failed"
