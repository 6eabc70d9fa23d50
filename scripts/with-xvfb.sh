#!/usr/bin/env bash
# Runs a command with an X display. With DISPLAY set the command runs as it is;
# otherwise a private Xvfb (a free display number chosen by the server itself) is
# started for it and stopped by its process id afterwards. The window-manager atoms
# are created once, since a window opened on a bare Xvfb (a popup menu, say) can
# otherwise die with an X BadAtom error.
set -uo pipefail

if [ -n "${DISPLAY:-}" ]; then
    exec "$@"
fi

for tool in Xvfb xprop; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "with-xvfb: $tool is missing (Debian packages xvfb and x11-utils)" >&2
        exit 1
    fi
done

displayfile=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x800x24 -noreset -nolisten tcp 3>"$displayfile" >/dev/null 2>&1 &
xvfb_pid=$!

stop_xvfb() {
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
    rm -f "$displayfile"
}
trap stop_xvfb EXIT
trap 'exit 130' INT TERM

# The server writes its display number once it accepts connections.
for _ in $(seq 1 300); do
    [ -s "$displayfile" ] && break
    if ! kill -0 "$xvfb_pid" 2>/dev/null; then
        echo "with-xvfb: Xvfb did not start" >&2
        exit 1
    fi
    sleep 0.1
done
if [ ! -s "$displayfile" ]; then
    echo "with-xvfb: Xvfb gave no display number" >&2
    exit 1
fi
export DISPLAY=":$(head -n1 "$displayfile")"

for atom in WM_PROTOCOLS WM_TAKE_FOCUS WM_DELETE_WINDOW _NET_WM_PING WM_CHANGE_STATE WM_STATE \
    _NET_WM_WINDOW_TYPE _NET_WM_WINDOW_TYPE_NORMAL _NET_WM_STATE _NET_WM_STATE_HIDDEN _NET_WM_NAME \
    _MOTIF_WM_HINTS; do
    xprop -root -f "$atom" 32a -set "$atom" WM_NAME && xprop -root -remove "$atom"
done

"$@"
