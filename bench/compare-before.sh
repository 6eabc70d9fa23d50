#!/usr/bin/env bash
# Runs the whole-kit and per-voice benchmarks of this tree against the same
# benchmarks built on the library of an earlier commit, alternately on one core,
# and prints the median multiple of real time of each with the ratio.
#
# The earlier commit's sources are taken with `git archive` into
# build/bench-before/<commit>/ and built with this tree's bench_engine.cpp and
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
filter='BM_WholeKit|BM_VoiceAlone'
core=${BENCH_CORE:-$(($(nproc) - 1))}

if ! git -C "$source_dir" cat-file -e "$commit^{commit}" 2>/dev/null; then
    echo "WARNING: compare-before: commit $commit is not available here (shallow clone?); no comparison" >&2
    exit 0
fi

root=$source_dir/build/bench-before/$commit
tree=$root/src
stamp=$root/built
want="$commit $(sha1sum "$here/bench_engine.cpp" "$here/BenchMain.cpp" | cut -d' ' -f1 | paste -sd' ')"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
    rm -rf "$tree"
    mkdir -p "$tree"
    git -C "$source_dir" archive "$commit" | tar -x -C "$tree"
    cp "$here/bench_engine.cpp" "$tree/bench_engine_before.cpp"
    cp "$here/BenchMain.cpp" "$tree/bench_main_before.cpp"
    cat >>"$tree/CMakeLists.txt" <<'CMAKE'

# Added by bench/compare-before.sh.
find_package(benchmark REQUIRED)
add_executable(taplo_bench_before EXCLUDE_FROM_ALL bench_engine_before.cpp bench_main_before.cpp)
target_link_libraries(taplo_bench_before PRIVATE taplo_lib benchmark::benchmark)
CMAKE
    # A commit from before the processor moved to Source/plugin: this tree's
    # include of it is forwarded to its old place.
    if [ ! -d "$tree/Source/plugin" ]; then
        mkdir -p "$tree/compat/plugin"
        echo '#include "core/PluginProcessor.h"' >"$tree/compat/plugin/PluginProcessor.h"
        echo 'target_include_directories(taplo_bench_before BEFORE PRIVATE compat)' >>"$tree/CMakeLists.txt"
    fi
    build=$tree/build/release
    cmake -S "$tree" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAPLO_PLUGIN=OFF \
        -DTAPLO_TESTS=OFF -DTAPLO_BENCH=OFF >"$root/configure.log" 2>&1 ||
        { tail -n 30 "$root/configure.log"; exit 1; }
    cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target taplo_bench_before \
        >"$root/build.log" 2>&1 || { tail -n 40 "$root/build.log"; exit 1; }
    echo "$want" >"$stamp"
fi
before=$tree/build/release/taplo_bench_before

# One line per benchmark and run: "<name> <x_realtime>".
run() {
    taskset -c "$core" "$1" --benchmark_filter="$filter" 2>/dev/null |
        awk '/^BM_/ { for (i = 1; i <= NF; ++i) if ($i ~ /^x_realtime=/) { split($i, v, "="); sub(/\/.*/, "", $1); print $1, v[2] } }'
}
results=$root/runs.txt
: >"$results"
for ((r = 0; r < rounds; ++r)); do
    run "$before" | sed 's/^/before /' >>"$results"
    run "$current" | sed 's/^/after /' >>"$results"
done

{
echo
echo "Multiple of real time, one core ($core), median of $rounds alternate runs; before = $commit"
printf '%-32s %10s %10s %8s\n' benchmark before after ratio
awk '
    function median(list,    n, v, i, j, t) {
        n = split(list, v, " ")
        for (i = 1; i <= n; ++i)
            for (j = i + 1; j <= n; ++j)
                if (v[j] + 0 < v[i] + 0) { t = v[i]; v[i] = v[j]; v[j] = t }
        if (n % 2) return v[(n + 1) / 2]
        return (v[n / 2] + v[n / 2 + 1]) / 2
    }
    { runs[$1 " " $2] = runs[$1 " " $2] " " $3; seen[$2] = 1 }
    END {
        for (name in seen) {
            old = median(runs["before " name]); new = median(runs["after " name])
            ratio = old > 0 ? new / old : 0
            printf "%-32s %10.1f %10.1f %8.2f\n", name, old, new, ratio
        }
    }' "$results" | sort
} | tee "$root/comparison.txt"
