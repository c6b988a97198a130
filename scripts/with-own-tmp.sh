#!/usr/bin/env bash
# Runs a command (a stage's tests) with a TMPDIR of its own: every test makes its folders
# there and removes them, so this fails where anything is left in it once the command has
# passed. The folder goes in every case.
#   scripts/with-own-tmp.sh ctest --test-dir build ...
set -uo pipefail
tmp="$(mktemp -d "${TMPDIR:-/tmp}/lumagen-tests-XXXXXX")" || exit 1
trap 'rm -rf "$tmp"' EXIT
TMPDIR="$tmp" "$@"
status=$?
if [ "$status" -ne 0 ]; then
  exit "$status"
fi
left="$(cd "$tmp" && ls -A)"
if [ -n "$left" ]; then
  echo "the tests left these in their TMPDIR:" $left >&2
  exit 1
fi
