"""_zqplot with real plot items inside zqpy: the handles the creators
return, world coordinates of a viewport once it has been painted, and
configure values of every kind as the items take them: seen in what is
drawn, in the coordinates, and in the server's own refusals, which quote
the value text they received."""

import re
import time
import unittest

import _zqgrab
import zqtest
from zqtest import PAINT_DEADLINE, call, top_frame, wait_for_paint

zq = zqtest.module()


def refusal(server_line):
    """The failure line of a configure that the server refused, its own
    message (a regular expression) among the lines it sent back."""
    return re.compile(r"^python_zqplot_configure: ZQ_GraphicsServer_send\([^)]*\) error: '.*response error:\n"
                      r"(.*\n)*%s\n(.*\n)*'\n$" % server_line)


class Grab:
    """A grab of a widget, its pixels as (r, g, b)."""

    def __init__(self, handle):
        self.width, self.height, self.data = _zqgrab.grab(handle)

    def __call__(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def count(self, test, x0, y0, x1, y1):
        return sum(1 for y in range(y0, y1) for x in range(x0, x1) if test(self(x, y)))


def dark(rgb):
    return max(rgb) < 100


def blue(rgb):
    """Blue, or blue blended with white at a line's edges."""
    return rgb[2] > 180 and rgb[0] < 160 and rgb[1] < 160


class Creation(unittest.TestCase):
    def test_the_creators_return_the_handles_of_real_items(self):
        frame = top_frame()
        viewport, err = call(zq._zqplot_viewport, frame)
        self.assertEqual(err, '')
        items = [viewport]
        for kind, function, args in [
            ('axes', zq._zqplot_axes, ()),
            ('text', zq._zqplot_text, ('Amplitude', '0.5v', 'ftop-10')),
            ('polyline', zq._zqplot_polyline, ()),
            ('textpopup', zq._zqplot_textpopup, ()),
        ]:
            with self.subTest(kind=kind):
                handle, err = call(function, viewport, *args)
                self.assertEqual(err, '')
                self.assertRegex(handle, r'^%s:[0-9]+$' % kind)
                items.append(handle)
                # Each item belongs to the viewport it was made on.
                self.assertEqual(zq._zqplot_getviewport(handle), viewport)
        self.assertRegex(viewport, r'^viewport:[0-9]+$')
        # One counter for every kind of item, counting up.
        numbers = [int(handle.split(':')[1]) for handle in items]
        self.assertEqual(numbers, sorted(numbers))
        self.assertEqual(len(set(numbers)), len(numbers))
        # Plot items are made on viewports only.
        for function, args in [(zq._zqplot_axes, (frame,)), (zq._zqplot_polyline, (frame,)),
                               (zq._zqplot_text, (frame, 'x', '1', '2'))]:
            with self.subTest(function=function.__name__):
                result, err = call(function, *args)
                self.assertIsNone(result)
                self.assertTrue(err.startswith('python_zqplot_create_item: ZQ_GraphicsServer_send(%s,' % frame), err)


class Coordinates(unittest.TestCase):
    """getwcoords on a shown viewport of 300 x 200 pixels whose margins
    (left 40, right 20, top 10, bottom 30) leave a plot box of 240 x 160."""

    MARGINS = ('mleft', 40, 'mright', 20, 'mtop', 10, 'mbottom', 30)

    @classmethod
    def setUpClass(cls):
        assert zq._zqplot_qtmainloop() == 0

    def viewport(self, *settings):
        frame = top_frame(300, 200)
        viewport = zq._zqplot_viewport(frame)
        self.assertEqual(call(zq._zqplot_configure, viewport, *(self.MARGINS + settings)), (0, ''))
        return frame, viewport

    def test_before_its_first_paint_a_viewport_has_no_world_coordinates(self):
        frame, viewport = self.viewport('xleft', 0.0, 'xright', 12.0, 'ybottom', -4.0, 'ytop', 4.0)
        result, err = call(zq._zqplot_getwcoords, viewport, 100, 50)
        self.assertIsNone(result)
        self.assertIn('ZQ_GraphicsServer_getwcoords: %s has no world coordinates: its plot area is too small or '
                      'not drawn yet.\n' % viewport, err)
        self.assertTrue(err.startswith("python_zqplot_getwcoords: ZQ_GraphicsServer_send(%s) error: '" % viewport))
        self.assertEqual(zq._zqplot_show(frame), 0)
        wait_for_paint(viewport)
        self.assertEqual(call(zq._zqplot_getwcoords, viewport, 100, 50), ((3.0, 2.0), ''))

    def test_pixels_map_linearly_onto_the_world_bounds(self):
        # (settings, pixel, world): x = left + (px - 40) / 240 * (right - left),
        # y = top - (py - 10) / 160 * (top - bottom); pixels outside the
        # plot box extend the same line.
        linear = ('xleft', 0.0, 'xright', 12.0, 'ybottom', -4.0, 'ytop', 4.0)
        cases = [
            (linear, (40, 10), (0.0, 4.0)),
            (linear, (280, 170), (12.0, -4.0)),
            (linear, (160, 90), (6.0, 0.0)),
            (linear, (100.5, 50.5), (3.025, 1.975)),
            (linear, (0, 0), (-2.0, 4.5)),
            (linear, (300, 200), (13.0, -5.5)),
            # Bounds given the other way round turn the axis.
            (('xleft', 10, 'xright', -2, 'ybottom', 100, 'ytop', 20), (100, 50), (7.0, 40.0)),
            # A decade per 80 pixels on the logarithmic y axis.
            (('xleft', 0, 'xright', 1, 'ymode', 'log', 'ybottom', 1, 'ytop', 100), (40, 90), (0.0, 10.0)),
            (('xleft', 0, 'xright', 1, 'ymode', 'log', 'ybottom', 1, 'ytop', 100), (40, 50), (0.0, 31.623)),
            # Bounds with more digits than twelve: the float goes to the
            # viewport whole.
            (('xleft', 1234567890.5678, 'xright', 1234567902.5678, 'ybottom', 0.0, 'ytop', 1.0),
             (40, 170), (1234567890.568, 0.0)),
        ]
        frames = []
        for settings, pixel, world in cases:
            with self.subTest(settings=settings, pixel=pixel):
                frame, viewport = self.viewport(*settings)
                frames.append(frame)
                self.assertEqual(zq._zqplot_show(frame), 0)
                wait_for_paint(viewport)
                result, err = call(zq._zqplot_getwcoords, viewport, *pixel)
                self.assertEqual(err, '')
                # Three decimals come back.
                self.assertAlmostEqual(result[0], world[0], delta=0.0005)
                self.assertAlmostEqual(result[1], world[1], delta=0.0005)
        for frame in frames:
            zq._zqplot_delete(frame)

    def test_the_scales_follow_the_window_size_at_the_next_paint(self):
        frame, viewport = self.viewport('xleft', 0.0, 'xright', 12.0, 'ybottom', -4.0, 'ytop', 4.0)
        self.assertEqual(zq._zqplot_show(frame), 0)
        wait_for_paint(viewport)
        self.assertEqual(zq._zqplot_getwcoords(viewport, 280, 170), (12.0, -4.0))
        # Twice as wide: the right edge of the plot box moves, the world
        # bounds stay.
        self.assertEqual(zq._zqplot_geometry(frame, 540, 200, 0), 0)
        deadline = time.monotonic() + PAINT_DEADLINE
        while zq._zqplot_getwcoords(viewport, 520, 170) != (12.0, -4.0):
            self.assertLess(time.monotonic(), deadline, 'the new size was not painted')
            time.sleep(0.01)
        self.assertEqual(zq._zqplot_getwcoords(viewport, 280, 10), (6.0, 4.0))


class ConfigureValues(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        assert zq._zqplot_qtmainloop() == 0

    def test_the_item_receives_values_as_the_module_writes_them(self):
        # Refusals quote the value text the item got: an int key shows how
        # floats and texts were written; a boolean key the same for ints.
        frame = top_frame()
        viewport = zq._zqplot_viewport(frame)
        polyline = zq._zqplot_polyline(viewport)
        int_refused = r"ZU_ParseConfigValue: Unable to parse ZU_CONFIGURE_INT '%s' for %s\."
        boolean_refused = r"ZU_ParseBoolean: Unrecognized value '%s'"
        for item, key, value, line in [
            (viewport, 'mleft', 2.5, int_refused % (r'2\.5', 'mleft')),
            (viewport, 'mleft', 1e20, int_refused % (r'1e\+20', 'mleft')),
            (viewport, 'mleft', -2.5e-7, int_refused % (r'-2\.5e-07', 'mleft')),
            # Rounding noise is left out; digits the number has are kept.
            (viewport, 'mleft', 0.1 + 0.2, int_refused % (r'0\.3', 'mleft')),
            (viewport, 'mleft', 1700000000.125, int_refused % (r'1700000000\.125', 'mleft')),
            (polyline, 'linewidth', '3 px', int_refused % ('3 px', 'linewidth')),
            (polyline, 'linewidth', '5\u00b5', int_refused % ('5\u00b5', 'linewidth')),
            (viewport, 'preserve_xscale', 2, boolean_refused % '2'),
            (viewport, 'preserve_xscale', -1, boolean_refused % '-1'),
            (viewport, 'preserve_xscale', 1.0, boolean_refused % r'1\.0'),
            (viewport, 'preserve_xscale', 'maybe', boolean_refused % 'maybe'),
        ]:
            with self.subTest(key=key, value=value):
                result, err = call(zq._zqplot_configure, item, key, value)
                self.assertIsNone(result)
                self.assertRegex(err, refusal(line))
        for item, key, value in [
            (viewport, 'mleft', 7), (viewport, 'mleft', -7), (viewport, 'mleft', True),
            # A float that is a whole number is that number (the text sent
            # is still "3.0").
            (viewport, 'mleft', 3.0), (viewport, 'mleft', '3.0'), (polyline, 'linewidth', 2.0),
            (viewport, 'preserve_xscale', True), (viewport, 'preserve_xscale', False),
            (viewport, 'preserve_xscale', 1), (viewport, 'preserve_xscale', 'yes'),
            (viewport, 'xleft', 2), (viewport, 'xleft', 2.5), (viewport, 'xleft', '2.5'),
            (polyline, 'linewidth', 2), (polyline, 'linewidth', '2'), (polyline, 'color_outline', 'dark blue'),
        ]:
            with self.subTest(key=key, value=value):
                self.assertEqual(call(zq._zqplot_configure, item, key, value), (0, ''))

    def test_naming_a_vector_or_history_says_that_a_script_cannot_make_one(self):
        # Scripts have no vectors or histories: the refusal says so, not
        # only that the name was not found.
        frame = top_frame()
        viewport = zq._zqplot_viewport(frame)
        polyline = zq._zqplot_polyline(viewport)
        polypoint = zq._zqplot_polypoint(viewport)
        cannot = 'made by code in this process; a script cannot make one (no function of _zqplot or _xv does)'
        polyline_line = ('polyline_parse_%s: vector, vector2 and thistory take the name of a vector or history '
                         + cannot)
        for item, key, line in [
            (polyline, 'vector', polyline_line % 'vector'),
            (polyline, 'vector2', polyline_line % 'vector2'),
            (polyline, 'thistory', polyline_line % 'thistory'),
            (polypoint, 'vector', 'polypoint_parse_vector: vector takes the name of a vector ' + cannot),
        ]:
            with self.subTest(item=item, key=key):
                result, err = call(zq._zqplot_configure, item, key, 'mine')
                self.assertIsNone(result)
                self.assertRegex(err, refusal(re.escape(line)))

    def test_each_kind_of_value_changes_what_is_drawn(self):
        frame = top_frame(300, 200)
        viewport = zq._zqplot_viewport(frame)
        axes = zq._zqplot_axes(viewport)
        curve = zq._zqplot_polyline(viewport)
        # Texts (colours, a label), ints (margins, widths), floats (bounds)
        # and booleans (the x numbers and label) in one go.
        self.assertEqual(call(zq._zqplot_configure, viewport, 'fill', 'white', 'fill_frame', '#e0e0e0',
                              'mleft', 40, 'mright', 20, 'mtop', 10, 'mbottom', 30,
                              'xleft', 0.0, 'xright', 10.0, 'ybottom', -0.6, 'ytop', 0.9), (0, ''))
        self.assertEqual(call(zq._zqplot_configure, axes, 'xvisible_tics', False, 'xlabel', 'Time (s)',
                              'linewidth_box', 3), (0, ''))
        self.assertEqual(call(zq._zqplot_configure, curve, 'test', 'yes', 'color_outline', '#0000ff',
                              'linewidth', 1), (0, ''))
        self.assertEqual(zq._zqplot_show(frame), 0)

        grab = Grab(viewport)
        self.assertEqual((grab.width, grab.height), (300, 200))
        self.assertEqual(grab(150, 100), (255, 255, 255))
        self.assertEqual(grab(5, 5), (0xe0, 0xe0, 0xe0))
        # The frame, three pixels wide, outside the plot box's edges.
        self.assertEqual([dark(grab(x, 100)) for x in range(35, 42)], [False, False, True, True, True, False, False])
        self.assertEqual([dark(grab(150, y)) for y in range(5, 12)], [False, False, True, True, True, False, False])
        # Flat before x = 1 (pixel 64), at y = 0 (pixel 10 + 0.9 / 1.5 * 160
        # = 106): one pixel of the thin curve in that column.
        thin = grab.count(blue, 52, 12, 53, 168)
        self.assertGreaterEqual(thin, 1)
        self.assertTrue(any(blue(grab(52, y)) for y in (105, 106, 107)))
        # No x numbers and no x label below the box: booleans off.
        self.assertEqual(grab.count(dark, 45, 176, 275, 200), 0)

        self.assertEqual(call(zq._zqplot_configure, axes, 'xvisible_tics', True), (0, ''))
        self.assertEqual(call(zq._zqplot_configure, curve, 'linewidth', 5), (0, ''))
        grab = Grab(viewport)
        self.assertGreater(grab.count(dark, 45, 176, 275, 200), 20)
        self.assertGreaterEqual(grab.count(blue, 52, 12, 53, 168), thin + 3)

        # A value the module cannot send stops the whole call: nothing of
        # it reaches the item. The message names the value and its key.
        for bad in (b'red', None, [1]):
            with self.subTest(bad=bad):
                self.assertEqual(call(zq._zqplot_configure, viewport, 'fill', 'red', 'mleft', bad),
                                 (None, 'python_zqplot_config: Cannot parse value. The value %r for mleft is no '
                                        'text, int or float.\n' % (bad,)))
        # An int past a long is sent as the number it is; no margin is that
        # large, and the item refuses the whole call.
        result, err = call(zq._zqplot_configure, viewport, 'fill', 'red', 'mleft', 2 ** 70)
        self.assertIsNone(result)
        self.assertIn("ZU_ParseConfigValue: Unable to parse ZU_CONFIGURE_INT '%d' for mleft.\n" % 2 ** 70, err)
        self.assertEqual(Grab(viewport)(150, 100), (255, 255, 255))
        zq._zqplot_delete(frame)

    def test_a_long_text_is_drawn_as_a_short_one_where_both_show(self):
        # A long line is drawn piece by piece: its start looks exactly as a
        # line drawn whole; its end, justified to the right, ends where a
        # whole line's does, up to the rounding of the glyphs' advances
        # summed over thousands of them (a pixel), with as much ink.
        short = 'abcdefghij ' * 3 + 'end'

        def columns(grab):
            return [x for x in range(grab.width) if any(dark(grab(x, y)) for y in range(grab.height))]

        for justification, x, long_text, whole_text in [
                ('sw', '10', short + ' ' + 'x' * 20000, short + ' ' + 'x' * 100),
                ('se', '290', 'x' * 8191 + ' ' + short, 'x' * 3000 + ' ' + short)]:
            with self.subTest(justification=justification):
                grabs = []
                for text in (long_text, whole_text):
                    frame = top_frame(300, 60)
                    viewport = zq._zqplot_viewport(frame)
                    self.assertEqual(zq._zqplot_configure(viewport, 'fill', 'white', 'fill_frame', 'white'), 0)
                    item = zq._zqplot_text(viewport, text, x, '20')
                    self.assertIsNotNone(item)
                    self.assertEqual(zq._zqplot_configure(item, 'justification', justification), 0)
                    self.assertEqual(zq._zqplot_show(frame), 0)
                    grabs.append(Grab(viewport))
                    zq._zqplot_delete(frame)
                inked = [grab.count(dark, 0, 0, 300, 60) for grab in grabs]
                self.assertGreater(inked[1], 300)
                if justification == 'sw':
                    self.assertEqual(grabs[0].data, grabs[1].data)
                else:
                    self.assertLessEqual(abs(columns(grabs[0])[-1] - columns(grabs[1])[-1]), 1)
                    self.assertLess(abs(inked[0] - inked[1]), inked[1] * 0.05)

    def drawn(self, text, justification, x, layer=None):
        """The grab of a 300 x 60 window showing text, justified at x (on
        a layer of that name, drawn into its own image, when given)."""
        frame = top_frame(300, 60)
        viewport = zq._zqplot_viewport(frame)
        self.assertEqual(zq._zqplot_configure(viewport, 'fill', 'white', 'fill_frame', 'white'), 0)
        item = zq._zqplot_text(viewport, text, x, '20')
        self.assertIsNotNone(item)
        self.assertEqual(zq._zqplot_configure(item, 'justification', justification), 0)
        if layer is not None:
            self.assertIsNotNone(zq._zqplot_setlayer(item, layer))
        self.assertEqual(zq._zqplot_show(frame), 0)
        grab = Grab(viewport)
        zq._zqplot_delete(frame)
        return grab

    @staticmethod
    def inked_columns(grab):
        return [x for x in range(grab.width) if any(dark(grab(x, y)) for y in range(grab.height))]

    def test_a_justified_text_ends_where_its_anchor_puts_it_long_or_short(self):
        # Narrow letters and wide ones stray furthest from a measure of
        # the glyphs' rounded boxes; every line ends in the same word, so
        # that, justified to the right, each ends in the same column as
        # the word alone, long (drawn in pieces) or short.
        right_ends = {}
        for text in ['end', 'i' * 60 + ' end', 'W' * 15 + ' end', 'i' * 9000 + ' end',
                     'abcdefghij ' * 900 + 'end']:
            with self.subTest(length=len(text), start=text[:3]):
                columns = self.inked_columns(self.drawn(text, 'se', '200'))
                self.assertTrue(columns)
                right_ends[text] = columns[-1]
                self.assertLessEqual(abs(columns[-1] - right_ends['end']), 1)
        # Centred, a line's ink is centred where the word's is.
        middles = []
        for text in ['oo', 'o' + 'i' * 40 + 'o', 'o' + 'W' * 10 + 'o']:
            with self.subTest(centred=text[:3]):
                columns = self.inked_columns(self.drawn(text, 's', '150'))
                middles.append((columns[0] + columns[-1]) / 2.0)
                self.assertLessEqual(abs(middles[-1] - middles[0]), 1.0)

    def test_a_long_line_holding_right_to_left_text_is_drawn_as_a_short_one(self):
        # Such a line is drawn whole: its words keep their order and their
        # letters their joined forms. Laid out from the left, a line of
        # right-to-left words shows its last word first, so a long line and
        # a short one that end alike look alike; drawn in pieces, the long
        # one would show the end of its first piece there. Justified to the
        # right, both show their first word at the same place.
        for language, words, last in [('Arabic', '\u0633\u0644\u0627\u0645 \u0639\u0644\u064a\u0643\u0645 ',
                                       '\u0645\u0631\u062d\u0628\u0627'),
                                      ('Hebrew', '\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd ',
                                       '\u05d1\u05d5\u05e7\u05e8 \u05d8\u05d5\u05d1')]:
            with self.subTest(language=language):
                long_text, short_text = words * 900 + last, words * 10 + last
                self.assertGreater(len(long_text), 2 * 4096)
                grabs = [self.drawn(text, 'sw', '10') for text in (long_text, short_text)]
                self.assertGreater(grabs[1].count(dark, 0, 0, 300, 60), 300)
                self.assertEqual(grabs[0].data, grabs[1].data)
                ends = [self.inked_columns(self.drawn(last + ' ' + text, 'se', '200'))[-1]
                        for text in (long_text, short_text)]
                self.assertLessEqual(abs(ends[0] - ends[1]), 1)

    def test_a_line_mixing_directions_is_drawn_alike_on_a_layer(self):
        # A layer is drawn into an image, whose painter has no direction of
        # its own: the line keeps the screen's order of its words, short or
        # long, starting with either direction.
        for text in ['\u05e9\u05dc\u05d5\u05dd abc', 'abc \u05e9\u05dc\u05d5\u05dd',
                     '\u05e9\u05dc\u05d5\u05dd ' + 'abcdefg ' * 600]:
            with self.subTest(start=text[:8], length=len(text)):
                plain, layered = self.drawn(text, 'sw', '10'), self.drawn(text, 'sw', '10', 'words')
                self.assertGreater(plain.count(dark, 0, 0, 300, 60), 50)
                self.assertEqual(layered.data, plain.data)

    def test_a_long_line_mixing_directions_is_drawn_as_a_short_one_where_both_show(self):
        # A long line of left-to-right words with right-to-left ones among
        # them is drawn in pieces cut only between left-to-right words, so
        # that no word moves and no run of right-to-left words is turned
        # around in parts. Laid out from the left, a run of right-to-left
        # words at the end shows its first word last: a cut inside it would
        # show another word there.
        hebrew = '\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd '
        arabic = '\u0633\u0644\u0627\u0645 \u0639\u0644\u064a\u0643\u0645 '
        latin = 'abcdefg '
        pair = '\u05e9\u05dc\u05d5\u05dd (\u05d0\u05d1\u05d2 %s) '
        deep = '\u05e9\u05dc\u05d5\u05dd ' + '(' * 64 + '\u05d0\u05d1\u05d2 %s' + ')' * 64 + ' '
        for name, justification, x, long_text, short_text in [
                ('one letter first', 'sw', '10', '\u05d0 ' + latin * 3000, '\u05d0 ' + latin * 40),
                ('words among words', 'sw', '10', (latin + hebrew + '12 ' + arabic) * 500,
                 (latin + hebrew + '12 ' + arabic) * 5),
                ('a long run last', 'se', '290', latin * 3000 + hebrew * 409, 'ab ' + hebrew * 409),
                # No blank between the run and the letters after it.
                ('a run before letters', 'se', '290', latin * 3000 + hebrew * 400 + '\u05d0xyz',
                 hebrew * 400 + '\u05d0xyz'),
                # Brackets around left-to-right words, after right-to-left
                # ones: a pair takes the direction of what it holds, a
                # bracket alone in a piece that of its neighbours, and the
                # first shows elsewhere. Words, then one long word.
                ('a pair of brackets', 'sw', '10', pair % ('alpha ' * 2500) + latin * 600,
                 pair % ('alpha ' * 20)),
                ('a long word in brackets', 'sw', '10', pair % ('a' * 13000) + latin * 600, pair % ('a' * 200)),
                # Brackets nested deeper than the layout pairs them (63):
                # the line is drawn whole, as a short one is.
                ('brackets nested past the limit', 'sw', '10',
                 deep % ('alpha ' * 2500) + latin * 600, deep % ('alpha ' * 20))]:
            with self.subTest(name):
                self.assertGreater(len(long_text), 3 * 4096)
                self.assertLessEqual(len(short_text), 4096)
                grabs = [self.drawn(text, justification, x) for text in (long_text, short_text)]
                self.assertGreater(grabs[1].count(dark, 0, 0, 300, 60), 300)
                if justification == 'sw':
                    self.assertEqual(grabs[0].data, grabs[1].data)
                else:
                    # The advances of the pieces, summed, may put the end
                    # a pixel off the whole line's (and its letters a
                    # fraction, shaded otherwise): the same words show in
                    # the same columns, with as much ink in each.
                    ends = [self.inked_columns(grab)[-1] for grab in grabs]
                    self.assertLessEqual(abs(ends[0] - ends[1]), 1)
                    shift = ends[0] - ends[1]
                    inks = [[sum(1 for y in range(60) if dark(grab(x + d, y))) for x in range(100, 285)]
                            for grab, d in ((grabs[0], shift), (grabs[1], 0))]
                    apart = sum(abs(a - b) for a, b in zip(*inks))
                    self.assertLess(apart, sum(inks[1]) * 0.15, inks)

if __name__ == '__main__':
    zqtest.main()
