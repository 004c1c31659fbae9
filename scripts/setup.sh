#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and running Tessary need (Xvfb and the X11
# platform plug-in let it show its window on a machine without a display, where openbox places windows
# as a desktop's window manager does in a test; the bus library's headers tell which socket a bus
# connection uses; gdbus calls the bus as another user in the tests of refused callers, dbus-send as a
# caller that leaves at once; the start-up benchmark watches windows with xcb; strace watches the main
# thread's file calls in a test; a test reads widgets over the accessibility bus as a screen reader does, with
# the accessibility bus and registry and their Python client, and calls them as any client does, busctl
# (systemd) among them; GIO's Python binding launches the desktop entry as the desktop's launchers do;
# Qt's translations show its own texts, such as a text field's menu, in the
# user's language; update-mime-database and update-desktop-database keep the desktop's caches that an
# install updates, which a test reads).
# Does nothing when they are all present.
set -euo pipefail

packages=(
  build-essential cmake pkg-config python3
  qt6-base-dev libqt6dbus6 libqt6svg6
  libplist-dev libsqlite3-dev libicu-dev nlohmann-json3-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  dbus libdbus-1-dev libglib2.0-bin
  qt6-qpa-plugins qt6-translations-l10n adwaita-icon-theme fonts-dejavu-core
  xvfb xauth libxcb1-dev strace openbox
  at-spi2-core python3-pyatspi python3-gi gir1.2-glib-2.0 systemd
  shared-mime-info desktop-file-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
