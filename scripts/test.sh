#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the tests on a private session bus.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=${TESSARY_BUILD_DIR:-build}
jobs=${TESSARY_JOBS:-$(nproc)}
# Optimised like RelWithDebInfo but without debug information, which takes a third of the build time.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DTESSARY_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs"
runtime=$(mktemp -d)
chmod 700 "$runtime"
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR="$runtime"
export QT_QPA_PLATFORM=offscreen
dbus-run-session -- ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"
