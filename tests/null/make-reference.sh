#!/usr/bin/env bash
# Builds the null test's reference renders: the engine of a pinned commit renders
# the cases of null_render.cpp (this tree's copy of the renderer) once per sample
# rate. The commit's sources are taken with `git archive` into <root>/src and built
# there with the same options and folder layout as this tree's build, so ccache
# serves every unchanged file. Reused while <root>/renders/complete names the same
# commit and renderer; without git or without the commit it warns and leaves no
# reference (the null test then skips).
#
#   make-reference.sh <commit> <root> <TAPLO_PLUGIN value>
set -euo pipefail
commit=$1
root=$2
plugin=${3:-OFF}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
renderer=$here/null_render.cpp
rates="44100 48000 96000"

want="$commit $(sha1sum "$renderer" | cut -d' ' -f1) $rates"
stamp=$root/renders/complete
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
    exit 0
fi

mkdir -p "$root"
exec 9>"$root/lock"
flock 9
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
    exit 0
fi

if ! command -v git >/dev/null || ! git -C "$source_dir" cat-file -e "$commit^{commit}" 2>/dev/null; then
    echo "WARNING: null test reference: commit $commit is not available here; the null test will skip" >&2
    exit 0
fi

start=$(date +%s)
tree=$root/src
rm -rf "$tree" "$root/renders"
mkdir -p "$tree"
git -C "$source_dir" archive "$commit" | tar -x -C "$tree"
cp "$renderer" "$tree/null_render_ref.cpp"
cat >>"$tree/CMakeLists.txt" <<'CMAKE'

# Added by the null test's reference script.
add_executable(taplo_null_render_ref EXCLUDE_FROM_ALL null_render_ref.cpp)
target_link_libraries(taplo_null_render_ref PRIVATE taplo_lib)
CMAKE

build=$tree/build/release
cmake -S "$tree" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAPLO_PLUGIN="$plugin" \
    -DTAPLO_TESTS=OFF -DTAPLO_BENCH=OFF >"$root/configure.log" 2>&1 ||
    { tail -n 30 "$root/configure.log"; exit 1; }
cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-2}" --target taplo_null_render_ref >"$root/build.log" 2>&1 ||
    { tail -n 40 "$root/build.log"; exit 1; }

for rate in $rates; do
    "$build/taplo_null_render_ref" "$rate" "$root/renders/$rate"
done
echo "$want" >"$stamp"
echo "null test reference from $commit built in $(( $(date +%s) - start )) s"
