#!/usr/bin/env bash
# Checks that every file under Source/ includes only from its own layer or the
# layers below it, lowest first:
#   core, dsp, voices, engine, gui, gui/controls, gui/pages, gui/editor, plugin, app
# (gui/ itself holds the editor's base classes and shared widgets). Prints each
# file that includes from a layer above its own, with the include, and fails.
#
#   check-layers.sh [source folder, default: Source beside this script]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=${1:-$here/../Source}
cd "$source_dir"

layers="core dsp voices engine gui gui/controls gui/pages gui/editor plugin app"

# Every include with its file's path, as "file<TAB>resolved path<TAB>include"; a path
# relative to the file ("../engine/X.h") is resolved against the file's folder.
find . -type f \( -name '*.h' -o -name '*.cpp' \) -printf '%P\n' | sort |
    xargs awk '
        function resolve(file, path,    k, n, parts, out, m, i) {
            if (path !~ /^\.\.?\//) return path
            n = split(file, parts, "/")
            m = 0
            for (i = 1; i < n; ++i) out[++m] = parts[i]
            k = split(path, parts, "/")
            for (i = 1; i <= k; ++i) {
                if (parts[i] == "..") { if (m > 0) --m }
                else if (parts[i] != ".") out[++m] = parts[i]
            }
            path = out[1]
            for (i = 2; i <= m; ++i) path = path "/" out[i]
            return path
        }
        /^[ \t]*#[ \t]*include[ \t]*[<"]/ {
            line = $0
            sub(/^[ \t]*#[ \t]*include[ \t]*[<"]/, "", line)
            sub(/[>"].*$/, "", line)
            printf "%s\t%s\t%s\n", FILENAME, resolve(FILENAME, line), line
        }' |
    awk -F'\t' -v layers="$layers" '
        BEGIN { n = split(layers, name, " "); for (i = 1; i <= n; ++i) rank[name[i]] = i }
        # The layer of a path: its deepest folder that is a layer ("" when none).
        function layerOf(path,    parts, k, folder, found) {
            k = split(path, parts, "/")
            found = ""
            folder = parts[1]
            if (k > 1 && folder in rank) found = folder
            if (k > 2 && (folder "/" parts[2]) in rank) found = folder "/" parts[2]
            return found
        }
        {
            own = layerOf($1)
            used = layerOf($2)
            if (own == "" || used == "") next
            if (rank[used] > rank[own]) {
                printf "Source/%s includes \"%s\": layer %s is above %s\n", $1, $3, used, own
                bad = 1
            }
        }
        END { exit bad }' && echo "check-layers: every include is from the same layer or one below" ||
    { echo "check-layers: includes from a higher layer (order: $layers)" >&2; exit 1; }
