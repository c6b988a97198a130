#!/bin/bash
# Plays one sim script of 200 panel-key presses, one frame apart, and two fast encoder turns
# per page across five menu pages (PRESET, SAVE, PERF, ACTIONS, MODMAT) several times and
# compares the LCD dumps of the runs: a press lost, seen twice or dispatched against the page
# before, or a detent lost, shows as a differing dump.
#
#   scripts/key-determinism.sh [runs] [build dir] [keep dir]   (defaults: 10, build, none)
#
# With a keep dir, the first run's dumps are copied there.
#
# Run it next to a load (stress -c 8) to see that the result does not depend on timing.
set -euo pipefail

runs=${1:-10}
build=$(cd "${2:-build}" && pwd)
keep=${3:-}
work=$(mktemp -d /tmp/lumagen-keys.XXXXXX)
trap 'rm -rf "$work"' EXIT

script="$work/keys.sim"
{
    frame=60
    press() {  # one press: down in this frame, up in the next
        echo "$frame key down $1"
        echo "$((frame + 1)) key up $1"
        frame=$((frame + 1))
    }
    n=0
    for page in 18:10,29,29,28 19:10 20:10 33:10 39:10; do
        open=${page%%:*}
        IFS=, read -r -a keys <<< "${page#*:}"
        press "$open"
        for i in $(seq 0 37); do
            press "${keys[$((i % ${#keys[@]}))]}"
            if [ "$i" = 18 ]; then echo "$((frame + 1)) dump lcd mid-$open.png"; fi
        done
        echo "$((frame + 1)) encoder 17"
        echo "$((frame + 3)) encoder -5"
        frame=$((frame + 4))
        echo "$((frame + 1)) dump lcd end-$open.png"
        frame=$((frame + 2))
        press 127
        frame=$((frame + 10))
        n=$((n + 40))
    done
    echo "$((frame + 10)) call SYSTEM_Firmware"
} > "$script"
presses=$(grep -c ' key down ' "$script")

first=""
for run in $(seq 1 "$runs"); do
    dir="$work/run$run"
    mkdir -p "$dir/sdcard" "$dir/out"
    status=0
    LUMAGEN_PLATFORM=sim LUMAGEN_BASE="$build/base" LUMAGEN_SDCARD="$dir/sdcard" LUMAGEN_SIM_OUT="$dir/out" \
        LUMAGEN_SIM_SCRIPT="$script" "$build/lumagen" > "$dir/log" 2>&1 || status=$?
    if [ "$status" != 201 ]; then
        echo "run $run: exit status $status"; cat "$dir/log"; exit 1
    fi
    sums=$(cd "$dir/out" && md5sum mid-*.png end-*.png)
    if [ -z "$first" ]; then
        first=$sums
        if [ -n "$keep" ]; then mkdir -p "$keep" && cp "$dir"/out/mid-*.png "$dir"/out/end-*.png "$keep"/; fi
    elif [ "$sums" != "$first" ]; then
        echo "run $run: the LCD dumps differ from run 1:"
        diff <(echo "$first") <(echo "$sums") || true
        exit 1
    fi
    echo "run $run: $(echo "$sums" | wc -l) LCD dumps as in run 1"
done
echo "$presses presses, $runs runs: identical LCD dumps"
