#!/usr/bin/env bash
# Every compile unit's wall time and peak memory: a fresh build folder
# configured with this script as the compiler's launcher (no ccache, so
# that each unit is really compiled) and built with few jobs, so that the
# units do not slow each other down; the heaviest units printed last.
#
#   bench/compile_units.sh [BUILD_DIR] [JOBS] [cmake options...]
#
# BUILD_DIR defaults to build-units, JOBS to 2; the build type is
# RelWithDebInfo (g++ -O2 -g) unless an option says otherwise.  The table
# is BUILD_DIR/units.txt: seconds, peak MB, source.
set -euo pipefail

if [ "${1:-}" = --unit ]; then
    # The launcher: --unit LOG COMPILER ARGS...
    log=$2
    shift 2
    source=""
    prev=""
    for arg in "$@"; do
        [ "$prev" = -c ] && source=$arg
        prev=$arg
    done
    stats=$(mktemp)
    status=0
    /usr/bin/time -f '%e %M' -o "$stats" "$@" || status=$?
    if [ -n "$source" ]; then
        read -r secs kb < <(tail -n 1 "$stats")
        printf '%s %d %s\n' "$secs" $((kb / 1024)) "$source" >> "$log"
    fi
    rm -f "$stats"
    exit $status
fi

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-units}
jobs=${2:-2}
shift $(( $# >= 2 ? 2 : $# ))
rm -rf "$build"
mkdir -p "$build"
build=$(cd "$build" && pwd)
log=$build/units.log
launcher="$here/bench/compile_units.sh;--unit;$log"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_COMPILER_LAUNCHER=$launcher" "-DCMAKE_C_COMPILER_LAUNCHER=$launcher" \
    "$@" > "$build/configure.log"
start=$(date +%s)
cmake --build "$build" -j "$jobs" > "$build/build.log"
echo "built in $(( $(date +%s) - start )) s with -j $jobs"
sed "s|$build/|BUILD/|; s|$here/||" "$log" | sort -k2,2n | awk '{ printf "%8.1f s %6d MB  %s\n", $1, $2, $3 }' \
    > "$build/units.txt"
tail -n 15 "$build/units.txt"
