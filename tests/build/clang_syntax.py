"""Every C and C++ source of the project's libraries, programs and modules
compiled by clang as well (syntax and types only, no code), with the flags
the build gave it: the project must build with both compilers so that
clang's fuzzing and sanitizer tools can be used on all of it.

Usage: clang_syntax.py BUILD_DIR SOURCE_DIR
Skipped (status 77) when clang is not installed."""

import json
import os
import shlex
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor


def main():
    build, source = sys.argv[1], os.path.realpath(sys.argv[2])
    clang, clangxx = shutil.which('clang'), shutil.which('clang++')
    if clang is None or clangxx is None:
        print('SKIPPED: clang is not installed (Debian package clang); the sources are not compiled with it')
        return 77
    with open(os.path.join(build, 'compile_commands.json')) as f:
        entries = json.load(f)
    roots = [os.path.join(source, 'src') + os.sep]
    jobs = []
    for e in entries:
        path = os.path.realpath(os.path.join(e['directory'], e['file']))
        generated = os.path.realpath(build) + os.sep
        if not any(path.startswith(r) for r in roots) and not path.startswith(generated):
            continue
        args = e['arguments'] if 'arguments' in e else shlex.split(e['command'])
        # Drop a compiler launcher and the compiler itself, and the output.
        while args and not args[0].startswith('-') and not args[0].endswith(('gcc', 'g++', 'cc', 'c++')):
            args = args[1:]
        compiler = clangxx if args[0].endswith(('g++', 'c++')) else clang
        rest, skip = [], False
        for a in args[1:]:
            if skip:
                skip = False
                continue
            if a in ('-o', '-MF', '-MT'):
                skip = True
                continue
            if a in ('-MD', '-c'):
                continue
            rest.append(a)
        jobs.append((path, e['directory'], [compiler, '-fsyntax-only', '-w'] + rest))
    if not jobs:
        print('clang_syntax: no sources in %s/compile_commands.json' % build)
        return 1

    def run(job):
        path, directory, cmd = job
        r = subprocess.run(cmd, cwd=directory, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        return path, r.returncode, r.stdout

    failed = 0
    with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        for path, rc, out in pool.map(run, jobs):
            if rc != 0:
                failed += 1
                print('clang_syntax: %s does not compile with clang:\n%s' % (path, out))
    print('clang_syntax: %d of %d sources compile with clang' % (len(jobs) - failed, len(jobs)))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
