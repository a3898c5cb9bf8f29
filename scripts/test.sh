#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs every test: the
# ThreadSanitizer build of the run-time tests, the bounded fuzz runs, then the
# whole suite (unit, page, end-to-end) under a private desktop session.
# The installation test among them installs the build, packages it
# (cpack -G DEB) and checks the package with lintian.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# = 0 ] || { echo "scripts/test.sh takes no options (it runs every test): \"$1\"" >&2; exit 2; }
# The Debian packages and the page tests' npm packages.
scripts/install-deps.sh --page-tests  # TALLYVANE_SKIP_INSTALL=1 skips the Debian packages
jobs="$(nproc)"

# Sanitizer and fuzz builds: only the targets they run.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALLYVANE_SANITIZE_THREAD=ON \
  -DTALLYVANE_GUI=OFF -DTALLYVANE_BENCH=OFF >/dev/null
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALLYVANE_FUZZ=ON \
  -DTALLYVANE_GUI=OFF -DTALLYVANE_BENCH=OFF -DBUILD_TESTING=ON \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
# The tests build in a folder of their own, build-tests/: their build points
# the built-in server and chart host at loopback, so a program under test that
# runs on its built-in settings never looks up or reaches an outside host.
# build/ is the program's alone (scripts/build.sh, with the real hosts), so
# what `cmake --install build` or cpack makes there never points at loopback.
cmake -S . -B build-tests -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTALLYVANE_SERVER_HOST=127.0.0.1 -DTALLYVANE_CHART_HOST=127.0.0.1 >/dev/null
cmake --build build-tests -j "$jobs"
cmake --build build-tsan -j "$jobs" --target tsan_tests
cmake --build build-fuzz -j "$jobs" --target fuzz_targets

ctest --test-dir build-tsan -L tsan --output-on-failure
ctest --test-dir build-fuzz -L fuzz --output-on-failure
scripts/with-session.sh ctest --test-dir build-tests -LE 'tsan|fuzz' --output-on-failure -j "${TALLYVANE_TEST_JOBS:-4}"
