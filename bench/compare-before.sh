#!/usr/bin/env bash
# Runs the whole-kit, per-voice, export and idle benchmarks of this tree against
# the same benchmarks built on the library of an earlier commit, alternately on
# one core, and prints the median of each figure with the ratio:
# - x_realtime: multiple of real time (whole kit, voices alone, export);
# - worst_block_pct, p999_block_pct: the export's slowest and 99.9th-percentile
#   block as a share of its period;
# - cpu_pct, switches_per_s: the idle benchmarks' share of one core and their
#   threads' context switches per second (each in a process of its own; the
#   editor's needs a display, so `make bench` runs this script under
#   scripts/with-xvfb.sh).
#
# The earlier commit's sources are taken with `git archive` into
# build/bench-before/<commit>/ and built with this tree's benchmark files and
# the same options as the null test's reference, so ccache serves most of it.
# Everything it writes stays under build/bench-before/<commit>/: the runs
# (runs.txt) and the table it prints (comparison.txt).
#
#   compare-before.sh <current taplo_bench> [commit] [rounds]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/.." && pwd)
current=$1
commit=${2:-$(sed -n 's/^set(TAPLO_NULL_REFERENCE_COMMIT \([0-9a-f]*\)).*/\1/p' "$source_dir/tests/CMakeLists.txt")}
rounds=${3:-5}
core=${BENCH_CORE:-$(($(nproc) - 1))}
# Run together in one process per round.
filter='BM_WholeKit|BM_VoiceAlone|BM_Export'
# Each in a process of its own.
idle='BM_IdleNothing BM_IdleInstance BM_IdleWindow BM_IdleEditor'
files='bench_engine.cpp bench_export.cpp bench_idle.cpp BenchMain.cpp'

if ! git -C "$source_dir" cat-file -e "$commit^{commit}" 2>/dev/null; then
    echo "WARNING: compare-before: commit $commit is not available here (shallow clone?); no comparison" >&2
    exit 0
fi

root=$source_dir/build/bench-before/$commit
tree=$root/src
if [ ! -f "$tree/.bench-commit" ] || [ "$(cat "$tree/.bench-commit")" != "$commit" ]; then
    rm -rf "$tree"
    mkdir -p "$tree/bench_before"
    git -C "$source_dir" archive "$commit" | tar -x -C "$tree"
    cat >>"$tree/CMakeLists.txt" <<'CMAKE'

# Added by bench/compare-before.sh.
find_package(benchmark REQUIRED)
file(GLOB _bench_before_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench_before/*.cpp)
add_executable(taplo_bench_before EXCLUDE_FROM_ALL ${_bench_before_files})
target_link_libraries(taplo_bench_before PRIVATE taplo_lib benchmark::benchmark)
CMAKE
    # A commit from before the processor moved to Source/plugin: this tree's
    # include of it is forwarded to its old place.
    if [ ! -d "$tree/Source/plugin" ]; then
        mkdir -p "$tree/compat/plugin"
        echo '#include "core/PluginProcessor.h"' >"$tree/compat/plugin/PluginProcessor.h"
        echo 'target_include_directories(taplo_bench_before BEFORE PRIVATE compat)' >>"$tree/CMakeLists.txt"
    fi
    echo "$commit" >"$tree/.bench-commit"
fi
# Copied only when they differ, so unchanged files are not compiled again.
for f in $files; do
    cmp -s "$here/$f" "$tree/bench_before/$f" || cp "$here/$f" "$tree/bench_before/$f"
done
build=$tree/build/release
cmake -S "$tree" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAPLO_PLUGIN=OFF \
    -DTAPLO_TESTS=OFF -DTAPLO_BENCH=OFF >"$root/configure.log" 2>&1 ||
    { tail -n 30 "$root/configure.log"; exit 1; }
cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target taplo_bench_before \
    >"$root/build.log" 2>&1 || { tail -n 40 "$root/build.log"; exit 1; }
before=$tree/build/release/taplo_bench_before

# One line per benchmark, counter and run: "<name> <counter> <value>".
run() {
    taskset -c "$core" "$1" --benchmark_filter="$2" 2>/dev/null |
        awk '/^BM_/ {
            name = $1; sub(/\/.*/, "", name)
            for (i = 2; i <= NF; ++i)
                if ($i ~ /^(x_realtime|worst_block_pct|p999_block_pct|cpu_pct|switches_per_s)=/) {
                    split($i, v, "="); print name, v[1], v[2] + 0
                }
        }'
}
results=$root/runs.txt
: >"$results"
settings=$(mktemp -d)
trap 'rm -rf "$settings"' EXIT
export TAPLO_SETTINGS_DIR=$settings
for ((r = 0; r < rounds; ++r)); do
    run "$before" "$filter" | sed 's/^/before /' >>"$results"
    run "$current" "$filter" | sed 's/^/after /' >>"$results"
    for name in $idle; do
        run "$before" "^$name/" | sed 's/^/before /' >>"$results"
        run "$current" "^$name/" | sed 's/^/after /' >>"$results"
    done
done

{
echo
echo "One core ($core), median of $rounds alternate runs; before = $commit; load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-30s %-16s %10s %10s %8s\n' benchmark figure before after ratio
awk '
    function median(list,    n, v, i, j, t) {
        n = split(list, v, " ")
        if (n == 0) return -1
        for (i = 1; i <= n; ++i)
            for (j = i + 1; j <= n; ++j)
                if (v[j] + 0 < v[i] + 0) { t = v[i]; v[i] = v[j]; v[j] = t }
        if (n % 2) return v[(n + 1) / 2]
        return (v[n / 2] + v[n / 2 + 1]) / 2
    }
    { key = $2 " " $3; runs[$1 " " key] = runs[$1 " " key] " " $4; seen[key] = 1 }
    END {
        for (key in seen) {
            split(key, k, " ")
            old = median(runs["before " key]); new = median(runs["after " key])
            ratio = old > 0 && new >= 0 ? new / old : 0
            printf "%-30s %-16s %10.2f %10.2f %8.2f\n", k[1], k[2], old, new, ratio
        }
    }' "$results" | sort
} | tee "$root/comparison.txt"
