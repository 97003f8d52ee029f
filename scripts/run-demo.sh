#!/bin/sh
# Sets up a fresh Debian 12 machine, builds the toolkit and runs the demo
# script examples/demo_plot.py through zqpy, with the build tree as the
# installation root. With a display the window opens there (arguments go
# to the script: a number of seconds closes it by itself). Without one it
# runs on a private virtual X server (Xvfb), closes once its window is
# drawn and leaves a screenshot in build/demo.png.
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

echo "run-demo: no DISPLAY, running the demo on the virtual display $DISPLAY until its window is drawn"
# The demo ends its command loop when its standard input ends (the
# wrapper the window tests use); the screen is dumped until the
# window shows and stays the same from one look to the next, for at most a
# minute: on a busy machine it takes its time to appear.
mkfifo "$tmp/quit"
build/bin/zqpy tests/bin/python/zqpy/quit_on_input.py "$demo" <"$tmp/quit" &
demo_pid=$!
exec 4>"$tmp/quit"
drawn=0
started=$(date +%s)
while [ $(($(date +%s) - started)) -lt 60 ] && kill -0 "$demo_pid" 2>/dev/null; do
    sleep 0.25
    xwd -root -silent -out "$tmp/demo.xwd" || continue
    if /usr/bin/python3 scripts/xwd2png.py --drawn "$tmp/demo.xwd" "$tmp/before.xwd"; then
        drawn=1
        break
    fi
    mv "$tmp/demo.xwd" "$tmp/before.xwd"
done
ended=0
[ "$drawn" -eq 1 ] || kill -0 "$demo_pid" 2>/dev/null || ended=1
# The end of its input ends the demo (no line written: it may be gone); one
# that has not ended 10 s later is stopped rather than waited for forever.
exec 4>&-
tries=0
while kill -0 "$demo_pid" 2>/dev/null && [ "$tries" -lt 100 ]; do
    sleep 0.1
    tries=$((tries + 1))
done
if kill -0 "$demo_pid" 2>/dev/null; then
    echo "run-demo: the demo did not end within 10 s of the end of its input; stopped it" >&2
    kill -KILL "$demo_pid" 2>/dev/null || true
fi
status=0
wait "$demo_pid" || status=$?
# Not drawn: the last look is the screenshot.
[ "$drawn" -eq 1 ] || mv "$tmp/before.xwd" "$tmp/demo.xwd" 2>/dev/null || true
if [ "$ended" -eq 1 ]; then
    echo "run-demo: the demo ended (status $status) without drawing its window" >&2
    [ "$status" -ne 0 ] || status=1
fi
if [ ! -s "$tmp/demo.xwd" ]; then
    echo "run-demo: no screenshot could be taken" >&2
    exit 1
fi
/usr/bin/python3 scripts/xwd2png.py "$tmp/demo.xwd" build/demo.png
if [ "$ended" -eq 1 ]; then
    echo "run-demo: build/demo.png shows the screen as it was" >&2
elif [ "$drawn" -eq 0 ]; then
    echo "run-demo: the demo's window was not drawn within a minute; build/demo.png shows the screen as it was" >&2
    [ "$status" -ne 0 ] || status=1
else
    echo "run-demo: screenshot in $here/build/demo.png"
fi
exit "$status"
