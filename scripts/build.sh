#!/usr/bin/env bash
# Configures and builds the project into build/ (Ninja, RelWithDebInfo).
#   scripts/build.sh [CMAKE_OPTION...] [--target NAME...]
# The options go to the configure step; with --target only the named targets
# are built, else the whole tree.
set -euo pipefail
cd "$(dirname "$0")/.."
configure=()
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --target) [ $# -ge 2 ] || { echo "scripts/build.sh: --target needs a target name" >&2; exit 2; }
      targets+=("$2"); shift ;;
    *) configure+=("$1") ;;
  esac
  shift
done
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTALLYVANE_SERVER_HOST="${TALLYVANE_SERVER_HOST:-alerts.tallyvane.example}" \
  -DTALLYVANE_CHART_HOST="${TALLYVANE_CHART_HOST:-charts.tallyvane.example}" "${configure[@]}"
if [ ${#targets[@]} -gt 0 ]; then
  cmake --build build --target "${targets[@]}"
else
  cmake --build build
fi
