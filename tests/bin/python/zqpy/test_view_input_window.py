"""Every way a user moves a view, at random, on a real window: zqpy runs
drive_view_input.py (a viewport of every kind: lin, log and time axes,
geog, merc, edp and globe maps, maps of events on geog and merc) on a
private X server (Xvfb), and the test types and clicks on each viewport
through the X server's XTest extension, as a person would, in seeded
random bursts: zoom keys and "c", wheel turns, drags, Shift-drag box zooms,
Shift-right-drag zoom outs and Ctrl-drags, then a run of one zoom key far
past the limits. Before the bursts, box zooms and drags from the home view
under a gain and translation a script set: the view is what the gesture
makes of the view shown, the gain and translation in it once.

After each burst: the plot box has world coordinates, finite ones; the view
spans no less and no more than the limits allow (a plain axis at least
1e-11 of its larger bound, or of its larger logarithm on a log axis, its
bounds within 1e29 of zero, or from 1e-300 to 1e29; a map 1e-7 to 1e29
degrees); the viewport painted again after its view changed; and zoom
keys pressed some number of times, then the opposite key as often as they
took effect, bring back the span they started from.

Between the bursts a script sets views far out: bounds beyond the limits,
near the largest and the smallest doubles, spans near the resolution of
their bounds, map ranges past both limits. Each is either refused (and the
view stays) or shown with corners that read back what was set; from it
40 zoom keys, pressed and then undone, bring the view back.

Every map is then taken to its least range at the poles, on the date line
and at an ordinary place (set near it, then zoomed in by the keys past
the limit): a full paint there may take no more than a few times a full
paint of the whole world, measured in the same run.

QV_VIEW_INPUT_SEED chooses the seed (printed on failure),
QV_VIEW_INPUT_KINDS (names apart by blanks) the viewports driven. Skipped (status
77) when Xvfb or xwd is not installed."""

import ctypes
import math
import os
import random
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.environ['QV_SCRIPTS'])
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_demo_window as demo  # noqa: E402

DRIVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'drive_view_input.py')
CATALOG_GEN = os.environ['CATALOG_GEN']
SEED = int(os.environ.get('QV_VIEW_INPUT_SEED', '57'))
BURSTS = 1
# Box zooms and drags under a gain and translation a script set.
GAIN_GESTURES = 1
FAR_VIEWS = 2
# The views the driver starts with (a map of events's as a map's).
HOME = {'lin': [('xleft', 0.0), ('xright', 10.0), ('ybottom', 0.0), ('ytop', 10.0)],
        'log': [('xleft', 1.0), ('xright', 1000.0), ('ybottom', 0.01), ('ytop', 100.0)],
        'time': [('xleft', 1299819600.0), ('xright', 1299826800.0), ('ybottom', -1.0), ('ytop', 1.0)]}
for _kind in ('geog', 'merc', 'edp', 'globe', 'events_geog', 'events_merc'):
    HOME[_kind] = [('latr', 0.0), ('lonr', 0.0), ('range', 360.0)]
RELATIVE_LEAST, PLAIN_MOST, DECADES_MOST = 1e-11, 1e29, 300.0
RANGE_LEAST, RANGE_MOST = 1e-7, 1e29
PLAIN = ('lin', 'log', 'time')
CYLINDRICAL = ('geog', 'merc', 'events_geog', 'events_merc')
# A paint at the least range against one of the whole world: no more than
# this many times as long (and some hundredths of a second for the noise
# of a machine shared with other work).
DEEP_PAINT_RATIO, DEEP_PAINT_SLACK = 4.0, 0.05
AZIMUTHAL = ('edp', 'globe')


class XInput(demo.XDisplay):
    """Keys, pointer moves, buttons and wheel turns sent through the X
    server."""

    def __init__(self, display):
        super().__init__(display)
        # Key-down events sent: the viewport under the pointer counts them
        # too, which tells when it has taken everything sent before.
        self.downs = 0

    def sync(self):
        self.x11.XSync(self.dpy, 0)

    def move(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.dpy, -1, int(x), int(y), 0)
        self.sync()

    def key(self, name, modifier=None, down=True, up=True):
        code = self.code(name)
        if down:
            self.xtst.XTestFakeKeyEvent(self.dpy, code, 1, 0)
            self.downs += 1
        if up:
            self.xtst.XTestFakeKeyEvent(self.dpy, code, 0, 0)
        self.sync()

    def press(self, name, shifted=False):
        if shifted:
            self.key('Shift_L', up=False)
        self.key(name)
        if shifted:
            self.key('Shift_L', down=False)

    def button(self, number, down):
        self.xtst.XTestFakeButtonEvent(self.dpy, number, 1 if down else 0, 0)
        self.sync()

    def drag(self, start, end, number=1, modifier=None, steps=4):
        if modifier:
            self.key(modifier, up=False)
        self.move(*start)
        self.button(number, True)
        for i in range(1, steps + 1):
            self.move(start[0] + (end[0] - start[0]) * i / steps, start[1] + (end[1] - start[1]) * i / steps)
        self.button(number, False)
        if modifier:
            self.key(modifier, down=False)



def after_gesture(kind, low, high, t1, t2, gesture):
    """One plain axis's bounds after a gesture over the fractions t1..t2 of
    the view shown, from its low end: a box zoom in shows them, a zoom out
    shrinks the view into them, a drag moves the view by t2 - t1 of it (in
    decades on a log axis, as it is drawn)."""
    log_axis = kind == 'log'
    if log_axis:
        low, high = math.log10(low), math.log10(high)
    span = high - low
    if gesture == 'in':
        new = (low + t1 * span, low + t2 * span)
    elif gesture == 'out':
        wide = span / (t2 - t1)
        new = (low - t1 * wide, low - t1 * wide + wide)
    else:
        new = (low - (t2 - t1) * span, high - (t2 - t1) * span)
    return tuple(10.0 ** v for v in new) if log_axis else new


def finite(view):
    return view is not None and all(math.isfinite(v) for v in view)


def measure(kind, view):
    """The spans the limits are about: plain axes x and y (decades on the
    log axes), a map its range."""
    x0, y0, x1, y1, span = view
    if kind == 'log':
        return (math.log10(x1) - math.log10(x0), math.log10(y1) - math.log10(y0))
    if kind in PLAIN:
        return (x1 - x0, y1 - y0)
    return (span,)  # a map's range


def outside_limits(kind, view):
    """Why the view breaks the limits, or None."""
    x0, y0, x1, y1, span = view
    if kind in PLAIN:
        for low, high in ((x0, x1), (y0, y1)):
            if kind == 'log':
                if not (low > 0 and high > 0):
                    return 'bounds %r %r of a log axis not positive' % (low, high)
                low, high, most, floor = math.log10(low), math.log10(high), DECADES_MOST, RELATIVE_LEAST
            else:
                most, floor = PLAIN_MOST, 0.0
            size, span = max(abs(low), abs(high)), high - low
            if not span > 0:
                return 'span %r' % span
            if span < max(RELATIVE_LEAST * size, floor) * (1 - 1e-6):
                return 'span %r narrower than %g of %r' % (span, RELATIVE_LEAST, size)
            if span > most * (1 + 1e-9) or size > most * (1 + 1e-9):
                return 'span %r or bounds %r past %g' % (span, size, most)
            if kind == 'log' and max(low, high) > math.log10(PLAIN_MOST) * (1 + 1e-9):
                return 'a bound of a log axis at 1e%g, past %g' % (max(low, high), PLAIN_MOST)
    else:
        if not RANGE_LEAST * (1 - 1e-6) <= span <= RANGE_MOST * (1 + 1e-9):
            return 'map span %r' % span
    return None


def far_pair(rng, log_axis):
    """Two bounds far out for one plain axis: huge, tiny or narrow."""
    if log_axis:
        choice = rng.randrange(3)
        if choice == 0:  # decades from the smallest to the largest doubles
            return 10.0 ** -rng.uniform(250, 323), 10.0 ** rng.uniform(250, 308.2)
        if choice == 1:  # narrower than the doubles resolve, or just not
            low = 10.0 ** rng.uniform(-300, 300)
            return low, low * (1 + 10.0 ** -rng.uniform(11, 16))
        return 10.0 ** rng.uniform(-5, 5), 10.0 ** rng.uniform(29, 309)
    choice = rng.randrange(3)
    if choice == 0:
        size = 10.0 ** rng.uniform(250, 308.2)
        return -size * rng.random(), size
    if choice == 1:
        return 0.0, 10.0 ** -rng.uniform(280, 325)
    middle = rng.choice([-1, 1]) * 10.0 ** rng.uniform(-300, 300)
    return middle, middle + abs(middle) * 10.0 ** -rng.uniform(10, 16.5)


def far_view(kind, rng):
    """Settings of a view far out for a viewport of this kind."""
    if kind in PLAIN:
        pairs = []
        if kind != 'time' or rng.random() < 0.5:
            x = far_pair(rng, kind == 'log')
            if kind == 'time':  # seconds far from today's
                x = (rng.choice([-1, 1]) * 10.0 ** rng.uniform(9, 17.5), None)
                x = (x[0], x[0] + 10.0 ** rng.uniform(-6, 17))
            pairs += [('xleft', x[0]), ('xright', x[1])]
        y = far_pair(rng, kind == 'log')
        pairs += [('ybottom', y[0]), ('ytop', y[1])]
        return pairs
    return [('latr', rng.uniform(-80, 80)), ('lonr', rng.uniform(-720, 720)),
            ('range', 10.0 ** rng.uniform(-9, 31))]


def reads_back(kind, view, pairs):
    """Why the corners do not read back the bounds set, or None."""
    x0, y0, x1, y1, span = view
    got = {'xleft': x0, 'xright': x1, 'ybottom': y0, 'ytop': y1, 'range': span}
    for key, want in pairs:
        if key not in got:
            continue
        have = got[key]
        if kind == 'log':
            ok = have > 0 and abs(math.log10(have) - math.log10(want)) <= 1e-12 * max(1.0, abs(math.log10(want)))
        elif key == 'range':
            ok = abs(have - want) <= 1e-12 * abs(want)
        else:
            other = dict(pairs)['xright' if key == 'xleft' else 'xleft' if key == 'xright'
                                else 'ytop' if key == 'ybottom' else 'ybottom']
            size = max(abs(want), abs(other))
            ok = abs(have - want) <= 8 * math.ulp(size) + 1e-9 * abs(other - want)
        if not ok:
            return '%s reads %r, set %r' % (key, have, want)
    return None


class ViewInput(demo.WindowTest):
    SCREEN = '1100x850x24'

    def ask(self, line):
        self.proc.stdin.write((line + '\n').encode())
        self.proc.stdin.flush()
        return self.proc.stdout.readline().decode().split()

    def view(self, kind):
        """The world coordinates of the plot box's corners, or None."""
        words = self.ask('view ' + kind)
        if not words:
            self.fail('the driver ended: %s' % self.stderr_text())
        if words[0] == 'none':
            return None
        return tuple(float(w) for w in words)  # the corners and the range

    def shows_its_view(self, kind, box):
        """Whether the screen shows the plot box as the viewport paints
        itself in its present view (a view changed but not painted again
        differs), allowing a few pixels of rounding."""
        words = self.ask('grab ' + kind)
        if len(words) != 3:
            self.fail('the driver ended: %s' % self.stderr_text())
        width, rgb = int(words[0]), bytes.fromhex(words[2])
        screen = self.screenshot()
        x0, y0 = box[0] - box[4], box[1] - box[5]  # the widget's corner on the screen
        differ = total = 0
        for y in range(box[5] + 2, box[5] + box[3] - 2, 2):
            for x in range(box[4] + 2, box[4] + box[2] - 2, 2):
                i = (y * width + x) * 3
                total += 1
                differ += screen(x0 + x, y0 + y) != tuple(rgb[i:i + 3])
        return differ <= total // 100, differ, total

    def stderr_text(self):
        self.proc.kill()
        return self.proc.stderr.read().decode('utf-8', 'replace')[-3000:]

    def settle(self, kind, keys, what):
        """The view once the viewport has taken every input sent and no
        deferred step (wheel, pan) changes it any more."""
        # Sent last: a key no viewport acts on; once the viewport has
        # counted every key-down, it has had everything sent before.
        self.send(keys, kind, lambda: keys.press('x'))
        deadline = time.monotonic() + demo.DEADLINE
        last, same = None, 0
        while True:
            words = self.ask('keys ' + kind)
            if not words:
                self.fail('the driver ended: %s' % self.stderr_text())
            taken = int(words[0]) >= keys.downs_in[kind]
            state = self.view(kind)
            same = same + 1 if taken and state == last else 0
            last = state
            if same >= 3:
                return state
            self.assertLess(time.monotonic(), deadline, '%s: %s never settled (%s)' % (kind, what, state))
            time.sleep(0.05)

    def send(self, keys, kind, action):
        before = keys.downs
        action()
        keys.downs_in[kind] += keys.downs - before

    def check_view(self, kind, view, what, box=None):
        self.assertTrue(finite(view), '%s: %s leaves the plot box without world coordinates: %r'
                        % (kind, what, view))
        why = outside_limits(kind, view)
        self.assertIsNone(why, '%s: %s: %s (%r)' % (kind, what, why, view))
        if box is not None:
            # Polled: the repaint the change asked for comes in its time.
            deadline = time.monotonic() + demo.DEADLINE
            while True:
                shown = self.shows_its_view(kind, box)
                if shown[0] or time.monotonic() > deadline:
                    break
                time.sleep(0.1)
            self.assertTrue(shown[0], '%s: %s: the screen does not show the view (%d of %d pixels differ)'
                            % (kind, what, shown[1], shown[2]))

    def set_far(self, kind, box, keys, rng):
        """A script sets a view far out: refused, or shown as set; then
        zoom keys and their undoing from there."""
        pairs = far_view(kind, rng)
        what = 'the script set ' + ' '.join('%s %r' % p for p in pairs)
        before = self.settle(kind, keys, what)
        answer = self.ask('set %s %s' % (kind, ' '.join('%s %r' % p for p in pairs)))
        if not answer:
            self.fail('the driver ended: %s' % self.stderr_text())
        view = self.settle(kind, keys, what)
        self.assertTrue(finite(view), '%s: %s: no world coordinates: %r' % (kind, what, view))
        if answer[0] == 'refused':
            # (the settings before the refused one are taken)
            return 'refused'
        self.assertEqual(answer[0], 'ok')
        if kind in PLAIN or kind in CYLINDRICAL + AZIMUTHAL:
            why = reads_back(kind, view, pairs)
            self.assertIsNone(why, '%s: %s: %s (%r)' % (kind, what, why, view))
        # 40 presses each way: the rounding of as many steps must not keep
        # the last one back from the view the script set.
        self.zoom_and_back(kind, box, keys, rng, rng.choice('io'), 40, what + ', zoom keys',
                           within_limits=False)
        return 'shown'

    def zoom_and_back(self, kind, box, keys, rng, first, times, what, within_limits=True):
        """Presses Shift-first times, then the other zoom key as often as
        the first took effect: the measure comes back."""
        other = 'o' if first == 'i' else 'i'
        spot = (box[0] + rng.randrange(10, box[2] - 10), box[1] + rng.randrange(10, box[3] - 10))
        keys.move(*spot)
        start = self.settle(kind, keys, what)
        self.send(keys, kind, lambda: [keys.press(first, shifted=True) for _ in range(times)])
        far = self.settle(kind, keys, what + ' (%d x Shift-%s)' % (times, first.upper()))
        if within_limits:
            self.check_view(kind, far, what, box)
        else:
            self.assertTrue(finite(far), '%s: %s leaves no world coordinates: %r' % (kind, what, far))
        m0, m1 = measure(kind, start), measure(kind, far)
        taken = round(abs(math.log2(m1[0] / m0[0])))
        self.send(keys, kind, lambda: [keys.press(other, shifted=True) for _ in range(taken)])
        home = self.settle(kind, keys, what + ' and back')
        if within_limits:
            self.check_view(kind, home, what + ' and back')
        else:
            self.assertTrue(finite(home), '%s: %s and back leaves no world coordinates: %r' % (kind, what, home))
        # The way back keeps the rounding of the narrowest view: bounds
        # held to a few units of the last place of their size, which is
        # much of a span near its limit, and doubled along with the span.
        if kind == 'log':
            sizes = [max(abs(math.log10(v)) for v in far[0:3:2]), max(abs(math.log10(v)) for v in far[1:4:2])]
        elif kind in PLAIN:
            sizes = [max(abs(far[0]), abs(far[2])), max(abs(far[1]), abs(far[3]))]
        else:
            sizes = [0.0]
        narrowest = [min(a, b) for a, b in zip(m0, m1)]
        for got, want, size, least in zip(measure(kind, home), m0, sizes, narrowest):
            tolerance = max(1e-6, 1000 * sys.float_info.epsilon * size / least)
            self.assertLessEqual(abs(got - want), tolerance * abs(want),
                                 '%s: %s: %d steps of %d taken; span %r, not %r (view %r)'
                                 % (kind, what, taken, times, got, want, home))

    def paint_seconds(self, kind, times=3):
        """The least of some full paints of the present view."""
        best = None
        for _ in range(times):
            words = self.ask('paint ' + kind)
            if not words:
                self.fail('the driver ended: %s' % self.stderr_text())
            best = float(words[0]) if best is None else min(best, float(words[0]))
        return best

    def deep_views(self, kind, box, keys, rng):
        """The least range at the poles, the date line and elsewhere: a
        paint there costs about what a paint of the world costs."""
        self.ask('set %s %s' % (kind, ' '.join('%s %r' % p for p in HOME[kind])))
        self.settle(kind, keys, 'the world')
        world = self.paint_seconds(kind)
        places = [(90.0, rng.uniform(-180, 180)), (-90.0, rng.uniform(-180, 180)),
                  (rng.uniform(-60, 60), rng.choice([180.0, -180.0])), (rng.uniform(-70, 70), rng.uniform(-170, 170))]
        for lat, lon in places:
            what = 'the least range at %r %r' % (lat, lon)
            answer = self.ask('set %s latr %r lonr %r range %r' % (kind, lat, lon, 4 * RANGE_LEAST))
            self.assertEqual(answer[:1], ['ok'], '%s: %s' % (kind, what))
            keys.move(box[0] + box[2] // 2, box[1] + box[3] // 2)
            self.send(keys, kind, lambda: [keys.press('i', shifted=True) for _ in range(4)])
            view = self.settle(kind, keys, what)
            self.check_view(kind, view, what)
            self.assertLess(view[4], 2 * RANGE_LEAST * (1 + 1e-6), '%s: %s: the keys stopped at %r' % (kind, what, view))
            deep = self.paint_seconds(kind)
            self.assertLessEqual(deep, DEEP_PAINT_RATIO * world + DEEP_PAINT_SLACK,
                                 '%s: %s: a paint takes %.3f s, the world\'s %.3f s' % (kind, what, deep, world))

    def gesture_under_gain(self, kind, box, keys, rng):
        """From the home view, a script sets a gain (about an anchor
        somewhere in the plot box) and a translation, then a box zoom in or
        out or a drag: the gesture is made on the view shown, translation
        and gain in it once. Plain axes are checked whole; on geog and
        merc maps the longitudes; every kind within the limits and
        painted."""
        def spot(inset):
            return (box[0] + rng.randrange(inset, box[2] - inset), box[1] + rng.randrange(inset, box[3] - inset))

        gains = [('xgain', rng.choice([0.5, 0.8, 1.25, 2.0])), ('ygain', rng.choice([0.5, 0.8, 1.25, 2.0])),
                 ('xgain_anchor', box[4] + rng.randrange(box[2])), ('ygain_anchor', box[5] + rng.randrange(box[3])),
                 ('xtranslate', rng.randrange(-40, 41)), ('ytranslate', rng.randrange(-40, 41))]
        self.ask('set %s %s' % (kind, ' '.join('%s %r' % p for p in HOME[kind])))
        answer = self.ask('set %s %s' % (kind, ' '.join('%s %r' % p for p in gains)))
        self.assertEqual(answer[:1], ['ok'], '%s: %r' % (kind, gains))
        gesture = rng.choice(['in', 'out', 'drag'])
        what = 'a %s under %s' % ('drag' if gesture == 'drag' else 'box zoom ' + gesture,
                                  ' '.join('%s %r' % p for p in gains))
        before = self.settle(kind, keys, what)
        a = spot(90)
        b = (a[0] + rng.choice([-1, 1]) * rng.randrange(20, 80), a[1] + rng.choice([-1, 1]) * rng.randrange(20, 80))
        if gesture == 'drag':
            self.send(keys, kind, lambda: keys.drag(a, b))
        else:
            self.send(keys, kind, lambda: keys.drag(a, b, number=1 if gesture == 'in' else 3, modifier='Shift_L'))
        view = self.settle(kind, keys, what)
        self.check_view(kind, view, what, box)
        # The fractions of the plot box the gesture went over, from the low
        # end of each axis (y from the bottom).
        tx = sorted(((a[0] - box[0]) / box[2], (b[0] - box[0]) / box[2]))
        ty = sorted(((box[1] + box[3] - a[1]) / box[3], (box[1] + box[3] - b[1]) / box[3]))
        if gesture == 'drag':
            tx = ((a[0] - box[0]) / box[2], (b[0] - box[0]) / box[2])
            ty = ((box[1] + box[3] - a[1]) / box[3], (box[1] + box[3] - b[1]) / box[3])
        want = {}
        if kind in PLAIN:
            want['x'] = after_gesture(kind, before[0], before[2], tx[0], tx[1], gesture)
            want['y'] = after_gesture(kind, before[1], before[3], ty[0], ty[1], gesture)
        elif kind in CYLINDRICAL:
            want['x'] = after_gesture(kind, before[0], before[2], tx[0], tx[1], gesture)
        got = {'x': (view[0], view[2]), 'y': (view[1], view[3])}
        for axis, bounds in want.items():
            if kind == 'log':
                have, bounds = [math.log10(v) for v in got[axis]], [math.log10(v) for v in bounds]
            else:
                have = got[axis]
            span = abs(bounds[-1] - bounds[0]) or abs(bounds[0])
            for h, w in zip(have, bounds):
                self.assertLessEqual(abs(h - w), 1e-6 * span, '%s: %s: %s %r, not %r (view before %r)'
                                     % (kind, what, axis, got[axis], want[axis], before))
        # Taken in or not, the gain and translation go for the steps after.
        self.ask('set %s xgain 1 ygain 1 xtranslate 0 ytranslate 0' % kind)

    def burst(self, kind, box, keys, rng):
        def spot(inset=8):
            return (box[0] + rng.randrange(inset, box[2] - inset), box[1] + rng.randrange(inset, box[3] - inset))

        done = []
        for _ in range(rng.randrange(3, 9)):
            choice = rng.randrange(6)
            if choice == 0:
                name = rng.choice(['c', 'plus', 'i', 'minus', 'o', 'I', 'O'])
                keys.move(*spot())
                if name in ('I', 'O'):
                    keys.press(name.lower(), shifted=True)
                else:
                    keys.press(name)
                done.append('key ' + name)
            elif choice == 1:
                keys.move(*spot())
                number = rng.choice([4, 5])
                for _ in range(rng.randrange(1, 4)):
                    keys.button(number, True)
                    keys.button(number, False)
                done.append('wheel %d' % number)
            elif choice == 2:
                keys.drag(spot(), spot())
                done.append('drag')
            elif choice in (3, 4):
                a = spot(30)
                b = (min(max(a[0] + rng.choice([-1, 1]) * rng.randrange(12, 60), box[0] + 2), box[0] + box[2] - 2),
                     min(max(a[1] + rng.choice([-1, 1]) * rng.randrange(12, 60), box[1] + 2), box[1] + box[3] - 2))
                keys.drag(a, b, number=1 if choice == 3 else 3, modifier='Shift_L')
                done.append('box zoom ' + ('in' if choice == 3 else 'out'))
            else:
                keys.drag(spot(), spot(), modifier='Control_L')
                done.append('ctrl-drag')
        return ', '.join(done)

    def run_kind(self, kind, box, keys, rng):
        keys.move(box[0] + box[2] // 2, box[1] + box[3] // 2)
        state = self.settle(kind, keys, 'the start')
        self.check_view(kind, state, 'the start')
        for _ in range(GAIN_GESTURES):
            self.gesture_under_gain(kind, box, keys, rng)
        for _ in range(BURSTS):
            what = []
            self.send(keys, kind, lambda: what.append(self.burst(kind, box, keys, rng)))
            state = self.settle(kind, keys, what[0])
            self.check_view(kind, state, what[0], box)
            self.zoom_and_back(kind, box, keys, rng, rng.choice('io'), rng.randrange(2, 6),
                               'zoom keys after ' + what[0])
        # Far past the limits, and back as far as the keys went.
        for first in ('i', 'o'):
            self.zoom_and_back(kind, box, keys, rng, first, 45, "a run of zoom keys")
        # Views a script sets far out, then the view put back within the
        # limits for the next kind of input.
        for _ in range(FAR_VIEWS):
            self.set_far(kind, box, keys, rng)
        if kind in CYLINDRICAL + AZIMUTHAL:
            self.deep_views(kind, box, keys, rng)
        self.ask('set %s %s' % (kind, ' '.join('%s %r' % p for p in HOME[kind])))

    def test_random_input_keeps_every_view_within_limits(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        db = os.path.join(tmp.name, 'cat')
        subprocess.run([CATALOG_GEN, '-e', '300', '-s', '12', '-a', '4', '-t', str(int(time.time()) - 300 * 600),
                        '-d', '600', db], check=True, stdout=subprocess.DEVNULL)
        env = dict(os.environ, DISPLAY=self.display, QT_QPA_PLATFORM='xcb')
        self.proc = subprocess.Popen([os.environ['ZQPY'], DRIVER, db], env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        keys = XInput(self.display)
        try:
            if self.proc.stdout.readline().strip() != b'shown':
                self.fail('the driver did not start: %s' % self.stderr_text())
            self.proc.stdin.write(b'where\n')
            self.proc.stdin.flush()
            boxes = {}
            for _ in range(9):
                words = self.proc.stdout.readline().split()
                if len(words) != 7:
                    self.fail('the driver ended: %s' % self.stderr_text())
                boxes[words[0].decode()] = tuple(int(w) for w in words[1:])
            keys.downs_in = {kind: 0 for kind in boxes}
            rng = random.Random(SEED)
            only = os.environ.get('QV_VIEW_INPUT_KINDS', '').split()
            for kind, box in boxes.items():
                if only and kind not in only:
                    continue
                with self.subTest(kind=kind, seed=SEED):
                    self.run_kind(kind, box, keys, rng)
            self.proc.stdin.write(b'quit\n')
            self.proc.stdin.close()
            status = self.proc.wait(timeout=demo.DEADLINE)
            err = self.proc.stderr.read().decode('utf-8', 'replace')
            self.assertEqual(status, 0, err)
            self.assertNotIn('Traceback', err)
        finally:
            keys.close()
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()
            self.proc.stdout.close()
            self.proc.stderr.close()


if __name__ == '__main__':
    demo.run_window_tests()
