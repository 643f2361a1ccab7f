#!/usr/bin/env bash
# Install what is missing, configure, build and run the whole test suite.
# GUI tests run under a virtual X server. Warnings are errors here.
#
#   scripts/test.sh              the suite in build/
#   scripts/test.sh --sanitize   the suite built with AddressSanitizer and
#                                UndefinedBehaviorSanitizer, in build-sanitize/
# BUILD_DIR names another build folder; JOBS limits the parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
JOBS=${JOBS:-$(nproc)}
EXTRA=()
SKIP=()
if [ "${1:-}" = "--sanitize" ]; then
  BUILD=${BUILD_DIR:-build-sanitize}
  # No benchmarks in this build; leak reports are left out (the toolkit
  # keeps its singletons to the end of the process).
  EXTRA=(-DPELMO_SANITIZE=ON -DPELMO_BUILD_BENCH=OFF)
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=0}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  # The end-to-end runs of the whole program on its own X display and of the
  # real browser and mail program run in the plain build only: instrumented,
  # the program's window takes longer to come than their waits allow.
  SKIP=(-E '^(Program|ProgramWithWindows|DefaultPorts|ControlPort|TransferByLaunch|RealThunderbird|RealFirefox|ProgramEndAndAStart)\.|^[^/]+/(ProgramEnd(OfATransfer|WhileBrowsing|Bound)?|ALeftLock|AnUnusableLock|OneHangUpPerEnd|OutboxAwayAtTheStart|ALinkedChannelFolder|TableTakenInATransfer|TableReplacedUnderAHeldCall|DataFolderPulled)\.')
else
  BUILD=${BUILD_DIR:-build}
  EXTRA=(-DPELMO_BUILD_BENCH=ON)
fi
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELMO_BUILD_TESTS=ON -DPELMO_WERROR=ON "${EXTRA[@]}"
cmake --build "$BUILD" -j"$JOBS"
cd "$BUILD"
# The GUI test programs start an X display of their own; the one around the
# whole run serves anything else that asks for a display.
xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest --output-on-failure -j"$JOBS" --timeout 600 "${SKIP[@]}"
