"""The scripting guide against the system it describes: every function of
_zqplot and _xv has an entry whose usage line is the one the function
prints on bad arguments, every settings key of every item kind a script
configures, and every key of a spreadsheet's parameter text, has a row with
its default, and the guide names no function, kind or key that does not
exist.

Run by zqpy: zqpy test_scripting_guide.py GUIDE LISTER
GUIDE is docs/scripting.md, LISTER the program that prints the rows of the
settings tables ("kind<TAB>key<TAB>type<TAB>default")."""

import re
import subprocess
import sys
import unittest

import zqtest
from zqtest import call

from quorvane import _xv

zq = zqtest.module()

GUIDE, LISTER = sys.argv[1], sys.argv[2]

# "- `_zqplot_viewport` — `Usage: _zqplot_viewport(parent_handle)`"
ENTRY = re.compile(r'^- `(_(?:zqplot|xv)_\w+)`(?: — `([^`]*)`)?')
# "### `viewport` keys" opens a kind's table, "### Spreadsheet parameters"
# that of the spreadsheet's parameter text; any other heading closes it.
KIND = re.compile(r'^#{2,4} (?:`(\w+)` keys|(Spreadsheet) parameters)\s*$')
HEADING = re.compile(r'^#{1,6} ')
# "| `width` | int | `0` | ..." : key, value form, default.
ROW = re.compile(r'^\| `([A-Za-z0-9_]+)` \|[^|]*\| ([^|]*) \|')

# Functions for which no arguments at all is a valid call: they are given
# one argument too many instead. _zqplot_quit takes anything and is never
# called here (it would end the server).
TOO_MANY = {'_zqplot_qtmainloop', '_zqplot_pymainloop'}
NEVER_CALLED = {'_zqplot_quit'}


def parse_guide(text):
    entries, keys = {}, {}
    duplicates = []
    kind = None
    for line in text.splitlines():
        heading = KIND.match(line)
        if heading:
            kind = heading.group(1) or heading.group(2).lower()
            if kind in keys:
                duplicates.append('kind ' + kind)
            keys[kind] = {}
            continue
        if HEADING.match(line):
            kind = None
            continue
        entry = ENTRY.match(line)
        if entry:
            if entry.group(1) in entries:
                duplicates.append('function ' + entry.group(1))
            entries[entry.group(1)] = entry.group(2)
            continue
        row = ROW.match(line) if kind else None
        if row:
            if row.group(1) in keys[kind]:
                duplicates.append('key %s of %s' % (row.group(1), kind))
            keys[kind][row.group(1)] = row.group(2).strip()
    return entries, keys, duplicates


def default_cell(default):
    """How the guide writes a table's default text."""
    if default is None:
        return '—'
    if default == '':
        return '(empty)'
    return '`%s`' % default


def table_rows():
    out = subprocess.run([LISTER], check=True, stdout=subprocess.PIPE, universal_newlines=True).stdout
    rows = {}
    for line in out.splitlines():
        kind, key, _type, default = line.split('\t')
        rows.setdefault(kind, {})[key] = None if default == '-' else default
    return rows


def module_functions():
    names = [n for n in dir(zq) if n.startswith('_zqplot_') and callable(getattr(zq, n))]
    names += [n for n in dir(_xv) if n.startswith('_xv_') and callable(getattr(_xv, n))]
    return names


def printed_usage(name):
    module = zq if name.startswith('_zqplot_') else _xv
    args = ('x',) if name in TOO_MANY else ()
    result, err = call(getattr(module, name), *args)
    usage = [line for line in err.splitlines() if line.startswith('Usage: ') or ' Usage: ' in line]
    return result, usage


with open(GUIDE, encoding='utf-8') as f:
    ENTRIES, KEYS, DUPLICATES = parse_guide(f.read())


class Guide(unittest.TestCase):
    def test_no_entry_twice(self):
        self.assertEqual(DUPLICATES, [])

    def test_every_function_has_an_entry_and_every_entry_a_function(self):
        functions = set(module_functions())
        self.assertGreater(len(functions), 100)
        self.assertEqual(sorted(functions - set(ENTRIES)), [], 'functions the guide leaves out')
        self.assertEqual(sorted(set(ENTRIES) - functions), [], 'entries for functions that do not exist')

    def test_usage_lines_are_the_ones_the_functions_print(self):
        for name in sorted(set(module_functions()) - NEVER_CALLED):
            with self.subTest(function=name):
                result, usage = printed_usage(name)
                self.assertIsNone(result)
                self.assertEqual(len(usage), 1, usage)
                self.assertEqual(ENTRIES.get(name), usage[0])

    def test_every_key_of_every_kind_has_a_row_with_its_default(self):
        rows = table_rows()
        self.assertEqual(sorted(KEYS), sorted(rows), 'item kinds')
        for kind, table in rows.items():
            with self.subTest(kind=kind):
                documented = KEYS.get(kind, {})
                self.assertEqual(sorted(set(table) - set(documented)), [], 'keys the guide leaves out')
                self.assertEqual(sorted(set(documented) - set(table)), [], 'keys that do not exist')
                for key, default in table.items():
                    if key in documented:
                        self.assertEqual(documented[key], default_cell(default), '%s %s' % (kind, key))

    def test_every_colour_the_value_forms_show_is_taken(self):
        with open(GUIDE, encoding='utf-8') as f:
            row = next(line for line in f if line.startswith('| color |'))
        placeholders = {'#', '\\#', '#rrggbb', '#aarrggbb', 'h,s,l', 'h,s,l,a'}
        examples = [e for e in re.findall(r'`([^`]+)`', row) if e not in placeholders]
        self.assertIn('120,1,0.5', examples)
        window = zq._zqplot_mainwindow('none', 0)
        curve = zq._zqplot_polyline(zq._zqplot_viewport(zq._zqplot_mainwindow_getframe(window)))
        for example in examples:
            with self.subTest(colour=example):
                self.assertEqual(call(zq._zqplot_configure, curve, 'color_outline', example), (0, ''))


class Parsing(unittest.TestCase):
    """The conventions the checks above rely on, on a small text."""

    def test_entries_kinds_and_rows(self):
        text = ('## Reference\n'
                '- `_zqplot_a` — `Usage: _zqplot_a(x)`\n'
                '- `_zqplot_quit` — quits\n'
                '### `viewport` keys\n'
                '| Key | Value | Default | What |\n|---|---|---|---|\n'
                '| `width` | int | `0` | pixels |\n'
                '| `xlabel` | text | (empty) | label |\n'
                '## Other\n'
                '| `notakey` | x | y | z |\n'
                '### Spreadsheet parameters\n'
                '| Key | Value | Default |\n|---|---|---|\n'
                '| `font_size` | points | `12` |\n'
                '| `nrows` | rows, required | — |\n')
        entries, keys, duplicates = parse_guide(text)
        self.assertEqual(entries, {'_zqplot_a': 'Usage: _zqplot_a(x)', '_zqplot_quit': None})
        self.assertEqual(keys, {'viewport': {'width': '`0`', 'xlabel': '(empty)'},
                                'spreadsheet': {'font_size': '`12`', 'nrows': '—'}})
        self.assertEqual(duplicates, [])
        self.assertEqual([default_cell(v) for v in (None, '', '1.0')], ['—', '(empty)', '`1.0`'])


if __name__ == '__main__':
    # The two paths are this script's own arguments, not test names.
    unittest.main(verbosity=2, argv=sys.argv[:1])
