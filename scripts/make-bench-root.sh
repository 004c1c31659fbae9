#!/bin/sh
# Makes a system root with N settings extensions for benchmarks: a copy of the staged default root
# (its application bundle, legacy panes and settings extensions) plus generated panes, served by the
# same generic extension executable, until the root holds N extensions in all.
#
#   scripts/make-bench-root.sh N DEST [BUILD_DIR]
#
# BUILD_DIR is the build folder to use (default: build); it is configured when it is not yet, and the
# staged root, the pane assembler and the pane executable are built in it. DEST must not exist yet, or
# be empty. Then run against it with LODRIN_ROOT=DEST.
set -eu

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
    echo "usage: $0 N DEST [BUILD_DIR]" >&2
    exit 2
fi
count=$1
dest=$2
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=${3:-$source_dir/build}

case $count in
    '' | *[!0-9]*) echo "$0: not a number of extensions: $count" >&2; exit 2 ;;
esac
if [ -e "$dest" ] && [ -n "$(ls -A "$dest")" ]; then
    echo "$0: $dest exists and is not empty" >&2
    exit 1
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$source_dir" -B "$build"
fi
cmake --build "$build" --target tessary_root tessary_pane_assembler tessary_pane_executable -j "$(nproc)"

"$build/extensions/settings/tessary-pane-assembler" bench-root "$count" \
    "$build/extensions/settings/pane-executable/generic-settings-extension" "$build/root" "$dest"
