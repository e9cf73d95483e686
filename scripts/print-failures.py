#!/usr/bin/env python3
"""Prints the checks that failed in the last ctest run, in brief, for the end of a long log.

ctest prints each failed test's output where it ends, often thousands of lines above the summary;
this repeats only what says why: gtest's failure blocks and sanitizer or crash lines.
"""
import re
import sys
from pathlib import Path

PER_TEST = 40
TOTAL = 200
CONTEXT = 8

build = Path(sys.argv[1] if len(sys.argv) > 1 else "build")
temporary = build / "Testing" / "Temporary"
try:
    failed = [line.split(":", 1)[1].strip()
              for line in (temporary / "LastTestsFailed.log").read_text(errors="replace").splitlines()
              if ":" in line]
    log = (temporary / "LastTest.log").read_text(errors="replace")
except OSError:
    sys.exit(0)

outputs = {}
for match in re.finditer(r'^"(?P<name>[^"]+)" start time:.*?\nOutput:\n-+\n(?P<out>.*?)<end of output>',
                         log, re.S | re.M):
    outputs[match.group("name")] = match.group("out").splitlines()

alarm = re.compile(r"Sanitizer|Segmentation|terminate called|Aborted|Timeout|timed out|Fatal|Assertion")
printed = 0
for name in failed:
    lines = outputs.get(name, [])
    picked = []
    i = 0
    while i < len(lines) and len(picked) < PER_TEST:
        line = lines[i]
        if line.endswith(": Failure") or "Failure" in line and re.search(r":\d+: ", line):
            block = [line]
            j = i + 1
            while j < len(lines) and j <= i + CONTEXT and not lines[j].startswith("["):
                block.append(lines[j])
                j += 1
            picked.extend(block)
            i = j
            continue
        if alarm.search(line):
            picked.append(line)
        i += 1
    if not picked:
        picked = lines[-10:]
    print(f"== why {name} failed")
    for line in picked[:PER_TEST]:
        print("   " + line[:300])
        printed += 1
    if printed >= TOTAL:
        print("   (more failures: see the log above)")
        break
