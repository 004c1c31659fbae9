#!/usr/bin/env python3
"""Fails when a source file includes a header of a target that its own target does not link.

Reads the targets, their files and what each links from CMake's file-based API in a configured build
folder (scripts/test.sh asks CMake for it), so the check follows the CMakeLists files and needs no list
of its own. A header belongs to the targets whose sources name it; a header no target names is not
checked. The API does not say what a header-only (INTERFACE) target links, so the headers of such a
target are checked where they are included, not on their own.

It also fails on an include folder of a compile command that does not exist, and on a CMake file whose
variable reference was split by a formatter ("$ {NAME}" or "${ NAME }"), which CMake takes as words of
its own (a "/" among them puts the root of the file system on the include path).
Usage: check-includes.py BUILD_DIR
"""
import glob
import json
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
# "$ {", "${ " or "$ { ": a variable reference that CMake no longer reads as one.
BROKEN_REFERENCE = re.compile(r'\$(\s+\{|\{\s)')


def cmake_files(source_dir):
    for folder, subfolders, names in os.walk(source_dir):
        subfolders[:] = [d for d in subfolders if not d.startswith((".", "build"))]
        for name in names:
            if name == "CMakeLists.txt" or name.endswith(".cmake"):
                yield os.path.join(folder, name)


def build_faults(source_dir, build_dir, targets):
    """CMake files with broken variable references, and include folders that do not exist (those of
    the build folder are made by the build)."""
    faults = []
    for path in cmake_files(source_dir):
        text = open(path, encoding="utf-8", errors="replace").read()
        for number, line in enumerate(text.splitlines(), 1):
            if BROKEN_REFERENCE.search(line.split("#", 1)[0]):
                faults.append(f"{os.path.relpath(path, source_dir)}:{number}: a broken variable reference: "
                              f"{line.strip()}")
    for target in targets:
        for group in target.get("compileGroups", []):
            for include in group.get("includes", []):
                folder = include["path"]
                if folder.startswith(build_dir + os.sep):
                    continue
                if not os.path.isabs(folder) or folder == "/" or not os.path.isdir(folder):
                    faults.append(f"{target['name']}: include folder {folder!r} is not a folder of the build")
    return faults


def main():
    build = sys.argv[1]
    reply = os.path.join(build, ".cmake", "api", "v1", "reply")
    index = sorted(glob.glob(os.path.join(reply, "codemodel-v2-*.json")))
    if not index:
        sys.exit(f"check-includes: no code model in {reply} (configure the build first)")
    model = json.load(open(index[-1]))
    config = model["configurations"][0]
    source_dir = model["paths"]["source"]

    targets = []
    owners = {}  # header path (relative to the source folder) -> target names
    files = {}  # target name -> its files (relative)
    links = {}  # target name -> the names of every target it depends on
    for entry in config["targets"]:
        target = json.load(open(os.path.join(reply, entry["jsonFile"])))
        targets.append(target)
        name = target["name"]
        paths = [s["path"] for s in target.get("sources", []) if not os.path.isabs(s["path"])]
        if target["type"] != "INTERFACE_LIBRARY":
            files[name] = paths
        links[name] = {d["id"].split("::")[0] for d in target.get("dependencies", [])}
        for path in paths:
            if path.endswith(".h"):
                owners.setdefault(path, set()).add(name)

    faults = build_faults(source_dir, model["paths"]["build"], targets)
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
        sys.exit(f"check-includes: {len(set(faults))} fault(s) in includes or CMake files")


if __name__ == "__main__":
    main()
