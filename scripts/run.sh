#!/usr/bin/env bash
# Installs the dependencies, builds and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "${TALLYVANE_SKIP_INSTALL:-0}" = 1 ] || scripts/install-deps.sh
scripts/build.sh
exec build/app/tallyvane-gui
