#!/usr/bin/env bash
# Installs the dependencies, builds and starts the program.
#   scripts/run.sh                     the program on your own settings
#   scripts/run.sh --demo [--port N]   the program on the local demo feed
#       (build/tests/tallyvane-demo-server on 127.0.0.1, port 9100 unless
#       given), with a throw-away home whose settings point at it: your own
#       settings are not touched. The server ends when the window closes.
set -euo pipefail
cd "$(dirname "$0")/.."
# The options are checked before anything is installed or built: each fault
# is told in one line, and the script ends with status 2.
fail() { echo "scripts/run.sh: $1" >&2; exit 2; }
demo=0
port=9100
port_given=0
while [ $# -gt 0 ]; do
  case "$1" in
    --demo) demo=1 ;;
    --port) [ $# -ge 2 ] || fail "--port needs a port number (1 to 65535)"; port="$2"; port_given=1; shift ;;
    *) fail "unknown option \"$1\" (usage: scripts/run.sh [--demo [--port PORT]])" ;;
  esac
  shift
done
if [ "$port_given" = 1 ]; then
  # Digits only (leading zeros are read as decimal), from 1 to 65535. The
  # range is checked first, so the command suggested below is one that runs.
  digits="${port#"${port%%[!0]*}"}"
  case "$port" in
    '' | *[!0-9]*) fail "--port needs a port number from 1 to 65535, not \"$port\"" ;;
  esac
  if [ -z "$digits" ] || [ ${#digits} -gt 5 ] || [ "$digits" -gt 65535 ]; then
    fail "--port needs a port number from 1 to 65535, not \"$port\""
  fi
  port="$digits"
  [ "$demo" = 1 ] || fail "--port is the demo server's port and goes with --demo: scripts/run.sh --demo --port $port"
fi

# The Debian packages only: the page tests' npm packages are the test
# command's (scripts/test.sh); nothing built or run here uses them.
scripts/install-deps.sh  # TALLYVANE_SKIP_INSTALL=1 skips them
if [ "$demo" = 0 ]; then
  scripts/build.sh
  exec build/app/tallyvane-gui
fi

# The demo server is one of the tests' targets: configured with the tests,
# only it and the program are built.
scripts/build.sh -DBUILD_TESTING=ON --target tallyvane-gui --target tallyvane-demo-server
work="$(mktemp -d)"
server=""
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
build/tests/tallyvane-demo-server "$port" >"$work/server.log" 2>&1 &
server=$!
# Wait until it listens; a server that ends instead says why.
for _ in $(seq 1 100); do
  grep -q '^demo feeds on ' "$work/server.log" && break
  if ! kill -0 "$server" 2>/dev/null; then
    status=0
    wait "$server" || status=$?
    server=""
    cat "$work/server.log" >&2
    if [ "$status" = 3 ]; then
      echo "Choose another port for the demo, for example: scripts/run.sh --demo --port $((port % 65535 + 1))" >&2
    fi
    exit 1
  fi
  sleep 0.1
done
grep -q '^demo feeds on ' "$work/server.log" || { echo "scripts/run.sh: the demo server did not start" >&2; exit 1; }
head -n 1 "$work/server.log"

home="$work/home"
mkdir -p "$home/.config/tallyvane-gui"
cat > "$home/.config/tallyvane-gui/settings.json" <<JSON
{
  "min_tier": "C",
  "max_alerts": 1000,
  "audio_alerts": false,
  "api_url": "http://127.0.0.1:$port"
}
JSON
# A private session bus with a keyring of its own in the throw-away home: the
# demo neither reads nor replaces the API key in your desktop's secret store.
# The keyring's control socket goes to a folder of its own, away from the
# desktop's keyring; the program keeps the desktop's runtime folder (display,
# sound).
mkdir -m 700 "$work/keyring-run"
HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" \
  KEYRING_RUN="$work/keyring-run" dbus-run-session -- sh -c '
    echo -n demo | XDG_RUNTIME_DIR="$KEYRING_RUN" gnome-keyring-daemon --unlock --components=secrets >/dev/null ||
      exit 1
    exec "$@"' sh build/app/tallyvane-gui
