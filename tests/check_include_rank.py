#!/usr/bin/env python3
"""Fails when a source folder includes a project header from a folder ranked above its own.

The ranks are the lines of <src>/folder_ranks.txt, bottom first; a folder may include its own
rank and those below. The same list orders the build (src/CMakeLists.txt adds the folders it
names, in its order), so it must name every folder that has a CMakeLists.txt and nothing
else; the README's Layout section points to it and names only paths that exist.

Usage: check_include_rank.py <src> [<README.md>]   (the README defaults to <src>/../README.md)
"""
import os
import re
import sys

RANKS_FILE = "folder_ranks.txt"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
README_SRC_PATH = re.compile(r"`src/([^`]*?)/?`")


def read_ranks(path):
    """{folder: rank} from the ranks file; folders on one line share its rank."""
    ranks = {}
    faults = []
    rank = 0
    with open(path, encoding="utf-8") as f:
        for lineno, line in enumerate(f, 1):
            folders = line.split("#", 1)[0].split()
            if not folders:
                continue
            for folder in folders:
                if folder in ranks:
                    faults.append(f"{RANKS_FILE}:{lineno}: {folder} is named twice")
                ranks[folder] = rank
            rank += 1
    return ranks, faults


def rank_of_folder(ranks, folder):
    """Rank of the deepest named folder that holds `folder` (None if none does)."""
    best = None
    for named, rank in ranks.items():
        if folder == named or folder.startswith(named + "/"):
            if best is None or len(named) > len(best[0]):
                best = (named, rank)
    return None if best is None else best[1]


def include_faults(root, ranks):
    faults = []
    unlisted = set()
    for dirpath, dirs, files in os.walk(root):
        dirs.sort()
        folder = os.path.relpath(dirpath, root)
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            own = rank_of_folder(ranks, folder)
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
                    other = rank_of_folder(ranks, os.path.dirname(target))
                    if other is not None and other > own:
                        faults.append(f"{os.path.relpath(path, root)}:{lineno}: {folder} includes "
                                      f"{target} (ranked above it)")
    for u in sorted(unlisted):
        faults.append(f"{u}: folder not in {RANKS_FILE}")
    return faults


def build_faults(root, ranks):
    """The ranks file names exactly the folders with a CMakeLists.txt (the build adds those)."""
    built = set()
    for dirpath, _, files in os.walk(root):
        folder = os.path.relpath(dirpath, root)
        if folder != "." and "CMakeLists.txt" in files:
            built.add(folder)
    faults = [f"{f}: has a CMakeLists.txt but is not named in {RANKS_FILE}" for f in sorted(built - set(ranks))]
    faults += [f"{RANKS_FILE}: {f} has no CMakeLists.txt" for f in sorted(set(ranks) - built)]
    return faults


def readme_faults(root, readme):
    """The README's Layout section refers to the ranks file and names only paths of src/ that exist."""
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    m = re.search(r"^## Layout\n(.*?)(?=^## |\Z)", text, re.M | re.S)
    if not m:
        return [f"{readme}: no Layout section"]
    section = m.group(1)
    faults = []
    if f"src/{RANKS_FILE}" not in section:
        faults.append(f"{readme}: the Layout section does not point to src/{RANKS_FILE}")
    for path in README_SRC_PATH.findall(section):
        if not os.path.exists(os.path.join(root, path)):
            faults.append(f"{readme}: the Layout section names src/{path}, which does not exist")
    return faults


def check(root, readme):
    ranks_path = os.path.join(root, RANKS_FILE)
    if not os.path.isfile(ranks_path):
        return [f"{ranks_path}: missing"]
    ranks, faults = read_ranks(ranks_path)
    return faults + include_faults(root, ranks) + build_faults(root, ranks) + readme_faults(root, readme)


def main():
    root = sys.argv[1]
    readme = sys.argv[2] if len(sys.argv) > 2 else os.path.join(root, os.pardir, "README.md")
    faults = check(root, readme)
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
