#!/usr/bin/env bash
# Install what is missing, build the gateway and start it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
BUILD=${BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELMO_BUILD_TESTS=OFF -DPELMO_BUILD_BENCH=OFF
cmake --build "$BUILD" -j"$(nproc)"
exec "$BUILD/bin/pelmo" "$@"
