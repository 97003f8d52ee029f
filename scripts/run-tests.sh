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
keep_log() { cp "$1/Testing/Temporary/LastTest.log" "$logs/$2.log"; }

# A sanitizer tree builds while the tests of the tree before it run, at the
# lowest priority, so that its compiler takes only the processors the tests
# leave idle; its output is shown when the tests are done.
background_build() {
    out=$1; shift
    setsid nice -n 19 "$@" >"$out" 2>&1 &
    building=$!
}
finish_build() {
    status=0
    wait "$building" || status=$?
    building=""
    cat "$1"
    [ "$status" = 0 ] || { echo "run-tests: the build above failed"; exit 1; }
}
building=""
trap '[ -z "$building" ] || kill -- -"$building" 2>/dev/null; rm -rf "$logs"' EXIT
# Stopped by a signal, the run stops the build it started too.
trap 'exit 1' INT TERM HUP

echo "== build and test (build/)"
scripts/build.sh build
# The sanitizer trees keep line tables only (-g1): a report names each
# frame's file and line, and the compiler writes far less.
san_debug="-DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1"
# shellcheck disable=SC2086 # the flags are words
background_build "$logs/asan-build.out" \
    scripts/build.sh build-asan $san_debug -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE="address;undefined" -DQV_BUILD_BENCH=OFF
ctest --test-dir build --output-on-failure -j "$jobs"
keep_log build build

echo "== unit tests under ASan+UBSan (build-asan/)"
finish_build "$logs/asan-build.out"
# The thread tests' executables are all the TSan tree needs (every test
# labelled "threads" is a GoogleTest executable of tests/CMakeLists.txt).
# shellcheck disable=SC2086 # the flags are words
background_build "$logs/tsan-build.out" \
    env QV_BUILD_TARGETS=qv_tests_threads scripts/build.sh build-tsan $san_debug -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=thread -DQV_BUILD_BENCH=OFF -DQV_BUILD_GUI=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS=suppressions="$here/scripts/lsan.supp" UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs" -L unit
keep_log build-asan asan-unit

echo "== random calls of the Python modules under ASan+UBSan (build-asan/)"
# The interpreter's own memory is not the modules' to free: no leak check.
# The random calls are bounded in time, not in number: they run beside the
# other tests of the label only (one processor each at most), never beside a
# build or the unit tests.
finish_build "$logs/tsan-build.out"
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs" -L sanitize
keep_log build-asan asan-random

echo "== thread primitives under TSan (build-tsan/)"
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L threads
keep_log build-tsan tsan-threads

echo "== all tests passed"
shared=$(sed -n 's/^QV_SHARED_DATA:PATH=//p' build/CMakeCache.txt)
/usr/bin/python3 tests/support/skip_summary.py --total --shared-data "$shared" \
    "build=$logs/build.log" "asan-unit=$logs/asan-unit.log" "asan-random=$logs/asan-random.log" \
    "tsan-threads=$logs/tsan-threads.log" | sed -n '/^!!/p; $p'

