"""Values as Python writes them, given to every kind of numeric setting and
parameter of _zqplot inside zqpy: whole floats, NaN, infinities, 1e+16,
1e300, -0.0, fractions, None, texts and ints past a long. Each is taken as
the number it is, or refused with a message that names the key and the
value; a key the item does not have is named by the call that skipped it."""

import datetime
import decimal
import fractions
import math
import operator
import re
import sys
import threading
import time
import unittest
import warnings

import _zqgrab
import zqtest
from zqtest import NoNumber, Real, Whole, call, top_frame, wait_for_paint

try:
    import numpy
except ImportError:
    numpy = None

zq = zqtest.module()

INT_MAX = 2147483647

# (value, its text as the module sends it)
VALUES = [
    (80, '80'), (80.0, '80.0'), (-0.0, '-0.0'), (True, '1'), (-7, '-7'), (1e3, '1000.0'),
    (2.9, '2.9'), (12.5, '12.5'), (0.5, '0.5'), (1e-05, '1e-05'), (1e16, '1e+16'), (1e300, '1e+300'),
    (2 ** 80, str(2 ** 80)), (float('nan'), 'nan'), (float('inf'), 'inf'), (float('-inf'), '-inf'),
    ('abc', 'abc'), ('80.0', '80.0'), ('', ''), (None, 'None'), ([1], '[1]'),
    # No octal: '010' is ten, as int('010') is. A fraction a little off a
    # whole number (beyond the rounding noise of its last bits) is none.
    ('010', '010'), ('-010', '-010'), (80.00000000001, '80.00000000001'), (-80.00000000001, '-80.00000000001'),
    # A hexadecimal integer is the number it writes; a hexadecimal fraction
    # or exponent is none (neither int() nor float() takes it).
    ('0x10', '0x10'), ('-0X1f', '-0X1f'), ('0x1p3', '0x1p3'), ('0x1.8p3', '0x1.8p3'), ('0x', '0x'),
    # Numbers of other types, by the protocols numpy's scalars follow.
    (Whole(80), '80'), (Whole(-2 ** 70), str(-2 ** 70)), (Real(80.0), '80.0'), (Real(2.9), '2.9'),
    (Real(float('nan')), 'nan'), (NoNumber(), 'NoNumber()'), (complex(80, 0), '(80+0j)'),
    # Numbers of the standard library's other types, as float() takes them.
    (decimal.Decimal('80'), '80.0'), (decimal.Decimal('2.5'), '2.5'), (decimal.Decimal('nan'), 'nan'),
    (fractions.Fraction(5, 2), '2.5'), (fractions.Fraction(160, 2), '80.0'),
]
if numpy is not None:
    VALUES += [
        (numpy.int64(80), '80'), (numpy.int32(-7), '-7'), (numpy.uint64(2 ** 64 - 1), str(2 ** 64 - 1)),
        (numpy.bool_(True), '1'), (numpy.float32(80.0), '80.0'), (numpy.float32(2.5), '2.5'),
        (numpy.float16(12.0), '12.0'), (numpy.float32('inf'), 'inf'), (numpy.float64(1e16), '1e+16'),
        (numpy.array(3), '3'), (numpy.complex128(1), '(1+0j)'),
        # An array of one value is that value of its own type: a float is
        # never cut to the integer int() makes of it.
        (numpy.array(2.5), '2.5'), (numpy.array(-0.5), '-0.5'), (numpy.array(62.5), '62.5'),
        (numpy.array(80.0, dtype=numpy.float32), '80.0'), (numpy.array(True), '1'),
        (numpy.array(2 ** 64 - 1, dtype=numpy.uint64), str(2 ** 64 - 1)), (numpy.array(float('nan')), 'nan'),
        (numpy.array(-7, dtype=numpy.int8), '-7'), (numpy.array(80, dtype=numpy.uint16), '80'),
        (numpy.array(2.5, dtype=numpy.float16), '2.5'), (numpy.array(80, dtype=numpy.longdouble), '80.0'),
        (numpy.array(2.5, dtype=object), '2.5'),
        # float() and int() refuse an array of complex numbers, of either
        # size (the scalars they hold they take, as their real part).
        (numpy.array(80, dtype=numpy.complex64), repr(numpy.array(80, dtype=numpy.complex64))),
        (numpy.array(80, dtype=numpy.complex128), repr(numpy.array(80, dtype=numpy.complex128))),
    ]


def number_of(value):
    """The number a value stands for; None when it is none."""
    if isinstance(value, (bool, int, float)):
        return float(value)
    if isinstance(value, complex):
        return None
    if isinstance(value, str) and re.fullmatch(r'[+-]?0[xX][0-9a-fA-F]+', value):
        return float(int(value, 16))
    if isinstance(value, (str, list)) or value is None:
        try:
            return float(value)
        except (TypeError, ValueError):
            return None
    for convert in (operator.index, float):
        try:
            return float(convert(value))
        except (TypeError, ValueError):
            pass
    return None


def no_kind(value):
    """A value that is neither a text nor a number of any type."""
    return not isinstance(value, str) and number_of(value) is None


def taken(value, whole, lo, hi):
    if whole == 'digits':
        # A whole number a definition holds is applied later by a reader of
        # plain digits, so it is taken only written so.
        return (isinstance(value, str) and re.fullmatch(r'[+-]?(0|[1-9][0-9]*)', value) is not None and
                lo <= int(value) <= hi)
    n = number_of(value)
    return (n is not None and math.isfinite(n) and (not whole or n == math.floor(n)) and lo <= n <= hi)


class Settings(unittest.TestCase):
    """Every kind of numeric setting: (item, key, holds whole numbers,
    lowest, highest)."""

    @classmethod
    def setUpClass(cls):
        cls.frame = top_frame()
        cls.viewport = zq._zqplot_viewport(cls.frame)
        cls.items = {
            'viewport': cls.viewport,
            'axes': zq._zqplot_axes(cls.viewport),
            'text': zq._zqplot_text(cls.viewport, 'label', '10', '10'),
            'polyline': zq._zqplot_polyline(cls.viewport),
            'polypoint': zq._zqplot_polypoint(cls.viewport),
            'textpopup': zq._zqplot_textpopup(cls.viewport),
        }
        for kind, handle in cls.items.items():
            assert handle is not None, kind

    SETTINGS = [
        ('viewport', 'mleft', True, -INT_MAX, INT_MAX),       # a margin
        ('viewport', 'width', True, 0, 32767),                # an int, with its own range
        ('viewport', 'xgain_anchor', True, -INT_MAX - 1, INT_MAX),
        ('viewport', 'xtranslate', True, -INT_MAX - 1, INT_MAX),
        ('viewport', 'opacity', False, -math.inf, math.inf),  # a double
        ('axes', 'linewidth_box', True, -INT_MAX - 1, INT_MAX),
        ('axes', 'linewidth_tics', True, -INT_MAX - 1, INT_MAX),
        ('axes', 'length_tics', False, -INT_MAX, INT_MAX),
        ('text', 'angle', False, -math.inf, math.inf),
        ('text', 'width', True, -INT_MAX - 1, INT_MAX),
        ('polyline', 'linewidth', True, -INT_MAX - 1, INT_MAX),
        ('polypoint', 'size', False, -math.inf, math.inf),
        ('textpopup', 'timeout', False, -math.inf, math.inf),
    ]

    def test_each_value_is_taken_or_refused_naming_key_and_value(self):
        for kind, key, whole, lo, hi in self.SETTINGS:
            handle = self.items[kind]
            for value, text in VALUES:
                with self.subTest(item=kind, key=key, value=value):
                    result, err = call(zq._zqplot_configure, handle, key, value)
                    if value == '':
                        # No pair can carry an empty value: skipped, said.
                        self.assertEqual((result, err), (0, "python_zqplot_config: The value '' for %s is empty: "
                                                            "nothing is sent for it.\n" % key))
                    elif taken(value, whole, lo, hi):
                        self.assertEqual((result, err), (0, ''))
                    else:
                        self.assertIsNone(result)
                        self.assertIn(key, err)
                        if no_kind(value):
                            self.assertEqual(err, 'python_zqplot_config: Cannot parse value. The value %s for %s '
                                                  'is no text, int or float.\n' % (text, key))
                        else:
                            self.assertIn(key, err)
                            self.assertIn("'%s'" % text, err)

    def test_a_value_of_no_kind_is_refused_before_anything_is_sent(self):
        for value in (None, [1], (2,), {'a': 1}, b'80'):
            with self.subTest(value=value):
                result, err = call(zq._zqplot_configure, self.viewport, 'mleft', 5, 'xleft', value)
                self.assertIsNone(result)
                self.assertEqual(err, 'python_zqplot_config: Cannot parse value. The value %r for xleft is no '
                                      'text, int or float.\n' % (value,))

    def test_a_long_refused_value_is_cut_in_its_messages(self):
        # A megabyte refused: each line shows its start and its length, not
        # the whole value; a value of up to 256 bytes is shown whole.
        for key in ('mleft', 'opacity'):
            for value, shown in [('7' * 255 + 'x', '7' * 255 + 'x'),
                                 ('7' * 1000000 + 'x', '7' * 200 + '... (1000001 bytes)')]:
                with self.subTest(key=key, size=len(value)):
                    result, err = call(zq._zqplot_configure, self.viewport, key, value)
                    self.assertIsNone(result)
                    self.assertLess(len(err), 2000)
                    self.assertIn("ZU_ParseConfigValue: '%s' for %s has other characters after its number.\n"
                                  % (shown, key), err)
                    self.assertIn("Unable to parse ZU_CONFIGURE_%s '%s' for %s.\n"
                                  % ('INT' if key == 'mleft' else 'DOUBLE', shown, key), err)

    def test_a_bool_of_any_type_is_a_boolean_without_a_warning(self):
        # Sent as 1 or 0, as Python's own bool: "1.0" is no boolean. Warnings
        # as errors show that none is given on the way (numpy warns when its
        # bool is taken for an index).
        values = [(True, True), (False, True), (Whole(1), True), (Real(1.0), False)]
        if numpy is not None:
            values += [(numpy.bool_(True), True), (numpy.bool_(False), True), (numpy.int8(1), True),
                       (numpy.float32(1.0), False), (numpy.array(True), True), (numpy.array(1), True),
                       (numpy.array(1.0), False)]
        for value, taken in values:
            with self.subTest(value=value), warnings.catch_warnings():
                warnings.simplefilter('error')
                result, err = call(zq._zqplot_configure, self.viewport, 'preserve_xscale', value)
                if taken:
                    self.assertEqual((result, err), (0, ''))
                else:
                    self.assertIsNone(result)
                    self.assertIn("Unrecognized value '1.0'", err)

    def test_show_evid_takes_a_whole_float_and_refuses_a_fraction(self):
        mapevents = zq._zqplot_mapevents(self.viewport)
        self.assertIsNotNone(mapevents)
        for value, text, ok in [(5, '5', True), (5.0, '5.0', True), (-0.0, '-0.0', True), (5.5, '5.5', False),
                                (float('nan'), 'nan', False), ('abc', 'abc', False), (1e300, '1e+300', False)]:
            with self.subTest(value=value):
                result, err = call(zq._zqplot_configure, mapevents, 'show_evid', value)
                if ok:
                    self.assertEqual((result, err), (0, ''))
                else:
                    self.assertIsNone(result)
                    # The message the module has always given, then the key
                    # and the value.
                    self.assertIn('mapevents_parse_show_evid: strtol(%s) error.\n' % text, err)
                    self.assertIn("mapevents_parse_show_evid: '%s' for show_evid " % text, err)


# The texts of VALUES, each once: what a script writes into a text that
# holds numbers ('%s' % value). A shown array, of several words and
# commas, is no one term of a text.
TEXTS = sorted({text for _, text in VALUES if text and ' ' not in text})


class NumbersInTexts(unittest.TestCase):
    """Numbers a script writes inside a text: the parts of a colour, a
    font's size and weight, a style item's value or coding, the terms of a
    position and a points vector's column. Each is taken as the number it
    is, or refused in one line that names the key, the text and why."""

    @classmethod
    def setUpClass(cls):
        cls.viewport = zq._zqplot_viewport(top_frame())
        cls.text = zq._zqplot_text(cls.viewport, 'label', '10', '10')
        cls.polypoint = zq._zqplot_polypoint(cls.viewport)
        cls.mapevents = zq._zqplot_mapevents(zq._zqplot_viewport(top_frame()))
        cls.axes = zq._zqplot_axes(cls.viewport)
        cls.textpopup = zq._zqplot_textpopup(cls.viewport)
        cls.map = zq._zqplot_map(zq._zqplot_viewport(top_frame()))
        zq._zqplot_map_setdefaults(cls.map)
        cls.taskbar = zq._zqplot_map_gettaskbar(cls.map)
        for handle in (cls.text, cls.polypoint, cls.mapevents, cls.axes, cls.textpopup, cls.map, cls.taskbar):
            assert handle is not None

    # (item, key, the value with {} for the number, holds whole numbers,
    # lowest, highest, the refusal's line with {value} and {number}).
    CONFIGURED = [
        ('text', 'color_text', '{},1,0.5', False, -math.inf, math.inf,
         "ZQ_ParseColor: '{value}' for color_text: its hue '{number}' "),
        ('text', 'color_background', '120,1,{}', False, -math.inf, math.inf,
         "ZQ_ParseColor: '{value}' for color_background: its lightness '{number}' "),
        ('text', 'color_text', '120,1,0.5,{}', False, -math.inf, math.inf,
         "ZQ_ParseColor: '{value}' for color_text: its alpha '{number}' "),
        ('polypoint', 'color_fill', '0,{},0.5', False, -math.inf, math.inf,
         "ZQ_ParseColor: '{value}' for color_fill: its saturation '{number}' "),
        ('text', 'font', 'Helvetica {}', True, -INT_MAX - 1, INT_MAX,
         "ZQ_ParseFont: '{value}' for font: its size '{number}' "),
        ('polypoint', 'font', 'Helvetica 12 {}', True, -INT_MAX - 1, INT_MAX,
         "ZQ_ParseFont: '{value}' for font: its weight '{number}' "),
        ('mapevents', 'glyphs_gcitem_definition', 'size:big constant {}', False, -math.inf, math.inf,
         "ZQGraphicsContext::setGcItem: '{number}' for size:big: its number '{number}' "),
        ('mapevents', 'glyphs_gcitem_definition', 'outline_linewidth:wide magnitude 0,1:10,{}', False,
         -math.inf, math.inf,
         "ZQGraphicsContext::setGcItem: '0,1:10,{number}' for outline_linewidth:wide: its number '{number}' "),
        ('mapevents', 'glyphs_gcitem_definition', 'fill_color:hot constant 0,1,{}', False, -math.inf, math.inf,
         "ZQ_ParseColor: '0,1,{number}' for fill_color:hot: its lightness '{number}' "),
        ('polypoint', 'vector', 'vect999999:{}', True, 0, INT_MAX,
         "polypoint_parse_vector: '{value}' for vector: its column '{number}' "),
        ('textpopup', 'color_background', '{},1,0.5', False, -math.inf, math.inf,
         "ZQ_ParseColor: '{value}' for color_background: its hue '{number}' "),
    ] + [
        ('axes', key, '120,{},0.5', False, -math.inf, math.inf,
         "ZQ_ParseColor: '{value}' for %s: its saturation '{number}' " % key)
        for key in ('color_grids', 'color_grids_small', 'color_grids_x', 'color_grids_x_small', 'color_grids_y',
                    'color_grids_y_small')
    ] + [
        # Definitions a script passes: each number and colour inside is
        # checked at the call, named by the definitions key and the field.
        ('taskbar', 'taskbar_buttons_definitions',
         'buttons_definitions &Arr{{\nb1 &Arr{{\nlabel X\naction none\n%s\n}}\n}}\n' % field, whole, lo, hi,
         line % 'b1')
        for field, whole, lo, hi, line in [
            ('height {}', True, -INT_MAX - 1, INT_MAX,
             "taskbar_parse_buttons_definitions: taskbar_buttons_definitions: its %s->height '{number}' "),
            ('width {}', True, -INT_MAX - 1, INT_MAX,
             "taskbar_parse_buttons_definitions: taskbar_buttons_definitions: its %s->width '{number}' "),
            ('opacity {}', False, -math.inf, math.inf,
             "taskbar_parse_buttons_definitions: taskbar_buttons_definitions: its %s->opacity '{number}' "),
            ('visibility {}', True, -INT_MAX - 1, INT_MAX,
             "taskbar_parse_buttons_definitions: taskbar_buttons_definitions: its %s->visibility '{number}' "),
            ('background_color {},1,0.5', False, -math.inf, math.inf,
             "ZQ_ParseColor: '{number},1,0.5' for taskbar_buttons_definitions %s->background_color: its hue "
             "'{number}' "),
            ('fill_color 0,1,{}', False, -math.inf, math.inf,
             "ZQ_ParseColor: '0,1,{number}' for taskbar_buttons_definitions %s->fill_color: its lightness "
             "'{number}' "),
        ]
    ] + [
        ('taskbar', 'taskbar_buttons_definitions',
         'buttons_definitions &Arr{{\nb1 &Arr{{\nstates &Arr{{\non &Arr{{\nlabel X\naction none\norder {}\n'
         '}}\n}}\n}}\n}}\n', True, -INT_MAX - 1, INT_MAX,
         "taskbar_parse_buttons_definitions: taskbar_buttons_definitions: its b1 states on->order '{number}' "),
    ] + [
        ('map', 'maplayer_definitions',
         'maplayer_definitions &Arr{{\ncoasts &Arr{{\nmapdata_source_file coasts.vector.zmd\ntype vector\n'
         'zq_layer vector\n%s\n}}\n}}\n' % field, whole, lo, hi, line)
        for field, whole, lo, hi, line in [
            ('opacity {}', False, -math.inf, math.inf,
             "map_parse_maplayer_definitions: maplayer_definitions: its coasts->opacity '{number}' "),
            ('gamma {}', False, -math.inf, math.inf,
             "map_parse_maplayer_definitions: maplayer_definitions: its coasts->gamma '{number}' "),
            ('antialias {}', 'digits', -INT_MAX - 1, INT_MAX,
             "map_parse_maplayer_definitions: maplayer_definitions: its coasts->antialias '{number}' "),
            ('outline_linewidth {}', 'digits', -INT_MAX - 1, INT_MAX,
             "map_parse_maplayer_definitions: maplayer_definitions: its coasts->outline_linewidth '{number}' "),
            ('lightmin {}', False, -math.inf, math.inf,
             "map_parse_maplayer_definitions: maplayer_definitions: its coasts->lightmin '{number}' "),
        ] + [
            ('%s {},1,0.5' % key, False, -math.inf, math.inf,
             "ZQ_ParseColor: '{number},1,0.5' for maplayer_definitions coasts->%s: its hue '{number}' " % key)
            for key in ('outline_color', 'fill_color', 'background_color', 'transparent_color')
        ] + [
            ('levels &Tbl{{\n{} red\n}}', 'digits', -INT_MAX - 1, INT_MAX,
             "map_parse_maplayer_definitions: maplayer_definitions: its coasts->levels width '{number}' "),
            ('levels &Tbl{{\n1 0,1,{}\n}}', False, -math.inf, math.inf,
             "ZQ_ParseColor: '0,1,{number}' for maplayer_definitions coasts->levels colour: its lightness "
             "'{number}' "),
            ('levels &Tbl{{\n1 red {}\n}}', 'digits', -INT_MAX - 1, INT_MAX,
             "map_parse_maplayer_definitions: maplayer_definitions: its coasts->levels minimum resolution "
             "'{number}' "),
        ]
    ]

    def test_numbers_in_configured_texts(self):
        for kind, key, form, whole, lo, hi, line in self.CONFIGURED:
            handle = getattr(self, kind)
            for text in TEXTS:
                value = form.format(text)
                with self.subTest(item=kind, key=key, value=value):
                    result, err = call(zq._zqplot_configure, handle, key, value)
                    refusal = line.format(value=value, number=text)
                    if key == 'vector':
                        # No such vector: a column taken is looked for.
                        found = 'Cannot find zuvector or zuvector2' in err
                        self.assertIsNone(result)
                        self.assertEqual((found, refusal in err), (taken(text, whole, lo, hi), not found), err)
                    elif taken(text, whole, lo, hi):
                        self.assertEqual((result, err), (0, ''))
                    else:
                        self.assertIsNone(result)
                        self.assertIn(refusal, err)
                        # One line: key, value and why.
                        said = next(l for l in err.splitlines() if l.startswith(refusal.rstrip()))
                        self.assertRegex(said, r"' (is not a (finite |whole )?number|has other characters after "
                                               r"its number|is outside -?[0-9]+ to [0-9]+|is not written in plain digits)\.$")

    def test_a_long_text_refused_anywhere_is_cut_in_every_message(self):
        # Each text a script passes, 64 kB where a number, a name or a word
        # goes: a refusal's lines show its start and its length, never the
        # whole (a refusal that quoted 100 MB several times took a minute to
        # print); a text any text may be is taken, unsaid.
        big = '7' * 65536 + 'x'
        cases = [(getattr(self, kind), key, form.format(big)) for kind, key, form, *_ in self.CONFIGURED]
        taskbar = ('buttons_definitions &Arr{\nb1 &Arr{\nstates &Arr{\non &Arr{\nlabel X\naction %s\norder 1\n'
                   '}\n}\n}\n}\n')
        layer = 'maplayer_definitions &Arr{\ncoasts &Arr{\nzq_layer vector\nmapdata_source_file c.zmd\ntype %s\n}\n}\n'
        cases += [
            (self.text, 'color_text', big), (self.text, 'font', big), (self.text, 'justification', big),
            (self.textpopup, 'position', big), (self.polypoint, 'symbol', big), (self.polypoint, 'vector', big),
            (self.map, 'projection', big), (self.map, 'zoom', big), (self.map, 'maplayer_show', big),
            (self.map, 'maplayers_template', big), (self.map, 'maplayer_definitions', layer % big),
            (self.taskbar, 'taskbar_buttons_definitions', taskbar % ('configure zoom ' + big)),
            (self.taskbar, 'taskbar_buttons_definitions', taskbar % ('configure ' + big + ' 5')),
            (self.taskbar, 'taskbar_buttons_definitions', taskbar % ('mod=' + big + ' configure zoom 2')),
            (self.mapevents, 'glyphs_gcitem_definition', 'size:big ' + big + ' 1'),
            (self.viewport, 'xmode', big), (self.viewport, 'map', big), (self.viewport, 'center', big),
            (self.viewport, 'zoom', big),
            # Bare words: a width, a length, a popup or style name without
            # its '=', a layer's field name, a text's justification.
            (self.axes, 'linewidth_tics', big), (self.axes, 'length_tics', big),
            (self.mapevents, 'show_popups', big), (self.mapevents, 'set_gc_definitions', big),
            (self.map, 'maplayer_definitions', layer % ('vector\n' + big + ' 1')),
            (self.text, 'justification', 's' * 65536), (self.textpopup, 'justification', 'n' * 65536),
            (self.text, 'font', 'F' * 65536 + ' 12'), (self.map, 'maplayer_hide', big),
        ]
        for handle, key, value in cases:
            with self.subTest(key=key, value=value[:60]):
                result, err = call(zq._zqplot_configure, handle, key, value)
                # A layer's name the map lacks is said and changes nothing.
                layer_name = key in ('maplayer_show', 'maplayer_hide')
                self.assertEqual(result is None, err != '' and not layer_name)
                self.assertNotEqual(err, '')
                self.assertLess(len(err), 4000, err[:4000])
        # Positions and procedures passed to a call, not to configure; a
        # method name an object has, not callable, and one it lacks.
        holder = type('Holder', (), {big: 5})()
        for function, args in [(zq._zqplot_text, (self.viewport, 'a', big, '10')),
                               (zq._zqplot_text, (self.viewport, 'a', '10', '1 ' + big)),
                               (zq._zqplot_register_callback, (self.viewport, big, 'i')),
                               (zq._zqplot_register_callback, (self.viewport, holder, big)),
                               (zq._zqplot_register_callback, (self.viewport, holder, big + 'y')),
                               # A handle no item has, and an instance with a blank.
                               (zq._zqplot_show, (big,)), (zq._zqplot_viewport, (big,)),
                               (zq._zqplot_configure, (big, 'xleft', '1')),
                               # An unknown key is said (and the call goes on).
                               (zq._zqplot_configure, (self.viewport, big, '1')),
                               (zq._zqplot_configure, (self.text, big, '1')),
                               # A layer no item has, and a line style no pen has.
                               (zq._zqplot_setlayervisibility, (big, 1)),
                               (zq._zqplot_configure, (zq._zqplot_polyline(self.viewport), 'linestyle', big)),
                               (zq._zqplot_configure, (zq._zqplot_polypoint(self.viewport), 'capstyle', big)),
                               (zq._zqplot_register_callback, (self.viewport, lambda *a: None, 'a ' + big)),
                               (zq._zqplot_spreadsheet, (top_frame(), lambda *a: None, 'a ' + big, 'nrows 1\n')),
                               # A table's parameters that do not parse.
                               (zq._zqplot_spreadsheet, (top_frame(), lambda *a: None, 'a', '&Arr{\n' + big))]:
            with self.subTest(function=function.__name__, args=[a[:20] for a in args if isinstance(a, str)]):
                result, err = call(function, *args)
                self.assertLess(len(err), 4000, err[:4000])

    def test_a_misspelt_or_oversized_word_is_refused_naming_it(self):
        # A justification, a font's family or a layer's name that no point,
        # font or layer can have is said, not drawn somewhere unsaid.
        long_family = 'F' * 256
        layered = zq._zqplot_map(zq._zqplot_viewport(top_frame()))
        zq._zqplot_map_setdefaults(layered)
        for handle, key, value, said in [
                (self.text, 'justification', 'xyz', "text_parse_justification: 'xyz' for justification does not "
                                                    "start with c, n, s, e or w"),
                (self.text, 'justification', 's' * 33, "' for justification is longer than 32 characters."),
                (self.textpopup, 'justification', 'middle', "textpopup_parse_justification: 'middle' for "
                                                            "justification does not start with c, n, s, e or w"),
                (self.textpopup, 'justification', 'n' * 65536, "' for justification is longer than 32 characters."),
                (self.text, 'font', long_family + ' 12', "' for font: its family '%s' is longer than 255 bytes.\n"
                                                         % long_family),
                # A taskbar button's place, on the map's bar and on the bar.
                (layered, 'map_taskbar_buttons', 'map_buttons &Tbl{\nzoomin middle -1r-1 0r\n}\n',
                 "taskbar_parse_buttons: 'middle' for the justification of button zoomin does not start with c, n, "
                 "s, e or w"),
                (zq._zqplot_map_gettaskbar(layered), 'taskbar_buttons', 'buttons &Tbl{\nzoomin %s 0 0\n}\n' % ('n' * 33),
                 "' for the justification of button zoomin is longer than 32 characters."),
                (layered, 'map_taskbar_buttons', 'map_buttons &Tbl{\nzoomin northeast 0 0\nzoomout swb 0 0\n}\n', None),
                # Taken: the words that name a point, read by their letters.
                (self.text, 'justification', 'swb', None), (self.text, 'justification', 'center', None),
                (self.text, 'justification', 's' * 32, None), (self.textpopup, 'justification', 'nw', None),
                (self.text, 'font', 'F' * 255 + ' 12', None), (self.text, 'font', 'Helvetica 16', None),
                (layered, 'maplayer_show', 'political', None), (layered, 'maplayer_hide', 'political', None)]:
            with self.subTest(key=key, value=value[:40]):
                result, err = call(zq._zqplot_configure, handle, key, value)
                if said is None:
                    self.assertEqual((result, err), (0, ''))
                else:
                    self.assertIsNone(result)
                    self.assertIn(said, err)
                    self.assertLess(len(err), 2000, err[:2000])
        # A layer's name the map was not given changes nothing and is no
        # failure (a taskbar names layers a map may lack), but a script's
        # is said, cut when long.
        for key, value, said in [
                ('maplayer_show', 'politcal', "map_parse_maplayer_show: 'politcal' for maplayer_show names no map "
                                              "layer ("),
                ('maplayer_hide', 'x' * 65536, "' for maplayer_hide names no map layer ("),
                ('maplayer_visibility_toggle', 'Political', "map_parse_maplayer_visibility_toggle: 'Political' for "
                                                            "maplayer_visibility_toggle names no map layer (")]:
            with self.subTest(key=key, value=value[:40]):
                result, err = call(zq._zqplot_configure, layered, key, value)
                self.assertEqual(result, 0)
                self.assertIn(said, err)
                self.assertIn('; nothing is changed.', err)
                self.assertLess(len(err), 2000, err[:2000])

    def test_a_map_layer_colour_is_taken_whole_or_refused(self):
        # A colour longer than the reader that applies the definition keeps
        # would be cut there (another colour) or refused then: refused at
        # the call. The built-in fills are colours.
        def definition(field):
            return ('maplayer_definitions &Arr{\ncoasts &Arr{\nmapdata_source_file coasts.vector.zmd\ntype vector\n'
                    'zq_layer vector\n%s\n}\n}\n' % field)
        long_lightness = '0.' + '0' * 600 + '1'
        for field, kept in [('outline_color $FILL_WATER', True), ('fill_color $FILL_LAND', True),
                            ('levels &Tbl{\n1 $FILL_WATER\n}', True),
                            ('outline_color 0,1,' + long_lightness[:500], True),
                            ('outline_color 0,1,' + long_lightness, False),
                            ('levels &Tbl{\n1 0,1,' + long_lightness[:240] + '\n}', True),
                            ('levels &Tbl{\n1 0,1,' + long_lightness[:300] + '\n}', False),
                            # At the readers' own bounds: 511 characters
                            # for a key's colour, 255 for a row's.
                            ('outline_color 0,1,' + long_lightness[:507], True),
                            ('outline_color 0,1,' + long_lightness[:508], False),
                            ('levels &Tbl{\n1 0,1,' + long_lightness[:251] + '\n}', True),
                            ('levels &Tbl{\n1 0,1,' + long_lightness[:252] + '\n}', False),
                            # A sign is plain digits too.
                            ('antialias +1', True), ('levels &Tbl{\n+1 red -0\n}', True)]:
            with self.subTest(field=field[:40]):
                result, err = call(zq._zqplot_configure, self.map, 'maplayer_definitions', definition(field))
                if kept:
                    self.assertEqual((result, err), (0, ''))
                else:
                    self.assertIsNone(result)
                    self.assertRegex(err, r"map_parse_maplayer_definitions: maplayer_definitions: its coasts->"
                                          r"(outline_color|levels colour) is longer than (511|255) characters\.\n")

    def test_a_map_layer_of_an_unknown_type_or_field_is_refused_naming_it(self):
        def definition(fields):
            return 'maplayer_definitions &Arr{\ncoasts &Arr{\nzq_layer vector\n%s\n}\n}\n' % fields
        for fields, said in [
                ('mapdata_source_file coasts.vector.zmd\ntype vectr',
                 "its coasts->type 'vectr' is not grid, vector, vector_fill or shade.\n"),
                ('mapdata_source_file coasts.vector.zmd\ntype Vector',
                 "its coasts->type 'Vector' is not grid, vector, vector_fill or shade.\n"),
                ('mapdata_source_file coasts.vector.zmd\ntype vector\noutline_colour red',
                 "Input parameter coasts->outline_colour not in a map layer's definition (type, "),
                ('mapdata_source_file coasts.vector.zmd\ntype vector\nlevels &Tbl{\n1 red\n}\nlevel 2',
                 "Input parameter coasts->level not in a map layer's definition (type, "),
        ]:
            with self.subTest(fields=fields):
                result, err = call(zq._zqplot_configure, self.map, 'maplayer_definitions', definition(fields))
                self.assertIsNone(result)
                self.assertIn('map_parse_maplayer_definitions: ', err)
                self.assertIn(said, err)
        # Every type, and a field another type reads, are taken.
        for fields in ['type grid\nmapdata_source_file g.zmd\ngamma 2', 'type shade\nproj merc',
                       'type vector_fill\nmapdata_source_file c.zmd\nfill_color red\ngamma 1',
                       'type vector\nmapdata_source_file c.zmd\nlevels &Tbl{\n1 red\n}']:
            with self.subTest(fields=fields):
                self.assertEqual(call(zq._zqplot_configure, self.map, 'maplayer_definitions', definition(fields)),
                                 (0, ''))

    def test_a_vector_column_below_0_or_past_an_int_is_refused_saying_its_range(self):
        for column, kept in [('0', True), ('-1', False), ('-0.0', True), ('2147483647', True),
                             ('2147483648', False)]:
            with self.subTest(column=column):
                value = 'vect999999:' + column
                result, err = call(zq._zqplot_configure, self.polypoint, 'vector', value)
                self.assertIsNone(result)
                self.assertEqual('Cannot find zuvector or zuvector2' in err, kept, err)
                if not kept:
                    self.assertIn("polypoint_parse_vector: '%s' for vector: its column '%s' is outside 0 to "
                                  "2147483647.\n" % (value, column), err)

    def test_a_state_number_is_the_whole_number_written(self):
        states = ''.join('s%d &Arr{\nlabel S%d\naction none\norder %d\n}\n' % (i, i, i) for i in range(9))
        defs = 'buttons_definitions &Arr{\nb1 &Arr{\nstates &Arr{\n%s}\n}\n}\n' % states
        self.assertEqual(call(zq._zqplot_configure, self.taskbar, 'taskbar_buttons_definitions', defs), (0, ''))
        # Nine states: '010' is ten (none), not octal eight.
        for state, kept in [('1', True), ('1.0', True), ('8', True), ('s3', True), ('9', False), ('010', False),
                            ('+1', True), (' 1', True), ('0x1', True), ('0x9', False), ('-1', False), ('1e0', True),
                            ('1.5', False), ('abc', False)]:
            with self.subTest(state=state):
                result, err = call(zq._zqplot_configure, self.taskbar, 'taskbar_set_state', 'b1:' + state)
                if kept:
                    self.assertEqual((result, err), (0, ''))
                else:
                    self.assertIsNone(result)
                    self.assertIn("Cannot find '%s' in states list" % state, err)

    TASKBAR_STATES = ('%s_definitions &Arr{\nb1 &Arr{\nstates &Arr{\noff &Arr{\nlabel O\naction none\norder 0\n}\n'
                      'on &Arr{\nlabel X\naction %s\norder 1\n}\n}\n}\n}\n')
    TASKBAR_REFUSAL = ("taskbar_parse_buttons_definitions: taskbar_buttons_definitions: its b1 states on->action "
                       "'%s' %s.\n")

    def assert_actions_checked(self, item, key, name, cases, viewport=None):
        """Defines a button whose state runs each action on item (key, the
        definitions' name): a refused one names the line, the key and the
        value, after the setting's own reason; no definition moves the view
        the viewport shows."""
        def view():
            return [zq._zqplot_getwcoords(viewport, x, y) for x, y in [(0, 0), (150, 100), (299, 199)]]
        before = view() if viewport is not None else None
        for action, why, reason in cases:
            with self.subTest(item=name, action=action):
                result, err = call(zq._zqplot_configure, item, key, self.TASKBAR_STATES % (name, action))
                if why is None:
                    self.assertEqual((result, err), (0, ''))
                else:
                    self.assertIsNone(result)
                    self.assertIn(self.TASKBAR_REFUSAL % (action, why), err)
                    if reason is not None:
                        self.assertIn(reason, err)
                if viewport is not None:
                    self.assertEqual(view(), before)

    def test_a_taskbar_action_is_checked_at_the_call_and_its_failure_told(self):
        def gives(key, value):
            return "gives %s '%s', which its setting refuses" % (key, value)
        map_cases = [
            # Each kind of setting a map's taskbar reaches: its view (a
            # factor, the bounds and the centre, the projection), its
            # numbers and colours, its navigator and its own background.
            ('configure zoom nan', gives('zoom', 'nan'), "map_parse_zoom: zoom 'nan' gives a view"),
            ('configure zoom 0', gives('zoom', '0'), "map_parse_zoom: zoom '0' gives a view"),
            ('configure zoom -2', gives('zoom', '-2'), "map_parse_zoom: zoom '-2' gives a view"),
            ('configure zoom 1e-300', gives('zoom', '1e-300'), "map_parse_zoom: zoom '1e-300' gives a view"),
            ('configure range 1e400', gives('range', '1e400'), "'1e400' for range is not a finite number"),
            ('mod=shift configure latr -inf', gives('latr', '-inf'), "Unable to parse '-inf' for latr"),
            ('mod=notshift configure lonr abc', gives('lonr', 'abc'), "for lonr"),
            ('configure projection nosuchprojection', gives('projection', 'nosuchprojection'),
             "map_parse_projection: projection 'nosuchprojection' not recognized"),
            ('configure nthreads 2.5', gives('nthreads', '2.5'), "'2.5' for nthreads is not a whole number"),
            ('configure nthreads 1e10', gives('nthreads', '1e10'),
             "'1e10' for nthreads is outside -2147483648 to 2147483647"),
            ('configure cache_maxsize abc', gives('cache_maxsize', 'abc'), "'abc' for cache_maxsize is not a number"),
            ('configure fill_land nosuchcolour', gives('fill_land', 'nosuchcolour'), 'for fill_land'),
            ('configure taskbar_background 0,1,nan', gives('taskbar_background', '0,1,nan'),
             'for taskbar_background'),
            ('configure show_nav perhaps', gives('show_nav', 'perhaps'), 'perhaps'),
            ('configure nosuchkey 5', 'names no setting nosuchkey', None),
            # A line of no form a click runs would be skipped at every
            # click, unsaid.
            ('range 1e400', 'has the verb range, which is not configure', None),
            ('configur zoom 2', 'has the verb configur, which is not configure', None),
            ('configure zoom', 'has 1 words after configure where it takes a key and a value', None),
            ('configure zoom 2 extra', 'has 3 words after configure where it takes a key and a value', None),
            ('mod=shift configure zoom 2 extra',
             'has 3 words after configure where it takes a key and a value', None),
            ('mod=shft configure zoom 2', 'has the modifier mod=shft, which is none of mod=shift and mod=notshift',
             None),
            ('mod=shift', 'has no verb after its modifier', None),
            # Taken, and tried without moving the view.
            ('configure zoom 1.0', None, None), ('configure zoom 2', None, None),
            ('configure range 10', None, None), ('configure latr 45', None, None),
            ('configure projection merc', None, None), ('configure projection globe', None, None),
            ('configure nthreads 2', None, None), ('configure fill_land red', None, None),
            ('configure show_nav yes', None, None), ('none', None, None),
            ('mod=notshift configure zoom 2', None, None), ('configure maplayer_show nosuchlayer', None, None),
            # Settings that hold a text take "nan" as any text; those that
            # act on the taskbar or the layers are not tried.
            ('configure maplayer_show nan', None, None), ('configure maplayers_template inf', None, None),
            ('configure map_taskbar_set_state nosuch:1', None, None)]
        # A map shown, for its view to be read.
        assert zq._zqplot_qtmainloop() == 0
        frame = top_frame(300, 200)
        viewport = zq._zqplot_viewport(frame)
        shown_map = zq._zqplot_map(viewport)
        zq._zqplot_map_setdefaults(shown_map)
        self.assertEqual(zq._zqplot_show(frame), 0)
        wait_for_paint(viewport)
        self.assert_actions_checked(shown_map, 'map_taskbar_buttons_definitions', 'map_buttons', map_cases, viewport)
        self.assert_actions_checked(zq._zqplot_map_gettaskbar(shown_map), 'taskbar_buttons_definitions', 'buttons',
                                    map_cases, viewport)
        zq._zqplot_delete(frame)
        mapevents_cases = [
            ('configure update_interval nan', gives('update_interval', 'nan'),
             "'nan' for update_interval is not a finite number"),
            ('configure max_age_detections abc', gives('max_age_detections', 'abc'),
             "'abc' for max_age_detections is not a number"),
            ('configure show_detections perhaps', gives('show_detections', 'perhaps'), "'perhaps'"),
            ('configure auto_show_event perhaps', gives('auto_show_event', 'perhaps'), "'perhaps'"),
            ('configure cache_maxsize -1', gives('cache_maxsize', '-1'),
             "'-1' for cache_maxsize is outside 0 to 2147483647"),
            ('configure show_evid 2.5', gives('show_evid', '2.5'), "'2.5' for show_evid is not a whole number"),
            ('configure show_orid abc', gives('show_orid', 'abc'), "'abc' for show_orid is not a number"),
            ('configure events_window_selection_size_increase_factor -1',
             gives('events_window_selection_size_increase_factor', '-1'), 'is negative'),
            ('configure show_popups nosuch=yes', gives('show_popups', 'nosuch=yes'),
             "Input parameter 'nosuch' not in show_popups"),
            ('configure set_gc_definitions nosuch=x', gives('set_gc_definitions', 'nosuch=x'),
             "Input parameter 'nosuch' not in set_gc_definitions"),
            ('configure nosuchkey 5', 'names no setting nosuchkey', None),
            ('configure update_interval 5', None, None), ('configure cache_maxsize 1000', None, None),
            ('configure auto_show_event yes', None, None), ('configure show_popups all=no', None, None),
            ('configure update_displays nosuch', gives('update_displays', 'nosuch'),
             "'nosuch' for update_displays is none of all, events, event and origins"),
            ('configure show_evid 5', None, None), ('configure show_detections no', None, None),
            ('configure update_displays events', None, None)]
        self.assert_actions_checked(self.mapevents, 'mapevents_taskbar_buttons_definitions', 'mapevents_buttons',
                                    mapevents_cases)

    def test_a_zoom_asked_before_the_map_is_first_shown_is_made_about_its_middle(self):
        # Before its first paint a map has no size: a zoom (asked, or tried
        # as a taskbar action defined then, the usual order of a script) is
        # made about the middle of its view, never about coordinates no
        # computation set. Once shown, the view is that of the same zoom
        # asked after showing. A centre set first leaves bounds of no span
        # until the first layout, which centres the map on it.
        action = self.TASKBAR_STATES % ('map_buttons', 'configure zoom 2')
        assert zq._zqplot_qtmainloop() == 0
        for projection in ('edp', 'merc', 'geog', 'globe'):
            for first in ([], [('lonr', '100'), ('latr', '40')]):
                with self.subTest(projection=projection, first=first):
                    views = []
                    for early in (True, False):
                        frame = top_frame(300, 200)
                        viewport = zq._zqplot_viewport(frame)
                        shown = zq._zqplot_map(viewport)
                        zq._zqplot_map_setdefaults(shown)
                        self.assertEqual(zq._zqplot_configure(shown, 'projection', projection), 0)
                        for key, value in first:
                            self.assertEqual(call(zq._zqplot_configure, shown, key, value), (0, ''))
                        if early:
                            self.assertEqual(call(zq._zqplot_configure, shown, 'map_taskbar_buttons_definitions',
                                                  action), (0, ''))
                            self.assertEqual(call(zq._zqplot_configure, shown, 'zoom', '2'), (0, ''))
                        self.assertEqual(zq._zqplot_show(frame), 0)
                        wait_for_paint(viewport)
                        corners = lambda: [zq._zqplot_getwcoords(viewport, x, y)
                                           for x, y in [(0, 0), (150, 100), (299, 199)]]
                        if not early:
                            # The view's scales follow at its next paint.
                            before = corners()
                            width = abs(before[2][0] - before[0][0])
                            self.assertEqual(call(zq._zqplot_configure, shown, 'zoom', '2'), (0, ''))
                            deadline = time.monotonic() + 10.0
                            while abs(corners()[0][0] - before[0][0]) < 0.1 * width and \
                                    time.monotonic() < deadline:
                                zq._zqplot_update(viewport)
                                time.sleep(0.01)
                        views.append(corners())
                        zq._zqplot_delete(frame)
                    # The same view, but for the half pixel between the
                    # middle of the view and the whole pixel a shown map
                    # zooms about.
                    pixel = abs(views[1][2][0] - views[1][0][0]) / 299
                    for before, after in zip(views[0], views[1]):
                        for a, b in zip(before, after):
                            self.assertAlmostEqual(a, b, delta=pixel)

    def test_a_zoom_after_a_centre_set_since_the_last_paint_keeps_that_centre(self):
        # A centre set on a shown map and a zoom asked before the next
        # paint: the zoom is about the centre asked for, not about the
        # middle of the view shown before (it came out halfway).
        assert zq._zqplot_qtmainloop() == 0
        for projection in ('geog', 'merc', 'edp'):
            with self.subTest(projection=projection):
                frame = top_frame(300, 200)
                viewport = zq._zqplot_viewport(frame)
                shown = zq._zqplot_map(viewport)
                zq._zqplot_map_setdefaults(shown)
                self.assertEqual(zq._zqplot_configure(shown, 'projection', projection), 0)
                self.assertEqual(zq._zqplot_show(frame), 0)
                wait_for_paint(viewport)
                for key, value in (('lonr', '50'), ('latr', '20'), ('zoom', '2')):
                    self.assertEqual(call(zq._zqplot_configure, shown, key, value), (0, ''))
                deadline = time.monotonic() + 10.0
                middle = zq._zqplot_getwcoords(viewport, 150, 100)
                while abs(middle[0] - 50.0) > 0.5 and time.monotonic() < deadline:
                    zq._zqplot_update(viewport)
                    time.sleep(0.01)
                    middle = zq._zqplot_getwcoords(viewport, 150, 100)
                self.assertAlmostEqual(middle[0], 50.0, delta=0.5)
                self.assertAlmostEqual(middle[1], 20.0, delta=0.5)
                zq._zqplot_delete(frame)

    # (kind, changes made after a paint, the view change asked, the middle
    # of the view after it). An edp or globe map is left out: its view is
    # made from its centre and range at every paint and a zoom keeps the
    # centre, so no view shown before can enter what a zoom makes of it.
    VIEW_CHANGES_BEFORE_A_PAINT = [
        ('lin', [('vp', 'xleft', '10'), ('vp', 'xright', '20')], ('vp', 'zoom', '15 5 0.5 0.5'), (15.0, 5.0)),
        ('lin', [('vp', 'xleft', '10'), ('vp', 'xright', '20')], ('vp', 'center', '15 5'), (15.0, 5.0)),
        ('lin', [('vp', 'ybottom', '2'), ('vp', 'ytop', '4')], ('vp', 'zoom', '50 3 0.5 0.5'), (50.25, 3.0)),
        ('lin', [('vp', 'xleft', '10'), ('vp', 'xright', '20')], ('vp', 'xtranslate', 'apply'), (15.0, 5.0)),
        ('lin', [('vp', 'xtranslate', '40'), ('vp', 'xleft', '10'), ('vp', 'xright', '20')],
         ('vp', 'zoom', '15 5 0.5 0.5'), None),
        ('log', [('vp', 'xleft', '10'), ('vp', 'xright', '20')], ('vp', 'zoom', '15 5 0.5 0.5'), None),
        ('log', [('vp', 'xtranslate', '40'), ('vp', 'xleft', '10'), ('vp', 'xright', '20')],
         ('vp', 'zoom', '15 5 0.5 0.5'), None),
        ('geog', [('vp', 'xtranslate', '40'), ('map', 'range', '30')], ('map', 'zoom', '2'), (4.0, 0.0)),
        ('merc', [('vp', 'xtranslate', '40'), ('map', 'range', '30')], ('map', 'zoom', '2'), (4.0, 0.0)),
        ('geog', [('vp', 'xgain', '0.5'), ('vp', 'ygain', '2'), ('map', 'lonr', '30')], ('map', 'zoom', '2'), None),
        ('merc', [('vp', 'ytranslate', '-30'), ('map', 'latr', '20')], ('map', 'zoom', '2'), None),
        ('geog', [('map', 'range', '30')], ('vp', 'center', '30 10'), (30.0, 10.0)),
        # Only tried (a taskbar's action at its definition): the zoom is not
        # made, whatever the view it was judged on.
        ('geog', [('vp', 'xtranslate', '40'), ('map', 'range', '30')], ('taskbar', 'zoom', '2'), (4.0, 0.0)),
        # A resize keeping the scale, then a zoom only tried or refused: the
        # view put back still takes the resize in at the paint.
        ('geog', [('vp', 'preserve_xscale', '1'), ('frame', 'geometry', (400, 250))], ('taskbar', 'zoom', '2'),
         None),
        ('geog', [('vp', 'preserve_xscale', '1'), ('frame', 'geometry', (400, 250))], ('map?', 'zoom', '0'), None),
        ('lin', [('vp', 'preserve_xscale', '1'), ('frame', 'geometry', (400, 250))], ('vp?', 'zoom', '15 5 1e300 1'),
         None),
        # A translation or gain is in the view shown: what a zoom, centre or
        # applied translation makes bounds of it is no longer to be moved or
        # scaled ('kept': the view painted before the change stays).
        ('lin', [('vp', 'xgain', '2'), ('vp', 'ytranslate', '30')], ('vp', 'zoom', '15 5 1 1'), 'kept'),
        ('log', [('vp', 'xtranslate', '30'), ('vp', 'ygain', '0.5')], ('vp', 'zoom', '15 5 1 1'), 'kept'),
        ('lin', [('vp', 'xtranslate', '40'), ('vp', 'ygain', '2')], ('vp', 'center', '30 5'), (30.0, 5.0)),
        ('lin', [('vp', 'xtranslate', '30'), ('vp', 'xgain', '2')], ('vp', 'xtranslate', 'apply'), 'kept'),
        ('log', [('vp', 'ybottom', '2'), ('vp', 'ytranslate', '-30'), ('vp', 'ygain', '2')],
         ('vp', 'ytranslate', 'apply'), 'kept'),
        ('merc', [('map', 'range', '30'), ('vp', 'ytranslate', '-30')], ('vp', 'ytranslate', 'apply'), 'kept'),
        ('geog', [('map', 'range', '30'), ('vp', 'xtranslate', '40')], ('vp', 'xtranslate', 'apply'), 'kept'),
        ('lin', [('vp', 'xtranslate', '30'), ('vp', 'xgain', '2')], ('vp', 'xgain', 'apply'), 'kept'),
        ('log', [('vp', 'ytranslate', '-20'), ('vp', 'ygain', '0.5')], ('vp', 'ygain', 'apply'), 'kept'),
        ('geog', [('map', 'range', '30'), ('vp', 'xgain', '2'), ('vp', 'xtranslate', '40')],
         ('vp', 'xtranslate', 'apply'), 'kept'),
        ('merc', [('map', 'range', '30'), ('vp', 'ygain', '0.5'), ('vp', 'ytranslate', '-30')],
         ('vp', 'ytranslate', 'apply'), 'kept'),
        # A box zoom shows what the box held in the view shown (('box', the
        # box pressed and released, Shift-left in, Shift-right out), a drag
        # moves that view by the pixels dragged, and a resize keeping a scale
        # keeps its scale and middle (('moved', pixels each way, None for an
        # axis not compared)). A gain is scaled about its anchor pixel: the
        # maps' here are the middle, which the box zoom keeps.
        ('lin', [('vp', 'xgain', '2'), ('vp', 'ytranslate', '30')], ('mouse', 'box', (75, 50, 225, 150)),
         ('box', (75, 50, 225, 150))),
        ('log', [('vp', 'xtranslate', '30'), ('vp', 'ygain', '0.5')], ('mouse', 'box', (60, 40, 200, 130)),
         ('box', (60, 40, 200, 130))),
        ('lin', [('vp', 'xtranslate', '-20'), ('vp', 'ygain', '2')], ('mouse', 'box out', (75, 50, 225, 150)),
         ('box out', (75, 50, 225, 150))),
        ('geog', [('map', 'range', '30'), ('vp', 'xgain_anchor', '150'), ('vp', 'ygain_anchor', '100'),
                  ('vp', 'xgain', '2'), ('vp', 'ygain', '2'), ('vp', 'xtranslate', '40'), ('vp', 'ytranslate', '10')],
         ('mouse', 'box', (75, 50, 225, 150)), ('box', (75, 50, 225, 150))),
        ('merc', [('map', 'range', '30'), ('vp', 'xgain_anchor', '150'), ('vp', 'ygain_anchor', '100'),
                  ('vp', 'xgain', '0.5'), ('vp', 'ygain', '0.5'), ('vp', 'xtranslate', '40')],
         ('mouse', 'box', (75, 50, 225, 150)), ('box', (75, 50, 225, 150))),
        ('edp', [('map', 'range', '30'), ('vp', 'xgain_anchor', '150'), ('vp', 'ygain_anchor', '100'),
                 ('vp', 'xgain', '2'), ('vp', 'ygain', '2')], ('mouse', 'box', (75, 50, 225, 150)),
         ('box', (75, 50, 225, 150))),
        ('globe', [('map', 'range', '30'), ('vp', 'xgain_anchor', '150'), ('vp', 'ygain_anchor', '100'),
                   ('vp', 'xgain', '0.5'), ('vp', 'ygain', '0.5')], ('mouse', 'box', (75, 50, 225, 150)),
         ('box', (75, 50, 225, 150))),
        ('geog', [('map', 'range', '30'), ('vp', 'xgain_anchor', '150'), ('vp', 'ygain_anchor', '100'),
                  ('vp', 'xgain', '2'), ('vp', 'ygain', '2'), ('vp', 'ytranslate', '10')],
         ('mouse', 'box out', (75, 50, 225, 150)), ('box out', (75, 50, 225, 150))),
        ('edp', [('map', 'range', '30'), ('vp', 'xgain_anchor', '150'), ('vp', 'ygain_anchor', '100'),
                 ('vp', 'xgain', '0.5'), ('vp', 'ygain', '0.5')], ('mouse', 'box out', (75, 50, 225, 150)),
         ('box out', (75, 50, 225, 150))),
        # A box away from the middle, far from the equator: a mercator
        # map is linear in its projected y, not in latitude; zoomed out,
        # the view shown goes into the box, its middle to the box's.
        ('merc', [('map', 'range', '120'), ('map', 'latr', '50')], ('mouse', 'box', (180, 10, 270, 70)),
         ('box', (180, 10, 270, 70))),
        ('merc', [('map', 'range', '60'), ('map', 'latr', '-60'), ('map', 'lonr', '170')],
         ('mouse', 'box', (200, 120, 290, 180)), ('box', (200, 120, 290, 180))),
        ('geog', [('map', 'range', '120'), ('map', 'latr', '30')], ('mouse', 'box out', (180, 10, 270, 70)),
         ('box out', (180, 10, 270, 70))),
        ('merc', [('map', 'range', '120'), ('map', 'latr', '30'), ('vp', 'xtranslate', '-30')],
         ('mouse', 'box out', (180, 10, 270, 70)), ('box out', (180, 10, 270, 70))),
        ('geog', [('map', 'range', '60'), ('vp', 'xgain_anchor', '150'), ('vp', 'ygain_anchor', '100'),
                  ('vp', 'xgain', '2'), ('vp', 'ygain', '2'), ('vp', 'ytranslate', '10')],
         ('mouse', 'box out', (20, 120, 110, 180)), ('box out', (20, 120, 110, 180))),
        ('log', [('vp', 'xgain', '2'), ('vp', 'ytranslate', '-20')], ('mouse', 'drag', (100, 80, 160, 120)),
         ('moved', (60, 40))),
        ('geog', [('map', 'range', '30'), ('vp', 'xgain', '2'), ('vp', 'ygain', '0.5'), ('vp', 'xtranslate', '25')],
         ('mouse', 'drag', (100, 80, 160, 120)), ('moved', (60, 40))),
        ('merc', [('map', 'range', '30'), ('vp', 'xgain', '0.5'), ('vp', 'ygain', '2'), ('vp', 'ytranslate', '-20')],
         ('mouse', 'drag', (100, 80, 160, 120)), ('moved', (60, 40))),
        ('lin', [('vp', 'xgain', '2'), ('vp', 'xtranslate', '30'), ('vp', 'preserve_xscale', '1')],
         ('frame', 'geometry', (400, 250)), ('moved', (50, None))),
        ('log', [('vp', 'xtranslate', '-20'), ('vp', 'xgain', '0.5'), ('vp', 'preserve_xscale', '1')],
         ('frame', 'geometry', (400, 250)), ('moved', (50, None))),
        ('lin', [('vp', 'ygain', '0.5'), ('vp', 'ytranslate', '20'), ('vp', 'preserve_yscale', '1')],
         ('frame', 'geometry', (400, 250)), ('moved', (None, 25))),
        ('geog', [('map', 'range', '30'), ('vp', 'xtranslate', '30'), ('vp', 'preserve_xscale', '1')],
         ('frame', 'geometry', (400, 250)), ('moved', (50, None))),
    ]

    def test_a_view_change_asked_before_the_next_paint_is_made_about_the_view_it_shows(self):
        # Bounds, a centre, range, translation or gain set since the last
        # paint, then a zoom, centre, applied translation, box zoom, drag or
        # resize before the next one: the view comes out as when a paint
        # came between, and as the paints after it show it, in world
        # coordinates and in the pixels painted. (A zoom was made about the
        # view shown before: bounds 10..20 zoomed gave 8..57.5, a pending
        # translation was measured at the range shown before.)
        assert zq._zqplot_qtmainloop() == 0
        corners = ((30, 20), (150, 100), (270, 180))

        def source(middle, x, y):
            # The pixel of the view painted before the change whose world
            # the pixel x, y shows after it (the plot box is 300 x 200).
            if isinstance(middle, tuple) and middle[0] == 'box':
                x0, y0, x1, y1 = middle[1]
                return x0 + x * (x1 - x0) / 300.0, y0 + y * (y1 - y0) / 200.0
            if isinstance(middle, tuple) and middle[0] == 'box out':
                x0, y0, x1, y1 = middle[1]
                return (x - x0) * 300.0 / (x1 - x0), (y - y0) * 200.0 / (y1 - y0)
            if isinstance(middle, tuple) and middle[0] == 'moved':
                return x - (middle[1][0] or 0), y - (middle[1][1] or 0)
            return x, y

        def view(kind, changes, asked, paint_between):
            frame = top_frame(300, 200)
            viewport = zq._zqplot_viewport(frame)
            items = {'vp': viewport, 'frame': frame}
            if kind in ('lin', 'log'):
                for key, value in (('xmode', kind), ('xleft', '1'), ('xright', '100'), ('ybottom', '0'),
                                   ('ytop', '10')):
                    self.assertEqual(call(zq._zqplot_configure, viewport, key, value), (0, ''))
            else:
                items['map'] = zq._zqplot_map(viewport)
                zq._zqplot_map_setdefaults(items['map'])
                self.assertEqual(zq._zqplot_configure(items['map'], 'projection', kind), 0)
                items['taskbar'] = zq._zqplot_map_gettaskbar(items['map'])
            self.assertEqual(zq._zqplot_show(frame), 0)
            wait_for_paint(viewport)
            _zqgrab.grab(viewport)
            for item, key, value in changes:
                if key == 'geometry':
                    self.assertEqual(zq._zqplot_geometry(frame, value[0], value[1], 0), 0)
                else:
                    self.assertEqual(call(zq._zqplot_configure, items[item], key, value), (0, ''))
            shown = None
            if paint_between:
                _zqgrab.grab(viewport)
                shown = [zq._zqplot_getwcoords(viewport, *source(middle, x, y)) for x, y in corners]
            item, key, value = asked
            if item == 'mouse':
                # Pressed at the first point, moved and released at the
                # second; a box with Shift, Shift-right zooming out.
                button = 2 if key == 'box out' else 1
                shift = 0x02000000 if key.startswith('box') else 0
                _zqgrab.mouse(viewport, 1, value[0], value[1], value[0], value[1], button, button, shift)
                _zqgrab.mouse(viewport, 2, value[2], value[3], value[2], value[3], 0, button, shift)
                _zqgrab.mouse(viewport, 3, value[2], value[3], value[2], value[3], button, 0, shift)
            elif key == 'geometry':
                self.assertEqual(zq._zqplot_geometry(frame, value[0], value[1], 0), 0)
            elif item.endswith('?'):
                result, said = call(zq._zqplot_configure, items[item[:-1]], key, value)
                self.assertIsNone(result)
                self.assertIn('the view is kept', said)
            elif item == 'taskbar':
                definition = self.TASKBAR_STATES % ('buttons', 'configure %s %s' % (key, value))
                self.assertEqual(call(zq._zqplot_configure, items[item], 'taskbar_buttons_definitions', definition),
                                 (0, ''))
            else:
                self.assertEqual(call(zq._zqplot_configure, items[item], key, value), (0, ''))
            # Each paint shows the view: a translation measured at the scale
            # shown before would move it again at the second.
            _zqgrab.grab(viewport)
            first = [zq._zqplot_getwcoords(viewport, x, y) for x, y in corners]
            shot = _zqgrab.grab(viewport)
            points = [zq._zqplot_getwcoords(viewport, x, y) for x, y in corners]
            zq._zqplot_delete(frame)
            return points, shot, first, shown

        for kind, changes, asked, middle in self.VIEW_CHANGES_BEFORE_A_PAINT:
            with self.subTest(kind=kind, changes=changes, asked=asked):
                early, early_shot, early_first, _ = view(kind, changes, asked, False)
                late, late_shot, late_first, shown = view(kind, changes, asked, True)
                pixel = abs(late[2][0] - late[0][0]) / 240.0
                pairs = [(early, late), (early_first, early), (late_first, late)]
                axes = (0, 1)
                gesture = isinstance(middle, tuple) and isinstance(middle[0], str)
                if middle == 'kept' or gesture:
                    pairs.append((shown, late))
                    if gesture and middle[0] == 'moved':
                        axes = [axis for axis in (0, 1) if middle[1][axis] is not None]
                for number, (one, other) in enumerate(pairs):
                    for a, b in zip(one, other):
                        for axis in (axes if number == 3 else (0, 1)):
                            self.assertAlmostEqual(a[axis], b[axis], delta=pixel / 100.0,
                                                   msg='pair %d: %r, %r' % (number, one, other))
                if middle is not None and middle != 'kept' and not gesture:
                    self.assertAlmostEqual(early[1][0], middle[0], delta=0.01)
                    self.assertAlmostEqual(early[1][1], middle[1], delta=0.01)
                self.assertTrue(early_shot == late_shot, 'the painted pixels differ')

    def test_a_translation_moves_the_view_by_its_pixels_under_a_gain(self):
        # A drag sets the translation to the pointer's move in the pixels
        # shown: under a gain, what was under a pixel is that many pixels
        # along after the first paint, and stays there.
        assert zq._zqplot_qtmainloop() == 0
        for mode in ('lin', 'log'):
            for axis, gain, shift in (('x', '2', (30, 0)), ('y', '0.5', (0, 20))):
                with self.subTest(mode=mode, axis=axis):
                    frame = top_frame(300, 200)
                    viewport = zq._zqplot_viewport(frame)
                    for key, value in (('xmode', mode), ('ymode', mode), ('xleft', '1'), ('xright', '100'),
                                       ('ybottom', '1'), ('ytop', '10'), (axis + 'gain', gain)):
                        self.assertEqual(call(zq._zqplot_configure, viewport, key, value), (0, ''))
                    self.assertEqual(zq._zqplot_show(frame), 0)
                    wait_for_paint(viewport)
                    _zqgrab.grab(viewport)
                    before = zq._zqplot_getwcoords(viewport, 150, 100)
                    translation = shift[0] if axis == 'x' else shift[1]
                    self.assertEqual(call(zq._zqplot_configure, viewport, axis + 'translate', str(translation)),
                                     (0, ''))
                    for paint in range(2):
                        _zqgrab.grab(viewport)
                        after = zq._zqplot_getwcoords(viewport, 150 - shift[0], 100 - shift[1])
                        self.assertAlmostEqual(after[0], before[0], delta=abs(before[0]) * 1e-6)
                        self.assertAlmostEqual(after[1], before[1], delta=abs(before[1]) * 1e-6)
                    zq._zqplot_delete(frame)

    def test_a_box_zoom_away_from_a_maps_middle_keeps_the_box_and_the_view_together(self):
        # Zoomed in, what the box's middle showed comes to the view's
        # middle; zoomed out, the view shown shrinks into the box, its
        # middle drawn at the box's middle (the box's middle was made the
        # centre, and the view went the other way).
        assert zq._zqplot_qtmainloop() == 0
        box, box_middle, middle = (180, 10, 270, 70), (225, 40), (150, 100)
        for projection in ('geog', 'merc', 'edp', 'globe'):
            # Zoomed out, an edp or globe map's view is not put into a box
            # away from the middle (a known limit).
            for button in (1, 2) if projection in ('geog', 'merc') else (1,):
                with self.subTest(projection=projection, out=button == 2):
                    frame = top_frame(300, 200)
                    viewport = zq._zqplot_viewport(frame)
                    shown = zq._zqplot_map(viewport)
                    zq._zqplot_map_setdefaults(shown)
                    self.assertEqual(zq._zqplot_configure(shown, 'projection', projection), 0)
                    for key, value in (('range', '60'), ('latr', '20')):
                        self.assertEqual(call(zq._zqplot_configure, shown, key, value), (0, ''))
                    self.assertEqual(zq._zqplot_show(frame), 0)
                    wait_for_paint(viewport)
                    _zqgrab.grab(viewport)
                    start, end = (box_middle, middle) if button == 1 else (middle, box_middle)
                    before = zq._zqplot_getwcoords(viewport, *start)
                    _zqgrab.mouse(viewport, 1, box[0], box[1], box[0], box[1], button, button, 0x02000000)
                    _zqgrab.mouse(viewport, 2, box[2], box[3], box[2], box[3], 0, button, 0x02000000)
                    _zqgrab.mouse(viewport, 3, box[2], box[3], box[2], box[3], button, 0, 0x02000000)
                    _zqgrab.grab(viewport)
                    after = zq._zqplot_getwcoords(viewport, *end)
                    left = zq._zqplot_getwcoords(viewport, end[0] - 1, end[1])
                    right = zq._zqplot_getwcoords(viewport, end[0] + 1, end[1])
                    pixel = abs(right[0] - left[0]) / 2.0
                    self.assertAlmostEqual(after[0], before[0], delta=pixel / 2.0)
                    self.assertAlmostEqual(after[1], before[1], delta=pixel / 2.0)
                    zq._zqplot_delete(frame)

    def test_a_translation_or_gain_applied_before_the_first_paint_keeps_the_bounds_set(self):
        # Before the first paint no view is computed yet: what is applied
        # is the view the first paint shows, as when applied after it (the
        # bounds the script set were lost to the unset view).
        # (A map's centre came out at a pole, its range halved.)
        assert zq._zqplot_qtmainloop() == 0
        plain = [[('xtranslate', '30'), ('xgain', '2'), ('xgain', 'apply')],
                 [('xtranslate', '30'), ('xtranslate', 'apply')],
                 [('ygain', '0.5'), ('ytranslate', '-20'), ('ygain', 'apply')],
                 [('ytranslate', '-20'), ('ygain', '2'), ('ytranslate', 'apply')]]
        maps = [[('xtranslate', '40'), ('xtranslate', 'apply')], [('ytranslate', '-30'), ('ytranslate', 'apply')],
                [('xgain', '2'), ('xgain', 'apply')]]
        for mode, steps in [(mode, steps) for mode in ('lin', 'log') for steps in plain] + \
                [(mode, steps) for mode in ('geog', 'merc') for steps in maps]:
            with self.subTest(mode=mode, steps=steps):
                views = []
                for early in (True, False):
                    frame = top_frame(300, 200)
                    viewport = zq._zqplot_viewport(frame)
                    if mode in ('lin', 'log'):
                        for key, value in (('xmode', mode), ('ymode', mode), ('xleft', '1'), ('xright', '100'),
                                           ('ybottom', '1'), ('ytop', '10')):
                            self.assertEqual(call(zq._zqplot_configure, viewport, key, value), (0, ''))
                    else:
                        shown = zq._zqplot_map(viewport)
                        zq._zqplot_map_setdefaults(shown)
                        self.assertEqual(zq._zqplot_configure(shown, 'projection', mode), 0)
                        self.assertEqual(call(zq._zqplot_configure, shown, 'range', '30'), (0, ''))
                    if not early:
                        self.assertEqual(zq._zqplot_show(frame), 0)
                        wait_for_paint(viewport)
                        _zqgrab.grab(viewport)
                    for key, value in steps:
                        self.assertEqual(call(zq._zqplot_configure, viewport, key, value), (0, ''))
                    if early:
                        self.assertEqual(zq._zqplot_show(frame), 0)
                        wait_for_paint(viewport)
                    for paint in range(2):
                        _zqgrab.grab(viewport)
                        views.append([zq._zqplot_getwcoords(viewport, x, y) for x, y in ((30, 20), (270, 180))])
                    zq._zqplot_delete(frame)
                for view in views[1:]:
                    for a, b in zip(views[0], view):
                        for axis in (0, 1):
                            self.assertAlmostEqual(a[axis], b[axis], delta=(abs(b[axis]) + 1.0) * 1e-9,
                                                   msg=views)

    def test_a_gain_whose_view_leaves_the_doubles_is_refused_and_the_view_kept(self):
        # On a log axis a gain multiplies decades: past what the doubles
        # hold, the view had no world coordinates from the next paint on,
        # and the translation set after it was refused instead.
        assert zq._zqplot_qtmainloop() == 0
        # On a plain axis, past the value that marks a bound unset.
        # On a log axis near the smallest doubles, below them (refused as
        # corners that would not read back).
        for mode, key, gain, left, right in (('log', 'xgain', '1e300', '1', '100'), ('log', 'xgain', '1e12', '1', '100'),
                                             ('log', 'ygain', '1e12', '1', '100'), ('lin', 'xgain', '1e300', '1', '100'),
                                             ('lin', 'ygain', '1e30', '1', '100'),
                                             ('log', 'xgain', '1000', '1e-300', '1e-298')):
            with self.subTest(mode=mode, key=key, gain=gain, left=left):
                frame = top_frame(300, 200)
                viewport = zq._zqplot_viewport(frame)
                for name, value in (('xmode', mode), ('ymode', mode), ('xleft', left), ('xright', right),
                                    ('ybottom', '1'), ('ytop', '10'), ('xgain_anchor', '150'),
                                    ('ygain_anchor', '100')):
                    self.assertEqual(call(zq._zqplot_configure, viewport, name, value), (0, ''))
                self.assertEqual(zq._zqplot_show(frame), 0)
                wait_for_paint(viewport)
                _zqgrab.grab(viewport)
                before = [zq._zqplot_getwcoords(viewport, x, y) for x, y in ((30, 20), (270, 180))]
                result, said = call(zq._zqplot_configure, viewport, key, gain)
                self.assertIsNone(result)
                self.assertIn("%s '%s' gives a view" % (key, gain), said)
                self.assertIn('the view is kept', said)
                for paint in range(2):
                    _zqgrab.grab(viewport)
                    self.assertEqual([zq._zqplot_getwcoords(viewport, x, y) for x, y in ((30, 20), (270, 180))],
                                     before)
                self.assertEqual(call(zq._zqplot_configure, viewport, 'xtranslate', '25'), (0, ''))
                zq._zqplot_delete(frame)

    def test_a_gain_set_before_the_first_paint_is_judged_as_one_set_after_it(self):
        # Before the window is first painted the view has no bounds drawn
        # yet: a gain that takes a plain axis past 2e30 was taken there,
        # and a translation after it shrank the span instead of moving it.
        assert zq._zqplot_qtmainloop() == 0
        for gain in ('1e30', '1e300'):
            with self.subTest(gain=gain):
                frame = top_frame(300, 200)
                viewport = zq._zqplot_viewport(frame)
                for name, value in (('xmode', 'lin'), ('ymode', 'lin'), ('xleft', '1'), ('xright', '100'),
                                    ('ybottom', '1'), ('ytop', '10'), ('xgain_anchor', '150'),
                                    ('ygain_anchor', '100')):
                    self.assertEqual(call(zq._zqplot_configure, viewport, name, value), (0, ''))
                result, said = call(zq._zqplot_configure, viewport, 'xgain', gain)
                self.assertEqual(zq._zqplot_show(frame), 0)
                wait_for_paint(viewport)
                _zqgrab.grab(viewport)
                corners = [zq._zqplot_getwcoords(viewport, x, 100)[0] for x in (30, 270)]
                self.assertIsNone(result, corners)
                self.assertIn('the view is kept', said)
                self.assertLess(max(abs(c) for c in corners), 2e30, corners)
                zq._zqplot_delete(frame)

    def test_a_taskbar_action_that_fails_at_the_click_fails_the_state_asked_for(self):
        # An action of a setting that acts is not tried at its definition:
        # failing when it runs, it fails the state asked for, saying so.
        defs = self.TASKBAR_STATES % ('buttons', '%s')
        for action, said in [('configure maplayers_template nosuch', 'configure ( maplayers_template, nosuch ) failed.'),
                             ('configure map_taskbar_set_state nosuch:1',
                              'configure ( map_taskbar_set_state, nosuch:1 ) failed.')]:
            with self.subTest(action=action):
                self.assertEqual(call(zq._zqplot_configure, self.taskbar, 'taskbar_buttons_definitions',
                                      defs % action), (0, ''))
                for configure in [(self.taskbar, 'taskbar_set_state'), (self.map, 'map_taskbar_set_state')]:
                    result, err = call(zq._zqplot_configure, *configure, 'b1:on')
                    self.assertIsNone(result)
                    self.assertIn('taskbar_execute_command: %s\n' % said, err)
                    self.assertIn("an action of 'b1:on' failed", err)
                    self.assertEqual(call(zq._zqplot_configure, *configure, 'b1:off'), (0, ''))

    def test_a_misspelt_taskbar_field_is_refused_naming_it(self):
        states = ('buttons_definitions &Arr{\nb1 &Arr{\n%s\nstates &Arr{\non &Arr{\nlabel X\n'
                  'action configure zoom 2\norder 1\n%s\n}\n}\n}\n}\n%s\n')
        single = 'buttons_definitions &Arr{\nb1 &Arr{\nlabel X\naction none\n%s\n}\n}\n'
        state_fields = ('label, action, visibility, opacity, order, show_not_symbol, fill_color, '
                        'background_color, description')
        in_state = "Input parameter b1 states on->%s not in a taskbar button state's definition (" + state_fields
        in_button = "Input parameter b1->%s not in a taskbar button's definition ("
        for defs, said in [
                (states % ('', 'actoin configure zoom nan', ''), in_state % 'actoin'),
                # An action written across two lines: its second is no field.
                (states % ('', 'fill_color red\nconfigure zoom 3', ''), in_state % 'configure'),
                (states % ('heigth 3', '', ''), in_button % 'heigth' + 'states, width, height, description)'),
                (states % ('', '', 'buttons_definitons &Arr{\n}'),
                 "Input parameter buttons_definitons not in the taskbar's definitions (buttons_definitions)"),
                (single % 'widht 3', in_button % 'widht' + state_fields + ', width, height)'),
                (states % ('width 30\nheight 20\ndescription d', 'visibility 1\nopacity 0.5\nshow_not_symbol 1\n'
                           'fill_color red\nbackground_color white\ndescription e', ''), None),
                (single % 'width 30\norder 2\nfill_color red', None)]:
            with self.subTest(defs=defs):
                result, err = call(zq._zqplot_configure, self.taskbar, 'taskbar_buttons_definitions', defs)
                if said is None:
                    self.assertEqual((result, err), (0, ''))
                else:
                    self.assertIsNone(result)
                    self.assertIn('taskbar_parse_buttons_definitions: ' + said, err)

    def test_a_zoom_that_is_no_number_says_its_value_and_why(self):
        for value, why in [('0x1p3', 'is not a number'),
                           ('2x', 'has other characters after its number'), ('abc', 'is not a number')]:
            with self.subTest(value=value):
                result, err = call(zq._zqplot_configure, self.map, 'zoom', value)
                self.assertIsNone(result)
                self.assertIn("map_parse_zoom: Error parsing '%s'\n" % value, err)
                self.assertIn("map_parse_zoom: '%s' for zoom %s.\n" % (value, why), err)

    # (axis, the term with {} for the number, holds whole numbers, lowest,
    # highest)
    POSITIONS = [
        ('x', '{}', False, -INT_MAX, INT_MAX),           # plain pixels
        ('y', '{}', False, -INT_MAX, INT_MAX),
        ('x', '{}d', False, -math.inf, math.inf),        # a data value
        ('y', '{}v', False, -math.inf, math.inf),        # a fraction of the box
        ('x', '{}r', False, -math.inf, math.inf),        # of the last text's box
    ]

    def test_numbers_in_positions(self):
        for axis, form, whole, lo, hi in self.POSITIONS:
            for text in TEXTS:
                position = form.format(text)
                if re.search(r'[^eE][+-]', text):
                    continue  # more than one term: not this number alone
                with self.subTest(axis=axis, position=position):
                    x, y = (position, '10') if axis == 'x' else ('10', position)
                    handle, err = call(zq._zqplot_text, self.viewport, 'label', x, y)
                    if taken(text, whole, lo, hi):
                        self.assertRegex(handle, r'^text:[0-9]+$', err)
                        self.assertEqual(err, '')
                        zq._zqplot_delete(handle)
                        continue
                    self.assertIsNone(handle)
                    self.assertIn("ZQ_GraphicsServer_text: Cannot read the %s position '%s' at '" % (axis, position),
                                  err)
                    if form == '{}' and text[-1] in 'cimp':
                        continue  # a unit of length, not a number
                    # The number and why, in the same line.
                    line = next(l for l in err.splitlines() if 'Cannot read the' in l)
                    self.assertRegex(line, r"\(for example [^)]*\)\. '%s' (is not a (finite |whole )?number|has "
                                           r"other characters after its number|is outside -2147483647 to "
                                           r"2147483647)\.$" % re.escape(text))

    def test_a_position_empty_or_with_a_blank_inside_a_term_is_refused(self):
        # A parameter file's position reads blanks away ("5 5" is 55) and
        # nothing as 0; a script's is refused saying so.
        for position, why in [('', 'it is empty'), ('  ', 'it is empty'), ('5 5', 'a blank is inside a term'),
                              ('right -1 0', 'a blank is inside a term'), ('0.5 v', 'a blank is inside a term'),
                              ('ri ght', 'a blank is inside a term')]:
            for axis in 'xy':
                with self.subTest(position=position, axis=axis):
                    x, y = (position, '10') if axis == 'x' else ('10', position)
                    handle, err = call(zq._zqplot_text, self.viewport, 'label', x, y)
                    self.assertIsNone(handle)
                    self.assertIn("ZQ_GraphicsServer_text: Cannot read the %s position '%s': %s.\n"
                                  % (axis, position, why), err)
        for position in (' 5', '5 ', 'right - 20', 'right -20 + 0.5v', '\t0.5v\t'):
            with self.subTest(position=position):
                handle, err = call(zq._zqplot_text, self.viewport, 'label', position, position.replace('right', 'top'))
                self.assertRegex(handle, r'^text:[0-9]+$', err)
                self.assertEqual(err, '')
                zq._zqplot_delete(handle)


class Signal(Exception):
    """An exception of the script's own, of no kind a refusal raises."""


class Raising:
    """A number whose conversion raises what it is given, or warns."""

    def __init__(self, method, raised=None, warned=None, number=80):
        self.method, self.raised, self.warned, self.number = method, raised, warned, number

    def convert(self):
        if self.warned is not None:
            warnings.warn(self.warned, UserWarning)
        if self.raised is not None:
            raise self.raised
        return float(self.number) if self.method == '__float__' else self.number

    def __repr__(self):
        return 'Raising(%s)' % self.method


def number_class(method):
    """A class whose only conversion is method (__index__ or __float__)."""
    return type('By' + method.strip('_'), (Raising,), {method: lambda self: self.convert()})


class Conversions(unittest.TestCase):
    """A value's own conversion: its refusal (TypeError, ValueError,
    OverflowError) is the call's refusal naming key and value; anything
    else it raises (Ctrl-C, the script's own, a warning made an error)
    reaches the script; a warning it gives reaches the script's filters,
    which are the script's alone: another thread's warnings and filters
    are never touched by a call."""

    @classmethod
    def setUpClass(cls):
        cls.viewport = zq._zqplot_viewport(top_frame())

    def test_an_int_past_the_digits_python_writes_is_refused_as_such(self):
        # Python writes no int past its limit of digits (4300 by default):
        # such an int is refused saying so, not called no int at all.
        for value, bits in [(10 ** 100000, (10 ** 100000).bit_length()), (-(1 << 20000), 20001)]:
            with self.subTest(bits=bits):
                result, err = call(zq._zqplot_configure, self.viewport, 'mleft', value)
                self.assertIsNone(result)
                self.assertEqual(err, 'python_zqplot_config: Cannot parse value. The value for mleft is an int of '
                                      '%d bits, more digits than Python writes.\n' % bits)
        # One just inside the limit is written and refused as any int past
        # a setting's range.
        result, err = call(zq._zqplot_configure, self.viewport, 'mleft', 10 ** 4000)
        self.assertIsNone(result)
        self.assertIn('mleft', err)
        self.assertNotIn('more digits', err)

    def test_what_a_conversion_raises_is_refused_or_passed_on(self):
        for method in ('__index__', '__float__'):
            kind = number_class(method)
            for raised, passed_on in [(TypeError('no'), False), (ValueError('no'), False),
                                      (OverflowError('no'), False), (KeyboardInterrupt(), True),
                                      (Signal('mine'), True), (MemoryError(), True)]:
                with self.subTest(method=method, raised=type(raised).__name__):
                    value = kind(method, raised=raised)
                    if passed_on:
                        with self.assertRaises(type(raised)):
                            zq._zqplot_configure(self.viewport, 'mleft', value)
                    else:
                        result, err = call(zq._zqplot_configure, self.viewport, 'mleft', value)
                        self.assertIsNone(result)
                        self.assertEqual(err, 'python_zqplot_config: Cannot parse value. The value %r for mleft is '
                                              'no text, int or float.\n' % value)
                # The module is usable after it.
                self.assertEqual(call(zq._zqplot_configure, self.viewport, 'mleft', 5), (0, ''))

    @unittest.skipIf(numpy is None, 'numpy is not installed')
    def test_arrays_that_hold_each_other_raise_as_float_does(self):
        # Two 0-d arrays of different classes, each the other's value: the
        # conversion ends in Python's RecursionError, not a crashed stack.
        class Sub(numpy.ndarray):
            pass
        a = numpy.empty((), dtype=object).view(Sub)
        b = numpy.empty((), dtype=object)
        a[()] = b
        b[()] = a
        with self.assertRaises(RecursionError):
            float(a)
        with self.assertRaises(RecursionError):
            zq._zqplot_configure(self.viewport, 'xleft', a)
        self.assertEqual(call(zq._zqplot_configure, self.viewport, 'mleft', 5), (0, ''))

    def test_a_warning_of_a_conversion_reaches_the_script(self):
        for method in ('__index__', '__float__'):
            kind = number_class(method)
            with self.subTest(method=method):
                with warnings.catch_warnings(record=True) as seen:
                    warnings.simplefilter('always')
                    self.assertEqual(call(zq._zqplot_configure, self.viewport, 'mleft',
                                          kind(method, warned='from ' + method)), (0, ''))
                self.assertEqual([str(w.message) for w in seen], ['from ' + method])
                with warnings.catch_warnings():
                    warnings.simplefilter('error')
                    with self.assertRaisesRegex(UserWarning, 'from ' + method):
                        zq._zqplot_configure(self.viewport, 'mleft', kind(method, warned='from ' + method))

    def test_another_threads_warnings_and_filters_are_untouched_by_a_call(self):
        # The other thread warns and sets a filter while the call converts
        # the value (its conversion waits for it): nothing of it is lost.
        marker = 'set while a value was converted'
        markers = iter(range(1000))
        for method in ('__index__', '__float__'):
            kind = number_class(method)
            shown = []

            class Meanwhile(kind):
                def convert(self):
                    def other():
                        warnings.warn('other thread', UserWarning)
                        warnings.filterwarnings('ignore', message='%s %d' % (marker, next(markers)))
                    thread = threading.Thread(target=other)
                    thread.start()
                    thread.join()
                    return 80.0 if method == '__float__' else 80

            with self.subTest(method=method), warnings.catch_warnings():
                warnings.simplefilter('always')
                warnings.showwarning = lambda message, *rest, **kw: shown.append(str(message))
                values = [Meanwhile(method)] * 3
                if numpy is not None:
                    values += [numpy.int64(40), numpy.bool_(True), numpy.float32(2.0)]
                self.assertEqual(call(zq._zqplot_configure, self.viewport, *sum((['mleft', v] for v in values),
                                                                                   [])), (0, ''))
                self.assertEqual(shown, ['other thread'] * 3)
                self.assertEqual(sum(1 for f in warnings.filters if f[1] is not None and f[1].pattern.startswith(marker)), 3)
                # The script's own filter comes first, as it set it.
                self.assertEqual(warnings.filters[3][0], 'always')

    def test_a_text_with_a_nul_is_refused_naming_it(self):
        handle = self.viewport
        for args, err in [
            ((handle, 'mleft', '80\x00junk'), "python_zqplot_config: Cannot parse value. The value '80\\x00junk' "
                                              "for mleft holds a NUL character.\n"),
            ((handle, 'xleft', '1\x002'), "python_zqplot_config: Cannot parse value. The value '1\\x002' for xleft "
                                          "holds a NUL character.\n"),
            ((handle, 'mleft\x00junk', 70), "python_zqplot_config: Cannot parse key - must be string. The key "
                                            "'mleft\\x00junk' holds a NUL character.\n"),
            ((handle + '\x00x', 'mleft', 70), "python_zqplot_config: Cannot parse handle - must be string. The "
                                              "handle '%s\\x00x' holds a NUL character.\n" % handle),
            # Nothing of a call is sent when one pair is refused.
            ((handle, 'mleft', 3, 'mtop', 'a\x00'), "python_zqplot_config: Cannot parse value. The value 'a\\x00' "
                                                   "for mtop holds a NUL character.\n"),
        ]:
            with self.subTest(args=args):
                self.assertEqual(call(zq._zqplot_configure, *args), (None, err))


class TakenExactly(unittest.TestCase):
    """What a viewport of 300 x 200 pixels shows is what its settings hold:
    the margins and bounds given as Python writes them put the world where
    getwcoords finds it."""

    @classmethod
    def setUpClass(cls):
        assert zq._zqplot_qtmainloop() == 0

    def shown(self, *settings):
        frame = top_frame(300, 200)
        viewport = zq._zqplot_viewport(frame)
        self.assertEqual(call(zq._zqplot_configure, viewport, *settings), (0, ''))
        self.assertEqual(zq._zqplot_show(frame), 0)
        wait_for_paint(viewport)
        return viewport

    def test_whole_floats_are_the_margins_they_stand_for(self):
        viewport = self.shown('mleft', 40.0, 'mright', 20.0, 'mtop', '10.0', 'mbottom', 3e1,
                              'xleft', 0, 'xright', 12.0, 'ybottom', -4, 'ytop', 4.0)
        self.assertEqual(zq._zqplot_getwcoords(viewport, 40, 10), (0.0, 4.0))
        self.assertEqual(zq._zqplot_getwcoords(viewport, 280, 170), (12.0, -4.0))

    def test_margins_of_every_form_are_the_numbers_they_stand_for(self):
        # (left margin, top margin): the world's corner (0, 4) is at that
        # pixel. '040' is forty, not octal thirty-two.
        cases = [('040', '010'), (Whole(40), Real(10.0)), ('0x28', 10.0)]
        if numpy is not None:
            cases += [(numpy.int64(40), numpy.float32(10.0)), (numpy.uint8(40), numpy.bool_(True))]
        for left, top in cases:
            with self.subTest(left=left, top=top):
                viewport = self.shown('mleft', left, 'mright', 20, 'mtop', top, 'mbottom', 30,
                                      'xleft', 0, 'xright', 12, 'ybottom', -4, 'ytop', 4)
                self.assertEqual(zq._zqplot_getwcoords(viewport, 40, int(float(top))), (0.0, 4.0))

    def test_time_texts_as_isoformat_writes_them(self):
        utc = datetime.timezone.utc
        start = datetime.datetime(2011, 3, 11, 5, 0, 0, tzinfo=utc)
        end = datetime.datetime(2011, 3, 11, 7, 0, 0, tzinfo=utc)
        tokyo = datetime.timezone(datetime.timedelta(hours=9))
        for left, right in [
            (start.isoformat(), end.isoformat()),                            # +00:00
            (start.astimezone(tokyo).isoformat(), end.astimezone(tokyo).isoformat()),  # +09:00
            (start.isoformat().replace('+00:00', 'Z'), end.isoformat().replace('+00:00', 'Z')),
            (start.replace(tzinfo=None).isoformat(), end.replace(tzinfo=None).isoformat()),
            (start.replace(microsecond=250000).isoformat(), end.isoformat()),
        ]:
            with self.subTest(left=left):
                viewport = self.shown('mleft', 0, 'mright', 0, 'mtop', 0, 'mbottom', 0, 'xmode', 'time',
                                      'xleft', left, 'xright', right)
                x0, _ = zq._zqplot_getwcoords(viewport, 0, 0)
                x1, _ = zq._zqplot_getwcoords(viewport, 300, 0)
                self.assertAlmostEqual(x0, start.timestamp() + (0.25 if '.25' in left else 0.0), places=3)
                self.assertAlmostEqual(x1, end.timestamp(), places=3)

    def test_a_huge_angle_turns_a_text_as_the_angle_it_stands_for(self):
        # 1e300 degrees is fmod(1e300, 360) degrees: the same pixels, not
        # letters scattered by sines that lost their digits.
        frame = top_frame(300, 200)
        viewport = zq._zqplot_viewport(frame)
        text = zq._zqplot_text(viewport, 'Amplitude', '150', '100')
        self.assertEqual(zq._zqplot_configure(viewport, 'fill', 'white'), 0)
        self.assertEqual(zq._zqplot_show(frame), 0)
        grabs = {}
        # (A text turned by a whole circle is drawn as a turned text, without
        # its box: 1e300 is compared with 360.)
        pairs = [(1e299, 216.0), (1e300, 360.0), (-1e300, 360.0), (30.0 + 360.0 * 7, 30.0)]
        for huge, angle in pairs:
            self.assertEqual(math.fmod(huge, 360.0) % 360.0, angle % 360.0)
        for angle in sorted({a for pair in pairs for a in pair}):
            self.assertEqual(call(zq._zqplot_configure, text, 'angle', angle), (0, ''))
            grabs[angle] = _zqgrab.grab(viewport)
        for huge, angle in pairs:
            with self.subTest(angle=huge):
                self.assertEqual(grabs[huge], grabs[angle])
        # Something was drawn: the text is there.
        width, height, data = grabs[30.0]
        self.assertLess(min(data), 100)

    def test_positions_as_a_script_writes_them_are_where_they_say(self):
        # A float of pixels is that many pixels, to the nearest; -0.0 is 0.
        frame = top_frame(300, 200)
        viewport = zq._zqplot_viewport(frame)
        self.assertEqual(zq._zqplot_configure(viewport, 'mleft', 0, 'mright', 0, 'mtop', 0, 'mbottom', 0,
                                              'fill', 'white'), 0)
        self.assertEqual(zq._zqplot_show(frame), 0)
        wait_for_paint(viewport)
        grabs = []
        for x, y in [('150', '100'), ('150.0', '1e2'), ('150-0.0', '100.0'), ('0x96', '0.5v'), ('149.75', '100.25')]:
            with self.subTest(x=x, y=y):
                text = zq._zqplot_text(viewport, 'Amplitude', x, y)
                self.assertIsNotNone(text)
                assert zq._zqplot_update(viewport) == 0
                grabs.append(_zqgrab.grab(viewport))
                zq._zqplot_delete(text)
        for grab in grabs[1:]:
            self.assertEqual(grab, grabs[0])
        self.assertLess(min(grabs[0][2]), 100)

    def test_a_time_text_with_a_broken_offset_is_refused_naming_key_and_value(self):
        frame = top_frame()
        viewport = zq._zqplot_viewport(frame)
        for text in ('2011-03-11T05:00:00+24:00', '2011-03-11T05:00:00+5', '2011-03-11+00:00'):
            with self.subTest(text=text):
                result, err = call(zq._zqplot_configure, viewport, 'xmode', 'time', 'xleft', text)
                self.assertIsNone(result)
                self.assertIn("xleft '%s' is not a number or a time" % text, err)


class SpreadsheetParameters(unittest.TestCase):
    def test_counts_and_sizes_as_python_writes_them(self):
        frame = top_frame()
        cases = [
            ('nrows', 12, True), ('nrows', 12.0, True), ('nrows', 1e6, True), ('nrows', 1e16, False),
            ('nrows', 2.9, False), ('nrows', float('nan'), False), ('nrows', 10000001, False),
            ('ncols', 3.0, True), ('ncols', 10001, False), ('font_size', 12.5, False), ('font_size', 14.0, True),
            ('default_cell_width', 1e300, False), ('default_cell_height', 'abc', False),
            # A colour's numbers are the script's too.
            ('accentuated_foreground', '120.0,1,0.5', True), ('accentuated_foreground', '0x1p3,1,0.5', False),
            ('accentuated_selected_background', '120,1e0,12abc', False),
        ]
        for key, value, ok in cases:
            with self.subTest(key=key, value=value):
                text = '%s %s\n' % (key, value)
                if key != 'nrows':
                    text += 'nrows 2\n'
                if key != 'ncols':
                    text += 'ncols 2\n'
                handle, err = call(zq._zqplot_spreadsheet, frame, lambda t: '', 't', text)
                if ok:
                    self.assertRegex(handle, r'^spreadsheet:[0-9]+$', err)
                    zq._zqplot_delete(handle)
                else:
                    self.assertIsNone(handle)
                    # Named as written, or, for a count within an int, with
                    # the counts a table can show.
                    counts = ('%s rows and 2 columns' if key == 'nrows' else '2 rows and %s columns') % value
                    self.assertTrue("'%s' for %s" % (value, key) in err or counts + ' are more than' in err, err)


class MisspeltKeys(unittest.TestCase):
    def test_the_call_that_skipped_a_key_names_it_on_every_kind_of_item(self):
        frame = top_frame()
        viewport = zq._zqplot_viewport(frame)
        items = {
            'viewport': viewport,
            'axes': zq._zqplot_axes(viewport),
            'text': zq._zqplot_text(viewport, 't', '1', '1'),
            'mapevents': zq._zqplot_mapevents(zq._zqplot_viewport(top_frame())),
            'map': zq._zqplot_map(zq._zqplot_viewport(top_frame())),
        }
        for kind, handle in items.items():
            with self.subTest(kind=kind):
                self.assertIsNotNone(handle)
                result, err = call(zq._zqplot_configure, handle, 'no_such_key', 1, 'also_not', 'x')
                self.assertEqual(result, 0)
                self.assertEqual(err, 'ZUConfigure::configureVarargs: Input parameter no_such_key not in config '
                                      'specs.\nZUConfigure::configureVarargs: Input parameter also_not not in '
                                      'config specs.\n')
                # Nothing of it is left for a later, unrelated failure.
                result, err = call(zq._zqplot_update, 'none')
                self.assertIsNone(result)
                self.assertNotIn('no_such_key', err)

    def test_a_key_no_setting_can_have_is_refused_before_anything_is_sent(self):
        viewport = zq._zqplot_viewport(top_frame())
        for key, why in [('', 'is empty'), ('mleft 7', 'holds a blank'), (' mleft', 'holds a blank'),
                         ('mleft\tx', 'holds a blank')]:
            with self.subTest(key=key):
                result, err = call(zq._zqplot_configure, viewport, 'mright', 9, key, 5)
                self.assertIsNone(result)
                self.assertEqual(err, 'python_zqplot_config: Cannot parse key. The key %r %s: no setting has such '
                                      'a name.\n' % (key, why))

    def test_a_name_inside_a_map_of_events_setting_that_names_nothing_is_refused_naming_it(self):
        mapevents = zq._zqplot_mapevents(zq._zqplot_viewport(top_frame()))
        for key, value, said in [
                ('show_popups', 'nosuch=yes', "Input parameter 'nosuch' not in show_popups ("),
                ('show_popups', 'Events=no', "Input parameter 'Events' not in show_popups ("),
                ('set_gc_definitions', 'nosuch=x', "Input parameter 'nosuch' not in set_gc_definitions ("),
                ('set_gc_definitions', 'event=a,b', "Input parameter 'event' not in set_gc_definitions ("),
                ('glyphs_gcitem_definition', 'size:big depht 0,1:10,5:1:5', 'Unknown coding depht for size:big ('),
                ('glyphs_gcitem_definition', 'size:big constant 4 5',
                 "Cannot parse definition 'size:big constant 4 5' for size:big"),
                ('update_displays', 'evnets', "'evnets' for update_displays is none of all, events, event and origins"),
                ('update_displays', 'Events', "'Events' for update_displays is none of all, events, event and origins"),
        ]:
            with self.subTest(key=key, value=value):
                result, err = call(zq._zqplot_configure, mapevents, key, value)
                self.assertIsNone(result)
                self.assertIn(said, err)
        for key, value in [('show_popups', 'events_event=no'), ('set_gc_definitions', 'origins=a,b'),
                           ('glyphs_gcitem_definition', 'size:big depth 0,1:10,5:1:5'), ('update_displays', 'all'),
                           ('update_displays', 'origins')]:
            with self.subTest(key=key, value=value):
                self.assertEqual(call(zq._zqplot_configure, mapevents, key, value), (0, ''))

    def test_a_layer_name_that_names_no_layer_is_said_so(self):
        frame = top_frame()
        viewport = zq._zqplot_viewport(frame)
        axes = zq._zqplot_axes(viewport)
        name = zq._zqplot_setlayer(axes, 'grid')
        self.assertRegex(name, r'^grid:vp[0-9]{4}$')
        self.assertEqual(call(zq._zqplot_setlayervisibility, name, 0), (0, ''))
        for wrong in ('grid:' + viewport, 'grid', 'nosuch:layer'):
            with self.subTest(name=wrong):
                result, err = call(zq._zqplot_setlayervisibility, wrong, 0)
                self.assertEqual(result, 0)
                self.assertIn("no layer is named '%s'; nothing changed" % wrong, err)

    def test_a_print_into_a_file_named_as_no_pdf_says_it_is_one(self):
        import os
        import tempfile
        frame = top_frame()
        zq._zqplot_viewport(frame)
        with tempfile.TemporaryDirectory() as directory:
            for name, warned in [('out.png', True), ('out.PDF', False), ('out.pdf', False), ('out', False),
                                 ('plot.v2.jpg', True)]:
                with self.subTest(name=name):
                    path = os.path.join(directory, name)
                    result, err = call(zq._zqplot_print, frame, 1, path)
                    self.assertEqual(result, 0, err)
                    with open(path, 'rb') as f:
                        self.assertEqual(f.read(5), b'%PDF-')
                    if warned:
                        self.assertEqual(err, "ZQ_GraphicsServer_print: '%s' was written as a PDF file: a print "
                                              "into a file is always a PDF, whatever the file's name.\n" % path)
                    else:
                        self.assertEqual(err, '')

    def test_a_projection_that_is_none_lists_those_there_are(self):
        world = zq._zqplot_map(zq._zqplot_viewport(top_frame()))
        result, err = call(zq._zqplot_configure, world, 'projection', 'foo')
        self.assertIsNone(result)
        self.assertIn("map_parse_projection: projection 'foo' not recognized.\n"
                      "map_parse_projection: the projections are edp, globe, merc and geog.\n", err)


if __name__ == '__main__':
    unittest.main()
