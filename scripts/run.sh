#!/usr/bin/env bash
# Installs what is missing, builds Tessary, stages the default system root (build/root) and starts
# Tessary on it.
#
# Without a display (no DISPLAY and no WAYLAND_DISPLAY) Tessary runs on a virtual X display (Xvfb)
# instead: the script says so, waits until the window shows its first pane, writes a picture of the
# screen to a file it names (TESSARY_SCREENSHOT, default build/tessary-window.png) and ends Tessary.
#
# Arguments are handed to Tessary (a link such as "x-kelvane.pravell:com.kelvane.Network-Settings.extension").
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=${TESSARY_BUILD_DIR:-build}
jobs=${TESSARY_JOBS:-$(nproc)}
# The test command's configuration: it then builds only what this one did not.
TESSARY_SANITIZE=0 bash scripts/configure.sh "$build"
cmake --build "$build" -j "$jobs" --target tessary tessary_root tessary_screen_grab

export LODRIN_ROOT="$PWD/$build/root"
tessary="$PWD/$build/src/tessary/tessary"
if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -d "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR=$(mktemp -d)
  chmod 700 "$XDG_RUNTIME_DIR"
  export XDG_RUNTIME_DIR
fi
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  # A session bus of its own when there is none (Tessary finds its other instance and its
  # notifications there).
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then exec dbus-run-session -- "$tessary" "$@"; fi
  exec "$tessary" "$@"
fi

shot=${TESSARY_SCREENSHOT:-$PWD/$build/tessary-window.png}
work=$(mktemp -d)
cleanup() {
  if [ -n "${tessary_pid:-}" ]; then kill "$tessary_pid" 2>/dev/null && wait "$tessary_pid" 2>/dev/null || true; fi
  if [ -n "${bus_pid:-}" ]; then kill "$bus_pid" 2>/dev/null || true; fi
  if [ -n "${xvfb_pid:-}" ]; then kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "run: no display here: Tessary runs on a virtual X display (Xvfb)"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
if [ ! -s "$work/display" ]; then
  echo "run: Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(cat "$work/display")"
export QT_QPA_PLATFORM=xcb
export LODRIN_SIGNPOSTS="$work/signposts"
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  dbus-daemon --session --fork --print-address=3 --print-pid=4 3>"$work/bus" 4>"$work/bus.pid"
  bus_pid=$(cat "$work/bus.pid")
  DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus")
  export DBUS_SESSION_BUS_ADDRESS
fi

"$tessary" "$@" >"$work/tessary.log" 2>&1 &
tessary_pid=$!
for _ in $(seq 600); do
  if grep -q '"message":"pane drawn"' "$work/signposts" 2>/dev/null; then break; fi
  if ! kill -0 "$tessary_pid" 2>/dev/null; then
    echo "run: Tessary ended before it showed its window:" >&2
    tail -n 20 "$work/tessary.log" >&2
    exit 1
  fi
  sleep 0.1
done
# Icons and the sidebar's rows arrive within a turn or two of the first pane.
sleep 1
"$PWD/$build/tests/e2e/app/tessary-screen-grab" "$shot"
echo "run: Tessary showed its window; a picture of it is in $shot"
