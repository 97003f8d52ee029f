#!/bin/sh
# Sets up a fresh Debian 12 machine, builds the toolkit and runs the demo
# script examples/demo_plot.py through zqpy, with the build tree as the
# installation root. With a display the window opens there (arguments go
# to the script: a number of seconds closes it by itself). Without one it
# runs on a private virtual X server (Xvfb), closes after a few seconds
# and leaves a screenshot in build/demo.png.
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
scripts/setup-deb.sh
scripts/build.sh build
export QUORVANE="$here/build"
demo="$here/examples/demo_plot.py"

if [ -n "$DISPLAY" ]; then
    exec build/bin/zqpy "$demo" "$@"
fi

tmp=$(mktemp -d)
xvfb=""
cleanup() {
    if [ -n "$xvfb" ]; then
        kill "$xvfb" 2>/dev/null || true
        wait "$xvfb" 2>/dev/null || true
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT

# Xvfb picks a free display and writes its number to file descriptor 3.
# -noreset: a server resets when its last client leaves and refuses
# clients while it does.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb=$!
tries=0
until [ -s "$tmp/display" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ] || ! kill -0 "$xvfb" 2>/dev/null; then
        echo "run-demo: Xvfb did not start:" >&2
        cat "$tmp/xvfb.log" >&2
        exit 1
    fi
    sleep 0.1
done
export DISPLAY=":$(cat "$tmp/display")"
unset QT_QPA_PLATFORM

echo "run-demo: no DISPLAY, running the demo on the virtual display $DISPLAY for 5 seconds"
build/bin/zqpy "$demo" 5 &
demo_pid=$!
sleep 3
xwd -root -silent -out "$tmp/demo.xwd"
status=0
wait "$demo_pid" || status=$?
/usr/bin/python3 scripts/xwd2png.py "$tmp/demo.xwd" build/demo.png
echo "run-demo: screenshot in $here/build/demo.png"
exit "$status"
