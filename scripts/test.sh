#!/usr/bin/env bash
# Install what is missing, configure, build and run the whole test suite.
# GUI tests run under a virtual X server.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
BUILD=${BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELMO_BUILD_TESTS=ON -DPELMO_BUILD_BENCH=ON
cmake --build "$BUILD" -j"$(nproc)"
cd "$BUILD"
xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest --output-on-failure -j"$(nproc)" --timeout 600
