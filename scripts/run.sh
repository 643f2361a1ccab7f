#!/usr/bin/env bash
# Install what is missing, build the gateway and start it.
# BUILD_DIR names another build folder; JOBS limits the parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
BUILD=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELMO_BUILD_TESTS=OFF -DPELMO_BUILD_BENCH=OFF
cmake --build "$BUILD" -j"$JOBS"
exec "$BUILD/bin/pelmo" "$@"
