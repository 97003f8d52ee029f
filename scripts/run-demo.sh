#!/bin/sh
# Sets up a fresh Debian 12 machine, builds the toolkit and runs the demo.
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
scripts/setup-deb.sh
scripts/build.sh build
QUORVANE="$here/build" exec build/bin/foundation_demo "$@"
