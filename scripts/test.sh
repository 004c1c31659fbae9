#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the tests on a private session bus.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=${TESSARY_BUILD_DIR:-build}
jobs=${TESSARY_JOBS:-$(nproc)}
# Release by default: without debug information the build takes about a third less time.
build_type=${TESSARY_BUILD_TYPE:-Release}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE="$build_type" -DTESSARY_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs"
runtime=$(mktemp -d)
chmod 700 "$runtime"
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR="$runtime"
export QT_QPA_PLATFORM=offscreen
dbus-run-session -- ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"
