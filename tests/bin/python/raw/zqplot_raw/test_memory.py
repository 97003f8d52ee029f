"""Memory a long script's repeated changes to its widgets keep, inside
zqpy against the real graphics server once its loop runs: the heap in use
is read from the C library after a number of rounds and after ten times
as many, and what each further round kept is bounded."""

import ctypes
import time
import unittest

import zqtest

zq = zqtest.module()


class _Mallinfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in
                ('arena', 'ordblks', 'smblks', 'hblks', 'hblkhd', 'usmblks', 'fsmblks', 'uordblks', 'fordblks',
                 'keepcost')]


_libc = ctypes.CDLL(None)
_libc.mallinfo2.restype = _Mallinfo2


def heap_in_use():
    info = _libc.mallinfo2()
    return info.uordblks + info.hblkhd


def settle():
    # The loop delivers what Qt queued once no command comes: a moment
    # without commands, then the heap is read.
    time.sleep(0.2)
    return heap_in_use()


class RepeatedChanges(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        assert zq._zqplot_qtmainloop() == 0

    def test_hiding_and_showing_a_widget_over_and_over_keeps_no_memory(self):
        # A display that toggles a panel again and again must not grow: a
        # main window lays its frame out again at each change, which made
        # Qt objects that stayed until the end of the run. What a round
        # keeps is measured between N and 10 N rounds, so that what the
        # first rounds make for good (caches of the style, of the layout)
        # counts for nothing; a kept Qt object costs hundreds of bytes a
        # round, while the heap's own noise over the run is far below the
        # bound.
        rounds, bound = 200, 48
        cases = [
            ("button beside a viewport in a main window's frame", True, True),
            ("button alone in a main window's frame", True, False),
            ('button beside a viewport in a frame', False, True),
        ]
        for what, main_window, with_viewport in cases:
            with self.subTest(what=what):
                if main_window:
                    window = zq._zqplot_mainwindow('none')
                    frame = zq._zqplot_mainwindow_getframe(window)
                else:
                    window = frame = zq._zqplot_frame('none', 0)
                grid = zq._zqplot_gridlayout(frame)
                button = zq._zqplot_button(frame)
                self.assertEqual(zq._zqplot_gridlayout_addwidget(grid, button, 0, 0, 1, 1), 0)
                if with_viewport:
                    viewport = zq._zqplot_viewport(frame)
                    self.assertEqual(zq._zqplot_gridlayout_addwidget(grid, viewport, 1, 0, 1, 1), 0)
                self.assertEqual(zq._zqplot_show(window), 0)

                def toggle(n):
                    for _ in range(n):
                        self.assertEqual(zq._zqplot_hide(button), 0)
                        self.assertEqual(zq._zqplot_show(button), 0)

                toggle(20)
                settle()
                toggle(rounds)
                after_n = settle()
                toggle(9 * rounds)
                after_10n = settle()
                per_round = (after_10n - after_n) / (9 * rounds)
                self.assertLess(per_round, bound, '%s: %.0f bytes kept a round' % (what, per_round))
                self.assertEqual(zq._zqplot_hide(window), 0)


if __name__ == '__main__':
    zqtest.main()
