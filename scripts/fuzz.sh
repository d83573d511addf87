#!/usr/bin/env bash
# Builds the libFuzzer targets (build-fuzz/: clang, coverage, AddressSanitizer, UBSan) and runs
# them. The corpus a run grows is kept in build-fuzz/corpus/<target>/, out of the tree; findings
# (crash-*, leak-*, timeout-*) land in build-fuzz/findings/<target>/.
#
#   scripts/fuzz.sh TARGET SECONDS [FLAGS...]   run one target for that long; FLAGS go to libFuzzer
#                                               (e.g. -entropic=0, -runs=10000000)
#   scripts/fuzz.sh --smoke [SECONDS]           run every target briefly from its seeds (default 3 s
#                                               each), all at once through ctest (label fuzz); part
#                                               of the tests
#   scripts/fuzz.sh --smoke-target TARGET [SECONDS]  one such run, in a built fuzz tree (what the
#                                               ctest test of the target calls)
#   scripts/fuzz.sh --build                     only build the targets and write their seeds
#                                               (FUZZ_BUILD_JOBS, e.g. "-j8 -l15", goes to ninja)
#   scripts/fuzz.sh --list                      the targets
# Each run ends with one line: executions, seconds, coverage (libFuzzer's cov: count).
# FUZZ_TREE names another tree that builds the targets (configured with -DBOARD_FUZZ=ON), e.g. the
# test command's build-sanitize/, whose smoke runs are its own fuzz.<target> tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_TREE:-$root/build-fuzz}

# Runs on one fuzz tree share it: building it and writing the seeds holds the tree's lock
# exclusively, running targets holds it shared, so no run's seeds change under another.
lock_tree() {
  mkdir -p "$build"
  exec 9>"$build/.lock"
  flock "$1" 9
}

configure_and_build() {
  lock_tree -x
  local log=$build/build.log
  if ! { [[ -f $build/build.ninja ]] ||
         CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
           -DBOARD_FUZZ=ON -DBOARD_BUILD_TESTS=OFF -DBOARD_BUILD_BENCHMARKS=OFF; } >"$log" 2>&1 ||
     ! cmake --build "$build" --target fuzz_targets -- ${FUZZ_BUILD_JOBS:-} >>"$log" 2>&1; then
    echo "fuzz: the fuzz build failed:"
    tail -n 40 "$log"
    exit 1
  fi
  rm -rf "$build/fuzz-seeds"
  "$build/tests/fuzz/fuzz_seeds" "$build/fuzz-seeds"
  mkdir -p "$build/fuzz-seeds/pe_image"
  local flavour image
  for flavour in sim metal; do
    for image in "$build/images/$flavour"/*.efi; do
      if [[ -f $image ]]; then cp "$image" "$build/fuzz-seeds/pe_image/${flavour}_$(basename "$image")"; fi
    done
  done
  flock -s 9
}

# The FUZZ_TARGETS list of tests/fuzz/CMakeLists.txt (it may span lines), one name a line.
targets() {
  sed -n '/^set(FUZZ_TARGETS/,/)/p' "$root/tests/fuzz/CMakeLists.txt" |
    sed 's/set(FUZZ_TARGETS//; s/)//' | tr -s ' ' '\n' | sed '/^$/d'
}

# run_target TARGET SECONDS [FLAGS...]. A smoke run (smoke=1) starts from the seeds alone, in a
# corpus of its own: replaying a long run's grown corpus would take longer than the run itself.
smoke=0
run_target() {
  local target=$1 seconds=$2
  shift 2
  local corpus=$build/corpus/$target findings=$build/findings/$target
  if ((smoke)); then
    corpus=$build/smoke-corpus/$target
    rm -rf "$corpus"
  fi
  mkdir -p "$corpus" "$findings" "$build/fuzz-seeds/$target"
  local log=$build/findings/$target.log
  local start=$SECONDS
  if ! "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$findings/" "$@" "$corpus" "$build/fuzz-seeds/$target" >"$log" 2>&1; then
    echo "fuzz $target: FINDING (see $log and $findings/)"
    tail -n 30 "$log"
    return 1
  fi
  local runs coverage
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  coverage=$(sed -n 's/.*DONE *cov: \([0-9]*\).*/\1/p' "$log" | tail -n 1)
  printf 'fuzz %-12s %10s executions in %s s, coverage %s\n' "$target" "${runs:-?}" \
    "$((SECONDS - start))" "${coverage:-?}"
}

case "${1:-}" in
  --list) targets ;;
  --build) configure_and_build ;;
  --smoke)
    configure_and_build
    FUZZ_SMOKE_SECONDS=${2:-3} ctest --test-dir "$build" -L fuzz -j"$(nproc)" --output-on-failure ;;
  --smoke-target)
    [[ $# -ge 2 ]] || { echo "usage: scripts/fuzz.sh --smoke-target TARGET [SECONDS]" >&2; exit 2; }
    smoke=1
    lock_tree -s
    run_target "$2" "${3:-${FUZZ_SMOKE_SECONDS:-3}}" ;;
  ""|-h|--help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
  *)
    [[ $# -ge 2 ]] || { echo "usage: scripts/fuzz.sh TARGET SECONDS [FLAGS...]" >&2; exit 2; }
    targets | grep -qx "$1" || { echo "fuzz: no target $1 (scripts/fuzz.sh --list)" >&2; exit 2; }
    configure_and_build
    run_target "$@" ;;
esac
