"""The tree that `cmake --install` makes, as the users of a machine meet it:
installed by an administrator under umask 077 into a fresh prefix, every
directory and program must still be usable by everyone; a CMake project
outside the tree builds against it with find_package(Quorvane), a program
of another build system with pkg-config; another user runs a plotting
script through the installed zqpy; and a plain python3 told to load the
plotting module says where plotting scripts run. Installs of other shapes
(a relative prefix or DESTDIR, odd characters, a re-install over a tree an
earlier install left closed) end and leave the tree just as usable.

    installed_tree.py BUILD_DIR SOURCE_DIR"""

import os
import pwd
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import textwrap
import unittest

BUILD, SOURCE = (os.path.realpath(p) for p in sys.argv[1:3])
del sys.argv[1:3]

EXPECTED_ORIGIN = 'origin 7 at 47.25 8.50 by demo; 1 row\n'
# Runs as the test's own user, or as another one where that can be had.
PLOTTING = textwrap.dedent('''\
    from quorvane import _zqplot as zq, _xv
    window = zq._zqplot_mainwindow("none", 0)
    viewport = zq._zqplot_viewport(zq._zqplot_mainwindow_getframe(window))
    curve = zq._zqplot_polyline(viewport)
    print(zq._zqplot_configure(curve, "test", "yes"), zq._zqplot_show(window), _xv.__name__)
''')


def run(command, **kwargs):
    kwargs.setdefault('timeout', 600)
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


def install(prefix, cwd=None, destdir=None):
    """cmake --install under umask 077, as an administrator runs it. An
    install takes a second or two; one that hangs fails the test."""
    env = dict(os.environ)
    env.pop('DESTDIR', None)
    if destdir is not None:
        env['DESTDIR'] = destdir
    done = run(['sh', '-c', 'umask 077 && exec cmake --install "$0" --prefix "$1"', BUILD, prefix],
               cwd=cwd, env=env, timeout=120)
    if done.returncode != 0:
        raise AssertionError('cmake --install failed:\n' + done.stdout + done.stderr)


def wrong_modes(root):
    """Everything below root whose mode is not what every user needs:
    directories, programs and libraries 0755, other files 0644."""
    wrong = []
    for top, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(top, name)
            st = os.lstat(path)
            if stat.S_ISLNK(st.st_mode):
                continue
            relative = os.path.relpath(path, root)
            runnable = stat.S_ISDIR(st.st_mode) or relative.startswith('bin/') \
                or re.search(r'\.so(\.\d+)*$', name) is not None
            want = 0o755 if runnable else 0o644
            if stat.S_IMODE(st.st_mode) != want:
                wrong.append('%s %o (want %o)' % (relative, stat.S_IMODE(st.st_mode), want))
    return wrong


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


class InstalledTree(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._tmp = tempfile.TemporaryDirectory(prefix='qv-install-')
        cls.tmp = os.path.realpath(cls._tmp.name)
        # The other user must be able to reach the prefix.
        os.chmod(cls.tmp, 0o755)
        cls.root = os.path.join(cls.tmp, 'root')
        install(cls.root)

    @classmethod
    def tearDownClass(cls):
        cls._tmp.cleanup()

    def env(self, **more):
        env = {k: v for k, v in os.environ.items() if k not in ('QUORVANE', 'PYTHONPATH', 'LD_LIBRARY_PATH')}
        env.update(more)
        return env

    def test_every_user_can_read_and_run_what_was_installed_under_umask_077(self):
        self.assertEqual(wrong_modes(self.root), [])
        self.assertEqual(mode(self.root), 0o755)

    def test_installs_of_every_shape_end_and_leave_the_tree_open(self):
        def closed_by_an_earlier_install(case):
            # The administrator's tree: a first install under umask 077 by a
            # version that left its folders 0700, in a prefix that was there.
            prefix = os.path.join(case, 'qv')
            os.mkdir(prefix, 0o750)
            install(prefix)
            for top, dirs, _ in os.walk(prefix):
                for name in dirs:
                    os.chmod(os.path.join(top, name), 0o700)

        # (what, prefix, DESTDIR, preparation, the tree's root, the folders
        # above the tree's folders with their modes after the install); the
        # relative ones are relative to the directory the install runs in,
        # {case}, where the case's files go.
        odd = 'a tree; "quoted" \'too\''
        cases = [
            ('relative prefix whose first part is missing', 'rel/a/qv', None, None, 'rel/a/qv',
             {'rel': 0o755, 'rel/a': 0o755, 'rel/a/qv': 0o755}),
            ('relative DESTDIR', '/opt/qv', 'stage', None, 'stage/opt/qv',
             {'stage': 0o755, 'stage/opt': 0o755, 'stage/opt/qv': 0o755}),
            ('prefix with spaces, a semicolon and quotes', '{case}/' + odd + '/qv', None, None, odd + '/qv',
             {odd: 0o755, odd + '/qv': 0o755}),
            ('re-install over a tree left 0700 (bin, lib, include/zqplot...)', 'qv', None,
             closed_by_an_earlier_install, 'qv', {'qv': 0o750}),
        ]
        for what, prefix, destdir, prepare, root, above in cases:
            with self.subTest(what):
                case = tempfile.mkdtemp(dir=self.tmp)
                try:
                    os.chmod(case, 0o755)
                    if prepare:
                        prepare(case)
                    install(prefix.replace('{case}', case), cwd=case, destdir=destdir)
                    root_path = os.path.join(case, root)
                    self.assertTrue(os.path.exists(os.path.join(root_path, 'bin/zqpy')))
                    self.assertEqual(wrong_modes(root_path), [])
                    self.assertEqual({p: mode(os.path.join(case, p)) for p in above}, above)
                finally:
                    shutil.rmtree(case)

    def test_the_tree_holds_what_the_readme_says_and_no_internal_header(self):
        for relative in ['bin/zqpy', 'bin/ruxstat_gui', 'bin/foundation_demo', 'lib/libzelkutil.so.1',
                         'lib/libzqplot_native.so.1', 'lib/libtabdb.so', 'lib/ZUConfigure.o', 'lib/XV.o',
                         'lib/cmake/Quorvane/QuorvaneConfig.cmake', 'lib/pkgconfig/quorvane-zelkutil.pc',
                         'include/zelkutil/zelkutil.h', 'include/platform/basekit.h', 'include/platform/rux.h',
                         'include/zqplot/ZQGraphicsServer.h', 'data/python/quorvane/__init__.py',
                         'data/schemas/css3.0.schema', 'data/pf/ruxstat_gui.pf', 'examples/demo_plot.py',
                         'examples/external/CMakeLists.txt', 'examples/external/origins.cpp']:
            with self.subTest(path=relative):
                self.assertTrue(os.path.exists(os.path.join(self.root, relative)))
        internal = [os.path.join(top, f) for top, _, files in os.walk(os.path.join(self.root, 'include'))
                    for f in files if re.search(r'_(internal|testing|wire)\.h$', f)]
        self.assertEqual(internal, [])
        # Nothing installed points back into the checkout or the build.
        for top, _, files in os.walk(os.path.join(self.root, 'lib')):
            for f in files:
                if f.endswith(('.cmake', '.pc')):
                    with open(os.path.join(top, f)) as text:
                        body = text.read()
                    self.assertNotIn(BUILD, body, f)
                    self.assertNotIn(SOURCE, body, f)

    def test_a_cmake_project_outside_the_tree_builds_against_it(self):
        build = os.path.join(self.tmp, 'external-build')
        for command in (['cmake', '-S', os.path.join(self.root, 'examples/external'), '-B', build, '-G', 'Ninja',
                         '-DCMAKE_PREFIX_PATH=' + self.root],
                        ['cmake', '--build', build]):
            done = run(command, env=self.env())
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        done = run([os.path.join(build, 'origins')], env=self.env(QUORVANE=self.root))
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, EXPECTED_ORIGIN, ''))

    def pkg_config(self, *args):
        done = run(['pkg-config'] + list(args), env=self.env(PKG_CONFIG_PATH=os.path.join(self.root, 'lib/pkgconfig')))
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout.split()

    def test_pkg_config_gives_every_header_and_library_a_program_needs(self):
        packages = sorted(f[:-3] for f in os.listdir(os.path.join(self.root, 'lib/pkgconfig')))
        self.assertIn('quorvane-zelkutil', packages)
        # Every installed header compiles with the flags of the packages.
        headers = sorted(os.path.join(top, f) for top, _, files in os.walk(os.path.join(self.root, 'include'))
                         for f in files)
        source = os.path.join(self.tmp, 'headers.cpp')
        with open(source, 'w') as f:
            f.write(''.join('#include "%s"\n' % h for h in headers))
        done = run(['c++', '-std=c++17', '-fPIC', '-fsyntax-only', source] + self.pkg_config('--cflags', *packages))
        self.assertEqual(done.returncode, 0, done.stderr)
        # The example program, linked with what quorvane-zelkutil names:
        # it calls tabdb directly, which -lzelkutil alone would not give.
        program = os.path.join(self.tmp, 'origins-pc')
        done = run(['c++', '-std=c++17', os.path.join(self.root, 'examples/external/origins.cpp'), '-o', program]
                   + self.pkg_config('--cflags', '--libs', 'quorvane-zelkutil')
                   + ['-Wl,-rpath,' + os.path.join(self.root, 'lib')])
        self.assertEqual(done.returncode, 0, done.stderr)
        done = run([program], env=self.env(QUORVANE=self.root))
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, EXPECTED_ORIGIN, ''))

    def as_other_user(self):
        """The command prefix that runs as user nobody, with a clean
        environment (no XDG_RUNTIME_DIR either, as after su)."""
        if os.geteuid() != 0:
            self.skipTest('running as another user needs root (this test runs as uid %d)' % os.geteuid())
        if shutil.which('setpriv') is None:
            self.skipTest('setpriv is not installed (Debian package util-linux)')
        try:
            pwd.getpwnam('nobody')
        except KeyError:
            self.skipTest('there is no user nobody')
        return ['setpriv', '--reuid=nobody', '--regid=nogroup', '--clear-groups', 'env', '-i',
                'PATH=/usr/bin:/bin', 'HOME=/nonexistent', 'LANG=C']

    def test_another_user_runs_a_plotting_script_through_the_installed_zqpy(self):
        prefix = self.as_other_user()
        script = os.path.join(self.tmp, 'plot.py')
        with open(script, 'w') as f:
            f.write(PLOTTING)
        os.chmod(script, 0o644)
        done = run(prefix + ['QUORVANE=' + self.root, 'QT_QPA_PLATFORM=offscreen',
                             os.path.join(self.root, 'bin/zqpy'), script], cwd='/')
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, '0 0 quorvane._xv\n', ''))
        done = run(prefix + ['PYTHONPATH=' + os.path.join(self.root, 'data/python'), '/usr/bin/python3', '-c',
                             'from quorvane import _xv; print(_xv.__name__)'], cwd='/')
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, 'quorvane._xv\n', ''))

    def test_a_plain_python3_says_that_plotting_scripts_run_through_zqpy(self):
        done = run(['/usr/bin/python3', '-c', 'from quorvane import _zqplot'], cwd='/',
                   env=self.env(PYTHONPATH=os.path.join(self.root, 'data/python')))
        last = done.stderr.splitlines()[-1] if done.stderr else ''
        told = ('ImportError: quorvane._zqplot: plotting scripts run through zqpy (zqpy script.py), which provides '
                'Qt and the graphics server; a plain python3 loads only quorvane._xv (')
        self.assertEqual(done.returncode, 1)
        self.assertTrue(last.startswith(told) and 'undefined symbol' in last, done.stderr)
        # The scripting guide's table of messages quotes it.
        with open(os.path.join(SOURCE, 'docs/scripting.md')) as f:
            self.assertIn('| `' + told + '...)` |', f.read())


if __name__ == '__main__':
    unittest.main(verbosity=2)
