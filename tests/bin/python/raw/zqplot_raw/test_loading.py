"""The module links neither Python nor Qt nor the graphics server: it takes
them from the process that loads it. zqpy provides them; a plain Python
interpreter does not, and cannot load the module."""

import glob
import os
import re
import subprocess
import sys
import sysconfig
import unittest

import zqtest

PYTHON_DIR = os.environ['QUORVANE'] + '/data/python'
PACKAGE = PYTHON_DIR + '/quorvane'


def module_file():
    files = glob.glob(PACKAGE + '/_zqplot*.so')
    assert len(files) == 1, files
    return files[0]


class Loading(unittest.TestCase):
    def test_the_build_tree_holds_the_package(self):
        self.assertTrue(os.path.isfile(PACKAGE + '/__init__.py'))
        self.assertEqual(os.path.basename(module_file()), '_zqplot' + sysconfig.get_config_var('EXT_SUFFIX'))

    def test_only_the_utility_and_glue_libraries_are_linked(self):
        out = subprocess.run(['readelf', '-d', '-W', module_file()], capture_output=True, text=True, check=True).stdout
        needed = re.findall(r'\(NEEDED\)\s+Shared library: \[([^\]]+)\]', out)
        self.assertIn('libzelkutil.so.1', needed)
        self.assertIn('libpyglue.so.1', needed)
        for name in needed:
            self.assertFalse(name.startswith(('libQt', 'libpython', 'libzqplot')), name)
        undefined = subprocess.run(['nm', '-D', '-u', '-C', module_file()], capture_output=True, text=True,
                                   check=True).stdout
        for symbol in ('ZQ_GraphicsServer_send(', 'ZQ_GraphicsServer_send2(', 'ZQ_GraphicsServer_send_extra(',
                       'ZQ_GraphicsServer_get_item(', 'ZQ_GraphicsServer_get_global(', 'PyModule_Create2',
                       'QString::fromUtf8'):
            self.assertIn(symbol, undefined)

    def test_a_host_without_the_server_cannot_load_it(self):
        done = subprocess.run([sys.executable, '-c', 'import sys; sys.path.append(%r); from quorvane import _zqplot'
                               % PYTHON_DIR], capture_output=True, text=True)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn('undefined symbol', done.stderr)

    def test_zqpy_provides_everything(self):
        status, out, err = zqtest.run_zqpy([os.path.join(os.path.dirname(__file__), 'show_module.py')])
        self.assertEqual((status, out), (0, module_file() + '\n'), err)


if __name__ == '__main__':
    zqtest.main()
