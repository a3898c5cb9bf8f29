#!/usr/bin/env bash
# Configures and builds the project into build/ (Ninja, RelWithDebInfo).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTALLYVANE_SERVER_HOST="${TALLYVANE_SERVER_HOST:-alerts.tallyvane.example}" \
  -DTALLYVANE_CHART_HOST="${TALLYVANE_CHART_HOST:-charts.tallyvane.example}" "$@"
cmake --build build
