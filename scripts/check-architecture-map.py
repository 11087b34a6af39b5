#!/usr/bin/env python3
"""Every file and folder docs/architecture.md names exists in the tree.

Usage: check-architecture-map.py

A path is any run of path characters that starts with one of the tree's top folders (src/,
include/, docs/, scripts/, tests/, testing/, bench/, examples/); "X.{h,cpp}" stands for X.h and
X.cpp. Fails, listing them, when a named path is missing, and when the document names none.
"""

import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DOC = os.path.join(ROOT, "docs", "architecture.md")
PATH = re.compile(r"(?<![\w/.])((?:src|include|docs|scripts|tests|testing|bench|examples)/[\w./{},+-]*)")


def expand(path):
    braces = re.search(r"\{([^{}]*)\}", path)
    if not braces:
        return [path]
    head, tail = path[: braces.start()], path[braces.end() :]
    return [p for choice in braces.group(1).split(",") for p in expand(head + choice + tail)]


def named_paths(text):
    for match in PATH.finditer(text):
        for path in expand(match.group(1).rstrip(".,")):
            yield path


def main():
    with open(DOC, encoding="utf-8") as doc:
        paths = sorted(set(named_paths(doc.read())))
    if not paths:
        print("docs/architecture.md names no file")
        return 1
    missing = [p for p in paths if not os.path.exists(os.path.join(ROOT, p))]
    for path in missing:
        print(f"docs/architecture.md names {path}, which does not exist")
    if missing:
        return 1
    print(f"docs/architecture.md: all {len(paths)} named paths exist")
    return 0


if __name__ == "__main__":
    sys.exit(main())
