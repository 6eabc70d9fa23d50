#!/usr/bin/env bash
# Builds a kit of every drum type (kick, hi-hat, tom, snare, cymbal, sample
# player, Zintu, and a kick and a hi-hat with user sounds) with the plug-in's own
# code, loads it into the built VST3 with the headless host, renders a beat in
# which every slot plays, and prints the peak of each slot's own output.
# Usage: scripts/demo.sh [build-dir]   (default build/release)
set -euo pipefail

BUILD="${1:-build/release}"
HOST="$(find "$BUILD/tools/host" -type f -name taplo_host -perm -u+x 2>/dev/null | head -n 1)"
VST3="$(find "$BUILD/OzmiTaplo2_artefacts" -maxdepth 3 -type d -name 'OzmiTaplo2.vst3' 2>/dev/null | head -n 1)"

if [[ -z "$HOST" || -z "$VST3" ]]; then
    echo "demo: the host or the VST3 is missing in $BUILD; build with -DTAPLO_PLUGIN=ON first" >&2
    exit 1
fi

OUT_DIR="$BUILD/demo"
mkdir -p "$OUT_DIR"
OUT_DIR="$(cd "$OUT_DIR" && pwd)"
OUT="$OUT_DIR/taplo-demo.wav"
LOG="$OUT_DIR/host.log"

# The plug-in's debug log goes to $LOG; the host's own lines are shown.
run_host() {
    local status=0
    "$HOST" "$@" >>"$LOG" 2>&1 || status=$?
    if (( status != 0 )); then
        grep -Ev '^[0-9]+:[0-9]+:[0-9]+\.[0-9]+ ' "$LOG" | tail -n 20 >&2 || true
        echo "demo: the host failed (exit $status); full log in $LOG" >&2
        exit "$status"
    fi
}
: >"$LOG"

echo "demo: building a kit of every drum type"
run_host make-kit --out "$OUT_DIR/kit.xml" --midi "$OUT_DIR/kit.mid" --files "$OUT_DIR/kit-files"
grep -E '^kit: ' "$LOG" | sed 's/^/demo: /'

echo "demo: rendering its beat through $VST3"
run_host render "$VST3" --load-state "$OUT_DIR/kit.xml" --midi "$OUT_DIR/kit.mid" --all-channels \
    --out "$OUT" --rate 48000 --block 512

# Each slot's own output ("drum n") must sound.
types=(kick hihat tom snare cymbal sample zintu "kick (user thump)" "hihat (user texture)" tom)
silent=0
for n in $(seq 1 10); do
    peak="$(awk -v n="drum $n" '$0 ~ "^output " n " peak " { print $NF }' "$LOG" | tail -n 1)"
    state="sounds"
    if [[ -z "$peak" ]] || ! awk -v p="$peak" 'BEGIN { exit !(p > 0.01) }'; then
        state="SILENT"
        silent=1
    fi
    printf 'demo: slot %2d  %-22s peak %-10s %s\n' "$n" "${types[$((n - 1))]}" "${peak:-none}" "$state"
done
grep -E '^(output main|peak:)' "$LOG" | sed 's/^/demo: /'
if (( silent )); then
    echo "demo: some slots are silent; full log in $LOG" >&2
    exit 1
fi
echo "demo: WAV file (26 channels: main, group 1, group 2, drum 1-10) at $OUT"
