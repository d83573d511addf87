#!/usr/bin/env bash
# Runs the fault sweep over every driver image in the build (build/, configured by
# scripts/build.sh when missing), in both builds of the images: the simulator images, then the
# images that ship under the CPU runner. Each road once clean, then once per platform-service call
# of its driver with that call failed. Prints every problem found and, per build, the table of
# counts per road (with the reruns held to an outcome the driver's definition states, and how many
# showed it); exit status 1 when any rerun did not survive or did not show a stated outcome.
#
#   scripts/fault-sweep.sh            every road
#   scripts/fault-sweep.sh AhciSmm    the roads whose test name matches (a gtest filter pattern)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
[[ -f $build/build.ninja ]] || "$root/scripts/build.sh"
cmake --build "$build" --target fault_sweep_tests fault_sweep_tests_metal >/dev/null
filter="*${1:-}*"
status=0
for suite in fault_sweep_tests fault_sweep_tests_metal; do
  echo "== $suite"
  "$build/tests/fault_sweep/$suite" --gtest_filter="Roads/FaultSweep.*$filter" --gtest_brief=1 || status=1
done
exit $status
