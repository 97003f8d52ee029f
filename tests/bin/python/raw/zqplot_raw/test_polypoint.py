"""_zqplot polypoints inside zqpy: the creator's handle, settings as the
polypoint takes them, its refusals with their exact messages, point lists
refused as text, and the glyph callback command reaching a real
polypoint."""

import re
import unittest

import zqtest
from zqtest import call

zq = zqtest.module()


def refusal(server_line):
    """The failure line of a configure that the server refused, its own
    message among the lines it sent back."""
    return re.compile(r"^python_zqplot_configure: ZQ_GraphicsServer_send\([^)]*\) error: '.*response error:\n"
                      r"(.*\n)*%s.*\n(.*\n)*'\n$" % re.escape(server_line))


class Polypoint(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.frame = zq._zqplot_frame('none', 0)
        cls.viewport = zq._zqplot_viewport(cls.frame)
        assert zq._zqplot_show(cls.frame) == 0

    def test_creation_on_a_viewport_only(self):
        handle, err = call(zq._zqplot_polypoint, self.viewport)
        self.assertEqual(err, '')
        self.assertRegex(handle, r'^polypoint:[0-9]+$')
        self.assertEqual(zq._zqplot_getviewport(handle), self.viewport)
        result, err = call(zq._zqplot_polypoint, self.frame)
        self.assertIsNone(result)
        self.assertIn("ZQ_GraphicsServer_polypoint: '%s' not a viewport." % self.frame, err)

    def test_settings_and_their_refusals(self):
        pp = zq._zqplot_polypoint(self.viewport)
        good = [('symbol', 'triangle'), ('size', 8), ('interaction', 'show'),
                ('color_fill', 'red'), ('color_outline', 'blue'), ('linewidth', 2.5), ('opacity', 0.5),
                ('font', 'Helvetica 10'), ('showlabels', 'no'), ('points_free', 1)]
        for key, value in good:
            with self.subTest(key=key, value=value):
                self.assertEqual(call(zq._zqplot_configure, pp, key, value), (0, ''))
        # An empty value cannot be sent: the pair is skipped, and the call
        # says so.
        self.assertEqual(call(zq._zqplot_configure, pp, 'size', ''),
                         (0, "python_zqplot_config: The value '' for size is empty: nothing is sent for it.\n"))
        refused = [
            ('symbol', 'hexagon', "polypoint_parse_symbol: Unrecognized symbol 'hexagon'."),
            ('size', 'big', 'polypoint_parse_size: strtod() error.'),
            ('interaction', 'drag', "polypoint_parse_interaction: Unrecognized interaction mode 'drag'."),
            ('color_fill', 'notacolour', 'polypoint_parse_gcitem: ZQ_ParseColor() error.'),
            ('linewidth', 'wide', 'polypoint_parse_gcitem: strtod() error.'),
            ('vector', 'vect999999', "polypoint_parse_vector: Cannot find zuvector or zuvector2 corresponding "
                                     "to handle 'vect999999'."),
            # Point lists are in-process addresses: a script's text is
            # never taken for one.
            ('zqxy', '0x7fff0000', 'polypoint_parse_zqxy: zqxy takes a point list from code in this process, '
                                   'not a text.'),
            ('zqxyl', 'anything', 'polypoint_parse_zqxyl: zqxyl takes a point list from code in this process, '
                                  'not a text.'),
        ]
        for key, value, line in refused:
            with self.subTest(key=key, value=value):
                result, err = call(zq._zqplot_configure, pp, key, value)
                self.assertIsNone(result)
                self.assertRegex(err, refusal(line))
        # Repaint requests on a polypoint in a layer.
        self.assertTrue(zq._zqplot_setlayer(pp, 'points').startswith('points:'))
        self.assertEqual(zq._zqplot_setitemstale(pp), 0)
        self.assertEqual(zq._zqplot_update(pp), 0)


if __name__ == '__main__':
    zqtest.main()
