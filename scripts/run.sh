#!/usr/bin/env bash
# Installs the dependencies, builds and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh  # TALLYVANE_SKIP_INSTALL=1 skips its Debian packages
scripts/build.sh
exec build/app/tallyvane-gui
