#!/usr/bin/env bash
# Installs missing dependencies, builds everything, checks the sources' formatting and naming, runs every
# test twice: in the ordinary build (build/, gcc), then in a build with AddressSanitizer and UBSan
# (build-sanitize/, clang), where an out-of-bounds read, a use after free or undefined behaviour
# in a driver or the simulator fails the test that caused it; and a short run of every fuzz
# target, which the sanitizer build builds too.
#
# The two builds need nothing of each other, so the sanitizer build, then its tests and the fuzz
# smoke runs, go in the background beside the ordinary build, the format check (in the
# background too, once build/ is configured) and the ordinary tests (the real-firmware tests
# mostly wait on QEMU). The background builds hold back new jobs while the load is above the
# core count, so they take the cores the foreground leaves and all of them once it is done. A
# background stage's output goes to build-logs/<stage>.log and is shown when it fails. The end
# prints each stage's wall time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cores=$(nproc)
timings=()

# timed NAME COMMAND...: runs the command in the foreground and notes its wall time.
timed() {
  local name=$1 start=$SECONDS
  shift
  "$@"
  timings+=("$(printf '%-26s %5d s' "$name" $((SECONDS - start)))")
}

# in_background NAME COMMAND...: starts the command with its output in the stage's log.
in_background() {
  local name=$1
  shift
  (
    start=$SECONDS
    status=0
    "$@" >"$logs/$name.log" 2>&1 || status=$?
    echo "$status $((SECONDS - start)) $SECONDS" >"$logs/$name.status"
  ) &
}

# wait_for NAME: waits for a background stage; shows its log and fails when it failed.
wait_for() {
  local name=$1 status seconds ended
  while [[ ! -f $logs/$name.status ]]; do sleep 1; done
  read -r status seconds ended <"$logs/$name.status"
  timings+=("$(printf '%-26s %5d s (in the background, done %d s from the start)' "$name" "$seconds" "$ended")")
  if ((status != 0)); then
    echo "test: $name failed:"
    tail -n 60 "$logs/$name.log"
    exit "$status"
  fi
}

ordinary_tests() { (cd "$root/build" && ctest --output-on-failure -j"$cores"); }
# The real-firmware tests run the metal images, which the sanitizer build does not change; the
# fuzz targets' smoke runs are a stage of their own.
sanitizer_tests() { (cd "$root/build-sanitize" && ctest --output-on-failure -j"$cores" -LE 'firmware|fuzz'); }
# A stage that fails leaves no build running behind it.
trap 'kill $(jobs -p) 2>/dev/null || true' EXIT

timed install "$root/scripts/install-deps.sh"

logs=$root/build-logs
rm -rf "$logs"
mkdir -p "$logs"
# clang: its UBSan checks more than gcc's (calls through a pointer of another function type), and
# it builds the fuzz targets. Line tables are what a sanitizer report's stack needs.
in_background sanitizer-build bash -c "
  CXX=clang++ cmake -S '$root' -B '$root/build-sanitize' -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only -DBOARD_SANITIZE=ON -DBOARD_FUZZ=ON \
    -DBOARD_BUILD_BENCHMARKS=OFF &&
  cmake --build '$root/build-sanitize' -- -j$cores -l$cores"

timed configure "$root/scripts/build.sh" --configure-only
in_background format-check "$root/scripts/format.sh" --check
timed build cmake --build "$root/build"
timed tests ordinary_tests

wait_for sanitizer-build
in_background fuzz-smoke env FUZZ_TREE="$root/build-sanitize" "$root/scripts/fuzz.sh" --smoke 3
timed sanitizer-tests sanitizer_tests
wait_for fuzz-smoke
wait_for format-check

echo "test: every stage passed in $SECONDS s; wall time of each:"
printf '  %s\n' "${timings[@]}"
