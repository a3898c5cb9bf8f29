#!/usr/bin/env bash
# Installs every Debian package the project needs (list: scripts/packages.txt).
#   scripts/install-deps.sh [--page-tests]
# With --page-tests it also installs the page tests' npm packages into
# tests/page/node_modules (pinned by tests/page/package-lock.json); only the
# test command asks for them: the program and its page bundle use Debian's
# packages alone. TALLYVANE_SKIP_INSTALL=1 skips only the Debian packages, on
# a machine that has them already.
set -euo pipefail
cd "$(dirname "$0")/.."
page_tests=0
case "$#:${1-}" in
  0:) ;;
  1:--page-tests) page_tests=1 ;;
  *) echo "usage: scripts/install-deps.sh [--page-tests]" >&2; exit 2 ;;
esac
if [ "${TALLYVANE_SKIP_INSTALL:-0}" != 1 ]; then
  SUDO=""
  [ "$(id -u)" = 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  # shellcheck disable=SC2046
  $SUDO apt-get install -y --no-install-recommends $(grep -v '^#' scripts/packages.txt)
fi
if [ "$page_tests" = 1 ] && [ -f tests/page/package-lock.json ]; then
  (cd tests/page && npm ci --no-audit --no-fund)
fi
