#!/usr/bin/env bash
# Installs missing dependencies, builds everything, checks the sources' formatting and naming, runs every
# test twice: in the ordinary build (build/, gcc), then in a build with AddressSanitizer and UBSan
# (build-sanitize/, clang), where an out-of-bounds read, a use after free or undefined behaviour
# in a driver or the simulator fails the test that caused it; and a short run of every fuzz
# target, which the sanitizer build builds too.
#
# The two builds need nothing of each other and run at once, each with a job a core: the
# sanitizer build in the background, then its tests, the fuzz smoke runs and the format check
# there (the sanitizer build is the shorter, so what follows it fills the cores beside the rest
# of the ordinary build); the ordinary build in the foreground, then its tests (the
# real-firmware tests mostly wait on QEMU). A background stage's output goes to
# build-logs/<stage>.log and is shown when it fails. The end prints each stage's wall time.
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

# in_stage NAME COMMAND...: runs the command with its output in the stage's log and notes how it
# ended; fails when the command failed.
in_stage() {
  local name=$1 start=$SECONDS status=0
  shift
  "$@" </dev/null >"$logs/$name.log" 2>&1 || status=$?
  echo "$status $((SECONDS - start)) $SECONDS" >"$logs/$name.status"
  return "$status"
}

# in_background NAME COMMAND...: the same, in the background.
in_background() { in_stage "$@" & }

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
# A stage that fails leaves nothing running behind it: each background job has a process group
# of its own (job control), which goes whole, with the builds and tests it started.
set -m
trap 'for job in $(jobs -p); do kill -- -"$job" 2>/dev/null || true; done' EXIT

timed install "$root/scripts/install-deps.sh"

logs=$root/build-logs
rm -rf "$logs"
mkdir -p "$logs"
# clang: its UBSan checks more than gcc's (calls through a pointer of another function type), and
# it builds the fuzz targets. Line tables are what a sanitizer report's stack needs.
sanitizer_build() {
  CXX=clang++ cmake -S "$root" -B "$root/build-sanitize" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only -DBOARD_SANITIZE=ON -DBOARD_FUZZ=ON \
    -DBOARD_BUILD_BENCHMARKS=OFF
  cmake --build "$root/build-sanitize" -- -j"$cores"
}
# The format check reads build/'s compile database, which the configure step writes first.
# The chain runs a little below the foreground's priority: the ordinary build is the larger of the
# two and, with its tests after it, the longer path.
sanitizer_stages() {
  renice -n 5 -p "$BASHPID" >/dev/null
  in_stage sanitizer-build sanitizer_build || return 0
  in_background fuzz-smoke env FUZZ_TREE="$root/build-sanitize" "$root/scripts/fuzz.sh" --smoke 3
  in_background format-check "$root/scripts/format.sh" --check
  in_stage sanitizer-tests sanitizer_tests
}

timed configure "$root/scripts/build.sh" --configure-only
sanitizer_stages &
timed build cmake --build "$root/build" -- -j"$cores"
timed tests ordinary_tests

wait_for sanitizer-build
wait_for sanitizer-tests
wait_for fuzz-smoke
wait_for format-check

echo "test: every stage passed in $SECONDS s; wall time of each:"
printf '  %s\n' "${timings[@]}"
