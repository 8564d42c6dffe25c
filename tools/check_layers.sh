#!/usr/bin/env bash
# Checks that every source file of src/ includes only its own folder and
# folders of lower rank: platform 0; core 1; console, input, files, info 2;
# assessment, recovery, decoder 3; run 4. Prints each include that runs
# upward or sideways and exits 1 when there is one.
set -euo pipefail
cd "$(dirname "$0")/../src"
rank() {
    case "$1" in
        platform) echo 0 ;;
        core) echo 1 ;;
        console|input|files|info) echo 2 ;;
        assessment|recovery|decoder) echo 3 ;;
        run) echo 4 ;;
        *) echo 9 ;;
    esac
}
bad=0
for file in */*.h */*.cpp; do
    folder=${file%%/*}
    own=$(rank "$folder")
    while read -r included; do
        target=${included%%/*}
        [ "$target" = "$folder" ] && continue
        if [ "$(rank "$target")" -ge "$own" ]; then
            echo "$file includes $included"
            bad=1
        fi
    done < <(sed -n 's/^#include "\([a-z_]*\/[^"]*\)".*/\1/p' "$file")
done
exit $bad
