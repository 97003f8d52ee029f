"""After the command loop has ended (here by _zqplot_quit), the main-loop
function returns and every request fails cleanly with a message: nothing
waits for a reply that cannot come, nothing reads one that is not there."""

import unittest

import _zqprobe
import zqtest
from zqtest import call

zq = zqtest.module()


class ServerEnded(unittest.TestCase):
    def test_requests_after_the_end(self):
        top = zq._zqplot_frame('none', 0)
        zq._zqplot_mainwindow('none', 0)
        self.assertEqual(zq._zqplot_qtmainloop(), 0)
        self.assertEqual(call(zq._zqplot_quit), (0, ''))
        self.assertEqual(zq._zqplot_pymainloop(), 0)
        self.assertEqual(_zqprobe.state(), 3)

        ended = "error: 'ZQ_GraphicsServer_send_pvt: command loop has ended, '%s' not sent.\n'\n"
        for function, args, line in [
            (zq._zqplot_frame, ('none',), "python_zqplot_create_item: ZQ_GraphicsServer_send(none,frame) "
             + ended % 'frame'),
            (zq._zqplot_viewport, (top,), "python_zqplot_create_item: ZQ_GraphicsServer_send(%s,viewport) " % top
             + ended % 'viewport'),
            (zq._zqplot_show, (top,), "python_zqplot_show: ZQ_GraphicsServer_send(%s) " % top + ended % 'show'),
            (zq._zqplot_geometry, (top, 10, 10, 0), "python_zqplot_geometry: ZQ_GraphicsServer_send(%s) " % top
             + ended % 'geometry'),
            (zq._zqplot_configure, (top, 'a', 1), "python_zqplot_configure: ZQ_GraphicsServer_send(%s) " % top
             + ended % 'configure'),
            (zq._zqplot_mainwindow_getframe, ('mainwindow',),
             "python_zqplot_mainwindow_getframe: ZQ_GraphicsServer_send(mainwindow) " + ended % 'mainwindow_getframe'),
            (zq._zqplot_qtmainloop, (), "python_zqplot_qtmainloop: ZQ_GraphicsServer_send(toplevel) " + ended % 'exec'),
        ]:
            with self.subTest(function=function.__name__):
                self.assertEqual(call(function, *args), (None, line))
        # Ending what has ended is no failure, and says nothing.
        self.assertEqual(call(zq._zqplot_quit), (0, ''))
        self.assertEqual(zq._zqplot_pymainloop(), 0)


if __name__ == '__main__':
    zqtest.main()
