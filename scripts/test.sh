#!/usr/bin/env bash
# Installs missing dependencies, builds everything, checks the sources' formatting and naming, runs every
# test twice: in the ordinary build (build/), then in a build with AddressSanitizer and UBSan
# (build-sanitize/), where an out-of-bounds read, a use after free or undefined behaviour in a
# driver or the simulator fails the test that caused it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
"$root/scripts/format.sh" --check
(cd "$root/build" && ctest --output-on-failure -j"$(nproc)")

cmake -S "$root" -B "$root/build-sanitize" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBOARD_SANITIZE=ON \
  -DBOARD_BUILD_BENCHMARKS=OFF
cmake --build "$root/build-sanitize"
cd "$root/build-sanitize"
# The real-firmware tests run the metal images, which this build does not change.
ctest --output-on-failure -j"$(nproc)" -LE firmware

# A short run of every fuzz target (clang, libFuzzer, ASan + UBSan; build-fuzz/).
"$root/scripts/fuzz.sh" --smoke 3
