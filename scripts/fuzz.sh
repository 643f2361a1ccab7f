#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/*_fuzz.cpp) with clang, libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer in build-fuzz/, and runs
# them all for the given number of seconds each (default 60).
#
#   scripts/fuzz.sh [seconds]
#
# PELMO_FUZZ_PARALLEL   targets running at once (default 4: one core each)
# PELMO_FUZZ_JOBS       compile jobs (default 3)
# PELMO_FUZZ_TARGETS    names to run (default all), e.g. "nmea kml"
#
# New inputs go to build-fuzz/corpus/<name> (the seeds in fuzz/corpus stay
# as they are), findings to build-fuzz/findings/<name>, each run's output to
# build-fuzz/logs/<name>.log. The summary lists the executions per target;
# the exit status is 1 when a target found something.
set -euo pipefail
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz
parallel=${PELMO_FUZZ_PARALLEL:-4}
jobs=${PELMO_FUZZ_JOBS:-3}

# The compiler and the fuzzer's runtime.
missing=()
for p in clang libclang-rt-14-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" \
  -DPELMO_FUZZ=ON -DPELMO_BUILD_TESTS=OFF -DPELMO_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target fuzz-targets

names=${PELMO_FUZZ_TARGETS:-$(cd "$root/fuzz" && ls *_fuzz.cpp | sed 's/_fuzz\.cpp$//')}
mkdir -p "$build/logs"
run_one() {
  local name=$1
  mkdir -p "$build/corpus/$name" "$build/findings/$name"
  local seeds=()
  [ -d "$root/fuzz/corpus/$name" ] && seeds+=("$root/fuzz/corpus/$name")
  [ -d "$root/fuzz/regressions/$name" ] && seeds+=("$root/fuzz/regressions/$name")
  # The decoding program that the attachment target starts is built with
  # the sanitizers too: its reports appear in the log, but only a fault of
  # the target's own process is a finding.
  (cd "$build/findings/$name" &&
    "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=30 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/findings/$name/" \
      "$build/corpus/$name" "${seeds[@]}" >"$build/logs/$name.log" 2>&1) || true
}
export -f run_one
export build root seconds
printf '%s\n' $names | xargs -P "$parallel" -I{} bash -c 'run_one {}'

status=0
printf '%-12s %14s %10s  %s\n' target executions per-second finding
for name in $names; do
  log=$build/logs/$name.log
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
  rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
  found=$(ls "$build/findings/$name" 2>/dev/null | grep -E '^(crash|leak|timeout|oom|slow-unit)-' | head -3 | tr '\n' ' ' || true)
  [ -n "$found" ] && status=1
  printf '%-12s %14s %10s  %s\n' "$name" "${execs:-?}" "${rate:-?}" "${found:-none}"
done
exit $status
