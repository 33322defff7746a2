#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and only those
# that are missing. Idempotent and silent when everything is present; never
# reads standard input.
set -euo pipefail

packages=(
    cmake g++ pkg-config
    libglib2.0-dev libgirepository1.0-dev gobject-introspection libffi-dev libcairo2-dev
    # Line editing of the console (BSD licensed), and a terminal for its tests.
    libedit-dev tmux
    gir1.2-gtk-3.0 gir1.2-gtk-4.0
    libgtest-dev xvfb xauth dbus-daemon
    # The HarfBuzz typelib, which Gtk's depends on, names this library;
    # Debian does not install it with the typelib.
    libharfbuzz-gobject0
)

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)
echo "Installing missing packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq </dev/null
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null >/dev/null
