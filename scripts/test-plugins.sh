#!/usr/bin/env bash
# Checks the built plug-ins: the headless host's validate mode on the VST3 and on
# the LV2 bundle (with their editors opened and closed twice, screenshots checked),
# the LV2 description as lv2info reads it (the instrument, its author, its 2048
# named parameters, its output groups), a kit of every drum type saved from the
# VST3 build, loaded into the LV2 build, saved back unchanged and played, the values
# a fresh instance of each build reports to the host, state blocks with entity
# declarations refused by both builds, the values a restore on a worker thread
# shows the host, the Standalone's window (a screenshot of its
# mixer, then a clean close) and its exit without a display.
# Usage: scripts/test-plugins.sh [build-dir]   (default build/release)
set -euo pipefail

# The editors and the Standalone open windows that are grabbed with ImageMagick's
# import: they run on a private virtual display that no other window covers.
if [[ -z "${TAPLO_PLUGINS_PRIVATE_DISPLAY:-}" ]]; then
    export TAPLO_PLUGINS_PRIVATE_DISPLAY=1
    exec env -u DISPLAY -u WAYLAND_DISPLAY "$(dirname "$0")/with-xvfb.sh" "$0" "$@"
fi

BUILD="${1:-build/release}"
HOST="$(find "$BUILD/tools/host" -type f -name taplo_host -perm -u+x 2>/dev/null | head -n 1)"
VST3="$(find "$BUILD/OzmiTaplo2_artefacts" -maxdepth 3 -type d -name 'OzmiTaplo2.vst3' 2>/dev/null | head -n 1)"
LV2="$(find "$BUILD/OzmiTaplo2_artefacts" -maxdepth 3 -type d -name 'OzmiTaplo2.lv2' 2>/dev/null | head -n 1)"
STANDALONE="$(find "$BUILD/OzmiTaplo2_artefacts" -maxdepth 3 -type f -path '*Standalone*' -name OzmiTaplo2 2>/dev/null | head -n 1)"
SOURCE_DIR="$(cd "$(dirname "$0")/.." && pwd)"

fail() { echo "test-plugins: FAIL: $*" >&2; exit 1; }
[[ -n "$HOST" ]] || fail "no taplo_host in $BUILD (configure with -DTAPLO_PLUGIN=ON)"
[[ -n "$VST3" ]] || fail "no OzmiTaplo2.vst3 in $BUILD"
[[ -n "$LV2" ]] || fail "no OzmiTaplo2.lv2 in $BUILD"
[[ -n "$STANDALONE" ]] || fail "no Standalone OzmiTaplo2 in $BUILD"

LOG_DIR="$BUILD/test-plugins"
mkdir -p "$LOG_DIR"

command -v import >/dev/null || fail "ImageMagick's import is not installed (package imagemagick)"
command -v convert >/dev/null || fail "ImageMagick's convert is not installed (package imagemagick)"
command -v xwininfo >/dev/null || fail "xwininfo is not installed (package x11-utils)"

# Runs the host with the plug-in's debug log kept in a file and the host's own
# lines shown.
run_host() {
    local plugin="$2" status=0
    [[ "$1" == validate ]] && plugin="${*: -1}"
    local log="$LOG_DIR/$1-$(basename -- "$plugin").log"
    "$HOST" "$@" >"$log" 2>&1 || status=$?
    grep -Ev '^[0-9]+:[0-9]+:[0-9]+\.[0-9]+ ' "$log" || true
    (( status == 0 )) || echo "test-plugins: full log in $log" >&2
    return "$status"
}

SHOTS_DIR="$(cd "$LOG_DIR" && pwd)/shots"
rm -rf "$SHOTS_DIR"
mkdir -p "$SHOTS_DIR"
echo "== validate VST3"
run_host validate --shots "$SHOTS_DIR" "$VST3" || fail "validate failed on the VST3"
echo "== validate LV2"
run_host validate --shots "$SHOTS_DIR" "$LV2" || fail "validate failed on the LV2 bundle"

echo "== state: a kit from the VST3 build in the LV2 build"
KIT_DIR="$(cd "$LOG_DIR" && pwd)/kit"
rm -rf "$KIT_DIR"
mkdir -p "$KIT_DIR"
run_host make-kit --out "$KIT_DIR/kit.xml" --midi "$KIT_DIR/kit.mid" || fail "make-kit failed"
run_host render "$VST3" --load-state "$KIT_DIR/kit.xml" --save-state "$KIT_DIR/vst3.xml" \
    --midi "$KIT_DIR/kit.mid" --out "$KIT_DIR/vst3.wav" >/dev/null || fail "the VST3 build cannot play the kit"
for attr in 'drum_slot_5_type="5"' 'drum_slot_6_type="6"' 'param_thump_path_7="/' \
            'param_thump_path_hihat_8="/' 'param_thump_data_sample_5="'; do
    grep -q "$attr" "$KIT_DIR/vst3.xml" || fail "the VST3 build's state lacks $attr"
done
played="$(run_host render "$LV2" --load-state "$KIT_DIR/vst3.xml" --save-state "$KIT_DIR/lv2.xml" \
    --midi "$KIT_DIR/kit.mid" --all-channels --out "$KIT_DIR/lv2.wav")" || fail "the LV2 build cannot play the kit"
cmp -s "$KIT_DIR/vst3.xml" "$KIT_DIR/lv2.xml" || fail "the LV2 build saves the VST3 build's kit differently"
for n in $(seq 1 10); do
    peak="$(awk -v n="drum $n" '$0 ~ "^output " n " peak " { print $NF }' <<<"$played")"
    [[ -n "$peak" ]] || fail "no output drum $n from the LV2 build"
    awk -v p="$peak" 'BEGIN { exit !(p > 0.01) }' || fail "drum $n is silent in the LV2 build (peak $peak)"
done
echo "state: the LV2 build saves the VST3 build's kit unchanged and plays all ten slots"

echo "== parameters: a fresh instance reports the kit"
# What each format's fresh instance reports before any state is loaded (and again
# after its first preparation, and as defaults) must be what the processor holds:
# the values in the state that a fresh instance saves.
PARAMS_DIR="$(cd "$LOG_DIR" && pwd)/params"
rm -rf "$PARAMS_DIR"
mkdir -p "$PARAMS_DIR"
for plugin in "$VST3" "$LV2"; do
    kind="${plugin##*.}"
    run_host params "$plugin" >"$PARAMS_DIR/$kind.txt" || fail "the $kind build cannot list its parameters"
    run_host render "$plugin" --save-state "$PARAMS_DIR/$kind-state.xml" --out "$PARAMS_DIR/out.wav" >/dev/null \
        || fail "the $kind build cannot save a fresh state"
    grep -o 'param_[0-9]*="[^"]*"' "$PARAMS_DIR/$kind-state.xml" | tr '="' '  ' >"$PARAMS_DIR/$kind-held.txt"
    result="$(awk '
        FNR == NR { held[$1] = $2; next }
        $1 ~ /^param_[0-9]+$/ {
            n++
            if (!($1 in held)) { print "no " $1 " in the state"; bad++; next }
            v = held[$1] + 0; if (v < 0) v = 0; if (v > 1) v = 1
            for (k = 2; k <= 4; k++) {
                d = $k - v; if (d < 0) d = -d
                if (d > 1e-6) { if (bad < 5) print $1 " reported " $2 " " $3 " " $4 ", held " held[$1]; bad++; break }
            }
            if ($1 == "param_0") first = $2
        }
        END {
            if (bad) exit 1
            if (n != 2048 || first < 0.349999 || first > 0.350001) { print n " parameters, param_0 " first; exit 1 }
            print n " parameters agree with the held values, param_0 (kick start pitch) " first
        }' \
        "$PARAMS_DIR/$kind-held.txt" "$PARAMS_DIR/$kind.txt")" || fail "the $kind build reports other values than it holds: $result"
    echo "parameters ($kind): $result"
done

# A restore on a worker thread while the message thread runs: every hosted
# parameter is read when the restore returns (the VST3 host must show the restored
# values then) and after the next block (both formats).
check_restore_visibility() {
    local plugin kind out
    for plugin in "$VST3" "$LV2"; do
        kind="${plugin##*.}"
        out="$(run_host restore-check "$plugin")" || fail "the $kind build's restored values do not reach the host: $out"
        grep -E '^  (VST3|LV2):' <<<"$out" | sed "s/^  /restore ($kind): /"
    done
}
echo "== state: a restore's values reach the host"
check_restore_visibility

echo "== state: entity declarations refused"
# Self-referring, mutually referring and growing entities: each block is refused
# with the bad-data warning, the instance keeps its kit and plays on.
HOSTILE_DIR="$(cd "$LOG_DIR" && pwd)/hostile"
rm -rf "$HOSTILE_DIR"
mkdir -p "$HOSTILE_DIR"
for plugin in "$VST3" "$LV2"; do
    kind="${plugin##*.}"
    log="$LOG_DIR/render-$(basename -- "$plugin").log"
    run_host render "$plugin" --save-state "$HOSTILE_DIR/$kind-fresh.xml" --out "$HOSTILE_DIR/out.wav" >/dev/null \
        || fail "the $kind build cannot save a fresh state"
    for block in "$SOURCE_DIR"/tests/fuzz/corpus_state/entity-*.xml; do
        name="$(basename "$block" .xml)"
        run_host render "$plugin" --load-state "$block" --save-state "$HOSTILE_DIR/$kind-$name.xml" \
            --out "$HOSTILE_DIR/out.wav" >/dev/null || fail "the $kind build does not survive the state $name"
        grep -q "WARNING, bad data" "$log" || fail "the $kind build gives no bad-data warning for $name"
        cmp -s "$HOSTILE_DIR/$kind-fresh.xml" "$HOSTILE_DIR/$kind-$name.xml" || fail "the state $name changed the $kind build's kit"
    done
done
echo "state: the VST3 and the LV2 build refuse $(ls "$SOURCE_DIR"/tests/fuzz/corpus_state/entity-*.xml | wc -l) blocks with entity declarations"

echo "== Standalone on a display"
# It runs a few seconds; a screenshot of its window shows the mixer (no loading
# grey, the many colours of its textures) where the editor puts it, at 460, 0,
# 540 x 600 of the editor; an interrupt then closes it with status 0.
SA_HOME="$(cd "$LOG_DIR" && pwd)/standalone-home"
SA_LOG="$LOG_DIR/standalone.log"
rm -rf "$SA_HOME"
mkdir -p "$SA_HOME"
HOME="$SA_HOME" "$STANDALONE" >"$SA_LOG" 2>&1 &
sa_pid=$!
stop_standalone() { kill -KILL "$sa_pid" 2>/dev/null || true; }
trap stop_standalone EXIT
# The Standalone's main window as "id x y width height": a viewable window of its
# name at least as large as the editor (the framework may replace the first
# window it creates). Nothing when there is none.
standalone_window() {
    local id info w h
    for id in $(xwininfo -root -tree 2>/dev/null | awk '/"OzmiTaplo2"/ { print $1 }'); do
        info="$(xwininfo -id "$id" 2>/dev/null)" || continue
        grep -q "Map State: IsViewable" <<<"$info" || continue
        w="$(awk '/^ *Width:/ { print $2 }' <<<"$info")"
        h="$(awk '/^ *Height:/ { print $2 }' <<<"$info")"
        (( w >= 1000 && h >= 600 )) || continue
        echo "$id $(awk '/Absolute upper-left X:/ { print $NF }' <<<"$info")" \
            "$(awk '/Absolute upper-left Y:/ { print $NF }' <<<"$info") $w $h"
        return 0
    done
    return 0
}
window=""
for _ in $(seq 1 600); do
    window="$(standalone_window)"
    [[ -n "$window" ]] && break
    kill -0 "$sa_pid" 2>/dev/null || fail "the Standalone ended before it showed a window (log: $SA_LOG)"
    sleep 0.1
done
[[ -n "$window" ]] || fail "the Standalone showed no window within 60 s (log: $SA_LOG)"
sleep 3
# A busy machine may not have painted yet: the screen is grabbed again until the
# mixer shows, up to 60 tries a second apart.
SCREEN_SHOT="$SHOTS_DIR/standalone-screen.png"
SA_SHOT="$SHOTS_DIR/standalone.png"
MIXER_SHOT="$SHOTS_DIR/standalone-mixer.png"
problem="no screenshot taken"
for _ in $(seq 1 60); do
    kill -0 "$sa_pid" 2>/dev/null || fail "the Standalone ended while its window was open (log: $SA_LOG)"
    window="$(standalone_window)"
    [[ -n "$window" ]] || fail "the Standalone's window went away (log: $SA_LOG)"
    read -r _ win_x win_y win_w win_h <<<"$window"
    timeout 60 import -window root "$SCREEN_SHOT" || fail "import cannot grab the screen"
    convert "$SCREEN_SHOT" -crop "${win_w}x${win_h}+${win_x}+${win_y}" +repage "$SA_SHOT"
    # The window is the editor inside a border of equal width on three sides, below a title bar.
    border=$(( (win_w - 1000) / 2 ))
    top=$(( win_h - 600 - border ))
    convert "$SA_SHOT" -crop "540x600+$(( border + 460 ))+$top" +repage "$MIXER_SHOT"
    grey="$(convert "$MIXER_SHOT" -fill black +opaque 'rgb(100,100,100)' -fill white -opaque 'rgb(100,100,100)' \
        -format '%[fx:round(mean*w*h)]' info:)"
    colours="$(convert "$MIXER_SHOT" -format '%k' info:)"
    if (( grey * 100 >= 540 * 600 )); then
        problem="its mixer area shows loading grey ($grey pixels)"
    elif (( colours < 100 )); then
        problem="its mixer area has only $colours colours, nothing drawn?"
    else
        problem=""
        break
    fi
    sleep 1
done
[[ -z "$problem" ]] || fail "the Standalone's window: $problem (see $SA_SHOT)"
kill -INT "$sa_pid"
for _ in $(seq 1 300); do
    kill -0 "$sa_pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$sa_pid" 2>/dev/null; then
    fail "the Standalone did not close within 30 s of an interrupt (log: $SA_LOG)"
fi
status=0
wait "$sa_pid" || status=$?
trap - EXIT
(( status == 0 )) || fail "the Standalone closed with status $status (log: $SA_LOG)"
echo "Standalone: a ${win_w} x ${win_h} window, its mixer area $grey grey pixels and $colours colours ($SA_SHOT); closed with 0"

echo "== Standalone without a display"
status=0
standalone_out="$(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$HOSTILE_DIR" timeout 60 "$STANDALONE" 2>&1)" || status=$?
(( status == 1 )) || fail "the Standalone without a display exits with $status, not 1: $standalone_out"
grep -q "needs a display" <<<"$standalone_out" || fail "the Standalone without a display does not say so: $standalone_out"
echo "Standalone: exits with 1 and \"$(head -n 1 <<<"$standalone_out")\""

echo "== lv2info"
command -v lv2info >/dev/null || fail "lv2info is not installed (package lilv-utils)"
LV2_DIR="$(cd "$(dirname "$LV2")" && pwd)"
export LV2_PATH="$LV2_DIR${LV2_PATH:+:$LV2_PATH}:/usr/lib/lv2"
URI="$(lv2ls | grep -m1 'OzmiTaplo2$' || true)"
[[ -n "$URI" ]] || fail "lv2ls does not list the plug-in"

INFO="$(lv2info "$URI")"
grep -q "Name: *OzmiTaplo2" <<<"$INFO" || fail "lv2info shows no name OzmiTaplo2"
grep -q "Author: *Ozmi$" <<<"$INFO" || fail "lv2info shows no author Ozmi"
grep -q "Author Email: *mailto:taplo@ozmi.example.org$" <<<"$INFO" || fail "lv2info shows no author e-mail"
grep -q "Author Homepage: *https://ozmi.example.org$" <<<"$INFO" || fail "lv2info shows no author home page"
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
