#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the tests on a private session bus.
#
# TESSARY_SANITIZE=1 builds and runs the suite with the address and undefined-behaviour sanitizers
# instead, in a build folder of its own (build-sanitize), unoptimised and without benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=${TESSARY_JOBS:-$(nproc)}
if [ "${TESSARY_SANITIZE:-0}" = 1 ]; then
  build=${TESSARY_BUILD_DIR:-build-sanitize}
  # Every finding (leaks included) fails the test that caused it, in the test process and in every
  # process it starts. The leak check does not follow the dynamic thread-local storage of loaded
  # libraries through __tls_get_addr: this compiler's sanitizer sometimes records a bogus block there
  # and its leak check at exit then crashes scanning it ("Tracer caught signal 11", exit status 1),
  # depending only on where the build put things.
  export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:check_initialization_order=1:intercept_tls_get_addr=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
else
  build=${TESSARY_BUILD_DIR:-build}
fi
bash scripts/configure.sh "$build"
# No file may include a header of a target that its own target does not link (from CMake's code model).
python3 scripts/check-includes.py "$build"
cmake --build "$build" -j "$jobs"
runtime=$(mktemp -d)
chmod 700 "$runtime"
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR="$runtime"
export QT_QPA_PLATFORM=offscreen
dbus-run-session -- ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"
