#!/usr/bin/env bash
# Installs every Debian package the project needs (list: scripts/packages.txt)
# and the page tests' npm packages (pinned by tests/page/package-lock.json).
# TALLYVANE_SKIP_INSTALL=1 skips only the Debian packages, on a machine that
# has them already; the npm packages live in the checkout, so a fresh clone
# needs them in any case.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${TALLYVANE_SKIP_INSTALL:-0}" != 1 ]; then
  SUDO=""
  [ "$(id -u)" = 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  # shellcheck disable=SC2046
  $SUDO apt-get install -y --no-install-recommends $(grep -v '^#' scripts/packages.txt)
fi
if [ -f tests/page/package-lock.json ]; then
  (cd tests/page && npm ci --no-audit --no-fund)
fi
