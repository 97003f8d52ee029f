"""The tree that `cmake --install` makes, as the users of a machine meet it:
installed by an administrator under umask 077 into a fresh prefix, every
directory and program must still be usable by everyone; a CMake project
outside the tree builds against it with find_package(Quorvane), a program
of another build system with pkg-config, a C program with the C
headers, a project without Qt with every library but the plotting ones;
the C headers compile alone as C and C++; the libraries carry
the toolkit's version in their SONAMEs and no folder of the build; another
user runs a plotting script through the installed zqpy; and a plain
python3 told to load the plotting module says where plotting scripts run. Installs of other shapes
(a relative prefix or DESTDIR, odd characters, a re-install over a tree an
earlier install left closed) end and leave the tree just as usable.

    installed_tree.py BUILD_DIR SOURCE_DIR"""

import os
import pwd
from concurrent.futures import ThreadPoolExecutor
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


# A C program that keeps the travel-time search state between calls, as
# phasetime.h documents, through the package without Qt.
C_PROGRAM = textwrap.dedent('''\
    #include <stdio.h>

    #include "phasetime.h"

    int main(void)
    {
        struct SearchCache *cache = NULL;
        ItemList *arrivals = NULL;
        TravelGeometry where = {0};
        where.distance = 30.0;
        where.source_depth = 10.0;
        for (int i = 0; i < 2; i++)
            if (travel_times(NULL, "P", NULL, TRAVEL_MODE_DISTANCE, &where, &arrivals, &cache) != 1)
                return 1;
        const TravelArrival *p = list_get(arrivals, 0);
        printf("%s %.0f\\n", p->phase, p->time);
        list_free(arrivals, NULL);
        search_cache_free(&cache);
        return cache != NULL;
    }
''')
C_PROJECT = textwrap.dedent('''\
    cmake_minimum_required(VERSION 3.18)
    project(plain LANGUAGES C)
    find_package(Quorvane CONFIG REQUIRED)
    if(TARGET Quorvane::zqplot_native)
        message(FATAL_ERROR "the plotting targets came without Qt")
    endif()
    add_executable(plain plain.c)
    target_link_libraries(plain PRIVATE Quorvane::phasetime)
''')
# Asks for the plotting library by name.
QT_PROJECT = textwrap.dedent('''\
    cmake_minimum_required(VERSION 3.18)
    project(plotting LANGUAGES CXX)
    find_package(Quorvane CONFIG REQUIRED COMPONENTS zqplot_native)
    get_target_property(_libs Quorvane::zqplot_native INTERFACE_LINK_LIBRARIES)
    message(STATUS "zqplot_native links ${_libs}")
''')
HEADER_FLAGS = ['-Wall', '-Wextra', '-Wpedantic', '-Werror', '-fsyntax-only']


def c_headers(headers):
    """The installed headers a C program includes: those that give their
    declarations C linkage for C++ callers (extern "C" under #ifdef
    __cplusplus), and those made only of includes of such headers."""
    texts = {}
    for h in headers:
        with open(h) as f:
            texts[h] = f.read()
    found = {h for h, text in texts.items() if re.search(r'#ifdef __cplusplus\s*\nextern "C"', text)}
    names = {os.path.basename(h) for h in found}
    for h, text in texts.items():
        included = re.findall(r'^#include (.+)$', text, re.M)
        if included and {i.strip('"') for i in included} <= names:
            found.add(h)
    return sorted(found)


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

    def headers(self):
        return sorted(os.path.join(top, f) for top, _, files in os.walk(os.path.join(self.root, 'include'))
                      for f in files)

    def include_flags(self):
        packages = sorted(f[:-3] for f in os.listdir(os.path.join(self.root, 'lib/pkgconfig')))
        return self.pkg_config('--cflags', *packages)

    def test_every_c_header_compiles_alone_as_c(self):
        headers = c_headers(self.headers())
        self.assertTrue({'basekit.h', 'phasetime.h', 'tabdb.h', 'zelkutil.h', 'zuerror.h'}
                        <= {os.path.basename(h) for h in headers}, headers)
        compilers = [c for c in ('gcc', 'clang') if shutil.which(c)]
        flags = self.include_flags()
        # Each as C by every C compiler there is, and as C++ (where they
        # serve too) by the C++ compiler the other tests use.
        jobs = [(cc, std, h) for cc in compilers for std in ('c99', 'c11') for h in headers]
        jobs += [('c++', 'c++17', h) for h in headers]

        def compile_alone(job):
            cc, std, header = job
            language = ['-x', 'c++'] if std.startswith('c++') else ['-Wstrict-prototypes', '-x', 'c']
            return run([cc, '-std=' + std] + HEADER_FLAGS + flags + language + [header])

        with ThreadPoolExecutor(os.cpu_count() or 4) as pool:
            done = list(pool.map(compile_alone, jobs))
        for (cc, std, header), result in zip(jobs, done):
            with self.subTest(compiler=cc, std=std, header=os.path.relpath(header, self.root)):
                self.assertEqual(result.returncode, 0, result.stderr)
        print('\n%d C headers, each compiled alone as C by %s (C99 and C11) and as C++17, -Wpedantic -Werror: %s'
              % (len(headers), ' and '.join(compilers), ' '.join(os.path.basename(h) for h in headers)))

    def test_a_c_program_without_qt_keeps_the_travel_time_search_state(self):
        source = os.path.join(self.tmp, 'plain')
        build = os.path.join(self.tmp, 'plain-build')
        os.makedirs(source)
        for name, text in (('CMakeLists.txt', C_PROJECT), ('plain.c', C_PROGRAM)):
            with open(os.path.join(source, name), 'w') as f:
                f.write(text)
        # As on a machine without Qt: the package must not look for it in vain.
        for command in (['cmake', '-S', source, '-B', build, '-G', 'Ninja', '-DCMAKE_PREFIX_PATH=' + self.root,
                         '-DCMAKE_DISABLE_FIND_PACKAGE_Qt5=ON', '-DCMAKE_C_FLAGS=-std=c11 -Wall -Wextra -Werror'],
                        ['cmake', '--build', build]):
            done = run(command, env=self.env())
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        done = run([os.path.join(build, 'plain')], env=self.env())
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, 'P 369\n', ''))

    def test_the_plotting_targets_come_with_qt_and_are_refused_without_it(self):
        source = os.path.join(self.tmp, 'plotting')
        os.makedirs(source)
        with open(os.path.join(source, 'CMakeLists.txt'), 'w') as f:
            f.write(QT_PROJECT)
        cases = [('with Qt', [], 0, 'zqplot_native links'),
                 ('without Qt', ['-DCMAKE_DISABLE_FIND_PACKAGE_Qt5=ON'], 1,
                  'Quorvane::zqplot_native is not available: it needs Qt 5')]
        for what, more, code, said in cases:
            with self.subTest(what):
                build = tempfile.mkdtemp(dir=self.tmp)
                done = run(['cmake', '-S', source, '-B', build, '-G', 'Ninja', '-DCMAKE_PREFIX_PATH=' + self.root]
                           + more, env=self.env())
                self.assertEqual(done.returncode, code, done.stdout + done.stderr)
                self.assertIn(said, done.stdout + done.stderr)

    def test_every_library_carries_the_version_of_the_package(self):
        with open(os.path.join(self.root, 'lib/cmake/Quorvane/QuorvaneConfigVersion.cmake')) as f:
            version = re.search(r'set\(PACKAGE_VERSION "([0-9.]+)"\)', f.read()).group(1)
        major = version.split('.')[0]
        lib = os.path.join(self.root, 'lib')
        names = sorted(f[:-3] for f in os.listdir(lib) if f.startswith('lib') and f.endswith('.so'))
        self.assertIn('libbasekit', names)
        for name in names:
            with self.subTest(library=name):
                out = run(['readelf', '-d', '-W', os.path.join(lib, name + '.so')]).stdout
                self.assertEqual(re.findall(r'\(SONAME\)\s+Library soname: \[([^\]]+)\]', out),
                                 ['%s.so.%s' % (name, major)])
                self.assertEqual(os.path.realpath(os.path.join(lib, name + '.so')),
                                 os.path.join(lib, '%s.so.%s' % (name, version)))
                with open(os.path.join(lib, 'pkgconfig', 'quorvane-%s.pc' % name[3:])) as f:
                    self.assertIn('\nVersion: %s\n' % version, f.read())

    def test_a_stripped_library_names_no_folder_of_the_build(self):
        lib = os.path.join(self.root, 'lib')
        files = sorted(f for f in os.listdir(lib) if re.search(r'\.so\.\d+\.\d+$', f))
        self.assertIn('libzelkutil.so.1.0', files)
        for name in files:
            with self.subTest(library=name):
                stripped = os.path.join(self.tmp, 'stripped-' + name)
                done = run(['strip', '-o', stripped, os.path.join(lib, name)])
                self.assertEqual(done.returncode, 0, done.stderr)
                with open(stripped, 'rb') as f:
                    body = f.read()
                os.unlink(stripped)
                for folder in (BUILD, SOURCE):
                    self.assertNotIn(folder.encode(), body)
                # Source files are named by their own names (a message's
                # "of 'db2vector.c'"), never by a path into the checkout.
                paths = re.findall(rb'[\w./-]*/[\w.-]+\.(?:c|cc|cpp|h)\x00', body)
                self.assertEqual(paths, [])

    def test_the_tree_holds_what_the_readme_says_and_no_internal_header(self):
        for relative in ['bin/zqpy', 'bin/ruxstat_gui', 'bin/foundation_demo', 'lib/libzelkutil.so.1',
                         'lib/libzqplot_native.so.1', 'lib/libtabdb.so', 'lib/libtabdb.so.1', 'lib/ZUConfigure.o', 'lib/XV.o',
                         'lib/cmake/Quorvane/QuorvaneConfig.cmake', 'lib/pkgconfig/quorvane-zelkutil.pc',
                         'include/zelkutil/zelkutil.h', 'include/platform/basekit.h', 'include/platform/rux.h',
                         'include/zqplot/ZQGraphicsServer.h', 'data/python/quorvane/__init__.py',
                         'data/schemas/css3.0.schema', 'data/pf/ruxstat_gui.pf', 'examples/demo_plot.py',
                         'examples/external/CMakeLists.txt', 'examples/external/origins.cpp']:
            with self.subTest(path=relative):
                self.assertTrue(os.path.exists(os.path.join(self.root, relative)))
        internal = [os.path.join(top, f) for top, _, files in os.walk(os.path.join(self.root, 'include'))
                    for f in files if re.search(r'_(internal|testing|wire)\.h$|^ZQGraphicsServerHandlers\.h$', f)]
        self.assertEqual(internal, [])
        # The coarse map files the tests draw with stay in the build tree.
        self.assertTrue(os.path.isdir(os.path.join(BUILD, 'data/maps/test')) or
                        not os.path.isdir(os.path.join(BUILD, 'data/maps')))
        self.assertFalse(os.path.exists(os.path.join(self.root, 'data/maps/test')))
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
        # (Each header alone: see the tests above.)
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
