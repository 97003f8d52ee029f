#!/usr/bin/python3
"""Steps single failed allocations through the status window's print
(PrintStepsChild) and sorts what each run came to. Attack harness, not
part of the suite."""
import concurrent.futures as cf
import hashlib
import json
import os
import re
import signal
import subprocess
import sys
import tempfile

BIN = sys.argv[1]
LIB = sys.argv[2]
OUT = sys.argv[3]
MODES = sys.argv[4].split(",")
WHAT = sys.argv[5] if len(sys.argv) > 5 else "classes"
ERRNO_KEPT = os.environ.get("RXA_ERRNO_KEPT") == "1"
JOBS = int(os.environ.get("RXA_JOBS", "4"))

CLASSES = [(1, 16), (17, 32), (33, 64), (65, 128), (129, 256), (257, 1024), (1025, 4096), (4097, 16384),
           (16385, 65536), (65537, 262144), (262145, 1048576), (1048577, 8388608), (8388609, None)]
NTHS = [1, 2, 3, 5, 10, 30, 100, 300]


def pixels(path):
    if not os.path.exists(path):
        return None
    r = subprocess.run(["pdftoppm", "-r", "30", "-f", "1", "-l", "3", path], capture_output=True, timeout=60)
    if r.returncode != 0:
        return "unreadable:" + r.stderr.decode(errors="replace")[:80]
    return hashlib.sha1(r.stdout).hexdigest()


def run(mode, env_extra, tag):
    d = tempfile.mkdtemp(prefix="rxa-")
    env = dict(os.environ)
    env.update({"LD_PRELOAD": LIB, "RXA_MODE": mode, "RXA_DIR": d, "QT_QPA_PLATFORM": "offscreen"})
    if ERRNO_KEPT:
        env["QV_FAIL_ALLOC_ERRNO_KEPT"] = "1"
    env.update(env_extra)
    p = subprocess.Popen([BIN, "--gtest_also_run_disabled_tests", "--gtest_filter=PrintStepsChild.*",
                          "--gtest_color=no"], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         start_new_session=True)
    hung = False
    try:
        out, err = p.communicate(timeout=90)
    except subprocess.TimeoutExpired:
        hung = True
        stack = subprocess.run(["gdb", "-p", str(p.pid), "-batch", "-ex", "thread apply all bt 25"],
                               capture_output=True, text=True, timeout=120).stdout
        os.killpg(p.pid, signal.SIGKILL)
        out, err = p.communicate()
        err += ("\n--- gdb ---\n" + stack).encode()
    out = out.decode(errors="replace")
    err = err.decode(errors="replace")
    ext = ".ps" if mode == "native" else ".pdf"
    if mode == "dialog":
        env["HOME"] = d
    res = {"mode": mode, "tag": tag, "env": env_extra, "rc": p.returncode, "hung": hung}
    m = re.search(r"armed: failed (\d+) calls (\d+) said \[(.*)\]", out)
    res["armed"] = m.group(3) if m else None
    res["failed"] = int(m.group(1)) if m else None
    res["calls"] = int(m.group(2)) if m else None
    m = re.search(r"next(?: direct)?: \[(.*)\]", out)
    res["next"] = m.group(1) if m else None
    m = re.search(r"control: \[(.*)\]", out)
    res["control"] = m.group(1) if m else None
    ctrl = pixels(os.path.join(d, "control" + ext))
    page_path = os.path.join(d, "page" + ext)
    page = open(page_path, "rb").read() if os.path.exists(page_path) else None
    res["page_old"] = page == b"old page"
    res["page_eq"] = (pixels(page_path) == ctrl) if page not in (None, b"old page") else None
    res["next_eq"] = (pixels(os.path.join(d, "next" + ext)) == ctrl) if res["next"] is not None else None
    res["ctrl_ok"] = ctrl is not None and not str(ctrl).startswith("unreadable")
    res["stderr"] = err[-3000:]
    res["stdout_tail"] = out[-1500:]
    subprocess.run(["rm", "-rf", d])
    return res


def classify(r):
    if r["hung"]:
        return "HANG"
    if r["armed"] is None:
        # ended during the armed print
        if "out of memory inside Qt's drawing" in r["stderr"]:
            return "end-with-message"
        return "end-no-message(rc=%s)" % r["rc"]
    if r["failed"] == 0:
        s = "not-reached"
    elif r["mode"] == "dialog":
        said = re.findall(r"ruxstat_gui: [^\n]*", r["stderr"])
        r["said"] = said
        if r["page_old"]:
            s = "refused-kept" if said else "NOTHING-SAID-OLD-KEPT"
        elif r["page_eq"]:
            s = "done-equal" if not said else "SAID-BUT-DONE"
        else:
            s = "REFUSED-OLD-LOST" if said else "DONE-DIFFERENT"
        if r["armed"].startswith("THREW"):
            s = "threw-" + s
    elif r["armed"] == "":
        s = "done-equal" if r["page_eq"] else "DONE-DIFFERENT"
    else:
        s = "refused-kept" if r["page_old"] else "REFUSED-OLD-LOST(page_eq=%s)" % r["page_eq"]
        if r["armed"].startswith("THREW"):
            s = "threw-" + s
    if r["next"] is None:
        s += "+NEXT-DIED(rc=%s)" % r["rc"]
    elif r["next"] != "" or not r["next_eq"]:
        s += "+NEXT-BAD"
    return s


def main():
    jobs = []
    for mode in MODES:
        if WHAT == "classes":
            for lo, hi in CLASSES:
                for n in NTHS:
                    e = {"QV_FAIL_ALLOC_FROM": str(lo), "QV_FAIL_ALLOC_NTH": str(n)}
                    if hi is not None:
                        e["QV_FAIL_ALLOC_TO"] = str(hi)
                    jobs.append((mode, e, "%d-%s#%d" % (lo, hi, n)))
        elif WHAT.startswith("count:"):
            total = int(WHAT.split(":")[1])
            count = int(WHAT.split(":")[2])
            for i in range(count):
                n = 1 + (total - 1) * i // max(1, count - 1)
                jobs.append((mode, {"QV_FAIL_ALLOC": str(n)}, "n%d" % n))
        elif WHAT == "zero":
            jobs.append((mode, {"QV_FAIL_ALLOC": "0"}, "zero"))
    results = []
    with cf.ThreadPoolExecutor(JOBS) as ex:
        for r in ex.map(lambda j: run(*j), jobs):
            r["class"] = classify(r)
            results.append(r)
            print(r["mode"], r["tag"], r["class"], r["failed"], "[%s]" % r["armed"], flush=True)
    json.dump(results, open(OUT, "w"), indent=1)
    counts = {}
    for r in results:
        counts[(r["mode"], r["class"])] = counts.get((r["mode"], r["class"]), 0) + 1
    for k, v in sorted(counts.items()):
        print(k, v)


main()
