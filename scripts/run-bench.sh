#!/bin/sh
# Builds the benchmarks (optimised) and runs them; results are ratios
# against baselines measured in the same run.
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
scripts/setup-deb.sh
scripts/build.sh build-bench -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=OFF
# Every benchmark program (the build also leaves folders beside them).
for b in build-bench/bench/bench_*; do
    if [ -f "$b" ] && [ -x "$b" ]; then
        "$b"
    fi
done
# The Python module's configure calls, through the launcher, headless.
QT_QPA_PLATFORM=offscreen QUORVANE="$here/build-bench" build-bench/bin/zqpy bench/bench_configure.py
# Refreshes, value functions and failing calls with 0 and 20,000 messages
# that failed calls left queued.
QT_QPA_PLATFORM=offscreen QUORVANE="$here/build-bench" build-bench/bin/zqpy bench/bench_left_messages.py
# One spreadsheet request, and a reset of a table sorted by the table,
# against the script's callback called directly in Python.
QT_QPA_PLATFORM=offscreen QUORVANE="$here/build-bench" build-bench/bin/zqpy bench/bench_spreadsheet_requests.py
# The map of events with 10,000 events against matplotlib scattering the
# same events over the same coastlines.
/usr/bin/python3 bench/mapevents_peers.py "$here/build-bench"
# The world map's coasts and borders against cartopy drawing the same shapes.
/usr/bin/python3 bench/map_peers.py "$here/build-bench"
# Every event of a 10,000-event catalogue read into Python dictionaries:
# _xv against Python's sqlite3 on an indexed file of the same rows.
QUORVANE="$here/build-bench" /usr/bin/python3 bench/xv_dict_peers.py
