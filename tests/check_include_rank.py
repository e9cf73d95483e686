#!/usr/bin/env python3
"""Fails when a source folder includes a project header from a folder ranked above its own.

Ranks run from the bottom of the build up; a folder may include its own rank and those below.
"""
import os
import re
import sys

# Bottom first. The painting core links the input devices (pen pressure, recording). The canvas widget, main window and entry point share src/vantu/qt/, which
# sits on top because the main window assembles the panels and dialogs.
RANKS = [
    "common/qt",
    "vantu/image",
    "vantu/image/qt",
    "vantu/view",
    "vantu/brushes",
    "vantu/layers",
    "vantu/input",
    "vantu/qt/panels/layers_model",
    "vantu/files",
    "vantu/qt/core",
    "vantu/qt/widgets",
    "vantu/online",
    "vantu/qt/panels",
    "vantu/qt/dialogs",
    "vantu/qt",
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


# Files ranked on their own, below their folder: a small library that shares its folder
# with a higher one (the layers model, which the painting core creates, among the panels).
FILE_RANKS = {
    "vantu/qt/panels/layers_model.h": "vantu/qt/panels/layers_model",
    "vantu/qt/panels/layers_model.cpp": "vantu/qt/panels/layers_model",
    "vantu/qt/panels/layers_model_rows.cpp": "vantu/qt/panels/layers_model",
}


def rank_of_file(path):
    """Rank of a source path relative to the root: its own entry, else its folder's."""
    if path in FILE_RANKS:
        return RANKS.index(FILE_RANKS[path])
    return rank_of_folder(os.path.dirname(path))


def rank_of_folder(folder):
    """Rank of the deepest listed folder that holds `folder` (None if unlisted)."""
    best = None
    for i, r in enumerate(RANKS):
        if folder == r or folder.startswith(r + "/"):
            if best is None or len(r) > len(RANKS[best]):
                best = i
    return best


def main():
    root = sys.argv[1]
    faults = []
    unlisted = set()
    for dirpath, _, files in os.walk(root):
        folder = os.path.relpath(dirpath, root)
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            own = rank_of_file(os.path.join(folder, name))
            if own is None:
                unlisted.add(folder)
                continue
            path = os.path.join(dirpath, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                for lineno, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = m.group(1)
                    if "/" not in target:
                        continue  # same folder
                    other = rank_of_file(target)
                    if other is not None and other > own:
                        faults.append(f"{os.path.relpath(path, root)}:{lineno}: {folder} includes "
                                      f"{target} (ranked above it)")
    for u in sorted(unlisted):
        faults.append(f"{u}: folder not in the rank list of {os.path.basename(__file__)}")
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
