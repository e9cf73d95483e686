#!/usr/bin/env python3
"""Reads Google Benchmark JSON files and prints each result as a ratio to its same-run references.

A benchmark named "group:variant" is compared with every "group:ref_*" benchmark of the
same file: ratio = variant time / reference time (below 1 is faster than the reference).
"""
import json
import sys

UNIT_SECONDS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def seconds(value, unit):
    return value * UNIT_SECONDS.get(unit, 1e-9)


def main(paths):
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        groups = {}
        for b in data.get("benchmarks", []):
            if b.get("run_type") == "aggregate":
                continue
            name = b["name"]
            group, _, variant = name.partition(":")
            groups.setdefault(group, []).append((variant or name, b))
        print(f"== {path}")
        print(f"{'benchmark':60s} {'time':>12s}  ratios")
        for group, items in groups.items():
            refs = [(v, b) for v, b in items if v.startswith("ref_")]
            for variant, b in items:
                t = b["real_time"]
                unit = b.get("time_unit", "ns")
                extra = ""
                if "items_per_second" in b:
                    extra = f"  {b['items_per_second'] / 1e6:.1f} M/s"
                ratios = []
                if not variant.startswith("ref_"):
                    for rv, rb in refs:
                        if rb["real_time"] > 0:
                            # A group may mix time units (a pass in us against a budget in ms).
                            r = seconds(t, unit) / seconds(rb["real_time"], rb.get("time_unit", "ns"))
                            ratios.append(f"{r:.2f}x {rv[4:]}" if r >= 0.01 else f"{r:.2g}x {rv[4:]}")
                print(f"{group + ':' + variant:60s} {t:10.1f}{unit:>2s}  {', '.join(ratios)}{extra}")


if __name__ == "__main__":
    main(sys.argv[1:])
