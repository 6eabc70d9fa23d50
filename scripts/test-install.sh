#!/usr/bin/env bash
# Checks scripts/install.sh (make install / make uninstall) in a throwaway home
# folder and a throwaway PREFIX: the copies land where hosts look, lv2ls lists
# the LV2, the headless host loads the VST3 from ~/.vst3, the Standalone runs
# from ~/.local/bin, an older copy is replaced with nothing of it left, and
# uninstall leaves exactly what was there before.
# Usage: scripts/test-install.sh [build-dir]   (default build/release)
set -euo pipefail

BUILD="${1:-build/release}"
SOURCE_DIR="$(cd "$(dirname "$0")/.." && pwd)"
INSTALL="$SOURCE_DIR/scripts/install.sh"
HOST="$(find "$BUILD/tools/host" -type f -name taplo_host -perm -u+x 2>/dev/null | head -n 1)"
URI="$(sed -n 's/^set(TAPLO_LV2_URI "\(.*\)")$/\1/p' "$SOURCE_DIR/CMakeLists.txt")"

fail() { echo "test-install: FAIL: $*" >&2; exit 1; }
[[ -n "$HOST" ]] || fail "no taplo_host in $BUILD (configure with -DTAPLO_PLUGIN=ON)"
[[ -n "$URI" ]] || fail "no TAPLO_LV2_URI in CMakeLists.txt"
command -v lv2ls >/dev/null || fail "lv2ls is not installed (package lilv-utils)"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
# The plug-in's settings stay out of the throwaway home, which must end empty.
export TAPLO_SETTINGS_DIR="${TAPLO_SETTINGS_DIR:-$scratch/settings}"
# Desktop libraries' caches (once, a ~/.cache/dconf appeared) go beside it too.
export XDG_CACHE_HOME="$scratch/cache"
log="$scratch/log"
home="$scratch/home"
mkdir -p "$home"

# Lists every path under $1 with its kind, for a before/after comparison.
listing() { (cd "$1" && find . -mindepth 1 -printf '%y %p\n' | LC_ALL=C sort); }

# install.sh with HOME the throwaway home; $1: PREFIX (may be empty); the rest: its arguments.
run_install() {
    env HOME="$home" PREFIX="$1" "$INSTALL" "${@:2}" >"$log" 2>&1 ||
        { cat "$log" >&2; fail "install.sh ${*:2} (PREFIX '$1') failed"; }
}

check_installed() {
    local vst3="$1" lv2="$2" bin="$3" lv2path="$4"
    [[ -f "$vst3/OzmiTaplo2.vst3/Contents/$(uname -m)-linux/OzmiTaplo2.so" ]] || fail "no VST3 binary under $vst3"
    [[ -f "$lv2/OzmiTaplo2.lv2/manifest.ttl" ]] || fail "no LV2 bundle under $lv2"
    [[ -x "$bin/OzmiTaplo2" ]] || fail "no Standalone program in $bin"
    # lv2ls with the home folder's default search path, or the PREFIX's folder.
    env ${lv2path:+LV2_PATH="$lv2path"} HOME="$home" lv2ls | grep -Fxq "$URI" ||
        fail "lv2ls does not list $URI after installing into $lv2"
    # Without a display the Standalone says so and exits with status 1.
    local status=0
    env -u DISPLAY -u WAYLAND_DISPLAY "$bin/OzmiTaplo2" >"$log" 2>&1 || status=$?
    (( status == 1 )) && grep -q 'needs a display' "$log" ||
        { cat "$log" >&2; fail "the installed Standalone does not run (exit $status)"; }
}

echo "== install into an empty home folder"
run_install "" install "$BUILD"
check_installed "$home/.vst3" "$home/.lv2" "$home/.local/bin" ""
HOME="$home" "$HOST" params "$home/.vst3/OzmiTaplo2.vst3" >"$log" 2>&1 ||
    { tail -n 20 "$log" >&2; fail "the host cannot load the VST3 from ~/.vst3"; }
grep -c '^param_' "$log" | grep -qx 2048 || fail "the VST3 loaded from ~/.vst3 reports no 2048 parameters"
echo "install: the VST3, LV2 and Standalone are in place; lv2ls lists $URI; the host loads ~/.vst3/OzmiTaplo2.vst3"

echo "== install over an older copy"
for bundle in "$home/.vst3/OzmiTaplo2.vst3" "$home/.lv2/OzmiTaplo2.lv2"; do
    echo old >"$bundle/file-of-an-older-version"
done
run_install "" install "$BUILD"
stale="$(find "$home" -name file-of-an-older-version)"
[[ -z "$stale" ]] || fail "an older copy's file stayed: $stale"
check_installed "$home/.vst3" "$home/.lv2" "$home/.local/bin" ""
echo "install: an older copy is replaced whole"

echo "== uninstall from the home folder"
run_install "" uninstall
left="$(listing "$home")"
[[ -z "$left" ]] || fail "uninstall left in the home folder: $left"
echo "uninstall: the home folder is empty again"

echo "== install into a PREFIX that already holds another plug-in"
prefix="$scratch/prefix"
mkdir -p "$prefix/lib/lv2/Other.lv2" "$prefix/bin"
echo "# another plug-in's bundle" >"$prefix/lib/lv2/Other.lv2/manifest.ttl"
before="$(listing "$prefix")"
run_install "$prefix" install "$BUILD"
check_installed "$prefix/lib/vst3" "$prefix/lib/lv2" "$prefix/bin" "$prefix/lib/lv2"
[[ -z "$(listing "$home")" ]] || fail "an install with PREFIX wrote into the home folder: $(listing "$home")"
run_install "$prefix" uninstall
after="$(listing "$prefix")"
[[ "$after" == "$before" ]] || fail "uninstall from PREFIX did not restore it: $(diff <(echo "$before") <(echo "$after") || true)"
echo "install: PREFIX puts it in lib/vst3, lib/lv2 and bin; uninstall removes only that"
echo "test-install: all checks passed"
