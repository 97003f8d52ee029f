#!/bin/sh
# Configures and builds one build tree: scripts/build.sh <dir> [cmake args...]
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
cmake -S "$here" -B "$dir" -G Ninja -DPython3_EXECUTABLE=/usr/bin/python3 "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)"
