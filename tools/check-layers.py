#!/usr/bin/env python3
"""Fails when an #include "..." under src/ points to a folder above its own.

The folders of src/ are listed below from the bottom up; a file may include its own folder and
any folder listed before it. A folder missing from the list is an error too, so a new module
gets its place here when it is added."""
import os
import re
import sys

LAYERS = [
    "platform",
    "text",
    "xml",
    "net",
    "paths",
    "search",
    "repo",
    "update",
    "youtube",
    "state",
    "favicon",
    "sitemap",
    "fetch",
    "opml",
    "lib",
    "host",
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "src")
    rank = {name: i for i, name in enumerate(LAYERS)}
    faults = []
    for dirpath, _, files in os.walk(root):
        for name in sorted(files):
            if not name.endswith((".cpp", ".hpp", ".h", ".cc")):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, root)
            own = rel.split(os.sep)[0]
            if own not in rank:
                faults.append(f"src/{rel}: folder '{own}' has no place in the layer order")
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                for lineno, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m or "/" not in m.group(1):
                        continue
                    target = m.group(1).split("/")[0]
                    if target not in rank:
                        faults.append(f"src/{rel}:{lineno}: includes \"{m.group(1)}\" from "
                                      f"'{target}', which has no place in the layer order")
                    elif rank[target] > rank[own]:
                        faults.append(f"src/{rel}:{lineno}: includes \"{m.group(1)}\": "
                                      f"'{target}' is above '{own}'")
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print(f"check-layers: {len(faults)} include(s) against the layer order", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
