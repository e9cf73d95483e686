#!/usr/bin/env python3
"""Reads Google Benchmark JSON files and prints each result as a ratio to its same-run references.

A benchmark named "group:variant" is compared with every "group:ref_*" benchmark of the
same file: ratio = variant time / reference time (below 1 is faster than the reference).
"""
import json
import sys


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
                            ratios.append(f"{t / rb['real_time']:.2f}x {rv[4:]}")
                print(f"{group + ':' + variant:60s} {t:10.1f}{unit:>2s}  {', '.join(ratios)}{extra}")


if __name__ == "__main__":
    main(sys.argv[1:])
