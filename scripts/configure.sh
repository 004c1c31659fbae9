#!/usr/bin/env bash
# Configures a build folder the one way the run and test commands share, so that either builds only
# what the other has not: scripts/configure.sh BUILD_DIR
#
# TESSARY_SANITIZE=1 configures the address and undefined-behaviour sanitizer build instead, without
# benchmarks and unoptimised: the instrumented code compiles a third faster so, and the suite's time
# goes to the processes it starts and the toolkit, which is not instrumented.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
# CMake's file-based API describes the targets for the include check (scripts/check-includes.py).
mkdir -p "$build/.cmake/api/v1/query" && touch "$build/.cmake/api/v1/query/codemodel-v2"
if [ "${TESSARY_SANITIZE:-0}" = 1 ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O0 -g1 -DNDEBUG" \
    -DTESSARY_SANITIZE=ON -DTESSARY_BUILD_BENCH=OFF -DTESSARY_WERROR=ON >/dev/null
else
  # Optimised like RelWithDebInfo but without debug information, which takes a third of the build time.
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DTESSARY_WERROR=ON >/dev/null
fi
