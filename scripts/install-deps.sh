#!/usr/bin/env bash
# Installs every Debian package the project needs (list: scripts/packages.txt)
# and the page tests' npm packages (pinned by tests/page/package-lock.json).
set -euo pipefail
cd "$(dirname "$0")/.."
SUDO=""
[ "$(id -u)" = 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
# shellcheck disable=SC2046
$SUDO apt-get install -y --no-install-recommends $(grep -v '^#' scripts/packages.txt)
if [ -f tests/page/package-lock.json ]; then
  (cd tests/page && npm ci --no-audit --no-fund)
fi
