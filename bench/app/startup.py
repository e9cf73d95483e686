#!/usr/bin/env python3
"""Start-up of the application against a minimal Qt OpenGL window, from process start to the first
frame shown, over several rounds.

    bench/app/startup.py [--rounds N] [--build BUILD_FOLDER] [--subject PROBE]

Each round starts, one after the other: the application with the data folder of an earlier start
(later start), the application with an empty data folder (first start), and the reference
vz_minimal_gl_window. Both programs print "VZ_FIRST_FRAME <CLOCK_MONOTONIC ns>" when their first
frame is on the window; the time counts from just before the process is made. Prints median and
range of each, the ratios of the medians to the reference, and the median of each of the
application's set-up timing lines ("(): Timer tN duration: s"), which say where its time goes.
Without a DISPLAY it runs itself under xvfb-run.
"""
import argparse
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TIMING = re.compile(r"^(.*?)\(\): Timer (t\w+) duration: (\S+)$")


def run_child(program, home):
    env = dict(os.environ)
    env.update(HOME=home, XDG_DATA_HOME=home + "/data", XDG_CONFIG_HOME=home + "/config",
               XDG_CACHE_HOME=home + "/cache",
               # A closed port: the news request fails at once and holds nothing up.
               VZ_WEB_SITE="http://127.0.0.1:9")
    env.pop("QT_QPA_PLATFORM", None)
    start = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
    child = subprocess.Popen([program], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        out = child.communicate(timeout=120)[0].decode(errors="replace")
    except subprocess.TimeoutExpired:
        child.kill()
        child.communicate()
        sys.exit(f"{program} did not end within 120 s")
    # The child ends at its first frame: its processor time is that of the start-up, which
    # other work on the machine changes far less than the wall-clock time.
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = usage.ru_utime + usage.ru_stime - run_child.cpu_so_far
    run_child.cpu_so_far = usage.ru_utime + usage.ru_stime
    frame = None
    lines = []
    for line in out.splitlines():
        if line.startswith("VZ_FIRST_FRAME "):
            frame = (int(line.split()[1]) - start) * 1e-9
        m = TIMING.match(line)
        if m:
            function = m.group(1).rsplit(":", 1)[-1]
            lines.append((f"{function} {m.group(2)}", float(m.group(3))))
    if frame is None:
        sys.exit(f"{program} never reported its first frame")
    return frame, cpu, lines


run_child.cpu_so_far = 0.0


def describe(values):
    return (f"median {statistics.median(values) * 1e3:7.1f} ms  "
            f"range {min(values) * 1e3:6.1f}..{max(values) * 1e3:6.1f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "../../build"))
    # Another build of the probe beside it (it needs the same resources folder), for a before
    # and after in one run.
    parser.add_argument("--subject", help="the probe to start instead of BUILD_FOLDER/bin/vz_startup_probe")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", sys.executable,
                               os.path.abspath(__file__)] + sys.argv[1:])
    subject = args.subject or os.path.join(args.build, "bin/vz_startup_probe")
    reference = os.path.join(args.build, "bin/vz_minimal_gl_window")

    print(f"load average at the start {os.getloadavg()[0]:.2f} on {os.cpu_count()} processors")
    times = {"later start": [], "first start": [], "reference": []}
    cpu = {name: [] for name in times}
    steps = {"later start": {}, "first start": {}}
    warm = tempfile.mkdtemp(prefix="vz-startup-warm-")
    fresh = tempfile.mkdtemp(prefix="vz-startup-fresh-")
    try:
        # Seeds the data folder of the later starts and fills the file system's caches.
        run_child(subject, warm)
        run_child(reference, fresh)
        for _ in range(args.rounds):
            for name, program, home in (("later start", subject, warm), ("first start", subject, fresh),
                                        ("reference", reference, fresh)):
                if name == "first start":
                    shutil.rmtree(fresh)
                    os.mkdir(fresh)
                seconds, processor, lines = run_child(program, home)
                times[name].append(seconds)
                cpu[name].append(processor)
                for key, value in lines:
                    steps.get(name, {}).setdefault(key, []).append(value)
    finally:
        shutil.rmtree(warm, ignore_errors=True)
        shutil.rmtree(fresh, ignore_errors=True)
    print(f"load average at the end {os.getloadavg()[0]:.2f}; {args.rounds} rounds")
    for title, table in (("process start to first frame", times), ("processor time of the child", cpu)):
        print(title)
        ref = statistics.median(table["reference"])
        for name, values in table.items():
            ratio = "" if name == "reference" else f"  {statistics.median(values) / ref:.2f}x the reference"
            print(f"  {name:12s} {describe(values)}{ratio}")
    for name, table in steps.items():
        print(f"\nset-up timing lines, {name} (median ms; lines of 1 ms and more)")
        for key, values in table.items():
            m = statistics.median(values) * 1e3
            if m >= 1.0:
                print(f"  {key:28s} {m:7.1f}")


if __name__ == "__main__":
    main()
