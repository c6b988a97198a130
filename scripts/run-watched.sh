#!/usr/bin/env bash
# Runs a command and ends it only once it has stopped making progress: when what it shows of
# its progress has stayed the same for <span> seconds, however long the run takes in all (a
# busy machine slows a run, it does not stop it). The progress is the content of <file> (a
# lumagen run in the simulator writes the number of each frame it finished over
# "<sim out>/frame"), or, with "-", the CPU time the command has used (for a run without
# frames). Exits with the command's status, or with 124 and one line on stderr when it was
# ended.
#
#   scripts/run-watched.sh <file | -> <span in seconds> <command> [arguments...]
set -uo pipefail

file="${1:?usage: run-watched.sh <file | -> <span in seconds> <command> [arguments...]}"
span="${2:?usage: run-watched.sh <file | -> <span in seconds> <command> [arguments...]}"
shift 2

"$@" &
pid=$!

# Each look reads /proc and the file with the shell's own builtins: it starts no program.
# `fields`: the process's state and the fields of proc(5) after it (the name before them may
# hold blanks).
fields=()
Running() {
  local stat
  { read -r stat <"/proc/$pid/stat"; } 2>/dev/null || return 1
  read -r -a fields <<<"${stat##*) }"
  [ "${fields[0]}" != Z ]
}
# `now`: the run's progress.
Look() {
  now=""
  if [ "$file" = - ]; then
    now=$((fields[11] + fields[12]))  # utime and stime, the 14th and 15th fields
  else
    { read -r now <"$file"; } 2>/dev/null
  fi
}

last=""
since=$SECONDS
while Running; do
  Look
  if [ "$now" != "$last" ]; then
    last="$now"
    since=$SECONDS
  elif [ $((SECONDS - since)) -ge "$span" ]; then
    echo "run-watched: $1 made no progress for $span s; ended" >&2
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    exit 124
  fi
  sleep 1
done
wait "$pid"
