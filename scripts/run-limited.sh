#!/usr/bin/env bash
# Runs lumagen (or any program that ends in order on one stop signal) for at most <seconds>,
# as run.sh runs the demo:
#
#   scripts/run-limited.sh <seconds> <program> [arguments...]
#
# The program takes a stop signal as the menu's exit and a second one as "end at once", so
# every way of stopping it sends one. At the limit `timeout --foreground` sends SIGTERM to the
# program alone (without it, timeout signals the program and again its process group), and
# SIGKILL 5 s later if that end hangs. `setsid` keeps Ctrl+C and a closed terminal from
# reaching the program straight from the terminal: timeout passes the signal on, once, and the
# program ends in order. (timeout's child leads no process group, so setsid does not fork: it
# becomes the program, the very process timeout signals.) Exits with the program's status, or
# 124 when the limit ended it.
set -euo pipefail
limit="${1:?usage: run-limited.sh <seconds> <program> [arguments...]}"
shift
exec timeout --foreground --signal=TERM --kill-after=5 "$limit" setsid "$@"
