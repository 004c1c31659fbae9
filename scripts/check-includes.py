#!/usr/bin/env python3
"""Fails when a source file includes a header of a target that its own target does not link.

Reads the targets, their files and what each links from CMake's file-based API in a configured build
folder (scripts/test.sh asks CMake for it), so the check follows the CMakeLists files and needs no list
of its own. A header belongs to the targets whose sources name it; a header no target names is not
checked. The API does not say what a header-only (INTERFACE) target links, so the headers of such a
target are checked where they are included, not on their own. Usage: check-includes.py BUILD_DIR
"""
import glob
import json
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def main():
    build = sys.argv[1]
    reply = os.path.join(build, ".cmake", "api", "v1", "reply")
    index = sorted(glob.glob(os.path.join(reply, "codemodel-v2-*.json")))
    if not index:
        sys.exit(f"check-includes: no code model in {reply} (configure the build first)")
    model = json.load(open(index[-1]))
    config = model["configurations"][0]
    source_dir = model["paths"]["source"]

    owners = {}  # header path (relative to the source folder) -> target names
    files = {}  # target name -> its files (relative)
    links = {}  # target name -> the names of every target it depends on
    for entry in config["targets"]:
        target = json.load(open(os.path.join(reply, entry["jsonFile"])))
        name = target["name"]
        paths = [s["path"] for s in target.get("sources", []) if not os.path.isabs(s["path"])]
        if target["type"] != "INTERFACE_LIBRARY":
            files[name] = paths
        links[name] = {d["id"].split("::")[0] for d in target.get("dependencies", [])}
        for path in paths:
            if path.endswith(".h"):
                owners.setdefault(path, set()).add(name)

    faults = []
    for name, paths in files.items():
        allowed = links[name] | {name}
        for path in paths:
            try:
                text = open(os.path.join(source_dir, path), encoding="utf-8", errors="replace").read()
            except OSError:
                continue
            for included in INCLUDE.findall(text):
                candidates = [os.path.normpath(os.path.join(os.path.dirname(path), included)),
                              os.path.join("src", included)]
                for candidate in candidates:
                    if candidate in owners:
                        if not owners[candidate] & allowed:
                            faults.append(f"{path}: includes {included} of "
                                          f"{', '.join(sorted(owners[candidate]))}, which {name} does not link")
                        break
    for fault in sorted(set(faults)):
        print(fault)
    if faults:
        sys.exit(f"check-includes: {len(set(faults))} include(s) of targets not linked")


if __name__ == "__main__":
    main()
