#!/usr/bin/env bash
# Builds the null test's reference renders: the engine of a pinned commit renders
# the cases of null_render.cpp (this tree's copy of the renderer) once per sample
# rate. The commit's sources are taken with `git archive` into <root>/tree and
# built there with the same options and folder layout as this tree's build, so
# ccache serves every unchanged file; the tree is kept for the next renderer.
# The renders go to <renders>, a folder named after the renderer's hash, and are
# reused while <renders>/complete names the same commit, renderer and rates, so
# builds with different renderers can share one <root> without rebuilding the
# other's renders.
#
# When no reference can be made, <renders>/unavailable says why: "SKIP ..." when
# git is missing, the sources are no clone (an exported tarball) or the clone is
# shallow (the commit may lie beyond its depth); the null test then skips with
# that warning. "FAIL ..." when the pinned commit is missing from a full clone,
# which the null test reports as a failure.
#
#   make-reference.sh <commit> <root> <TAPLO_PLUGIN value> <renders>
set -euo pipefail
commit=$1
root=$2
plugin=${3:-OFF}
renders=$4
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
renderer=$here/null_render.cpp
rates="44100 48000 96000"

want="$commit $(sha1sum "$renderer" | cut -d' ' -f1) $rates"
stamp=$renders/complete
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
    exit 0
fi

mkdir -p "$root" "$renders"
exec 9>"$root/lock"
flock 9
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
    exit 0
fi
rm -f "$renders/unavailable"

unavailable() {
    echo "$1" >"$renders/unavailable"
    if [ "${1%% *}" = FAIL ]; then
        echo "ERROR: null test reference: ${1#* } (the null test fails)" >&2
    else
        echo "WARNING: null test reference: ${1#* }" >&2
    fi
    exit 0
}
if ! command -v git >/dev/null; then
    unavailable "SKIP git is not installed, so the pinned commit $commit cannot be read; the null test skips"
fi
if ! git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1; then
    unavailable "SKIP $source_dir is not a git clone, so the pinned commit $commit cannot be read; the null test skips"
fi
if ! git -C "$source_dir" cat-file -e "$commit^{commit}" 2>/dev/null; then
    if [ "$(git -C "$source_dir" rev-parse --is-shallow-repository)" = true ]; then
        unavailable "SKIP the clone is shallow and lacks the pinned commit $commit (fetch it, or clone in full); the null test skips"
    fi
    unavailable "FAIL the pinned commit $commit is missing from this full clone; fetch it (git fetch origin $commit) or move TAPLO_NULL_REFERENCE_COMMIT in tests/CMakeLists.txt on purpose"
fi

start=$(date +%s)
tree=$root/tree
if [ ! -f "$tree/.reference-commit" ] || [ "$(cat "$tree/.reference-commit")" != "$commit" ]; then
    rm -rf "$tree"
    mkdir -p "$tree"
    git -C "$source_dir" archive "$commit" | tar -x -C "$tree"
    cat >>"$tree/CMakeLists.txt" <<'CMAKE'

# Added by the null test's reference script.
add_executable(taplo_null_render_ref EXCLUDE_FROM_ALL null_render_ref.cpp)
target_link_libraries(taplo_null_render_ref PRIVATE taplo_lib)
CMAKE
    echo "$commit" >"$tree/.reference-commit"
fi
# Copied only when it differs, so an unchanged renderer is not compiled again.
cmp -s "$renderer" "$tree/null_render_ref.cpp" || cp "$renderer" "$tree/null_render_ref.cpp"

build=$tree/build/release
cmake -S "$tree" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAPLO_PLUGIN="$plugin" \
    -DTAPLO_TESTS=OFF -DTAPLO_BENCH=OFF >"$root/configure.log" 2>&1 ||
    { tail -n 30 "$root/configure.log"; exit 1; }
cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-2}" --target taplo_null_render_ref >"$root/build.log" 2>&1 ||
    { tail -n 40 "$root/build.log"; exit 1; }

for rate in $rates; do
    rm -rf "$renders/$rate"
    "$build/taplo_null_render_ref" "$rate" "$renders/$rate"
done
echo "$want" >"$stamp"
echo "null test reference from $commit built in $(( $(date +%s) - start )) s"
