#!/usr/bin/env python3
"""The rank check on small made-up trees: each case one fault, or none."""
import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no cache beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_include_rank  # noqa: E402

RANKS = "# bottom first\nlow\nmid mid_twin  # one rank\ntop\n"
README = "## Layout\n\n- `src/low/`: the bottom.\n\nRanks: `src/folder_ranks.txt`.\n\n## Next\n`src/gone/`\n"


def make_tree(base, files):
    for path, text in files.items():
        full = os.path.join(base, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)


def base_tree():
    tree = {"src/folder_ranks.txt": RANKS, "README.md": README}
    for folder in ("low", "mid", "mid_twin", "top"):
        tree[f"src/{folder}/CMakeLists.txt"] = ""
        tree[f"src/{folder}/{folder}.h"] = "#pragma once\n"
    return tree


class RankCheck(unittest.TestCase):
    # (what, files changed or added (None removes), the fault expected in the report or None)
    CASES = [
        ("the tree as made", {}, None),
        ("an include of a lower rank", {"src/top/a.cpp": '#include "low/low.h"\n'}, None),
        ("an include within a shared rank", {"src/mid/a.cpp": '#include "mid_twin/mid_twin.h"\n'}, None),
        ("an unnamed subfolder includes what its folder may", {"src/mid/sub/a.cpp": '#include "low/low.h"\n'},
         None),
        ("an include of a higher rank", {"src/low/a.cpp": '  #  include "mid/mid.h"\n'},
         "low/a.cpp:1: low includes mid/mid.h (ranked above it)"),
        ("an unnamed subfolder includes above its folder", {"src/mid/sub/a.cpp": '\n#include "top/top.h"\n'},
         "mid/sub/a.cpp:2: mid/sub includes top/top.h (ranked above it)"),
        ("a deeper named folder ranks on its own", {"src/folder_ranks.txt": RANKS + "low/deep\n",
                                                    "src/low/deep/CMakeLists.txt": "",
                                                    "src/top/a.h": '#include "low/deep/d.h"\n'},
         "top/a.h:1: top includes low/deep/d.h (ranked above it)"),
        ("a source folder named nowhere", {"src/other/a.h": ""}, "other: folder not in folder_ranks.txt"),
        ("a built folder named nowhere", {"src/low2/CMakeLists.txt": ""},
         "low2: has a CMakeLists.txt but is not named in folder_ranks.txt"),
        ("a named folder that is not built", {"src/top/CMakeLists.txt": None},
         "folder_ranks.txt: top has no CMakeLists.txt"),
        ("a folder named twice", {"src/folder_ranks.txt": RANKS + "low\n"}, "folder_ranks.txt:5: low is named twice"),
        ("the README names a folder that is gone", {"README.md": README.replace("src/low/", "src/lower/")},
         "the Layout section names src/lower, which does not exist"),
        ("the README no longer points to the ranks", {"README.md": README.replace("src/folder_ranks.txt", "x")},
         "the Layout section does not point to src/folder_ranks.txt"),
        ("the README has no Layout section", {"README.md": "## Other\n"}, "no Layout section"),
    ]

    def test_cases(self):
        for what, change, expected in self.CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as base:
                tree = base_tree()
                tree.update({k: v for k, v in change.items() if v is not None})
                for k, v in change.items():
                    if v is None:
                        del tree[k]
                make_tree(base, tree)
                faults = check_include_rank.check(os.path.join(base, "src"), os.path.join(base, "README.md"))
                if expected is None:
                    self.assertEqual(faults, [])
                else:
                    self.assertEqual(len(faults), 1, faults)
                    self.assertIn(expected, faults[0])


if __name__ == "__main__":
    unittest.main()
