#!/usr/bin/env bash
# Runs the demo feed server on 127.0.0.1 (generated alerts, patterns, news).
#   scripts/demo-feed.sh [PORT] [INTERVAL_MS]        only the server
#   scripts/demo-feed.sh --with-app [PORT] [INTERVAL_MS]
#       also starts the program with a throw-away HOME whose settings point
#       at the server (your own settings are not touched).
set -euo pipefail
cd "$(dirname "$0")/.."
with_app=0
if [ "${1:-}" = "--with-app" ]; then with_app=1; shift; fi
port="${1:-9100}"
interval="${2:-1000}"
build="${TALLYVANE_BUILD_DIR:-build}"
[ -x "$build/tests/tallyvane-demo-server" ] || cmake --build "$build" -j3 --target tallyvane-demo-server

"$build/tests/tallyvane-demo-server" "$port" "$interval" &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT

if [ "$with_app" = 1 ]; then
  home="$(mktemp -d)"
  mkdir -p "$home/.config/tallyvane-gui"
  cat > "$home/.config/tallyvane-gui/settings.json" <<JSON
{
  "min_tier": "C",
  "max_alerts": 1000,
  "audio_alerts": false,
  "api_url": "http://127.0.0.1:$port"
}
JSON
  [ -x "$build/app/tallyvane-gui" ] || cmake --build "$build" -j3 --target tallyvane-gui
  HOME="$home" XDG_CONFIG_HOME="$home/.config" "$build/app/tallyvane-gui"
  rm -rf "$home"
else
  wait "$server"
fi
