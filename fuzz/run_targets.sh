#!/usr/bin/env bash
# Runs every fuzz target of BUILD/fuzz for SECONDS each, side by side: as
# many at once as there are cores and as 2 GiB of memory each allows (the
# targets' -rss_limit_mb), each on a corpus of its own under BUILD/corpus.
# Prints each target's last line; a target that found a fault has its log's
# tail printed, and the run fails once every target has ended.
set -u
build=${1:?usage: run_targets.sh BUILD SECONDS}
seconds=${2:?usage: run_targets.sh BUILD SECONDS}

cores=$(nproc)
avail_kib=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo)
by_memory=$(( avail_kib / (2 * 1024 * 1024) ))
at_once=$cores
[ "$by_memory" -lt "$at_once" ] && at_once=$by_memory
[ "$at_once" -lt 1 ] && at_once=1

targets=$(for f in "$build"/fuzz/fuzz_*; do [ -x "$f" ] && echo "$f"; done)
[ -n "$targets" ] || { echo "no fuzz targets in $build/fuzz"; exit 1; }
count=$(echo "$targets" | wc -l)
echo "fuzzing $count targets for ${seconds}s each, $at_once at once"

# One target: its own log and corpus; its status in a file beside the log.
run_one() {
    name=$(basename "$1")
    mkdir -p "$build/corpus/$name"
    if "$1" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        "$build/corpus/$name" > "$build/$name.log" 2>&1; then
        echo 0 > "$build/$name.status"
    else
        echo 1 > "$build/$name.status"
    fi
}

running=0
for target in $targets; do
    run_one "$target" &
    running=$((running + 1))
    if [ "$running" -ge "$at_once" ]; then
        wait -n
        running=$((running - 1))
    fi
done
wait

failed=0
for target in $targets; do
    name=$(basename "$target")
    if [ "$(cat "$build/$name.status" 2>/dev/null)" = 0 ]; then
        echo "$name: $(grep -E '^Done|runs in' "$build/$name.log" | tail -n 1)"
    else
        tail -n 60 "$build/$name.log"
        echo "$name found a fault"
        failed=1
    fi
done
exit $failed
