#!/usr/bin/env bash
# Installs the built plug-in where Linux hosts look for it, or removes it again.
#
#   scripts/install.sh install [build-dir]     (default build/release)
#   scripts/install.sh uninstall
#
# Without PREFIX: the VST3 goes to ~/.vst3, the LV2 bundle to ~/.lv2 and the
# Standalone to ~/.local/bin. With PREFIX (e.g. /usr/local): $PREFIX/lib/vst3,
# $PREFIX/lib/lv2 and $PREFIX/bin. An installed copy is removed before the new
# one is copied, so no file of an older build stays behind. What was installed,
# and the folders made for it, are listed in a manifest ($PREFIX/share/OzmiTaplo2
# or ~/.local/share/OzmiTaplo2); uninstall removes exactly those, then the manifest.
set -euo pipefail

NAME=OzmiTaplo2
action="${1:-}"
BUILD="${2:-build/release}"

if [[ -n "${PREFIX:-}" ]]; then
    PREFIX="${PREFIX%/}"
    VST3_DIR="$PREFIX/lib/vst3"
    LV2_DIR="$PREFIX/lib/lv2"
    BIN_DIR="$PREFIX/bin"
    SHARE_DIR="$PREFIX/share/$NAME"
else
    [[ -n "${HOME:-}" ]] || { echo "install: HOME is not set; set PREFIX" >&2; exit 1; }
    VST3_DIR="$HOME/.vst3"
    LV2_DIR="$HOME/.lv2"
    BIN_DIR="$HOME/.local/bin"
    SHARE_DIR="$HOME/.local/share/$NAME"
fi
MANIFEST="$SHARE_DIR/install-manifest.txt"

# The only paths install copies to, and so the only ones uninstall removes whole.
ours() {
    case "$1" in
        "$VST3_DIR/$NAME.vst3" | "$LV2_DIR/$NAME.lv2" | "$BIN_DIR/$NAME") return 0 ;;
        *) return 1 ;;
    esac
}

# Manifest lines: "copy <path>" for a copied bundle or program, "folder <path>"
# for a folder install created. Uninstall goes through them backwards: copies
# are removed, folders only when they are empty.
uninstall() {
    if [[ ! -f "$MANIFEST" ]]; then
        echo "uninstall: nothing installed ($MANIFEST does not exist)"
        return 0
    fi
    local lines=()
    mapfile -t lines <"$MANIFEST"
    rm -f -- "$MANIFEST"
    local i kind path
    for ((i = ${#lines[@]} - 1; i >= 0; --i)); do
        kind="${lines[i]%% *}"
        path="${lines[i]#* }"
        case "$kind" in
            copy)
                if ! ours "$path"; then
                    echo "uninstall: WARNING: the manifest lists $path, which install does not write; left alone" >&2
                elif [[ -e "$path" || -L "$path" ]]; then
                    rm -rf -- "$path"
                    echo "uninstall: removed $path"
                fi
                ;;
            folder) rmdir -- "$path" 2>/dev/null || true ;;
        esac
    done
}

# mkdir -p that lists each folder it creates in the manifest, outermost first.
make_folder() {
    local dir="$1" missing=()
    while [[ ! -d "$dir" ]]; do
        missing=("$dir" "${missing[@]}")
        dir="$(dirname -- "$dir")"
    done
    local d
    for d in "${missing[@]}"; do
        mkdir -- "$d"
        echo "folder $d" >>"$MANIFEST"
    done
}

# Copies $1 to $2 after removing what was at $2 (an older copy); the copy is
# made next to it first, so a failed copy leaves no half bundle under the name.
place() {
    local from="$1" to="$2"
    make_folder "$(dirname -- "$to")"
    local staging="$to.installing"
    rm -rf -- "$staging"
    cp -R -- "$from" "$staging"
    rm -rf -- "$to"
    mv -- "$staging" "$to"
    echo "copy $to" >>"$MANIFEST"
    echo "install: $to"
}

install() {
    local artefacts="$BUILD/${NAME}_artefacts"
    local vst3 lv2 standalone
    vst3="$(find "$artefacts" -maxdepth 3 -type d -name "$NAME.vst3" 2>/dev/null | head -n 1)"
    lv2="$(find "$artefacts" -maxdepth 3 -type d -name "$NAME.lv2" 2>/dev/null | head -n 1)"
    standalone="$(find "$artefacts" -maxdepth 3 -type f -path '*Standalone*' -name "$NAME" 2>/dev/null | head -n 1)"
    if [[ -z "$vst3" || -z "$lv2" || -z "$standalone" ]]; then
        echo "install: the VST3, the LV2 or the Standalone is missing in $BUILD; run 'make install'" >&2
        exit 1
    fi
    # A former installation goes first, with the folders it created.
    uninstall >/dev/null
    # The manifest's own folder is listed in it, outermost first.
    local share_parent="$SHARE_DIR" created=()
    while [[ ! -d "$share_parent" ]]; do
        created=("$share_parent" "${created[@]}")
        share_parent="$(dirname -- "$share_parent")"
    done
    mkdir -p -- "$SHARE_DIR"
    : >"$MANIFEST"
    local d
    for d in "${created[@]}"; do
        echo "folder $d" >>"$MANIFEST"
    done
    # Each path is listed as soon as it is placed, so a failed install can be undone.
    place "$vst3" "$VST3_DIR/$NAME.vst3"
    place "$lv2" "$LV2_DIR/$NAME.lv2"
    place "$standalone" "$BIN_DIR/$NAME"
    echo "install: manifest $MANIFEST ('make uninstall' removes what it lists)"
}

case "$action" in
    install) install ;;
    uninstall) uninstall ;;
    *)
        echo "usage: [PREFIX=dir] $0 install [build-dir] | uninstall" >&2
        exit 2
        ;;
esac
