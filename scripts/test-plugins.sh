#!/usr/bin/env bash
# Checks the built plug-ins: the headless host's validate mode on the VST3 and on
# the LV2 bundle, and the LV2 description as lv2info reads it (the instrument, its
# 2048 named parameters, its output groups).
# Usage: scripts/test-plugins.sh [build-dir]   (default build/release)
set -euo pipefail

BUILD="${1:-build/release}"
HOST="$(find "$BUILD/tools/host" -type f -name taplo_host -perm -u+x 2>/dev/null | head -n 1)"
VST3="$(find "$BUILD/OzmiTaplo2_artefacts" -maxdepth 3 -type d -name 'OzmiTaplo2.vst3' 2>/dev/null | head -n 1)"
LV2="$(find "$BUILD/OzmiTaplo2_artefacts" -maxdepth 3 -type d -name 'OzmiTaplo2.lv2' 2>/dev/null | head -n 1)"

fail() { echo "test-plugins: FAIL: $*" >&2; exit 1; }
[[ -n "$HOST" ]] || fail "no taplo_host in $BUILD (configure with -DTAPLO_PLUGIN=ON)"
[[ -n "$VST3" ]] || fail "no OzmiTaplo2.vst3 in $BUILD"
[[ -n "$LV2" ]] || fail "no OzmiTaplo2.lv2 in $BUILD"

LOG_DIR="$BUILD/test-plugins"
mkdir -p "$LOG_DIR"

# Runs the host with the plug-in's debug log kept in a file and the host's own
# lines shown. The host needs no display; a virtual one is used only when it
# fails without.
run_host() {
    local log="$LOG_DIR/$1-$(basename "$2").log" status=0
    "$HOST" "$@" >"$log" 2>&1 || status=$?
    if (( status != 0 )) && [[ -z "${DISPLAY:-}" ]] && command -v xvfb-run >/dev/null; then
        echo "test-plugins: retrying under xvfb-run"
        status=0
        xvfb-run -a "$HOST" "$@" >"$log" 2>&1 || status=$?
    fi
    grep -Ev '^[0-9]+:[0-9]+:[0-9]+\.[0-9]+ ' "$log" || true
    (( status == 0 )) || echo "test-plugins: full log in $log" >&2
    return "$status"
}

echo "== validate VST3"
run_host validate "$VST3" || fail "validate failed on the VST3"
echo "== validate LV2"
run_host validate "$LV2" || fail "validate failed on the LV2 bundle"

echo "== lv2info"
command -v lv2info >/dev/null || fail "lv2info is not installed (package lilv-utils)"
LV2_DIR="$(cd "$(dirname "$LV2")" && pwd)"
export LV2_PATH="$LV2_DIR${LV2_PATH:+:$LV2_PATH}:/usr/lib/lv2"
URI="$(lv2ls | grep -m1 'OzmiTaplo2$' || true)"
[[ -n "$URI" ]] || fail "lv2ls does not list the plug-in"

INFO="$(lv2info "$URI")"
grep -q "Name: *OzmiTaplo2" <<<"$INFO" || fail "lv2info shows no name OzmiTaplo2"
if [[ -d /usr/lib/lv2/core.lv2 ]]; then
    grep -q "Class: *Instrument Plugin" <<<"$INFO" || fail "lv2info does not list an instrument"
else
    grep -q "lv2:InstrumentPlugin" "$LV2/dsp.ttl" || fail "the description declares no instrument"
fi
ports=$(grep -c "lv2core#AudioPort" <<<"$INFO" || true)
groups=$(grep -o "Group: *[^ ]*" <<<"$INFO" | sort -u | wc -l)
(( ports >= 26 )) || fail "only $ports audio ports"
(( groups >= 13 )) || fail "only $groups output groups"
for name in "Main stereo bus" "group 1" "group 2" "drum 1" "drum 10"; do
    grep -q "lv2:name \"$name\"" "$LV2/dsp.ttl" || fail "no output group named \"$name\""
done

DESC="$(mktemp)"
trap 'rm -f "$DESC"' EXIT
lv2info -p "$DESC" "$URI" >/dev/null
params=$(grep -o "OzmiTaplo2:param_[0-9]*" "$DESC" | sort -u | wc -l)
(( params == 2048 )) || fail "lv2info lists $params parameters, not 2048"
labels=$(grep -c "rdfs:label" "$LV2/dsp.ttl" || true)
(( labels >= 2048 )) || fail "only $labels parameter names in the description"
for name in "1.kick start pitch" "4.hihat grain mix" "9.snare clap tone" "param15_0" "group 1 3" "empty param"; do
    grep -q "rdfs:label \"$name\"" "$LV2/dsp.ttl" || fail "no parameter named \"$name\""
done
echo "lv2info: $URI, instrument, $ports audio ports in $groups groups, $params parameters"
echo "test-plugins: all passed"
