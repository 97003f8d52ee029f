"""zqpy from the outside: its command line, the window title, what the
script sees of Python, and how the program ends (exit statuses, failure
messages, windows still open, threads still running)."""

import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import textwrap
import time
import unittest

import zqtest
from zqtest import run_zqpy

# Platforms Qt cannot start, as asked for: (arguments, environment, where
# the message says the platform was chosen).
WRONG_PLATFORMS = [
    ([], {'QT_QPA_PLATFORM': 'nosuch'}, ('nosuch', 'QT_QPA_PLATFORM')),
    ([], {'QT_QPA_PLATFORM': 'NoSuch:size=3'}, ('NoSuch:size=3', 'QT_QPA_PLATFORM')),
    (['-platform', 'nosuch'], {'QT_QPA_PLATFORM': 'offscreen'}, ('nosuch', 'the -platform option')),
    # A name that begins as xcb's is another platform, which Qt has not.
    ([], {'QT_QPA_PLATFORM': 'xcbx'}, ('xcbx', 'QT_QPA_PLATFORM')),
]


def platform_refused(program, chosen):
    """The whole of what a program says of a platform Qt cannot start: Qt's
    own notice, then one line of ours (without Qt's advice to reinstall)."""
    platform, where = chosen
    what = 'give -platform' if where.startswith('the -platform') else 'set QT_QPA_PLATFORM to'
    return (r'\Aqt\.qpa\.plugin: Could not find the Qt platform plugin "%s" in ""\n'
            r"%s: Qt cannot start the platform '%s' \(%s\); the platforms there are [a-z0-9, ]*offscreen[a-z0-9, ]*; "
            r'%s offscreen to run without a display, or xcb with one\n\Z'
            % (re.escape(platform.split(':')[0].lower()), program, re.escape(platform), re.escape(where), what))


REPORT = textwrap.dedent('''\
    import json, os, sys
    import _zqprobe
    print(json.dumps({
        'argv': sys.argv, 'title': _zqprobe.title(), 'path0': sys.path[0],
        'lang': os.environ.get('LANG'), 'utf8': sys.flags.utf8_mode,
        'prefix': sys.prefix, 'executable': sys.executable,
        'version': list(sys.version_info[:2]), 'name': __name__,
        'module': _zqplot.__name__,
    }))
''')


class Launcher(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.dir = os.path.realpath(self._dir.name)

    def tearDown(self):
        self._dir.cleanup()

    def script(self, relative, text):
        path = os.path.join(self.dir, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w', encoding='utf-8') as f:
            f.write(textwrap.dedent(text))
        return path

    def run_script(self, text, *args, env=None):
        return run_zqpy([self.script('script.py', text)] + list(args), env=env)

    def report(self, args, cwd=None):
        status, out, err = run_zqpy(args, cwd=cwd)
        self.assertEqual(status, 0, err)
        return json.loads(out)

    def test_arguments_and_title(self):
        quake = self.script('plots/quake.py', REPORT)
        plots = os.path.dirname(quake)
        unicode_name = self.script('plots/séisme.py', REPORT)
        os.symlink(quake, os.path.join(self.dir, 'link.py'))
        # Scripts whose names look like the launcher's options, run after "--".
        for name in ('-c', '--help', '-h', '--', '-reverse', '-platform'):
            self.script(name, REPORT)
        for args, cwd, title, argv, path0 in [
            (['--', quake, '-c', '--'], None, 'quake.py', [quake, '-c', '--'], plots),
            (['--', '-c', 'x'], self.dir, '-c', ['-c', 'x'], self.dir),
            (['--', '--help'], self.dir, '--help', ['--help'], self.dir),
            (['--', '-h'], self.dir, '-h', ['-h'], self.dir),
            (['--', '--'], self.dir, '--', ['--'], self.dir),
            # After "--" Qt's options are the script's, untouched.
            (['--', '-reverse'], self.dir, '-reverse', ['-reverse'], self.dir),
            (['--', '-platform', 'offscreen'], self.dir, '-platform', ['-platform', 'offscreen'], self.dir),
            (['--', quake, '-style', 'x', '-reverse', '-platform', 'nosuch'], None, 'quake.py',
             [quake, '-style', 'x', '-reverse', '-platform', 'nosuch'], plots),
            ([quake, '1', '2'], None, 'quake.py', [quake, '1', '2'], plots),
            (['-c', quake], None, '-c', ['-c', quake], ''),
            (['plots/quake.py'], self.dir, 'quake.py', ['plots/quake.py'], plots),
            (['link.py', 'x'], self.dir, 'link.py', ['link.py', 'x'], plots),
            ([unicode_name, 'é'], None, 'séisme.py', [unicode_name, 'é'], plots),
            # Qt takes the options it knows out of the command line.
            ([quake, '-platform', 'offscreen', 'y'], None, 'quake.py', [quake, 'y'], plots),
        ]:
            with self.subTest(args=args):
                got = self.report(args, cwd=cwd)
                self.assertEqual((got['title'], got['argv'], got['path0']), (title, argv, path0))

    def test_the_script_runs_in_debians_python_in_utf8_mode_with_lang_c(self):
        got = self.report([self.script('report.py', REPORT)])
        self.assertEqual((got['lang'], got['utf8'], got['prefix'], got['executable'], got['version']),
                         ('C', 1, '/usr', '/usr/bin/python3', [3, 11]))
        self.assertEqual((got['name'], got['module']), ('__main__', 'quorvane._zqplot'))
        status, out, err = self.run_script('''\
            name = 'données-Å✓.txt'
            with open(name, 'w') as f:
                f.write('séisme ✓')
            with open(name) as f:
                print(f.read())
        ''')
        self.assertEqual((status, out), (0, 'séisme ✓\n'), err)

    def test_without_a_script_the_usage_line_and_status_2(self):
        # Nothing to run is a slip of the command line, said before Python,
        # the display or QUORVANE are looked at; Qt's own options alone
        # leave no script either. An empty script runs, as nothing.
        usage = 'Usage: zqpy [-c] script.py [arg ...]\n'
        bare = {'QUORVANE': None, 'DISPLAY': None, 'QT_QPA_PLATFORM': None}
        for args, env, expected in [
            ([], None, (2, '', usage)),
            (['-c'], None, (2, '', usage)),
            (['--'], None, (2, '', usage)),
            ([], bare, (2, '', usage)),
            (['-platform', 'offscreen'], None, (2, '', usage)),
            ([self.script('empty.py', '')], None, (0, '', '')),
        ]:
            with self.subTest(args=args, env=env):
                self.assertEqual(run_zqpy(args, env=env), expected)

    def test_help_says_how_to_call_it_without_a_display_or_quorvane(self):
        bare = {'QUORVANE': None, 'DISPLAY': None, 'QT_QPA_PLATFORM': None}
        for args in (['--help'], ['-h'], ['--help', 'script.py']):
            with self.subTest(args=args):
                status, out, err = run_zqpy(args, env=bare)
                self.assertEqual((status, err), (0, ''))
                self.assertTrue(out.startswith('Usage: zqpy [-c] script.py [arg ...]\n'), out)
                # -c, what it does to sys.argv, and what must be set.
                self.assertIn("sys.argv ['-c', 'script.py', arg ...]", out)
                self.assertIn('QUORVANE', out)
                self.assertIn('QT_QPA_PLATFORM=offscreen', out)
                self.assertTrue(out.endswith('\n') and len(out.splitlines()) < 25, out)

    def test_the_status_window_without_a_display_with_help_and_without_quorvane(self):
        gui = os.environ['RUXSTAT_GUI']
        own = os.path.realpath(os.environ['QUORVANE'])
        bare = dict(os.environ)
        for name in ('QUORVANE', 'DISPLAY', 'QT_QPA_PLATFORM', 'WAYLAND_DISPLAY', 'QUORVANE_PFPATH'):
            bare.pop(name, None)
        no_display = ('ruxstat_gui: cannot open a display (DISPLAY %s); to run without one set '
                      'QT_QPA_PLATFORM=offscreen or run under Xvfb (xvfb-run ruxstat_gui ...)\n')
        for args, env, status, out, err in [
            ([], {}, 1, '', no_display % 'is not set'),
            (['-c', 'localhost:1'], {'QT_QPA_PLATFORM': 'xcb'}, 1, '', no_display % 'is not set'),
            ([], {'DISPLAY': ':7731'}, 1, '', no_display % "':7731'"),
            (['--help'], {}, 0, None, ''),
            (['-s', '-h'], {}, 0, None, ''),
        ]:
            with self.subTest(args=args, env=env):
                done = subprocess.run([gui] + args, env=dict(bare, **env), cwd=self.dir, stdin=subprocess.DEVNULL,
                                      capture_output=True, timeout=60)
                got_out, got_err = done.stdout.decode(), done.stderr.decode()
                self.assertEqual((done.returncode, got_err), (status, err))
                if out is None:
                    self.assertTrue(got_out.startswith('Usage: ruxstat_gui [-c|s] [-p pfname] [ruxname]\n'), got_out)
                    self.assertIn('QUORVANE', got_out)
                else:
                    self.assertEqual(got_out, out)
        # A platform Qt cannot start: one line naming it and what to set,
        # status 1, no abort.
        for args, env, chosen in WRONG_PLATFORMS:
            with self.subTest(args=args, env=env):
                done = subprocess.run([gui] + args, env=dict(bare, **env), cwd=self.dir, stdin=subprocess.DEVNULL,
                                      capture_output=True, timeout=60)
                self.assertEqual((done.returncode, done.stdout), (1, b''))
                self.assertRegex(done.stderr.decode(), platform_refused('ruxstat_gui', chosen))
        # Without QUORVANE the window opens with its built-in settings, and
        # its first line says what to set: the tree it belongs to.
        child = subprocess.Popen([gui], env=dict(bare, QT_QPA_PLATFORM='offscreen', XDG_RUNTIME_DIR=self.runtime()),
                                 cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE)
        try:
            line = child.stderr.readline().decode()
        finally:
            child.kill()
            child.wait(timeout=60)
        self.assertEqual(line, "ruxstat_gui: parameter file 'ruxstat_gui' not found (looked for ./ruxstat_gui.pf, "
                               "./ruxstat_gui); built-in settings apply; QUORVANE is not set: set it to the "
                               "installation root: QUORVANE=%s\n" % own)

    def test_a_script_file_that_cannot_be_read(self):
        missing = os.path.join(self.dir, 'nosuch.py')
        # Code after a zero byte would not run, and the run would pass for
        # a clean one; a device of zeros would be read for ever.
        zero = os.path.join(self.dir, 'zero.py')
        with open(zero, 'wb') as f:
            f.write(b'print(1)\n\0print(2)\n')
        nul = 'source code cannot contain null bytes: a script is Python text\n'
        for args, message in [
            ([zero], 'read_script: %s holds a zero byte (byte 9); %s' % (zero, nul)),
            (['/dev/zero'], 'read_script: /dev/zero holds a zero byte (byte 0); %s' % nul),
            ([missing], 'open(%s) script file error (No such file or directory)\n' % missing),
            (['-c', missing, 'x'], 'open(%s) script file error (No such file or directory)\n' % missing),
            ([self.dir + '/'], 'read(%s/) script file error (Is a directory)\n' % self.dir),
        ]:
            with self.subTest(args=args):
                # The system's reason in the C locale's words (a user's
                # locale translates it).
                status, out, err = run_zqpy(args, env={'LC_ALL': 'C', 'LANGUAGE': None})
                self.assertEqual((status, out), (1, ''))
                self.assertTrue(err.endswith(message), err)
                self.assertNotIn('Traceback', err)

    def test_a_script_read_from_a_pipe_runs_whole(self):
        """A script from a pipe, a named pipe or standard input has no size
        to go by: it is read to its end, however long, and run."""
        fifo = os.path.join(self.dir, 'fifo.py')
        os.mkfifo(fifo)
        long_text = 'n = 0\n' + 'n += 1\n' * 30000 + 'print(n)\n'
        for args, text, status, out in [
            (['/dev/stdin'], 'print(1)\n', 0, '1\n'),
            (['-c', '/dev/stdin', 'x'], 'import sys\nprint(sys.argv)\n', 0, "['-c', '/dev/stdin', 'x']\n"),
            (['/dev/stdin'], long_text, 0, '30000\n'),
            (['/dev/stdin'], '', 0, ''),
            (['/dev/stdin'], 'raise SystemExit(6)\n', 6, ''),
            ([fifo], 'print("from a named pipe")\n', 0, 'from a named pipe\n'),
            ([fifo], long_text, 0, '30000\n'),
        ]:
            with self.subTest(args=args, text=text[:40]):
                child = subprocess.Popen([os.environ['ZQPY']] + args, stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                if args[-1] == fifo:
                    # The writer blocks in its open until zqpy opens the pipe.
                    with open(fifo, 'w') as f:
                        f.write(text)
                    got_out, got_err = child.communicate(timeout=120)
                else:
                    got_out, got_err = child.communicate(text.encode(), timeout=120)
                self.assertEqual((child.returncode, got_out.decode()), (status, out), got_err.decode())

    def test_without_an_installation_root_one_line_says_what_to_set(self):
        """Without QUORVANE, or with one that holds no Python package, the
        launcher refuses in one line naming what to set: its own tree when
        it is in one (a build tree is), else what the root must hold."""
        own = os.path.realpath(os.environ['QUORVANE'])
        stray = os.path.join(self.dir, 'elsewhere', 'bin', 'zqpy')
        os.makedirs(os.path.dirname(stray))
        shutil.copy2(os.environ['ZQPY'], stray)
        hint_own = 'set it to the installation root: QUORVANE=%s\n' % own
        hint_any = 'set it to the installation root: the directory that holds data/python/quorvane\n'
        for launcher, value, line in [
            (os.environ['ZQPY'], None, 'zqpy: QUORVANE is not set; ' + hint_own),
            (os.environ['ZQPY'], '', 'zqpy: QUORVANE is not set; ' + hint_own),
            (os.environ['ZQPY'], self.dir, 'zqpy: QUORVANE=%s holds no data/python/quorvane; ' % self.dir + hint_own),
            (stray, None, 'zqpy: QUORVANE is not set; ' + hint_any),
            (stray, self.dir, 'zqpy: QUORVANE=%s holds no data/python/quorvane; ' % self.dir + hint_any),
        ]:
            with self.subTest(launcher=launcher, QUORVANE=value):
                env = dict(os.environ)
                env.pop('QUORVANE')
                if value is not None:
                    env['QUORVANE'] = value
                done = subprocess.run([launcher, self.script('script.py', 'print("script ran")')], env=env,
                                      stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
                self.assertEqual((done.returncode, done.stdout.decode(), done.stderr.decode()), (1, '', line))
        # The launcher in its tree, run from elsewhere with the root it named.
        status, out, err = self.run_script('print("script ran")', env={'QUORVANE': own})
        self.assertEqual((status, out), (0, 'script ran\n'), err)

    def test_exit_status(self):
        window = textwrap.dedent('''\
            import sys
            top = _zqplot._zqplot_frame('none')
            _zqplot._zqplot_mainwindow('none')
            _zqplot._zqplot_qtmainloop()
        ''')
        for text, status, in_err in [
            ('import sys\nsys.exit(3)\nprint("not reached")\n', 3, None),
            (window + 'sys.exit(4)\n', 4, None),
            ('import sys\nsys.exit()\n', 0, None),
            ('import sys\nsys.exit(None)\n', 0, None),
            ('import sys\nsys.exit("giving up")\n', 1, 'giving up\n'),
            ('raise SystemExit(256 + 7)\n', 7, None),
            ('import sys, threading\nt = threading.Thread(target=sys.exit, args=(5,))\nt.start()\nt.join()\n', 0,
             None),
            (window + 'sys.exit(0)\n', 0, None),
        ]:
            with self.subTest(text=text):
                got, out, err = self.run_script(text)
                self.assertEqual((got, out), (status, ''), err)
                if in_err:
                    self.assertIn(in_err, err)
                self.assertNotIn('Traceback', err)

    def test_an_uncaught_exception(self):
        status, out, err = self.run_script('''\
            print('before')
            def plot():
                raise ValueError('no data')
            plot()
        ''')
        self.assertEqual((status, out), (1, 'before\n'))
        path = os.path.join(self.dir, 'script.py')
        self.assertIn('File "%s", line 3, in plot' % path, err)
        self.assertIn('ValueError: no data', err)
        self.assertTrue(err.endswith('PyRun_SimpleScript() error\n'), err)

    def test_a_script_that_ends_with_windows_open(self):
        for text in [
            "_zqplot._zqplot_frame('none', 1)\n",
            "_zqplot._zqplot_mainwindow('none', 1)\n_zqplot._zqplot_qtmainloop()\n",
            "_zqplot._zqplot_frame('none', 1)\n_zqplot._zqplot_qtmainloop()\n"
            "_zqplot._zqplot_frame(_zqplot._zqplot_frame('none'))\n",
        ]:
            with self.subTest(text=text):
                status, out, err = self.run_script(text)
                self.assertEqual((status, out), (0, ''), err)

    def test_a_script_that_waits_for_the_loop(self):
        status, out, err = self.run_script('''\
            import _zqprobe
            _zqplot._zqplot_frame('none', 1)
            _zqplot._zqplot_qtmainloop()
            _zqplot._zqplot_quit()
            print(_zqplot._zqplot_pymainloop(), _zqprobe.state())
            print(_zqplot._zqplot_frame('none'))
        ''')
        self.assertEqual((status, out), (0, '0 3\nNone\n'), err)
        self.assertIn("command loop has ended, 'frame' not sent.", err)

    def test_a_null_server_address_is_refused_and_the_loop_still_ends(self):
        # A script that clears the server it follows would wait for ever:
        # the run is bounded by the subprocess time limit.
        status, out, err = run_zqpy([self.script('script.py', '''\
            print(_zqplot._zqplot_setserver(''), _zqplot._zqplot_setserver('0x0'))
            _zqplot._zqplot_frame('none', 1)
            _zqplot._zqplot_qtmainloop()
            _zqplot._zqplot_quit()
            print(_zqplot._zqplot_pymainloop())
        ''')], timeout=60)
        self.assertEqual((status, out), (0, 'None None\n0\n'), err)
        self.assertIn("python_zqplot_setserver: '' is not the address of this process's graphics server\n", err)

    def test_without_a_display(self):
        # No display and no platform asked for: one line that says how to
        # run headless, status 1, no abort.
        line = ("zqpy: cannot open a display (DISPLAY is not set); to run without one set "
                "QT_QPA_PLATFORM=offscreen or run under Xvfb (xvfb-run zqpy ...)\n")
        unreachable = ("zqpy: cannot open a display (DISPLAY ':7731'); to run without one set "
                       "QT_QPA_PLATFORM=offscreen or run under Xvfb (xvfb-run zqpy ...)\n")
        script = self.script('script.py', 'print("script ran")\n')
        for env, message in [
            ({'QT_QPA_PLATFORM': None, 'DISPLAY': None, 'WAYLAND_DISPLAY': None}, line),
            ({'QT_QPA_PLATFORM': 'xcb', 'DISPLAY': None}, line),
            ({'QT_QPA_PLATFORM': 'xcb:name=x', 'DISPLAY': None}, line),
            ({'QT_QPA_PLATFORM': ';xcb;', 'DISPLAY': None}, line),
            ({'QT_QPA_PLATFORM': None, 'DISPLAY': ':7731'}, unreachable),
        ]:
            with self.subTest(env=env):
                status, out, err = run_zqpy([script], env=env, timeout=60)
                self.assertEqual((status, out, err), (1, '', message))
        # A platform Qt cannot start: one line naming it and what to set,
        # status 1, no abort, the script not run.
        for args, env, chosen in WRONG_PLATFORMS:
            with self.subTest(args=args, env=env):
                status, out, err = run_zqpy([script] + args, env=dict(env, DISPLAY=None), timeout=60)
                self.assertEqual((status, out), (1, ''))
                self.assertRegex(err, platform_refused('zqpy', chosen))
        # A platform that needs no display still runs, also when asked for
        # on the command line, or after one Qt does not have.
        for args, env in [([script], {'QT_QPA_PLATFORM': 'offscreen', 'DISPLAY': None}),
                          ([script], {'QT_QPA_PLATFORM': 'nosuch;offscreen', 'DISPLAY': None}),
                          # Qt tries xcb, which finds no display, then the next.
                          ([script], {'QT_QPA_PLATFORM': 'xcb;offscreen', 'DISPLAY': None}),
                          ([script], {'QT_QPA_PLATFORM': 'xcb:name=x;offscreen', 'DISPLAY': None}),
                          ([script, '-platform', 'offscreen'], {'QT_QPA_PLATFORM': None, 'DISPLAY': None})]:
            with self.subTest(args=args, env=env):
                status, out, err = run_zqpy(args, env=env, timeout=60)
                self.assertEqual((status, out), (0, 'script ran\n'), err)

    def test_a_platform_that_loads_and_then_fails_is_named_with_qts_reason(self):
        script = self.script('script.py', 'print("script ran")\n')
        tail = '; set QT_QPA_PLATFORM to offscreen to run without a display, or xcb with one\n'
        for platform in ('eglfs', 'minimalegl'):
            with self.subTest(platform=platform):
                status, out, err = run_zqpy([script], env={'QT_QPA_PLATFORM': platform, 'DISPLAY': None},
                                            timeout=60)
                if status == 0:
                    self.skipTest('%s starts on this machine (it has a screen of its own)' % platform)
                self.assertEqual((status, out), (1, ''))
                last = err.splitlines(True)[-1]
                # Qt's reason after the platform's name, on the one line.
                self.assertRegex(last, r"\Azqpy: Qt cannot start the platform '%s' \(QT_QPA_PLATFORM\): \S.*%s\Z"
                                 % (platform, re.escape(tail)))
                self.assertNotIn('Reinstalling', err)

    def test_without_xdg_runtime_dir_qt_says_nothing_and_its_other_notices_stay(self):
        # As after su or in a cron job: Qt makes a runtime directory of its
        # own, and its line about the unset variable is left out; what it
        # says of a runtime directory it does not trust still comes.
        open_to_all = os.path.join(self.dir, 'open')
        os.makedirs(open_to_all)
        os.chmod(open_to_all, 0o777)
        for runtime, err in [
            (None, ''),
            (open_to_all, 'QStandardPaths: wrong permissions on runtime directory %s, 0777 instead of 0700\n'
             % open_to_all),
        ]:
            with self.subTest(XDG_RUNTIME_DIR=runtime):
                got = self.run_script('print("script ran")', env={'XDG_RUNTIME_DIR': runtime})
                self.assertEqual(got, (0, 'script ran\n', err))

    def test_threads_still_running_when_the_script_ends(self):
        status, out, err = self.run_script('''\
            import threading
            def worker():
                # Keeps the server busy until it has gone.
                while _zqplot._zqplot_frame('none', 0) is not None:
                    pass
                print('the worker saw the end')
            waiter = threading.Thread(target=_zqplot._zqplot_pymainloop, daemon=True)
            waiter.start()
            threading.Thread(target=worker).start()
            _zqplot._zqplot_qtmainloop()
        ''', env={'XDG_RUNTIME_DIR': self.runtime()})
        # The worker's command that the ended loop did not take fails
        # (None), and says nothing: the end of the script is the end.
        self.assertEqual((status, out, err), (0, 'the worker saw the end\n', ''))

    def interrupted(self, command, env=None):
        """Runs command until it prints its first line, sends it SIGINT and
        returns its exit status and standard error."""
        full_env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime())
        full_env.update(env or {})

        def interruptible():
            # Whatever the test's own starter did with SIGINT.
            signal.signal(signal.SIGINT, signal.SIG_DFL)
            signal.pthread_sigmask(signal.SIG_UNBLOCK, [signal.SIGINT])

        child = subprocess.Popen(command, env=full_env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, preexec_fn=interruptible)
        try:
            self.assertEqual(child.stdout.readline(), b'waiting\n')
            # Into the wait that follows the line.
            time.sleep(0.3)
            child.send_signal(signal.SIGINT)
            _, err = child.communicate(timeout=30)
        finally:
            if child.poll() is None:
                child.kill()
                child.communicate()
        return child.returncode, err.decode('utf-8', 'surrogateescape')

    def runtime(self):
        runtime = os.path.join(self.dir, 'runtime')
        os.makedirs(runtime, 0o700, exist_ok=True)
        return runtime

    def test_ctrl_c_ends_a_script_wherever_it_waits(self):
        # As Debian's python3 ends a script on an uncaught KeyboardInterrupt:
        # its traceback, and then by the signal itself. (A slow start may
        # still be in the line before the wait when the signal comes.)
        def traceback(path, waiting):
            return ('Traceback \\(most recent call last\\):\n  File "%s", line \\d+, in <module>\n'
                    "    (print\\('waiting', flush=True\\)|%s)\nKeyboardInterrupt\n"
                    % (re.escape(path), re.escape(waiting)))

        asleep = self.script('asleep.py', '''\
            import time
            print('waiting', flush=True)
            time.sleep(60)
        ''')
        python_status, python_err = self.interrupted(['/usr/bin/python3', asleep])
        self.assertEqual(python_status, -signal.SIGINT)
        self.assertRegex(python_err, '^%s$' % traceback(asleep, 'time.sleep(60)'))
        # Also while it waits for the reply to a modal file dialog, which
        # the end of the run closes.
        dialog = "_zqplot._zqplot_filedialog(_zqplot._zqplot_frame('none', 1), 'pick', '/', '*', 'onetime')"
        for waiting in ['_zqplot._zqplot_pymainloop()', 'time.sleep(60)', dialog]:
            with self.subTest(waiting=waiting):
                path = self.script('script.py', '''\
                    import time
                    _zqplot._zqplot_frame('none', 1)
                    _zqplot._zqplot_qtmainloop()
                    print('waiting', flush=True)
                    %s
                    print('not reached')
                ''' % waiting)
                status, err = self.interrupted([os.environ['ZQPY'], path])
                self.assertEqual(status, python_status, err)
                self.assertRegex(err, '^%s$' % traceback(path, waiting))

if __name__ == '__main__':
    zqtest.main()
