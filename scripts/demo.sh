#!/usr/bin/env bash
# Renders the built-in beat through the built VST3 with the headless host and
# prints where the WAV file is and its peak level.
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
OUT="$(cd "$OUT_DIR" && pwd)/taplo-demo.wav"

LOG="$OUT_DIR/host.log"

echo "demo: rendering the built-in beat through $VST3"
# The plug-in's debug log goes to $LOG; the host's own lines are shown.
status=0
"$HOST" render "$VST3" --out "$OUT" --rate 48000 --block 512 >"$LOG" 2>&1 || status=$?
grep -Ev '^[0-9]+:[0-9]+:[0-9]+\.[0-9]+ ' "$LOG" || true
if (( status != 0 )); then
    echo "demo: the host failed (exit $status); full log in $LOG" >&2
    exit "$status"
fi
echo "demo: WAV file at $OUT"
