#!/usr/bin/env bash
# Runs a command inside a private desktop session for the tests: a fresh HOME,
# an X server (Xvfb) when none is given, a private D-Bus session bus and an
# unlocked gnome-keyring serving the Secret Service.
set -euo pipefail
export HOME="$(mktemp -d /tmp/tallyvane-home.XXXXXX)"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$HOME/.run"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export NO_AT_BRIDGE=1 GDK_BACKEND=x11 LIBGL_ALWAYS_SOFTWARE=1
xvfb_pid=""
if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 90 130); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
      Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
      xvfb_pid=$!
      export DISPLAY=":$n"
      break
    fi
  done
  for _ in $(seq 1 50); do
    xdpyinfo >/dev/null 2>&1 && break
    sleep 0.1
  done
fi
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true; rm -rf "$HOME"; }
trap cleanup EXIT
# A desktop session has its accessibility bus running before any program
# starts; the private session starts it up front too, so the first window of
# a test does not wait for the bus to be launched on demand.
dbus-run-session -- sh -c '
  echo -n test-pass | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 1
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1 || true
  exec "$@"' sh "$@"
