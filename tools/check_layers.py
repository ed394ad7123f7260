#!/usr/bin/env python3
"""Checks the include edges between the layers of the tree.

Each layer is a folder: toolkit, effects, music, driver, programs. A header
or source file of a layer may include files of its own folder and of the
folders listed for it below, nothing else:

    toolkit   ->  nothing
    effects   ->  toolkit
    music     ->  toolkit
    driver    ->  toolkit, effects
    programs  ->  toolkit, effects, music, driver

Every `#include "folder/..."` (or `<folder/...>`) line of every .h and .cpp
file under a layer's folder is read; `folder` counts when it is a folder of
the tree, so system and library headers are passed over. Any other edge is
reported as `FILE:LINE: forbidden edge LAYER -> FOLDER ("INCLUDED")`, and the
check then fails with status 1. The tests, the tools and the benchmarks are
not layers: they may include any layer they test or measure, and are not
read.

Usage: check_layers.py [ROOT]   (ROOT: the tree's top folder, by default the
folder above this script's)
"""

import pathlib
import re
import sys

ALLOWED = {
    "toolkit": set(),
    "effects": {"toolkit"},
    "music": {"toolkit"},
    "driver": {"toolkit", "effects"},
    "programs": {"toolkit", "effects", "music", "driver"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s*(["<]([^/">]+)/[^">]*[">])')


def check(root):
    """Returns the lines that report the forbidden edges under `root`."""
    folders = {entry.name for entry in root.iterdir() if entry.is_dir()}
    reports = []
    for layer, allowed in ALLOWED.items():
        if not (root / layer).is_dir():
            continue
        files = sorted(
            path for path in (root / layer).rglob("*")
            if path.suffix in (".h", ".cpp") and path.is_file())
        for path in files:
            lines = path.read_text(encoding="utf-8", errors="replace").splitlines()
            for number, line in enumerate(lines, start=1):
                match = INCLUDE.match(line)
                if match is None:
                    continue
                included, folder = match.group(1), match.group(2)
                if folder not in folders or folder == layer or folder in allowed:
                    continue
                reports.append("%s:%d: forbidden edge %s -> %s (%s)" % (
                    path.relative_to(root).as_posix(), number, layer, folder, included))
    return reports


def main(argv):
    if len(argv) > 2:
        print("usage: check_layers.py [ROOT]", file=sys.stderr)
        return 2
    root = pathlib.Path(argv[1] if len(argv) == 2 else pathlib.Path(__file__).parent.parent)
    if not root.is_dir():
        print("check_layers.py: %s: not a folder" % root, file=sys.stderr)
        return 2
    reports = check(root)
    for report in reports:
        print(report)
    if reports:
        print("check_layers.py: %d include(s) against the layers; the allowed edges are in %s"
              % (len(reports), pathlib.Path(__file__).name), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
