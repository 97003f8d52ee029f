#!/bin/sh
# Sets up a fresh Debian 12 machine, builds everything and runs every test:
#  1. the normal build with the whole CTest suite (unit, GUI, Python),
#  2. the unit tests again under AddressSanitizer + UndefinedBehaviorSanitizer,
#     and the seeded random calls of the Python modules there,
#  3. the thread primitives' and the event cache's thread tests under
#     ThreadSanitizer.
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
scripts/setup-deb.sh

export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)
# Each CTest run ends by counting its skipped cases (tests/support/
# skip_summary.py); the logs are kept, so that the command ends with the
# count over every run.
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
keep_log() { cp "$1/Testing/Temporary/LastTest.log" "$logs/$2.log"; }

echo "== build and test (build/)"
scripts/build.sh build
ctest --test-dir build --output-on-failure -j "$jobs"
keep_log build build

echo "== unit tests under ASan+UBSan (build-asan/)"
scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE="address;undefined" -DQV_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS=suppressions="$here/scripts/lsan.supp" UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs" -L unit
keep_log build-asan asan-unit

echo "== random calls of the Python modules under ASan+UBSan (build-asan/)"
# The interpreter's own memory is not the modules' to free: no leak check.
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -L sanitize
keep_log build-asan asan-random

echo "== thread primitives under TSan (build-tsan/)"
scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=thread -DQV_BUILD_BENCH=OFF -DQV_BUILD_GUI=OFF
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L threads
keep_log build-tsan tsan-threads

echo "== all tests passed"
shared=$(sed -n 's/^QV_SHARED_DATA:PATH=//p' build/CMakeCache.txt)
/usr/bin/python3 tests/support/skip_summary.py --total --shared-data "$shared" \
    "build=$logs/build.log" "asan-unit=$logs/asan-unit.log" "asan-random=$logs/asan-random.log" \
    "tsan-threads=$logs/tsan-threads.log" | sed -n '/^!!/p; $p'

