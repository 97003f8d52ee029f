#!/bin/sh
# Compiles the decimal-comma locales the tests run under into a private
# folder (used through LOCPATH), so that no system-wide locale has to be
# generated: make-locales.sh <dir>
set -e
dir=$1
mkdir -p "$dir"
for loc in de_DE fr_FR; do
    localedef -i "$loc" -f UTF-8 "$dir/$loc.UTF-8" 2>/dev/null || {
        # localedef exits 1 on mere warnings; what matters is the result.
        [ -f "$dir/$loc.UTF-8/LC_NUMERIC" ] || { echo "make-locales: cannot compile $loc.UTF-8" >&2; exit 1; }
    }
done
touch "$dir/stamp"
