#!/bin/sh
# Configures and builds one build tree: scripts/build.sh <dir> [cmake args...]
# QV_BUILD_TARGETS, when set, names the targets to build instead of all.
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
cmake -S "$here" -B "$dir" -G Ninja -DPython3_EXECUTABLE=/usr/bin/python3 "$@" >/dev/null
# shellcheck disable=SC2086 # the targets are words
cmake --build "$dir" -j "$(nproc)" ${QV_BUILD_TARGETS:+--target $QV_BUILD_TARGETS}
