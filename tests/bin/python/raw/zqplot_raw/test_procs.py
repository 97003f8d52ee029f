"""Procedure strings: how the module finds the Python callable behind a text
and calls it with one text, from the script's thread or from a thread
that Python does not know (as the Qt thread is). Run in the recording test
host, which has the module's procedure code compiled in."""

import threading
import unittest

import _zqrecorder as rec
import zqtest
from zqtest import Stderr

calls = []


def echo(text):
    calls.append(('echo', text))
    return 'echo ' + text


def where(text):
    return threading.current_thread().name


def raiser(text):
    raise ValueError('raised for ' + text)


class Plotter:
    @staticmethod
    def redraw(text):
        calls.append(('Plotter.redraw', text))
        return 'redrawn ' + text

    class Inner:
        @staticmethod
        def redraw(text):
            calls.append(('Plotter.Inner.redraw', text))
            return 'inner ' + text

    def __init__(self, name):
        self.name = name

    def pick(self, text):
        calls.append((self.name, text))
        return [self.name, text]


not_a_class = 42


def run(proc, argument='arg', in_thread=False):
    """(rc, reply, log, what went to standard error)."""
    with Stderr() as err:
        rc, reply = rec.run_python(proc, argument, in_thread)
    return rc, reply, rec.take_log(), err.text


class Resolution(unittest.TestCase):
    def setUp(self):
        calls.clear()
        rec.take_log()
        rec.commands()

    def test_name_forms_are_looked_up_in_main_when_called(self):
        self.assertEqual(run('echo', 'a')[:3], (0, 'echo a', ''))
        self.assertEqual(run('Plotter.redraw', 'b')[:3], (0, 'redrawn b', ''))
        # Every dot of a name is followed.
        self.assertEqual(run('Plotter.Inner.redraw', 'n')[:3], (0, 'inner n', ''))
        self.assertEqual(calls, [('echo', 'a'), ('Plotter.redraw', 'b'), ('Plotter.Inner.redraw', 'n')])
        # Rebinding the name changes what later calls run.
        rc, reply, log, err = run('later', 'c')
        self.assertEqual((rc, reply, log), (-1, None, "python_zqplot_run_python: Cannot find function 'later'.\n"))
        self.assertIn('AttributeError', err)
        globals()['later'] = lambda text: 'late ' + text
        try:
            self.assertEqual(run('later', 'c')[:3], (0, 'late c', ''))
        finally:
            del globals()['later']

    def test_name_forms_that_do_not_resolve_to_callables(self):
        for proc, log in [
            ('nosuch', "python_zqplot_run_python: Cannot find function 'nosuch'.\n"),
            ('calls', "python_zqplot_run_python: Cannot find function 'calls'.\n"),
            ('Nosuch.redraw', "python_zqplot_run_python: Cannot find class 'Nosuch'.\n"),
            ('not_a_class.real', "python_zqplot_run_python: Cannot find class 'not_a_class'.\n"),
            ('Plotter.nosuch', "python_zqplot_run_python: Cannot find function 'Plotter.nosuch'.\n"),
            ('Plotter.__doc__', "python_zqplot_run_python: Cannot find function 'Plotter.__doc__'.\n"),
            ('Plotter.Inner.nosuch', "python_zqplot_run_python: Cannot find function 'Plotter.Inner.nosuch'.\n"),
            ('Plotter.nosuch.redraw', "python_zqplot_run_python: Cannot find function 'Plotter.nosuch.redraw'.\n"),
            # Only a lower-case "0x" makes an address form.
            ('0X1F', "python_zqplot_run_python: Cannot find function '0X1F'.\n"),
            # A long name is quoted cut.
            ('Plotter.' + 'Q' * 65536, "python_zqplot_run_python: Cannot find function 'Plotter.%s... (65544 bytes)'.\n"
             % ('Q' * 192)),
        ]:
            with self.subTest(proc=proc[:60]):
                self.assertEqual(run(proc)[:3], (-1, None, log))
        self.assertEqual(calls, [])

    def test_address_forms_call_registered_objects_directly(self):
        plotter = Plotter('map')
        proc = rec.register(lambda text: 'lambda ' + text)
        self.assertRegex(proc, r'^0x[0-9a-f]+$')
        self.assertEqual(run(proc, 'd')[:3], (0, 'lambda d', ''))
        method = rec.register(plotter, 'pick')
        self.assertEqual(method, proc[:0] + '0x%x.pick' % id(plotter))
        self.assertEqual(run(method, 'e')[:3], (0, 'map e', ''))
        self.assertEqual(calls, [('map', 'e')])
        # The registration keeps the object alive after the script drops it.
        del plotter
        self.assertEqual(run(method, 'f')[:3], (0, 'map f', ''))

    def test_address_forms_are_refused_unless_registered_and_well_formed(self):
        plotter = Plotter('kept')
        proc = rec.register(plotter)
        address = proc
        for text, log in [
            # A live callable that the module never handed out is not called.
            ('0x%x' % id(echo), "python_zqplot_make_proc: '0x%x' is not a procedure of this module.\n" % id(echo)
             + "python_zqplot_run_python: Error parsing proc string '0x%x'.\n" % id(echo)),
            ('0x%x.pick' % id(Plotter('stray')), None),
            (address + '.nosuch', "python_zqplot_make_proc: PyObject_GetAttrString() error.\n"
             "python_zqplot_run_python: Error parsing proc string '%s.nosuch'.\n" % address),
            (address + '.pick.more', "python_zqplot_run_python: Error parsing proc string '%s.pick.more'.\n" % address),
            (address + 'zz', "python_zqplot_run_python: Error parsing proc string '%szz'.\n" % address),
            ('0x', "python_zqplot_run_python: Error parsing proc string '0x'.\n"),
            ('0x-1', "python_zqplot_run_python: Error parsing proc string '0x-1'.\n"),
            ('0x' + 'f' * 40, "python_zqplot_make_proc: '0x%s' is not a procedure of this module.\n" % ('f' * 40)
             + "python_zqplot_run_python: Error parsing proc string '0x%s'.\n" % ('f' * 40)),
            # A registered object that is neither callable nor a name.
            (address, "python_zqplot_run_python: '%s' cannot be called.\n" % address),
        ]:
            with self.subTest(text=text):
                rc, reply, got, err = run(text)
                self.assertEqual((rc, reply), (-1, None))
                if log is not None:
                    self.assertEqual(got, log)
                self.assertEqual(err, '')
        self.assertEqual(calls, [])

    def test_make_proc_gives_names_new_and_registered_objects_borrowed(self):
        self.assertEqual(rec.make_proc('Plotter.redraw'), ('Plotter.redraw', 1))
        proc = rec.register(echo)
        self.assertEqual(rec.make_proc(proc), (echo, 0))
        self.assertEqual(rec.make_proc(rec.register(Plotter, 'redraw')), (Plotter.redraw, 1))
        self.assertEqual(rec.make_proc('0x%x' % id(raiser)), (None, 0))
        rec.take_log()


class Results(unittest.TestCase):
    def setUp(self):
        rec.take_log()

    def test_results_become_text(self):
        for result, reply in [
            ('plain', 'plain'),
            ('Å ✓ é', 'Å ✓ é'),
            (['a', 'b'], 'a b'),
            (('a', None, 'b'), 'a b'),
            (('x', 1, 2.5, 'y'), 'x y'),
            (['', ''], ' '),
            ([], None),
            (None, None),
            (7, None),
            (b'bytes', None),
            ({'a': 'b'}, None),
        ]:
            with self.subTest(result=result):
                proc = rec.register(lambda text, result=result: result)
                self.assertEqual(run(proc)[:3], (0, reply, ''))

    def test_the_argument_arrives_as_one_text(self):
        proc = rec.register(lambda *args: repr(args))
        self.assertEqual(run(proc, 'kind 1\nx 10.5\n')[:2], (0, repr(('kind 1\nx 10.5\n',))))
        self.assertEqual(run(proc, 'Å ✓')[:2], (0, repr(('Å ✓',))))

    def test_a_raising_procedure_prints_its_traceback_and_fails(self):
        rc, reply, log, err = run('raiser', 'g')
        self.assertEqual((rc, reply, log), (-1, None, "python_zqplot_run_python: PyObject_Call(raiser) error.\n"))
        self.assertIn('Traceback', err)
        self.assertIn('ValueError: raised for g', err)

    def test_calls_from_a_thread_python_does_not_know(self):
        self.assertEqual(run('echo', 'h', in_thread=True)[:3], (0, 'echo h', ''))
        rc, name, _, _ = run('where', 'i', in_thread=True)
        self.assertEqual(rc, 0)
        self.assertNotEqual(name, threading.main_thread().name)
        rc, _, log, err = run('raiser', 'j', in_thread=True)
        self.assertEqual((rc, log), (-1, "python_zqplot_run_python: PyObject_Call(raiser) error.\n"))
        self.assertIn('ValueError: raised for j', err)


class Exit(unittest.TestCase):
    """sys.exit() in a procedure ends the command loop and reaches the
    script's thread as its own SystemExit, instead of ending the process
    from the thread that ran the procedure."""

    def setUp(self):
        rec.take_log()
        rec.commands()

    def check_exit(self, in_thread):
        def leave(text):
            raise SystemExit(int(text))

        proc = rec.register(leave)
        with Stderr() as err:
            with self.assertRaises(SystemExit) as raised:
                rec.run_python(proc, '3', in_thread)
                for _ in range(1000):
                    pass
        self.assertEqual(raised.exception.code, 3)
        self.assertEqual(err.text, '')
        self.assertEqual(rec.take_log(), '')
        self.assertEqual([(c['name'], c['target']) for c in rec.commands()], [('quit', 'toplevel')])

    def test_exit_in_the_scripts_thread(self):
        self.check_exit(False)

    def test_exit_in_another_thread(self):
        self.check_exit(True)


if __name__ == '__main__':
    zqtest.main()
