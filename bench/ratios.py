#!/usr/bin/env python3
"""Reads Google Benchmark JSON files and prints each result as a ratio to its same-run references.

A benchmark named "group:variant" is compared with every "group:ref_*" benchmark of the
same file: ratio = our speed / reference speed = reference time / our time (above 1 is
faster than the reference; against a time budget, the budget over our time). A name run
several times (repetitions) counts with its fastest run. A benchmark's own counters (ratios
it measured itself) follow its line.
"""
import json
import re
import sys

UNIT_SECONDS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
# Fields every result has; any other number is a counter of the benchmark's own, printed.
STANDARD_FIELDS = {"name", "family_index", "per_family_instance_index", "run_name", "run_type",
                   "repetitions", "repetition_index", "threads", "iterations", "real_time",
                   "cpu_time", "time_unit", "bytes_per_second", "items_per_second", "label",
                   "error_occurred", "error_message", "aggregate_name", "aggregate_unit"}


def seconds(value, unit):
    return value * UNIT_SECONDS.get(unit, 1e-9)


# Suffixes Google Benchmark adds for how a benchmark is timed or repeated; they say nothing
# about what is compared.
TIMING_SUFFIX = re.compile(r"/(real_time|manual_time|iterations:\d+|repeats:\d+)")


def fastest(benchmarks):
    """The fastest run of each name, in first-seen order."""
    best = {}
    for b in benchmarks:
        if b.get("run_type") == "aggregate":
            continue
        name = TIMING_SUFFIX.sub("", b["name"])
        t = seconds(b["real_time"], b.get("time_unit", "ns"))
        if name not in best or t < best[name][0]:
            best[name] = (t, b)
    return best


def main(paths):
    for path in paths:
        with open(path) as f:
            text = f.read()
        # A binary whose benchmarks a filter left out writes nothing.
        if not text.strip():
            continue
        data = json.loads(text)
        if not data.get("benchmarks"):
            continue
        groups = {}
        for name, (t, b) in fastest(data.get("benchmarks", [])).items():
            group, _, variant = name.partition(":")
            groups.setdefault(group, []).append((variant or name, t, b))
        print(f"== {path}")
        print(f"{'benchmark':60s} {'time':>12s}  our speed / reference speed")
        for group, items in groups.items():
            refs = [(v, t) for v, t, _ in items if v.startswith("ref_")]
            for variant, t, b in items:
                unit = b.get("time_unit", "ns")
                extra = ""
                if "items_per_second" in b:
                    extra = f"  {b['items_per_second'] / 1e6:.1f} M/s"
                counters = [f"{k}={v:.3g}" for k, v in b.items()
                            if k not in STANDARD_FIELDS and isinstance(v, (int, float))
                            and not isinstance(v, bool)]
                if counters:
                    extra += "  " + " ".join(counters)
                ratios = []
                if not variant.startswith("ref_") and t > 0:
                    for rv, rt in refs:
                        r = rt / t
                        ratios.append(f"{r:.2f}x {rv[4:]}" if r >= 0.01 else f"{r:.2g}x {rv[4:]}")
                shown = t / UNIT_SECONDS.get(unit, 1e-9)
                print(f"{group + ':' + variant:60s} {shown:10.1f}{unit:>2s}  {', '.join(ratios)}{extra}")


if __name__ == "__main__":
    main(sys.argv[1:])
