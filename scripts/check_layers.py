#!/usr/bin/env python3
"""Checks that every include of the library runs down the layers.

A room (top-level folder) may include its own headers and those of the
rooms below it:

    core < kernels < mapping, tracking, preproc < piv, calibration < stereo
    < batch < binding < apps

The build enforces the same order for the library's sources (each room
compiles against a view of the rooms it may use); this script also covers
headers and relative include paths.  Prints every include that runs up and
exits 1 when there is one.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

USES = {
    "core": set(),
    "kernels": {"core"},
    "mapping": {"core", "kernels"},
    "tracking": {"core", "kernels"},
    "preproc": {"core", "kernels"},
    "piv": {"core", "kernels", "mapping", "tracking", "preproc"},
    "calibration": {"core", "kernels", "mapping", "tracking", "preproc"},
    "stereo": {"core", "kernels", "mapping", "tracking", "preproc", "piv", "calibration"},
}
USES["batch"] = USES["stereo"] | {"stereo"}
USES["binding"] = USES["batch"] | {"batch"}
USES["apps"] = USES["binding"] | {"binding"}

INCLUDE = re.compile(r'^\s*[#%]\s*include\s+"([^"]+)"', re.M)


def room_of(path):
    rel = os.path.relpath(path, ROOT)
    head = rel.split(os.sep)[0]
    return head if head in USES else None


def violations():
    found = []
    for room in USES:
        base = os.path.join(ROOT, room)
        for dirpath, _, files in os.walk(base):
            for name in sorted(files):
                if not name.endswith((".h", ".hpp", ".cpp", ".c", ".i")):
                    continue
                path = os.path.join(dirpath, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for inc in INCLUDE.findall(text):
                    local = os.path.normpath(os.path.join(dirpath, inc))
                    if os.path.exists(local):
                        target = room_of(local)
                    else:
                        target = inc.split("/")[0] if "/" in inc else room
                    if target is None or target == room or target in USES[room]:
                        continue
                    if target not in USES:
                        continue
                    found.append(f"{os.path.relpath(path, ROOT)}: includes \"{inc}\" ({room} may not use {target})")
    return found


def main():
    bad = violations()
    for line in bad:
        print(line)
    if bad:
        print(f"{len(bad)} include(s) run up the layers", file=sys.stderr)
        return 1
    print("every include runs down the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
